#pragma once
// The one walk that measures, places and paints an element tree and records
// the frame's hit regions, scroll areas and accessibility nodes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <zem/canvas/canvas.hpp>
#include <zem/frame/hit_region.hpp>
#include <zem/widgets/element.hpp>
#include <zem/widgets/lazy_rows.hpp>

namespace zem {

// A row of a vertical scroll over a column, as an earlier frame measured it:
// its content key and the size it was measured at. Only rows near the
// viewport have their key made again and compared; a row away from it
// keeps the size it had when last near, a guess like the mean size the
// rows never measured stand at, until it comes near again.
struct ScrollRow {
    std::uint64_t key = 0;
    float w = 0.0f, h = 0.0f;
    bool measured = false;
};

// The rows of one such scroll, valid for the width, scale, viewport and
// fonts they were measured under (`context`).
struct ScrollRows {
    std::uint64_t context = 0;
    std::vector<ScrollRow> rows;
};

// The rows of a long list that lie away from its viewport and stand for
// nothing of their own (not near, not marked): one record for them all,
// from which their stops and reader's nodes are made when something reads
// the lists whole (`open_far_rows`). A page turn to thousands of rows so
// records as many as it shows.
struct FarRows {
    // Shares its stubs and names with the rows the view built.
    LazyRows rows;
    // Row 0's first number and the viewport the rows scroll in.
    LayoutId first = 0;
    LayoutId scroll = 0;
    bool in_modal = false;
    // Each row's place in the viewport's content, and what moves it into
    // the surface's pixels.
    std::vector<float> y, w, h;
    float dx = 0.0f, dy = 0.0f;
    // Rows whose stop the pass recorded itself: those it built and those
    // marked. Only the built ones have their own nodes.
    std::vector<char> own;
    // The built rows, [near_begin, near_end), and where the far rows'
    // nodes go among the frame's: those before the built rows at
    // `nodes_before`, those after at `nodes_after`.
    std::size_t near_begin = 0, near_end = 0;
    std::size_t nodes_before = 0, nodes_after = 0;
};

// What one pass reads and fills. The maps come from the surface and go back
// to it, so scroll offsets, carets, layer canvases and list-item spans live
// across frames.
struct FrameLayout {
    std::optional<LayoutId> focused;
    // The focus came from the keyboard: a pressable area shows its ring
    // only then (a tapped row is not outlined).
    bool focus_visible = true;
    // The focused control draws no ring (nor any other mark of its focus,
    // a field's caret aside): a focus the keyboard did not give.
    bool focus_unringed = false;
    // The focus is on the focused password field's eye, not its text.
    bool reveal_focused = false;
    // The name of the control the shell looks for after a new window size
    // (the focused or chosen one, which the new layout numbers anew): a far
    // row of a long list that bears it keeps the name on its stop, so the
    // focus finds it wherever the new size leaves the list.
    const std::string* sought_name = nullptr;
    std::optional<LayoutId> hovered;
    std::optional<LayoutId> pressed;
    std::vector<HitRegion> regions;
    // Focusable regions scrolled out of their viewport: they take no press,
    // but Tab must reach them, and focusing one scrolls it into view.
    std::vector<HitRegion> out_of_view;
    std::vector<ScrollArea> scroll_areas;
    std::vector<HitRegion> previous_regions;
    std::vector<AccessNode> access_nodes;
    // Where the widgets that move by themselves (`Traits::animated`) were
    // painted, in the canvas's pixels: all that an animation frame repaints.
    std::vector<Rect> animated;
    // Far rows not yet in `out_of_view` and `access_nodes`.
    std::vector<FarRows> far_rows;
    std::unordered_map<LayoutId, std::size_t> carets;
    std::unordered_map<LayoutId, std::size_t> anchors;
    std::unordered_map<LayoutId, std::pair<float, float>> scroll_offsets;
    std::unordered_map<LayoutId, Canvas> layer_canvases;
    // Canvases of Layer elements, kept across frames like the scroll ones.
    // A Layer takes no id of its own and one directly inside another shares
    // its first id, so the key is the id with the Layer's nesting depth
    // (layer_key). Both maps lose, after each pass, what it did not draw.
    std::unordered_map<std::uint64_t, Canvas> fade_layers;
    std::unordered_map<LayoutId, std::vector<ListItemSpan>> list_items;
    // The measured rows of each vertical scroll over a column, so that a
    // long list measures and draws only the rows in and near its viewport;
    // a pass drops those of the scrolls it did not draw.
    std::unordered_map<LayoutId, ScrollRows> scroll_rows;
    // Text typed into a field that the element tree does not show yet; the
    // field draws it instead of its value. Views into the surface's edits,
    // valid for one pass only.
    std::unordered_map<LayoutId, std::string_view> edited_texts;
    // An input method's uncommitted text in one field: shown at the caret,
    // underlined, never part of the field's text. Valid for one pass only.
    struct Preedit {
        LayoutId widget = 0;
        std::string_view text;
        std::size_t cursor = 0; // bytes into `text`
    };
    std::optional<Preedit> preedit;
    // Scratch storage the surface keeps across frames, so that a steady
    // page draws without allocating: the child slots of the containers
    // being drawn (one run per container, innermost last) and the strings
    // of an earlier frame's text nodes, for the next frame's copies.
    std::vector<ChildSlot> slots;
    std::vector<std::string> spare_texts;
    std::uint32_t modal_depth = 0;
    bool debug_layout = false;
    // What the last pass did with the rows of its long scrolls: the rows it
    // made a content key for and the rows it laid out and drew. The others
    // it only numbered and listed, so a frame's cost follows its viewport,
    // not the list's length.
    struct RowCounts {
        std::size_t keyed = 0;
        std::size_t drawn = 0;
        // Lazy rows the view was asked to build.
        std::size_t built = 0;
    };
    RowCounts row_counts;
};

// Puts the far rows' stops into `out_of_view` and their nodes into `nodes`
// where the pass would have recorded them one by one, and forgets them.
// Whatever reads those lists whole (the keyboard, the focus keeper, a
// reader) calls this first.
void open_far_rows(std::vector<FarRows>& far, std::vector<HitRegion>& out_of_view, std::vector<AccessNode>& nodes);
inline void open_far_rows(FrameLayout& l) { open_far_rows(l.far_rows, l.out_of_view, l.access_nodes); }

// Draws `element` into `rect` of `canvas`, numbering widgets from `first_id`
// in pre-order; returns the next free id.
LayoutId layout_and_draw(const Element& element, Canvas& canvas, const Rect& rect, FrameLayout& layout,
                         LayoutId first_id);

} // namespace zem
