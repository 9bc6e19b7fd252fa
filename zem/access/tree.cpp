#include <zem/access/tree.hpp>

#include "tree_lists.hpp"

#include <base/utf8.hpp>
#include <zem/widgets/text_edit.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <variant>

namespace zem::access {
namespace {

using detail::Entry;
using detail::inside;
using detail::moved;
using detail::nest_lists;
using detail::Nested;

constexpr NodeId toolkit_bit = NodeId{1} << 48;

NodeId make_id(std::uint8_t surface, NodeClass cls, std::uint64_t low) {
    return toolkit_bit | (NodeId{surface} << 40) | (NodeId{static_cast<std::uint8_t>(cls)} << 32) | (low & 0xFFFFFFFFu);
}

Role static_role(AccessNodeKind kind) {
    switch (kind) {
    case AccessNodeKind::Text: return Role::Label;
    case AccessNodeKind::Image: return Role::Image;
    case AccessNodeKind::Divider: return Role::Splitter;
    case AccessNodeKind::ProgressBar: return Role::ProgressIndicator;
    }
    return Role::Label;
}

// The caret's byte offset, moved back to the start of the character it
// falls in, as a character index.
std::size_t caret_index(const std::vector<std::uint8_t>& lengths, std::size_t byte) {
    std::size_t at = 0, index = 0;
    for (std::uint8_t len : lengths) {
        if (at + len > byte) break;
        at += len;
        ++index;
    }
    return index;
}

struct WidgetNodes {
    Node widget;
    std::optional<Node> text_run;
    std::optional<Node> reveal;
};

// A password field's eye is a control of its own to a reader: a toggle
// button named after what pressing it does, at the field's end.
std::optional<Node> reveal_node(const A11ySurface& s, const HitRegion& r) {
    const auto* field = r.action.as<HitAction::TextEdit>();
    if (!field || !field->reveal_toggle) return std::nullopt;
    Node n;
    n.role = Role::ToggleButton;
    n.label = field->reveal_label;
    n.toggled = field->revealed;
    n.actions = {Action::Click, Action::Focus};
    n.bounds = moved(toggle_icon_rect(r.rect, s.scale), s.x, s.y);
    return n;
}

// A region that only takes Escape (an application's way back, held by an
// area of no size) is a key handler, not a control: nothing to read or press.
bool presented(const HitRegion& r) {
    const auto* p = r.action.as<HitAction::Press>();
    return !(p && p->on_escape && !p->on_press && !p->on_long_press && !p->on_drag);
}

WidgetNodes widget_node(const A11ySurface& s, const HitRegion& r) {
    Node n;
    n.bounds = moved(r.rect, s.x, s.y);
    if (r.text_rect) n.text_bounds = moved(*r.text_rect, s.x, s.y);
    n.text_size = r.text_size;
    // A control without a name of its own is named by the texts drawn
    // inside it (a row), else by its tooltip (an icon button).
    n.label = r.text ? r.text : r.inner_text ? r.inner_text : r.tooltip;
    n.description = r.description;
    n.selected = r.selected;
    bool pressed = s.pressed && *s.pressed == r.id;
    std::optional<Node> run;
    auto clicks = [&n] { n.actions = {Action::Click, Action::Focus}; };
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, HitAction::None>) {
                n.role = Role::GenericContainer;
                n.disabled = true;
            } else if constexpr (std::is_same_v<A, HitAction::Press>) {
                n.disabled = !a.on_press && !a.on_long_press && !a.on_drag && !a.on_escape;
                if (r.selected && r.focusable) {
                    // One of several choices (a row, a card) that the keys
                    // reach: a radio button, whose choice screen readers say
                    // as the focus reaches it and when asked where they are;
                    // of a push button they say "selected" only as it
                    // changes. A card pressed through a radio of its own
                    // stays the area around that radio.
                    n.role = Role::RadioButton;
                    n.toggled = *r.selected;
                } else {
                    n.role = Role::Button;
                    n.toggled = pressed;
                }
                clicks();
            } else if constexpr (std::is_same_v<A, HitAction::Switch>) {
                n.role = Role::Switch;
                n.disabled = !a.message;
                n.toggled = a.on;
                clicks();
            } else if constexpr (std::is_same_v<A, HitAction::Checkbox>) {
                n.role = Role::CheckBox;
                n.disabled = !a.message;
                n.toggled = a.checked;
                clicks();
            } else if constexpr (std::is_same_v<A, HitAction::RadioButton>) {
                n.role = Role::RadioButton;
                n.disabled = !a.message;
                n.toggled = a.selected;
                clicks();
            } else if constexpr (std::is_same_v<A, HitAction::ListItem> || std::is_same_v<A, HitAction::WindowButton>) {
                n.role = std::is_same_v<A, HitAction::ListItem> ? Role::ListItem : Role::Button;
                n.disabled = !a.message;
                n.toggled = pressed;
                clicks();
            } else if constexpr (std::is_same_v<A, HitAction::TextEdit>) {
                n.role = a.multiline ? Role::MultilineTextInput : Role::TextInput;
                n.disabled = !a.on_change && !a.on_submit;
                n.actions = {Action::Focus, Action::SetValue};
                // A hidden password is counted, never read: one "*" per
                // character, as toolkits report it, so that typing is heard
                // as hidden characters. Revealed, it is read as any text.
                const bool hidden = a.password && !a.revealed;
                n.password = hidden;
                // Named by its label like any field; only a field with
                // neither label nor placeholder is called by what it is.
                if (a.password && !n.label) n.label = "password";
                auto edited = s.edited_texts.find(r.id);
                const std::string_view typed =
                    edited != s.edited_texts.end() ? std::string_view(edited->second) : std::string_view(a.text);
                const std::vector<std::uint8_t> lengths = utf8_char_lengths(typed);
                auto caret = s.carets.find(r.id);
                std::size_t byte = caret != s.carets.end() ? std::min(caret->second, typed.size()) : typed.size();
                n.caret = caret_index(lengths, byte);
                std::string text = hidden ? std::string(lengths.size(), '*') : std::string(typed);
                n.character_lengths = hidden ? std::vector<std::uint8_t>(lengths.size(), 1) : lengths;
                n.value = text;
                Node t;
                t.role = Role::TextRun;
                t.bounds = n.bounds;
                t.value = text;
                t.character_lengths = n.character_lengths;
                t.password = hidden;
                run = std::move(t);
            } else if constexpr (std::is_same_v<A, HitAction::Slider>) {
                n.role = Role::Slider;
                n.disabled = !a.on_change;
                n.actions = {Action::Focus, Action::Decrement, Action::Increment, Action::SetValue};
                // In the slider's own units where it has them, with the step
                // its keys really move.
                const SliderScale scale = a.scale.value_or(SliderScale{});
                const double span = scale.end - scale.start;
                n.min_value = scale.lowest.value_or(scale.start);
                n.max_value = scale.end;
                n.step = double(a.step) * span;
                n.numeric_value = scale.start + double(a.value) * span;
                n.value_text = scale.text;
            }
        },
        r.action.value);
    if (s.focus && *s.focus == r.id && !n.has(Action::Focus)) n.actions.push_back(Action::Focus);
    return WidgetNodes{std::move(n), std::move(run), reveal_node(s, r)};
}

