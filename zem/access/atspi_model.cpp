#include "atspi_model.hpp"

#include <algorithm>
#include <unordered_set>

namespace zem::access::atspi {
namespace {

bool toggles_checked(Role r) {
    return r == Role::Switch || r == Role::CheckBox || r == Role::RadioButton || r == Role::ToggleButton;
}
bool is_text_input(Role r) { return r == Role::TextInput || r == Role::MultilineTextInput; }

void set(std::array<std::uint32_t, 2>& w, std::uint32_t bit) { w[bit / 32] |= 1u << (bit % 32); }

} // namespace

std::uint32_t role_number(Role role) {
    switch (role) {
    case Role::Window: return 23;
    case Role::Dialog: return 16;
    case Role::GenericContainer: return 39;
    case Role::Button: return 43;
    case Role::Switch: return 62;
    case Role::CheckBox: return 7;
    case Role::RadioButton: return 44;
    case Role::ListItem: return 32;
    case Role::List: return 31;
    case Role::TextInput:
    case Role::MultilineTextInput: return 79;
    case Role::Slider: return 51;
    case Role::TextRun: return 29;
    case Role::Label: return 29;
    case Role::Image: return 27;
    case Role::Splitter: return 50;
    case Role::ProgressIndicator: return 42;
    case Role::ScrollPane: return 49;
    case Role::ToggleButton: return 62;
    }
    return 0;
}

std::string_view role_name(Role role) {
    switch (role) {
    case Role::Window: return "frame";
    case Role::Dialog: return "dialog";
    case Role::GenericContainer: return "panel";
    case Role::Button: return "push button";
    case Role::Switch: return "toggle button";
    case Role::CheckBox: return "check box";
    case Role::RadioButton: return "radio button";
    case Role::ListItem: return "list item";
    case Role::List: return "list";
    case Role::TextInput:
    case Role::MultilineTextInput: return "entry";
    case Role::Slider: return "slider";
    case Role::TextRun:
    case Role::Label: return "label";
    case Role::Image: return "image";
    case Role::Splitter: return "separator";
    case Role::ProgressIndicator: return "progress bar";
    case Role::ScrollPane: return "scroll pane";
    case Role::ToggleButton: return "toggle button";
    }
    return "unknown";
}

// A field whose text is hidden is a password text to a screen reader, which
// then neither reads nor echoes what is typed into it.
std::uint32_t role_number(const Node& n) { return n.password && is_text_input(n.role) ? 40 : role_number(n.role); }

std::string_view role_name(const Node& n) {
    return n.password && is_text_input(n.role) ? "password text" : role_name(n.role);
}

Index Index::of(std::shared_ptr<const TreeUpdate> tree, std::uint32_t width, std::uint32_t height, bool focused,
                const Index* previous) {
    Index ix;
    ix.width = width;
    ix.height = height;
    ix.window_focused = focused;
    if (previous) ix.next_life = previous->next_life;
    for (std::size_t i = 0; i < tree->nodes.size(); ++i) {
        const auto& [id, n] = tree->nodes[i];
        ix.at[id] = i;
        for (NodeId c : n.children) ix.parent[c] = id;
    }
    // A dialog that takes another's place on the same layer (a failure
    // where a question was) is another dialog, not the old one renamed: a
    // screen reader presents a dialog when the focus enters it, and of the
    // old one, renamed, it said only the focused button.
    std::vector<NodeId> renewed;
    if (previous)
        for (const auto& [id, n] : tree->nodes)
            if (const Node* was = previous->node(id);
                n.role == Role::Dialog && was && was->role == Role::Dialog && was->label != n.label)
                renewed.push_back(id);
    auto in_renewed = [&](NodeId id) {
        for (std::optional<NodeId> at = id; at;) {
            if (std::find(renewed.begin(), renewed.end(), *at) != renewed.end()) return true;
            auto up = ix.parent.find(*at);
            at = up == ix.parent.end() ? std::nullopt : std::optional<NodeId>(up->second);
        }
        return false;
    };
    // A node under another parent than before is another object too: a
    // client keeps the parent it first read, and a button that was a
    // dialog's and is now the page's (the same place in the layout) was
    // presented inside the closed dialog, "dialog" said as Tab reached it.
    auto same_parent = [&](NodeId id) {
        const auto now = ix.parent.find(id);
        const auto was = previous->parent.find(id);
        if (now == ix.parent.end() || was == previous->parent.end())
            return now == ix.parent.end() && was == previous->parent.end();
        return now->second == was->second;
    };
    std::unordered_map<NodeId, bool> moved;
    if (previous)
        for (const auto& [id, n] : tree->nodes) moved[id] = previous->node(id) && !same_parent(id);
    auto under_moved = [&](NodeId id) {
        for (std::optional<NodeId> at = id; at;) {
            if (auto m = moved.find(*at); m != moved.end() && m->second) return true;
            auto up = ix.parent.find(*at);
            at = up == ix.parent.end() ? std::nullopt : std::optional<NodeId>(up->second);
        }
        return false;
    };
    for (std::size_t i = 0; i < tree->nodes.size(); ++i) {
        const auto& [id, n] = tree->nodes[i];
        const Node* was =
            previous && (renewed.empty() || !in_renewed(id)) && !under_moved(id) ? previous->node(id) : nullptr;
        // A new page comes in objects of its own, its window first: a screen
        // reader presents a window only when one other than the window it
        // holds is activated (Orca 43 takes the activation of the window it
        // holds, renamed, as no news), so a page told as the same window
        // renamed was heard by its bare title and its focus stayed on the
        // gone page. Every node of it is new too: a control kept from the
        // page before would keep, in a client's cache, the old window as
        // its parent, and a reader drops a focus in a window that is gone.
        const bool new_page = previous && previous->tree->page != tree->page;
        // The focused control went and another took its number (Discard
        // gone with what it discarded, Continue in its place): the focus
        // leaves it renamed. Told as the old object renamed, a reader says
        // the newcomer's name and description as news of the control it
        // still holds, before the focus's move.
        const bool took_focus_place = was && previous->tree->focus == id && tree->focus != id && was->label != n.label;
        ix.lives[id] = was && !new_page && !took_focus_place && role_number(*was) == role_number(n)
                           ? previous->lives.at(id)
                           : ix.next_life++;
    }
    ix.tree = std::move(tree);
    // A control drawn anew under another number (the layout after a new
    // size) takes its focus back the next frame, and a dialog's close
    // gives the page a focus of its own: neither left the focus to the
    // window.
    if (previous && previous->tree->page == ix.tree->page && ix.tree->focus == window_node_id &&
        !previous->node(modal_node_id(0)) && !ix.node(modal_node_id(0))) {
        const NodeId was = previous->tree->focus;
        const Node* gone = was != window_node_id ? previous->node(was) : nullptr;
        auto drawn_anew = [&] {
            return std::any_of(ix.tree->nodes.begin(), ix.tree->nodes.end(), [&](const auto& e) {
                return e.second.role == gone->role && e.second.label == gone->label;
            });
        };
        const bool went = focused && previous->window_focused && gone &&
                          (!ix.node(was) || ix.lives.at(was) != previous->lives.at(was)) && !drawn_anew();
        ix.window_holds_focus = previous->window_holds_focus || went;
    }
    if (previous && ix.node(modal_node_id(0))) {
        if (previous->node(modal_node_id(0))) {
            ix.covered_live = previous->covered_live;
        } else {
            ix.covered_live.emplace();
            for (const auto& [id, n] : previous->tree->nodes)
                if (n.live && n.label) ix.covered_live->push_back(*n.label);
        }
    }
    return ix;
}

const Node* Index::node(NodeId id) const {
    auto it = at.find(id);
    return it == at.end() ? nullptr : &tree->nodes[it->second].second;
}

ObjectRef Index::ref(NodeId id) const {
    auto it = lives.find(id);
    return {id, it == lives.end() ? 0 : it->second};
}

std::optional<NodeId> Index::resolve(ObjectRef r) const {
    auto it = lives.find(r.id);
    if (it == lives.end() || it->second != r.life) return std::nullopt;
    return r.id;
}

std::vector<NodeId> Index::children(NodeId id) const {
    std::vector<NodeId> out;
    const Node* n = node(id);
    if (!n) return out;
    for (NodeId c : n->children) {
        const Node* child = node(c);
        if (child && child->role != Role::TextRun) out.push_back(c);
    }
    return out;
}

std::array<std::uint32_t, 2> Index::states(NodeId id) const {
    std::array<std::uint32_t, 2> w{0, 0};
    const Node* n = node(id);
    if (!n) {
        set(w, Defunct);
        return w;
    }
    set(w, Visible);
    const Bounds& b = n->bounds;
    double x0 = std::max(b.x0, 0.0), y0 = std::max(b.y0, 0.0);
    double x1 = std::min(b.x1, double(width)), y1 = std::min(b.y1, double(height));
    if (x1 > x0 && y1 > y0 && !n->out_of_sight) set(w, Showing);
    if (!n->disabled) {
        set(w, Enabled);
        set(w, Sensitive);
    }
    if (n->has(Action::Focus)) set(w, Focusable);
    if (window_focused && tree->focus == id && (id != window_node_id || window_holds_focus)) set(w, Focused);
    if (id == window_node_id && window_focused) set(w, Active);
    if (toggles_checked(n->role)) {
        set(w, Checkable);
        if (n->toggled.value_or(false)) set(w, Checked);
    } else if (n->toggled.value_or(false)) {
        set(w, Pressed);
    }
    // A radio's choice is its checked state: selected beside it, a screen
    // reader says "selected" twice as space chooses it.
    if (n->selected && n->role != Role::RadioButton) {
        set(w, Selectable);
        if (*n->selected) set(w, Selected);
    }
    if (is_text_input(n->role)) {
        if (!n->disabled) set(w, Editable);
        set(w, n->role == Role::MultilineTextInput ? MultiLine : SingleLine);
    }
    if (n->role == Role::Slider) set(w, Horizontal);
    // A dialog inside the window is where the window's focus is while it is
    // open: active with the window. A screen reader counts a dialog of the
    // window that is not active as one more, unfocused, before reading it.
    if (n->role == Role::Dialog && id != window_node_id) {
        set(w, Modal);
        if (window_focused) set(w, Active);
    }
    return w;
}

std::vector<std::string> Index::interfaces(NodeId id) const {
    std::vector<std::string> out{"org.a11y.atspi.Accessible", "org.a11y.atspi.Component"};
    const Node* n = node(id);
    if (!n) return out;
    if (!listed_actions(*n).empty()) out.push_back("org.a11y.atspi.Action");
    if (has_value(*n)) out.push_back("org.a11y.atspi.Value");
    if (has_text(*n)) {
        out.push_back("org.a11y.atspi.Text");
        out.push_back("org.a11y.atspi.EditableText");
    }
    return out;
}

std::vector<std::pair<std::uint32_t, std::vector<NodeId>>> relations(const Index& index, NodeId id) {
    std::vector<std::pair<std::uint32_t, std::vector<NodeId>>> out;
    const Node* n = index.node(id);
    if (!n) return out;
    auto add = [&](std::uint32_t type, const std::vector<NodeId>& targets) {
        std::vector<NodeId> present;
        for (NodeId t : targets)
            if (index.node(t)) present.push_back(t);
        if (!present.empty()) out.emplace_back(type, std::move(present));
    };
    add(relation_labelled_by, n->labelled_by);
    add(relation_label_for, n->label_for);
    // A row's place in its list, as readers count it among the list's rows
    // (its item holds its own controls too).
    if (n->row_of) add(relation_node_child_of, {*n->row_of});
    add(relation_node_parent_of, n->rows);
    return out;
}

std::vector<Action> listed_actions(const Node& node) {
    std::vector<Action> out;
    for (Action a : node.actions)
        if (a != Action::SetValue) out.push_back(a);
    return out;
}

std::string_view action_name(Action action) {
    switch (action) {
    case Action::Click: return "click";
    case Action::Focus: return "focus";
    case Action::Decrement: return "decrement";
    case Action::Increment: return "increment";
    case Action::SetValue: return "set value";
    }
    return "";
}

bool has_value(const Node& n) { return n.role == Role::Slider || n.role == Role::ProgressIndicator; }
bool has_text(const Node& n) { return is_text_input(n.role); }

std::string text_between(const Node& n, std::int32_t start, std::int32_t end) {
    const std::string text = n.value.value_or("");
    std::int32_t count = static_cast<std::int32_t>(n.character_lengths.size());
    if (end < 0 || end > count) end = count;
    start = std::clamp(start, 0, count);
    if (start >= end) return "";
    std::size_t from = 0, to = 0;
    for (std::int32_t i = 0; i < end; ++i) {
        if (i < start) from += n.character_lengths[i];
        to += n.character_lengths[i];
    }
    return text.substr(from, to - from);
}

std::string_view state_name(std::uint32_t state) {
    switch (state) {
    case Active: return "active";
    case Checked: return "checked";
    case Defunct: return "defunct";
    case Editable: return "editable";
    case Enabled: return "enabled";
    case Focusable: return "focusable";
    case Focused: return "focused";
    case Horizontal: return "horizontal";
    case Modal: return "modal";
    case MultiLine: return "multi-line";
    case Pressed: return "pressed";
    case Selectable: return "selectable";
    case Selected: return "selected";
    case Sensitive: return "sensitive";
    case Showing: return "showing";
    case SingleLine: return "single-line";
    case Visible: return "visible";
    case Checkable: return "checkable";
    }
    return "";
}

bool is_window_event(const Event& e) { return e.member == "Activate" || e.member == "Deactivate"; }

TextEdit text_edit(const std::string& before, const std::string& after) {
    const std::vector<std::uint8_t> before_lengths = utf8_char_lengths(before);
    const std::vector<std::uint8_t> after_lengths = utf8_char_lengths(after);
    // Characters alike at the start, then at the end (not reaching back
    // into the start), counted in characters and in bytes.
    std::size_t head = 0, head_bytes = 0;
    while (head < before_lengths.size() && head < after_lengths.size() && before_lengths[head] == after_lengths[head] &&
           before.compare(head_bytes, before_lengths[head], after, head_bytes, after_lengths[head]) == 0)
        head_bytes += before_lengths[head++];
    std::size_t tail = 0, tail_bytes = 0;
    while (tail < before_lengths.size() - head && tail < after_lengths.size() - head) {
        const std::uint8_t a = before_lengths[before_lengths.size() - 1 - tail];
        const std::uint8_t b = after_lengths[after_lengths.size() - 1 - tail];
        if (a != b || before.compare(before.size() - tail_bytes - a, a, after, after.size() - tail_bytes - b, b) != 0)
            break;
        tail_bytes += a;
        ++tail;
    }
    TextEdit e;
    e.offset = std::int32_t(head);
    e.removed_chars = std::int32_t(before_lengths.size() - head - tail);
    e.inserted_chars = std::int32_t(after_lengths.size() - head - tail);
    e.removed = before.substr(head_bytes, before.size() - head_bytes - tail_bytes);
    e.inserted = after.substr(head_bytes, after.size() - head_bytes - tail_bytes);
    return e;
}

namespace {

// The same object in both trees; anything else is new to clients.
bool same_object(const Index& before, const Index& after, NodeId id) {
    return before.node(id) && before.ref(id) == after.ref(id);
}

// A description that names a progress bar (its step, the percentage
// beside it) follows the bar as it moves. The bar tells its moves, as
// values a screen reader says at its own pace; the description told at
// each move as well was heard at every percent. It is read as it
// stands when asked ("where am I"). A step that changed is news in a
// control's description; the window's leaves it to the page's own news.
bool follows_bar(const Index& before, const Index& after, NodeId node, const Node& was, const Node& now) {
    if (!was.description || !now.description) return false;
    for (const auto& [id, bar] : after.tree->nodes) {
        if (bar.role != Role::ProgressIndicator || !bar.label || bar.label->empty() || !same_object(before, after, id))
            continue;
        const Node* o = before.node(id);
        const bool stepped = o->label != bar.label;
        if (stepped && node != window_node_id) continue;
        if ((stepped || o->numeric_value != bar.numeric_value) && o->label &&
            was.description->find(*o->label) != std::string::npos &&
            now.description->find(*bar.label) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

std::optional<std::string> told_with_focus(const Index& before, const Index& after) {
    const NodeId old_focus = before.tree->focus, new_focus = after.tree->focus;
    const Node* f = after.node(new_focus);
    if (!f || !f->description || !after.window_focused || (new_focus == window_node_id && !after.window_holds_focus))
        return std::nullopt;
    const Node* was = before.node(new_focus);
    if (old_focus != new_focus || !was ||
        (was->description != f->description &&
         !(same_object(before, after, new_focus) && follows_bar(before, after, new_focus, *was, *f))))
        return f->description;
    return std::nullopt;
}

std::vector<NodeId> bars_told(const Index& before, const Index& after) {
    std::vector<std::string> read;
    if (auto t = told_with_focus(before, after)) read.push_back(std::move(*t));
    // A window a reader turns to (a new page's, or one activated again) is
    // read whole, its description with it.
    const Node* window = after.node(window_node_id);
    if (window && window->description && after.window_focused &&
        (!before.window_focused || !same_object(before, after, window_node_id)))
        read.push_back(*window->description);
    std::vector<NodeId> out;
    for (const auto& [id, bar] : after.tree->nodes)
        if (bar.role == Role::ProgressIndicator && bar.label && !bar.label->empty() &&
            std::any_of(read.begin(), read.end(),
                        [&](const std::string& d) { return d.find(*bar.label) != std::string::npos; }))
            out.push_back(id);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<Event> diff(const Index& before, const Index& after) {
    std::vector<Event> out;
    NodeId old_focus = before.tree->focus, new_focus = after.tree->focus;
    const Node* window = after.node(window_node_id);
    const std::string window_name = window && window->label ? *window->label : "";
    const bool new_page = before.tree->page != after.tree->page;
    // A new page: its window takes the place of the one before beside the
    // application, with the page's name and description from the start,
    // and is activated as a toolkit activates a window the user turns to.
    // The window before only leaves: told deactivated, a screen reader that
    // finds it gone by then lets go of all it holds, and on the next key
    // takes the new window as the one it held, so that the activation
    // after it is no news. The leaving comes after the coming, so that a
    // client never sees the application without a window.
    const bool replaced =
        before.node(window_node_id) && window && before.ref(window_node_id) != after.ref(window_node_id);
    if (replaced) {
        out.push_back({application_node_id, "ChildrenChanged", "add", 0, 0, after.ref(window_node_id)});
        out.push_back({application_node_id, "ChildrenChanged", "remove", 1, 0, before.ref(window_node_id)});
        if (after.window_focused) {
            if (!before.window_focused) out.push_back({window_node_id, "StateChanged", "active", 1, 0, 0});
            out.push_back({window_node_id, "Activate", "", 0, 0, window_name});
        }
    } else if (before.window_focused != after.window_focused) {
        out.push_back({window_node_id, "StateChanged", "active", after.window_focused ? 1 : 0, 0, 0});
        out.push_back({window_node_id, after.window_focused ? "Activate" : "Deactivate", "", 0, 0, window_name});
    }
    // The same object in both trees; anything else is new to clients.
    auto same = [&](NodeId id) { return same_object(before, after, id); };
    // The window that takes the focus of a control gone is said before the
    // news that came with the going ("too late to cancel"): a reader says
    // the focus as it comes over whatever it was saying.
    const bool window_takes_focus = after.window_focused && after.window_holds_focus && !before.window_holds_focus;
    if (window_takes_focus) out.push_back({window_node_id, "StateChanged", "focused", 1, 0, 0});
    auto follows_moving_bar = [&](NodeId node, const Node& was, const Node& now) {
        return follows_bar(before, after, node, was, now);
    };
    // A live text the focused control's description holds as a reader
    // says it now (a field's refusal, the reason a button does not answer)
    // is said there; said also as an announcement it is heard twice.
    const std::optional<std::string> told = told_with_focus(before, after);
    // A live title that names the page arriving was said with the window:
    // said again it is heard twice ("Installation complete").
    // A new page's window is said with its description, which may hold a
    // live text of the page (the step the install begins with).
    const std::string window_description = window && window->description ? *window->description : "";
    auto said_with_window = [&](const std::string& label) {
        return label == window_name || (!label.empty() && window_description.find(label) != std::string::npos);
    };
    auto announces = [&](const Node& n) {
        return n.live && n.label && !(new_page && after.window_focused && said_with_window(*n.label)) &&
               !(told && !n.label->empty() && told->find(*n.label) != std::string::npos);
    };
    // A progress bar whose move the focused control's description tells
    // now (the focus came to it, or the step changed): its value said too,
    // the move is heard twice.
    auto described_by_focus = [&](const Node& n) {
        return n.role == Role::ProgressIndicator && n.label && !n.label->empty() && told &&
               told->find(*n.label) != std::string::npos;
    };
    // The page a closing dialog uncovers comes back whole, its live texts
    // with it: those it showed when the dialog covered it are what the page
    // said before, no news ("copying" after the install was cancelled); a
    // text the dialog's work left ("The changes were applied.") is.
    const bool uncovered = before.node(modal_node_id(0)) && !after.node(modal_node_id(0));
    auto said_before = [&](const std::string& label) {
        const auto& covered = before.covered_live;
        return !covered || std::find(covered->begin(), covered->end(), label) != covered->end();
    };
    // The live texts the tree held: one shown again, under another object
    // (a new page showing it as the page before did, or the same note with
    // more rows before it), is no news.
    std::unordered_set<std::string> live_before;
    for (const auto& [id, n] : before.tree->nodes)
        if (n.live && n.label) live_before.insert(*n.label);
    for (const auto& [id, n] : after.tree->nodes) {
        const Node* o = before.node(id);
        if (!same(id)) {
            const bool kept = n.label && live_before.contains(*n.label);
            if (announces(n) && !kept && !(uncovered && said_before(*n.label)))
                out.push_back({id, "Announcement", "", live_polite, 0, *n.label});
            continue;
        }
        if (o->label != n.label) out.push_back({id, "PropertyChange", "accessible-name", 0, 0, n.label.value_or("")});
        if (o->description != n.description && !follows_moving_bar(id, *o, n))
            out.push_back({id, "PropertyChange", "accessible-description", 0, 0, n.description.value_or("")});
        // Every state but the focus and the window's activation, which
        // follow their own rules.
        auto was = before.states(id), now = after.states(id);
        for (std::uint32_t bit = 0; bit < 64; ++bit) {
            if (bit == Focused || bit == Active) continue;
            bool a = (was[bit / 32] >> (bit % 32)) & 1u, b = (now[bit / 32] >> (bit % 32)) & 1u;
            std::string_view name = state_name(bit);
            if (a != b && !name.empty()) out.push_back({id, "StateChanged", std::string(name), b ? 1 : 0, 0, 0});
        }
        if (n.numeric_value && o->numeric_value != n.numeric_value && !described_by_focus(n)) {
            out.push_back({id, "PropertyChange", "accessible-value", 0, 0, *n.numeric_value});
            out.push_back({id, "ValueChanged", "", 0, 0, *n.numeric_value});
        }
        // An object that now holds a live text the tree held elsewhere (the
        // same note, moved on by a row drawn before it) tells nothing new.
        if (o->label != n.label && announces(n) && !live_before.contains(*n.label))
            out.push_back({id, "Announcement", "", live_polite, 0, *n.label});
        // A hidden password's text is its "*"s: each typed character is
        // heard as a hidden one.
        if (has_text(n) && o->value != n.value) {
            // Only the stretch that changed: a screen reader says an
            // inserted text that is more than the key typed.
            TextEdit e = text_edit(o->value.value_or(""), n.value.value_or(""));
            if (e.removed_chars > 0)
                out.push_back({id, "TextChanged", "delete", e.offset, e.removed_chars, std::move(e.removed)});
            if (e.inserted_chars > 0)
                out.push_back({id, "TextChanged", "insert", e.offset, e.inserted_chars, std::move(e.inserted)});
        }
        if (has_text(n) && o->caret != n.caret && n.caret)
            out.push_back({id, "TextCaretMoved", "", std::int32_t(*n.caret), 0, 0});
        std::vector<ObjectRef> had, has;
        for (NodeId c : before.children(id)) had.push_back(before.ref(c));
        for (NodeId c : after.children(id)) has.push_back(after.ref(c));
        if (had != has) {
            for (std::size_t i = had.size(); i-- > 0;)
                if (std::find(has.begin(), has.end(), had[i]) == has.end())
                    out.push_back({id, "ChildrenChanged", "remove", std::int32_t(i), 0, had[i]});
            for (std::size_t i = 0; i < has.size(); ++i)
                if (std::find(had.begin(), had.end(), has[i]) == had.end())
                    out.push_back({id, "ChildrenChanged", "add", std::int32_t(i), 0, has[i]});
        }
    }
    bool old_shown = before.window_focused && (old_focus != window_node_id || before.window_holds_focus);
    bool new_shown = after.window_focused && (new_focus != window_node_id || after.window_holds_focus);
    if (!window_takes_focus && (old_focus != new_focus || old_shown != new_shown || !same(new_focus))) {
        const bool still = new_shown && new_focus == old_focus;
        if (old_shown && !still && same(old_focus)) out.push_back({old_focus, "StateChanged", "focused", 0, 0, 0});
        if (new_shown && after.node(new_focus)) out.push_back({new_focus, "StateChanged", "focused", 1, 0, 0});
    }
    return out;
}

} // namespace zem::access::atspi
