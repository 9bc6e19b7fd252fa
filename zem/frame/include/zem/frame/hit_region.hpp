#pragma once
// What the user can touch in the last frame of a surface: one region per
// interactive widget, one scroll area per scroll viewport, one accessibility
// node per non-interactive widget the accessibility tree shows.
//
// Every rectangle is in the canvas's (buffer) pixels, already translated out
// of the scroll viewports and layers it was drawn in.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <zem/core/geometry.hpp>
#include <zem/core/length.hpp>
#include <zem/widgets/element.hpp>
#include <zem/widgets/hit_action.hpp>

namespace zem {

struct HitRegion {
    std::optional<std::string> tooltip;
    std::optional<std::string> text;
    HitAction action;
    Rect rect;
    LayoutId id = 0;
    std::optional<WidgetKey> key;
    Rect painted_rect;
    // How far beyond `rect` the control paints on each side (its focus ring,
    // its shadows): what `painted_rect` loses where a viewport's edge cuts it.
    float painted_outset = 0.0f;
    bool focusable = false;
    bool in_modal = false;
    CursorShape cursor = cursor_default;
    // Where the element's own text was drawn (the union of its lines' boxes),
    // none when it drew none: a label wider than its control runs past `rect`,
    // and a screen reader or a layout check can see it here.
    std::optional<Rect> text_rect;
    // The smallest size its text was drawn at, in pixels.
    std::optional<float> text_size;
    // For an area without a label of its own (`text`): the texts its child
    // drew, in order, joined by ", ", which is how a screen reader names a
    // row by what it shows.
    std::optional<std::string> inner_text;
    // What a screen reader says after the name (a card's subtitle).
    std::optional<std::string> description;
    // Set on a widget that shows one of several choices: whether it is the
    // chosen one.
    std::optional<bool> selected;
    // The innermost scroll viewport it lies in, which is what moves to bring
    // it into view.
    std::optional<LayoutId> scroll;
    // The application's request that this control take the focus (see
    // `GestureArea::take_focus`).
    std::optional<std::uint32_t> take_focus;
    // The focus group it belongs to (see `GestureArea::focus_group`).
    std::optional<std::uint32_t> focus_group;
};

struct ScrollArea {
    Rect rect;
    LayoutId id = 0;
    ScrollAxis axis = ScrollAxis::Vertical;

    friend bool operator==(const ScrollArea&, const ScrollArea&) = default;
};

// A ListItem drawn inside a Scroll: its top in the scroll content.
struct ListItemSpan {
    LayoutId id = 0;
    float top = 0.0f;
    float height = 0.0f;

    friend bool operator==(const ListItemSpan&, const ListItemSpan&) = default;
};

struct AccessNode {
    std::optional<std::string> text;
    AccessNodeKind kind = AccessNodeKind::Text;
    float value = 0.0f; // ProgressBar only
    Rect rect;
    bool in_modal = false;
    // The widget's number in the frame, so that readers can put nodes and
    // regions back into the order the page lists them.
    LayoutId id = 0;
    // Changes are announced politely (a status the user did not cause).
    bool live = false;
    // Where its text was drawn, as for `HitRegion::text_rect`.
    std::optional<Rect> text_rect;
    std::optional<float> text_size; // as for `HitRegion::text_size`
    // The page's title, which names the window.
    bool heading = false;
    // Explains the page (a subtitle, instructions): the window's
    // description, said after its title as the page arrives.
    bool describes_page = false;
    // A far row of a long list names itself only when read: `text` is none
    // and its name is `row` of these until `name_rows` gives it.
    std::shared_ptr<const RowNames> row_names;
    std::size_t row = 0;
    // Inside a viewport (a scroll, a layer): the part of `rect` it leaves
    // in sight, of no size when the node lies past its edge (a row scrolled
    // out of a list), where it is drawn nowhere though still listed.
    std::optional<Rect> in_sight;
};

// Gives the nodes of far rows the names they were recorded without; what
// reads the nodes' texts (a screen reader's tree) calls it first.
inline void name_rows(std::vector<AccessNode>& nodes) {
    for (AccessNode& node : nodes) {
        if (!node.row_names) continue;
        node.text = node.row_names->of(node.row);
        node.row_names.reset();
    }
}

// The rectangle the element paints, with its focus rings and shadows.
Rect painted_bounds(const Element& element, const Rect& rect);

} // namespace zem