// A press area with nothing to do, no text and no place in the keyboard's
// order only keeps presses from what lies under it: a dialog's backdrop or
// the guard around its panel. Inside a modal layer it is no control.
bool catches_only(const HitRegion& r) {
    const auto* p = r.action.as<HitAction::Press>();
    return p && !p->on_press && !p->on_long_press && !p->on_drag && !p->on_escape && !r.text && !r.tooltip &&
           !r.focusable;
}

// What of a surface a reader is shown: all of it, or, while a modal layer is
// open, only the layer (the page behind it cannot be reached).
struct Shown {
    const A11ySurface& s;
    bool modal = false;

    explicit Shown(const A11ySurface& surface) : s(surface) {
        for (const HitRegion& r : s.regions)
            if (r.in_modal && presented(r)) modal = true;
        for (const AccessNode& a : s.statics)
            if (a.in_modal) modal = true;
    }
    bool region(const HitRegion& r) const {
        if (!presented(r)) return false;
        return !modal || (r.in_modal && !catches_only(r));
    }
    bool node(const AccessNode& a) const { return !modal || a.in_modal; }
    // A scroll area shows only when it lies inside the layer's bounds.
    bool area(const ScrollArea& a, const std::optional<Rect>& layer) const {
        if (!modal) return true;
        return layer && a.rect.x >= layer->x && a.rect.y >= layer->y && a.rect.x + a.rect.w <= layer->x + layer->w &&
               a.rect.y + a.rect.h <= layer->y + layer->h;
    }
    // The union of what the layer shows.
    std::optional<Rect> layer() const {
        if (!modal) return std::nullopt;
        std::optional<Rect> out;
        auto add = [&out](const Rect& r) {
            if (!out) {
                out = r;
                return;
            }
            float x1 = std::max(out->x + out->w, r.x + r.w), y1 = std::max(out->y + out->h, r.y + r.h);
            out->x = std::min(out->x, r.x);
            out->y = std::min(out->y, r.y);
            out->w = x1 - out->x;
            out->h = y1 - out->y;
        };
        for (const HitRegion& r : s.regions)
            if (region(r)) add(r.rect);
        for (const AccessNode& a : s.statics)
            if (node(a)) add(a.rect);
        return out;
    }
};

