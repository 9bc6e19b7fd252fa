#pragma once
// The accessibility tree of the running application, built from the last
// frame of each surface: one node per touch region, per static node, per
// scrolled area and per visible overlay, under one window node.
//
// Pure: the shell hands in snapshots, the adapter publishes the result.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zem/frame/hit_region.hpp>

namespace zem::access {

using NodeId = std::uint64_t;

inline constexpr NodeId window_node_id = 1;

// What one surface showed in its last frame, in buffer pixels.
struct A11ySurface {
    std::optional<LayoutId> focus;
    // The focus is on the focused password field's eye.
    bool reveal_focused = false;
    std::optional<LayoutId> pressed;
    std::vector<HitRegion> regions;
    std::vector<AccessNode> statics;
    // Where content scrolls: a reader learns from a scroll pane's bounds
    // which part of what lies inside it is on screen.
    std::vector<ScrollArea> scroll_areas;
    std::map<LayoutId, std::string> edited_texts;
    std::map<LayoutId, std::size_t> carets; // byte offsets
    // An overlay's title; the main surface's names its window when the page
    // draws no heading.
    std::optional<std::string> title;
    // What the application's view shows (its page): a new value is a new
    // page, which the window announces.
    std::uint64_t view = 0;
    std::uint32_t width = 0, height = 0;
    // Buffer pixels per logical pixel: where a control's parts lie (a
    // password field's reveal control) is fixed in logical pixels.
    float scale = 1.0f;
    float x = 0, y = 0; // top-left within the main surface
    bool main = false;
    std::uint8_t number = 0; // 0 main, then 1, 2, … per visible overlay
};

// Node ids: bit 48 marks a toolkit node, bits 40–47 the surface number,
// bits 32–39 the class (widget, static, text run, surface, scroll area,
// the dialog a modal layer forms, a password field's reveal control).
enum class NodeClass : std::uint8_t {
    Widget = 0,
    Static = 1,
    TextRun = 2,
    Surface = 3,
    ScrollArea = 4,
    Modal = 5,
    Reveal = 6,
    List = 7,
    ListItem = 8
};
NodeId widget_node_id(std::uint8_t surface, LayoutId widget);
NodeId static_node_id(std::uint8_t surface, std::size_t index);
NodeId text_run_node_id(std::uint8_t surface, LayoutId widget);
NodeId surface_node_id(std::uint8_t surface);
NodeId scroll_area_node_id(std::uint8_t surface, std::size_t index);
NodeId modal_node_id(std::uint8_t surface);
NodeId reveal_node_id(std::uint8_t surface, LayoutId field);
// The list a focus group's rows after its first form; all the groups of a
// surface together as one list (`every_group`), whose items the groups'
// first rows head.
inline constexpr std::uint32_t every_group = 0xFFFF'FFFFu;
NodeId list_node_id(std::uint8_t surface, std::uint32_t group);
// The list item holding a row and its own controls.
NodeId list_item_node_id(std::uint8_t surface, LayoutId row);

// The surface number and widget an action aims at; none for the window,
// statics, text runs and surfaces.
struct WidgetTarget {
    std::uint8_t surface = 0;
    LayoutId widget = 0;
    friend bool operator==(const WidgetTarget&, const WidgetTarget&) = default;
};
std::optional<WidgetTarget> decode_widget_target(NodeId id);
// The password field whose reveal control a node is.
std::optional<WidgetTarget> decode_reveal_target(NodeId id);

enum class Role : std::uint8_t {
    Window,
    Dialog,
    GenericContainer,
    Button,
    Switch,
    CheckBox,
    RadioButton,
    ListItem,
    List,
    TextInput,
    MultilineTextInput,
    Slider,
    TextRun,
    Label,
    Image,
    Splitter,
    ProgressIndicator,
    ScrollPane,
    ToggleButton,
};

enum class Action : std::uint8_t { Click, Focus, Decrement, Increment, SetValue };

struct Bounds {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

struct Node {
    Role role = Role::GenericContainer;
    std::optional<std::string> label;
    Bounds bounds;
    std::vector<NodeId> children;
    // A text the reader says after the name (a dialog's message).
    std::optional<std::string> description;
    std::optional<bool> toggled;
    // Present on items that can be chosen (rows, cards): whether this one is.
    std::optional<bool> selected;
    // The nodes whose text names this one, and the nodes this one names.
    std::vector<NodeId> labelled_by, label_for;
    // A row of a list: the list, whose rows a reader counts its place among
    // (the row is a control inside its list item). A list: its rows.
    std::optional<NodeId> row_of;
    std::vector<NodeId> rows;
    bool disabled = false;
    std::vector<Action> actions; // in the order they are offered
    std::optional<double> numeric_value, min_value, max_value, step;
    // The numeric value as the screen shows it ("53.6 GB").
    std::optional<std::string> value_text;
    // A text field's or text run's text; a hidden password's is one "*"
    // per character, so a reader can count what is typed but never read it.
    std::optional<std::string> value;
    std::vector<std::uint8_t> character_lengths;
    std::optional<std::size_t> caret; // character index, text fields only
    bool password = false;
    bool live = false; // polite: a new label is announced
    // Where the node's own text was drawn, when it drew any (same space as
    // `bounds`): a text that runs past `bounds` is cut off or overflows.
    std::optional<Bounds> text_bounds;
    // The smallest size of that text, in the same pixels.
    std::optional<double> text_size;
    // Listed but drawn nowhere: past the edge of the viewport that holds it
    // (a row scrolled out of its list). It does not claim to show.
    bool out_of_sight = false;

    bool has(Action a) const;
};

struct TreeUpdate {
    std::vector<std::pair<NodeId, Node>> nodes;
    NodeId root = window_node_id;
    NodeId focus = window_node_id;
    // The main surface's view: a change is a new page.
    std::uint64_t page = 0;

    const Node* find(NodeId id) const;
};

// The byte length of each character of the text (1 to 4), as
// base::utf8::decode walks it: an ill-formed part counts as one character
// and never swallows the characters after it.
std::vector<std::uint8_t> utf8_char_lengths(std::string_view text);

// A surface's content goes under the window (or its surface node) in page
// order. While a modal layer is open (a dialog over the page), only the
// layer is shown, as one dialog node named by its first text and described
// by its second; the page behind it and the areas that only catch presses
// (the backdrop, the panel's guard) are left out. The rows of focus groups
// are lists: every group one item of a list of groups, its first row and
// a list of its other rows inside, each row in a list item with its own
// controls and the texts drawn inside it. The window is named by
// the page's first text, its heading, or else by `window_name` (its title).
TreeUpdate build_accessibility_tree(const std::vector<A11ySurface>& surfaces, std::uint8_t focus_surface,
                                    std::string_view window_name);

// The tree published before the first real one: one window node with the
// window's title as its name.
TreeUpdate initial_tree(std::string_view name = "zem");

} // namespace zem::access
