#pragma once
// How the tree looks to AT-SPI clients: role numbers, state words, the
// interfaces and actions each node offers, its exposed children, and the
// events that tell clients what changed between two trees. Pure.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <zem/access/tree.hpp>

namespace zem::access::atspi {

// AT-SPI role numbers and names.
std::uint32_t role_number(Role role);
std::string_view role_name(Role role);
std::uint32_t role_number(const Node& n);
std::string_view role_name(const Node& n);

enum State : std::uint32_t {
    Active = 1,
    Checked = 4,
    Defunct = 6,
    Editable = 7,
    Enabled = 8,
    Focusable = 11,
    Focused = 12,
    Horizontal = 14,
    Modal = 16,
    MultiLine = 17,
    Pressed = 20,
    Selectable = 22,
    Selected = 23,
    Sensitive = 24,
    Showing = 25,
    SingleLine = 26,
    Visible = 30,
    Checkable = 41,
};

// The application object, parent of the window: the node number events of
// the application itself carry.
inline constexpr NodeId application_node_id = 0;

// A node's object on the bus: its id and the life it is in. A node starts a
// new life, and so is a new object with a path of its own, when it appears
// or turns into another kind of control: a client that kept what a path
// was (its role, name, states) never meets that path again as something
// else, and asks the new object afresh.
struct ObjectRef {
    NodeId id = 0;
    std::uint32_t life = 0;
    friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
};

// One tree with what clients ask for at hand.
struct Index {
    std::shared_ptr<const TreeUpdate> tree;
    std::unordered_map<NodeId, std::size_t> at;
    std::unordered_map<NodeId, NodeId> parent;
    std::unordered_map<NodeId, std::uint32_t> lives;
    std::uint32_t next_life = 1;
    std::uint32_t width = 0, height = 0;
    bool window_focused = false;
    // The focused control went on its page with no control to take its
    // place (Cancel gone once the install is past cancelling): the window
    // holds the focus, focused itself, until a control or a new page takes
    // it. A reader told nothing keeps the gone control as its place.
    bool window_holds_focus = false;
    // While a dialog covers the page: the live texts the page showed as it
    // was covered, which come back with it and are no news then. Unknown
    // when the tree held a dialog from the start.
    std::optional<std::vector<std::string>> covered_live;

    // The lives go on from `previous`, the tree clients knew before.
    static Index of(std::shared_ptr<const TreeUpdate> tree, std::uint32_t width, std::uint32_t height, bool focused,
                    const Index* previous = nullptr);
    const Node* node(NodeId id) const;
    ObjectRef ref(NodeId id) const;
    // The node an object names now: none when it is gone or lives on as
    // another object.
    std::optional<NodeId> resolve(ObjectRef r) const;
    // Children as clients see them: a text field's text run is its Text.
    std::vector<NodeId> children(NodeId id) const;
    std::array<std::uint32_t, 2> states(NodeId id) const;
    std::vector<std::string> interfaces(NodeId id) const;
};

// AT-SPI relation numbers.
inline constexpr std::uint32_t relation_label_for = 1;
inline constexpr std::uint32_t relation_labelled_by = 2;
inline constexpr std::uint32_t relation_node_child_of = 7;
inline constexpr std::uint32_t relation_node_parent_of = 8;

// A node's relations as (relation, targets), leaving out targets that are
// not in the tree.
std::vector<std::pair<std::uint32_t, std::vector<NodeId>>> relations(const Index& index, NodeId id);

// Actions offered through the Action interface (setting a value goes through
// Value and EditableText instead).
std::vector<Action> listed_actions(const Node& node);
std::string_view action_name(Action action);

bool has_value(const Node& node);
bool has_text(const Node& node);

// The text between two character offsets (end -1: to the end), clamped.
std::string text_between(const Node& node, std::int32_t start, std::int32_t end);

struct Event {
    NodeId node = 0;
    // StateChanged, PropertyChange, TextChanged, TextCaretMoved, ChildrenChanged, ValueChanged,
    // Announcement; Activate and Deactivate are window events.
    std::string member;
    std::string detail;
    std::int32_t detail1 = 0, detail2 = 0;
    std::variant<std::int32_t, double, std::string, ObjectRef, std::uint32_t> value;
};

// The name clients know a state by ("" for none).
std::string_view state_name(std::uint32_t state);

bool is_window_event(const Event& e);

// What changed from `before` to `after`, as a toolkit's bridge tells it: the
// window's activation (on a new page, a new window object in the place of
// the one before, activated), then per
// node its role, name, description, states, value, text, caret and
// children, and last the focus, so that a client hears of the focused node
// after it learnt what that node now is. A live node announces its label
// when it appears with one or when its label changes, after the changes of
// the same node.
std::vector<Event> diff(const Index& before, const Index& after);

// The focused control's description, when a screen reader says it now:
// the focus came to the control, or its description changed other than by
// following a moving bar (Orca speaks the focus's new description).
std::optional<std::string> told_with_focus(const Index& before, const Index& after);

// The progress bars whose step and value a screen reader says now with the
// focus (the focused control's description, as `told_with_focus`) or with
// the window it turns to (a new page's, read whole with its description),
// in node order.
std::vector<NodeId> bars_told(const Index& before, const Index& after);

// Whether a progress bar's move at `now` is held back: its value was said
// with the focus or the window less than `every` ago (`told`, when each
// bar was last so said). A reader says a bar that moves on right away,
// unless it said the bar itself lately: the percentage just heard would be
// heard again.
bool bar_move_held(const std::unordered_map<NodeId, std::uint64_t>& told, NodeId bar, std::uint64_t now,
                   std::uint64_t every);

// How a text changed: at character `offset`, `removed` (that many
// characters) gave way to `inserted`; nothing alike at both ends counts.
struct TextEdit {
    std::int32_t offset = 0;
    std::int32_t removed_chars = 0, inserted_chars = 0;
    std::string removed, inserted;
};
TextEdit text_edit(const std::string& before, const std::string& after);

// Whether a live node's new text is said now (at `now`, microseconds): a
// node says its texts at most once every `every`, so a text that keeps
// changing (a percentage) never buries what the user does; `last` keeps
// when each node last spoke.
bool announce_due(std::unordered_map<NodeId, std::uint64_t>& last, NodeId node, std::uint64_t now, std::uint64_t every);

// The spacing of `announce_due` without losing the news: a text held back
// waits, the newest per node, and is said once its node may speak again
// (a percentage that moved on meanwhile is said as it stands then).
struct AnnounceQueue {
    std::unordered_map<NodeId, std::uint64_t> last;
    std::unordered_map<NodeId, std::string> waiting;

    // True when `text` is said now; otherwise it waits, in place of what
    // waited for the node.
    bool offer(NodeId node, std::string text, std::uint64_t now, std::uint64_t every);
    // The waiting texts due at `now`, in node order; each is said once.
    std::vector<std::pair<NodeId, std::string>> due(std::uint64_t now, std::uint64_t every);
    // When the next waiting text is due (none: nothing waits).
    std::optional<std::uint64_t> next_due(std::uint64_t every) const;
};

// The politeness a live node announces with.
inline constexpr std::int32_t live_polite = 1;

} // namespace zem::access::atspi