// Each text field paired with the static text that labels it: the text read
// right before the field (no control between them) that says the field's
// name, as a form draws a label above its field.
std::vector<std::pair<std::size_t, std::size_t>> field_labels(const A11ySurface& s) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t f = 0; f < s.regions.size(); ++f) {
        const HitRegion& field = s.regions[f];
        if (!field.action.as<HitAction::TextEdit>() || !field.text) continue;
        std::optional<std::size_t> before;
        for (std::size_t i = 0; i < s.statics.size(); ++i)
            if (s.statics[i].id < field.id && (!before || s.statics[i].id > s.statics[*before].id)) before = i;
        if (!before) continue;
        const AccessNode& label = s.statics[*before];
        if (label.kind != AccessNodeKind::Text || label.text != field.text) continue;
        const bool control_between = std::any_of(s.regions.begin(), s.regions.end(), [&](const HitRegion& r) {
            return r.id > label.id && r.id < field.id && presented(r);
        });
        if (!control_between) out.emplace_back(f, *before);
    }
    return out;
}

// A surface's widget and static ids in the order the page lists them, so a
// screen reader reads a heading before the controls under it and a label
// next to the bar it names.
std::vector<Entry> reading_order(const Shown& shown) {
    const A11ySurface& s = shown.s;
    const std::optional<Rect> layer = shown.layer();
    std::vector<Entry> items;
    // A scroll pane comes before what it holds, which the frame numbers
    // after it.
    for (std::size_t i = 0; i < s.scroll_areas.size(); ++i)
        if (shown.area(s.scroll_areas[i], layer))
            items.push_back(Entry{s.scroll_areas[i].id, scroll_area_node_id(s.number, i)});
    for (const HitRegion& r : s.regions) {
        if (!shown.region(r)) continue;
        items.push_back(Entry{r.id, widget_node_id(s.number, r.id), &r});
        const auto* field = r.action.as<HitAction::TextEdit>();
        if (field && field->reveal_toggle) items.push_back(Entry{r.id, reveal_node_id(s.number, r.id), &r});
    }
    for (std::size_t i = 0; i < s.statics.size(); ++i)
        if (shown.node(s.statics[i]))
            items.push_back(Entry{s.statics[i].id, static_node_id(s.number, i), nullptr, &s.statics[i]});
    std::stable_sort(items.begin(), items.end(), [](const Entry& a, const Entry& b) { return a.layout < b.layout; });
    return items;
}

// The texts of the surface's shown labels in page order.
std::vector<std::string> shown_texts(const Shown& shown) {
    std::vector<std::pair<LayoutId, std::string>> texts;
    for (const AccessNode& a : shown.s.statics)
        if (shown.node(a) && a.kind == AccessNodeKind::Text && a.text && !a.text->empty())
            texts.emplace_back(a.id, *a.text);
    std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [id, text] : texts) out.push_back(std::move(text));
    return out;
}

// The page's heading: the first text the page marks as its title, else its
// first text that is no control's caption (a Back button's "Back" comes
// before the title), leaving out a modal layer over it.
std::optional<std::string> page_heading(const A11ySurface& s) {
    auto earliest = [&s](auto&& counts) -> std::optional<std::string> {
        const AccessNode* first = nullptr;
        for (const AccessNode& a : s.statics) {
            if (a.in_modal || a.kind != AccessNodeKind::Text || !a.text || a.text->empty()) continue;
            if ((!first || a.id < first->id) && counts(a)) first = &a;
        }
        if (!first) return std::nullopt;
        return *first->text;
    };
    if (auto marked = earliest([](const AccessNode& a) { return a.heading; })) return marked;
    // A text out of sight names nothing: a list scrolled past its end keeps
    // the texts of rows whose controls left the frame, and the window would
    // be named after the first of them.
    const Rect window{0, 0, float(s.width), float(s.height)};
    auto shows = [&s, &window](const AccessNode& a) {
        if (!inside(a.rect, window)) return false;
        return std::all_of(s.scroll_areas.begin(), s.scroll_areas.end(), [&a](const ScrollArea& area) {
            const Rect& r = area.rect;
            const bool apart = a.rect.x >= r.x + r.w || a.rect.x + a.rect.w <= r.x || a.rect.y >= r.y + r.h ||
                               a.rect.y + a.rect.h <= r.y;
            return apart || inside(a.rect, r);
        });
    };
    return earliest([&s, &shows](const AccessNode& a) {
        if (!shows(a)) return false;
        return std::none_of(s.regions.begin(), s.regions.end(), [&a](const HitRegion& r) {
            return presented(r) && !r.in_modal && !r.action.as<HitAction::None>() && inside(a.rect, r.rect);
        });
    });
}

// What explains the page, in page order, as one text: the window's
// description. A modal layer over the page explains itself.
std::optional<std::string> page_description(const A11ySurface& s) {
    std::vector<const AccessNode*> parts;
    for (const AccessNode& a : s.statics)
        if (a.describes_page && !a.in_modal && a.kind == AccessNodeKind::Text && a.text && !a.text->empty())
            parts.push_back(&a);
    if (parts.empty()) return std::nullopt;
    std::stable_sort(parts.begin(), parts.end(),
                     [](const AccessNode* a, const AccessNode* b) { return a->id < b->id; });
    std::string out;
    for (const AccessNode* a : parts) {
        if (!out.empty()) out += ' ';
        out += *a->text;
    }
    return out;
}

} // namespace

NodeId widget_node_id(std::uint8_t surface, LayoutId widget) { return make_id(surface, NodeClass::Widget, widget); }
NodeId static_node_id(std::uint8_t surface, std::size_t index) { return make_id(surface, NodeClass::Static, index); }
NodeId text_run_node_id(std::uint8_t surface, LayoutId widget) { return make_id(surface, NodeClass::TextRun, widget); }
NodeId surface_node_id(std::uint8_t surface) { return make_id(surface, NodeClass::Surface, 0); }
NodeId scroll_area_node_id(std::uint8_t surface, std::size_t index) {
    return make_id(surface, NodeClass::ScrollArea, index);
}
NodeId modal_node_id(std::uint8_t surface) { return make_id(surface, NodeClass::Modal, 0); }
NodeId reveal_node_id(std::uint8_t surface, LayoutId field) { return make_id(surface, NodeClass::Reveal, field); }
NodeId list_node_id(std::uint8_t surface, std::uint32_t group) { return make_id(surface, NodeClass::List, group); }
NodeId list_item_node_id(std::uint8_t surface, LayoutId row) { return make_id(surface, NodeClass::ListItem, row); }

std::optional<WidgetTarget> decode_widget_target(NodeId id) {
    if ((id >> 48) == 0) return std::nullopt;
    if (((id >> 32) & 0xFF) != static_cast<std::uint8_t>(NodeClass::Widget)) return std::nullopt;
    return WidgetTarget{static_cast<std::uint8_t>((id >> 40) & 0xFF), id & 0xFFFFFFFFu};
}

std::optional<WidgetTarget> decode_reveal_target(NodeId id) {
    if ((id >> 48) == 0) return std::nullopt;
    if (((id >> 32) & 0xFF) != static_cast<std::uint8_t>(NodeClass::Reveal)) return std::nullopt;
    return WidgetTarget{static_cast<std::uint8_t>((id >> 40) & 0xFF), id & 0xFFFFFFFFu};
}

bool Node::has(Action a) const { return std::find(actions.begin(), actions.end(), a) != actions.end(); }

const Node* TreeUpdate::find(NodeId id) const {
    for (const auto& [nid, node] : nodes)
        if (nid == id) return &node;
    return nullptr;
}

std::vector<std::uint8_t> utf8_char_lengths(std::string_view text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = base::utf8::decode(text, i).length;
        out.push_back(static_cast<std::uint8_t>(len));
        i += len;
    }
    return out;
}

TreeUpdate build_accessibility_tree(const std::vector<A11ySurface>& surfaces, std::uint8_t focus_surface,
                                    std::string_view window_name) {
    // Far rows named only when read are named in a copy of their surfaces.
    auto unnamed = [](const A11ySurface& s) {
        return std::any_of(s.statics.begin(), s.statics.end(), [](const AccessNode& a) { return a.row_names; });
    };
    if (std::any_of(surfaces.begin(), surfaces.end(), unnamed)) {
        std::vector<A11ySurface> named = surfaces;
        for (A11ySurface& s : named) name_rows(s.statics);
        return build_accessibility_tree(named, focus_surface, window_name);
    }
    TreeUpdate t;
    Node root;
    root.role = Role::Window;
    root.label = std::string(window_name);
    const A11ySurface* main = nullptr;
    for (const A11ySurface& s : surfaces)
        if (s.main) main = &s;
    t.nodes.emplace_back(window_node_id, Node{});

    // The surface's shown content in page order, under a dialog node of its
    // own while a modal layer is open.
    // Each row of a list and the list it is a row of.
    std::vector<std::pair<NodeId, NodeId>> rows_in;
    auto content = [&t, &rows_in](const A11ySurface& s) {
        Shown shown(s);
        Nested nested = nest_lists(s, reading_order(shown));
        for (auto& [id, node] : nested.nodes) {
            for (NodeId row : node.rows) rows_in.emplace_back(row, id);
            t.nodes.emplace_back(id, std::move(node));
        }
        std::vector<NodeId> order = std::move(nested.top);
        if (!shown.modal) return order;
        Node dialog;
        dialog.role = Role::Dialog;
        std::vector<std::string> texts = shown_texts(shown);
        if (!texts.empty()) dialog.label = texts[0];
        if (texts.size() > 1) dialog.description = texts[1];
        if (auto r = shown.layer()) dialog.bounds = moved(*r, s.x, s.y);
        dialog.children = std::move(order);
        t.nodes.emplace_back(modal_node_id(s.number), std::move(dialog));
        return std::vector<NodeId>{modal_node_id(s.number)};
    };
    if (main) {
        root.bounds = Bounds{0, 0, double(main->width), double(main->height)};
        // A page that draws no heading is named as the application calls it.
        if (auto heading = page_heading(*main)) root.label = std::move(heading);
        else if (main->title) root.label = *main->title;
        root.description = page_description(*main);
        root.children = content(*main);
        t.page = main->view;
    }
    for (const A11ySurface& s : surfaces)
        if (!s.main) root.children.push_back(surface_node_id(s.number));

    for (const A11ySurface& s : surfaces) {
        Shown shown(s);
        const std::optional<Rect> layer = shown.layer();
        if (!s.main) {
            Node dialog;
            dialog.role = Role::Dialog;
            dialog.label = s.title;
            dialog.bounds = Bounds{s.x, s.y, s.x + double(s.width), s.y + double(s.height)};
            dialog.children = content(s);
            t.nodes.emplace_back(surface_node_id(s.number), std::move(dialog));
        }
        const auto labels = field_labels(s);
        for (std::size_t k = 0; k < s.regions.size(); ++k) {
            const HitRegion& r = s.regions[k];
            if (!shown.region(r)) continue;
            WidgetNodes w = widget_node(s, r);
            NodeId id = widget_node_id(s.number, r.id);
            for (const auto& [field, label] : labels)
                if (field == k && shown.node(s.statics[label]))
                    w.widget.labelled_by.push_back(static_node_id(s.number, label));
            if (w.text_run) w.widget.children = {text_run_node_id(s.number, r.id)};
            t.nodes.emplace_back(id, std::move(w.widget));
            if (w.text_run) t.nodes.emplace_back(text_run_node_id(s.number, r.id), std::move(*w.text_run));
            const bool eye = w.reveal.has_value();
            if (eye) t.nodes.emplace_back(reveal_node_id(s.number, r.id), std::move(*w.reveal));
            if (s.number == focus_surface && s.focus && *s.focus == r.id)
                t.focus = eye && s.reveal_focused ? reveal_node_id(s.number, r.id) : id;
        }
        for (std::size_t i = 0; i < s.statics.size(); ++i) {
            const AccessNode& a = s.statics[i];
            if (!shown.node(a)) continue;
            Node n;
            n.role = static_role(a.kind);
            n.bounds = moved(a.rect, s.x, s.y);
            if (a.text_rect) n.text_bounds = moved(*a.text_rect, s.x, s.y);
            n.text_size = a.text_size;
            n.out_of_sight = a.in_sight && (a.in_sight->w <= 0.0f || a.in_sight->h <= 0.0f);
            n.label = a.text;
            n.live = a.live;
            for (const auto& [field, label] : labels)
                if (label == i && shown.region(s.regions[field]))
                    n.label_for.push_back(widget_node_id(s.number, s.regions[field].id));
            if (a.kind == AccessNodeKind::ProgressBar) {
                n.min_value = 0.0;
                n.max_value = 1.0;
                // A reader says the value as a whole percentage by dropping
                // what is past the point (Orca), while a page writes its
                // percentage rounded (16% at 0.1575): the value goes out as
                // that whole percentage, a hair above it, since the double
                // nearest a hundredth lies under it as often as over (0.29),
                // and the reader says what the page shows.
                n.numeric_value = std::round(double(a.value) * 100.0) / 100.0 + 1e-9;
            }
            t.nodes.emplace_back(static_node_id(s.number, i), std::move(n));
        }
        for (std::size_t i = 0; i < s.scroll_areas.size(); ++i) {
            if (!shown.area(s.scroll_areas[i], layer)) continue;
            Node n;
            n.role = Role::ScrollPane;
            n.bounds = moved(s.scroll_areas[i].rect, s.x, s.y);
            t.nodes.emplace_back(scroll_area_node_id(s.number, i), std::move(n));
        }
    }
    t.nodes.front().second = std::move(root);
    if (!rows_in.empty()) {
        std::unordered_map<NodeId, std::size_t> at;
        for (std::size_t i = 0; i < t.nodes.size(); ++i) at.emplace(t.nodes[i].first, i);
        for (const auto& [row, list] : rows_in)
            if (auto it = at.find(row); it != at.end()) t.nodes[it->second].second.row_of = list;
    }
    return t;
}

TreeUpdate initial_tree(std::string_view name) {
    TreeUpdate t;
    Node root;
    root.role = Role::Window;
    root.label = std::string(name);
    t.nodes.emplace_back(window_node_id, std::move(root));
    return t;
}

} // namespace zem::access
