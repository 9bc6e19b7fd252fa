#include <algorithm>
#include <cmath>
#include <limits>

#include <zem/canvas/clip.hpp>

#include "pass.hpp"

namespace zem::frame_pass {

// Where a viewport stands this frame: its content's size and its offsets,
// held inside the range that size gives and stored back when they moved.
ScrollView Pass::scroll_view(const Scroll& s, Canvas& canvas, const Rect& rect, LayoutId n) {
    const auto stored = layout_.scroll_offsets.find(n);
    const float ox = stored != layout_.scroll_offsets.end() ? stored->second.first : 0.0f;
    const float oy = stored != layout_.scroll_offsets.end() ? stored->second.second : 0.0f;

    ScrollView view;
    const bool vertical = s.axis == ScrollAxis::Vertical;
    view.list = vertical ? s.child->as<Column>() : nullptr;
    if (view.list != nullptr && !rows_stand_alone(*view.list)) view.list = nullptr;
    if (view.list != nullptr) {
        view.rows.emplace(*view.list, layout_.row_counts.built);
        view.plan = plan_rows(*view.rows, canvas, rect, n, oy);
        view.cw = rect.w;
        view.ch = view.plan->content_h;
    } else {
        const float measure_width = vertical ? rect.w : std::numeric_limits<float>::infinity();
        std::tie(view.cw, view.ch) = s.child->measure(canvas, measure_width);
    }
    // Content that asks for all of an unbounded width has no width of its
    // own: it gets the viewport's instead of an endless scroll range.
    if (!std::isfinite(view.cw)) view.cw = rect.w;

    switch (s.axis) {
    case ScrollAxis::Vertical: view.oy = clamp_scroll(view.plan ? view.plan->offset : oy, view.ch, rect.h); break;
    case ScrollAxis::Horizontal: view.ox = clamp_scroll(ox, view.cw, rect.w); break;
    case ScrollAxis::Both:
        view.ox = clamp_scroll(ox, view.cw, rect.w);
        view.oy = clamp_scroll(oy, view.ch, rect.h);
        break;
    }
    if (view.ox != ox || view.oy != oy) layout_.scroll_offsets[n] = {view.ox, view.oy};
    return view;
}

// The canvas a viewport at (`at_x`, `at_y`) of `canvas` draws in, cleared
// where this frame paints it.
Canvas Pass::viewport_canvas(LayoutId n, Canvas& canvas, const Rect& rect, std::int32_t at_x, std::int32_t at_y) {
    const std::uint32_t pw = pixel_extent(rect.w);
    const std::uint32_t ph = pixel_extent(rect.h);
    std::optional<Canvas> layer = kept_layer(n, canvas, pw, ph);
    if (layer) {
        refresh_from_parent(*layer, canvas);
        layer->reset_clip();
    } else {
        layer.emplace(canvas.sub_canvas(pw, ph));
    }
    // A frame that redraws only some areas (a hover's, a press's) shows the
    // viewport only through them: its canvas is cleared and painted there
    // alone, the rest kept as the last frame left it and never shown.
    const std::vector<Rect> parent_clip = canvas.clip_rects();
    if (parent_clip.empty()) {
        layer->clear();
        return std::move(*layer);
    }
    std::vector<Rect> clip;
    const Rect bounds{0.0f, 0.0f, static_cast<float>(pw), static_cast<float>(ph)};
    for (const Rect& r : parent_clip) {
        const Rect inside = rect_clip(translated(r, -static_cast<float>(at_x), -static_cast<float>(at_y)), bounds);
        if (inside.w > 0.0f && inside.h > 0.0f) clip.push_back(inside);
    }
    // No area at all: an empty rectangle clips everything away.
    if (clip.empty()) clip.push_back(Rect{0.0f, 0.0f, 0.0f, 0.0f});
    layer->clear_rects(clip);
    layer->set_clip_rects(clip);
    return std::move(*layer);
}

// The column's own rule, row by row, from the sizes planned: the rows near
// the viewport drawn, the others passed over or left as stubs.
LayoutId Pass::draw_rows(ScrollView& view, Canvas& layer, const Rect& rect, LayoutId n) {
    ListRows& rows = *view.rows;
    RowPlan& plan = *view.plan;
    const Column& list = *view.list;
    const float pad = layer.resolve_length(list.padding);
    float inner = rect.w - 2.0f * pad;
    if (list.max_width) inner = std::min(inner, layer.resolve_length(*list.max_width));
    const float x0 = (rect.w - inner) / 2.0f;
    const LazyRows* lazy = rows.lazy();
    // Far rows with marked stubs are one record for the list; a new
    // window size, which seeks a row by its name, still has each one
    // recorded.
    const bool far_record = lazy && lazy->stub && lazy->marked && !layout_.sought_name;
    // Otherwise nearly every lazy row records a stop out of view and a
    // text node: room for them all at once, so that thousands of
    // regions are not moved again each time their list grows.
    if (lazy && lazy->stub && !far_record) {
        layout_.out_of_view.reserve(layout_.out_of_view.size() + rows.size());
        layout_.access_nodes.reserve(layout_.access_nodes.size() + rows.size());
    }
    NearRows near;
    near.nodes_first = layout_.access_nodes.size();
    near.nodes_near = near.nodes_first;
    LayoutId next = n + 1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A lazy row's numbers are its own block, whether it is built or not.
        if (lazy) next = n + 1 + static_cast<LayoutId>(i) * lazy->ids_per_row;
        float x = x0;
        const Rect row{x, plan.y[i] - view.oy, plan.w[i], plan.h[i]};
        if (!plan.near[i] && lazy) {
            if (!far_record) stub_row(*lazy, i, row, next, n);
            continue;
        }
        if (!near.begin) {
            near.begin = i;
            near.nodes_near = layout_.access_nodes.size();
        }
        near.end = i + 1;
        const Element& child = rows.at(i);
        if (list.center_x && child.kind() != ElementKind::Spacer) x = x0 + (inner - plan.w[i]) / 2.0f;
        const Rect slot{x, row.y, row.w, row.h};
        if (plan.near[i]) {
            ++layout_.row_counts.drawn;
            next = draw(child, layer, slot, next);
        } else {
            next = pass_over(child, slot, next);
        }
    }
    if (!lazy) return next;
    if (far_record) record_far_rows(view, *lazy, x0, near, n);
    return n + 1 + static_cast<LayoutId>(rows.size()) * lazy->ids_per_row;
}

// The far rows of a lazy list with marked stubs, kept as one record that
// later frames open only when they need a row of it.
void Pass::record_far_rows(ScrollView& view, const LazyRows& lazy, float x0, const NearRows& near, LayoutId n) {
    RowPlan& plan = *view.plan;
    const std::size_t count = view.rows->size();
    FarRows& far = layout_.far_rows.emplace_back();
    far.first = n + 1;
    far.scroll = n;
    far.in_modal = in_modal();
    far.dx = x0;
    far.dy = -view.oy;
    far.near_begin = near.begin.value_or(0);
    far.near_end = near.begin ? near.end : 0;
    far.nodes_before = near.begin ? near.nodes_near : near.nodes_first;
    far.nodes_after = layout_.access_nodes.size();
    far.own = std::move(plan.near);
    // A marked row's stop is recorded now, so that its request for
    // the focus and its place as the chosen row are found without
    // the others'.
    for (std::size_t i : lazy.marked()) {
        if (i >= count || far.own[i]) continue;
        far.own[i] = 1;
        stub_row(lazy, i, Rect{x0, plan.y[i] - view.oy, plan.w[i], plan.h[i]},
                 n + 1 + static_cast<LayoutId>(i) * lazy.ids_per_row, n, false);
    }
    // Made now, the rows' keeping is shared with the record, so that
    // stubs made when it is opened serve the frames after it.
    (void)lazy.names();
    far.rows = lazy;
    far.y = std::move(plan.y);
    far.w = std::move(plan.w);
    far.h = std::move(plan.h);
}

// The list items a viewport's content recorded since `regions_before`, at
// their places in the content, for the keys that move between them.
void Pass::record_list_items(std::size_t regions_before, float oy, LayoutId n) {
    std::vector<ListItemSpan> spans;
    for (std::size_t i = regions_before; i < layout_.regions.size(); ++i) {
        const HitRegion& region = layout_.regions[i];
        if (region.action.as<HitAction::ListItem>() != nullptr) {
            spans.push_back(ListItemSpan{region.id, region.rect.y + oy, region.rect.h});
        }
    }
    if (!spans.empty()) layout_.list_items[n] = std::move(spans);
}

LayoutId Pass::draw_scroll(const Scroll& s, Canvas& canvas, const Rect& rect, LayoutId n) {
    ScrollView view = scroll_view(s, canvas, rect, n);
    const std::int32_t at_x = static_cast<std::int32_t>(std::trunc(rect.x));
    const std::int32_t at_y = static_cast<std::int32_t>(std::trunc(rect.y));
    Canvas layer = viewport_canvas(n, canvas, rect, at_x, at_y);

    const std::size_t regions_before = layout_.regions.size();
    const std::size_t areas_before = layout_.scroll_areas.size();
    const std::size_t nodes_before = layout_.access_nodes.size();
    const std::size_t animated_before = layout_.animated.size();
    const std::size_t unseen_before = layout_.out_of_view.size();
    const std::size_t far_before = layout_.far_rows.size();
    // The rings of the viewport's controls are drawn over all its rows, and
    // kept inside its edges.
    const std::size_t rings_before = rings_painted();
    std::vector<FocusRing>* const outer_rings = begin_rings(layer);
    LayoutId next = n + 1;
    const std::optional<std::pair<float, float>> outer_band = band_;
    band_.reset();
    if (view.plan) {
        band_ = std::pair(-view.plan->margin, rect.h + view.plan->margin);
        next = draw_rows(view, layer, rect, n);
    } else {
        const float content_w = s.axis == ScrollAxis::Vertical ? rect.w : std::max(view.cw, rect.w);
        const float content_h = s.axis == ScrollAxis::Horizontal ? rect.h : std::max(view.ch, rect.h);
        next = draw(*s.child, layer, Rect{-view.ox, -view.oy, content_w, content_h}, n + 1);
    }
    band_ = outer_band;
    end_rings(layer, rings_before, outer_rings);

    record_list_items(regions_before, view.oy, n);
    lift_out_of_view(unseen_before, far_before, rect);
    settle_regions(regions_before, rect, n);

    lift_areas_and_nodes(areas_before, nodes_before, animated_before, rect);
    layout_.scroll_areas.push_back(ScrollArea{rect, n, s.axis});

    canvas.blit(layer, at_x, at_y);
    layout_.layer_canvases.insert_or_assign(n, std::move(layer));
    used_scrolls_.push_back(n);
    return next;
}

// The canvas a viewport at `n` draws in, from those the last frame kept: its
// own when it is still of this size. A software one of another size, or one
// left by a viewport this pass has not drawn (a new page's list where the
// last page had its own), is resized: its memory serves the new size where
// it holds it, so a page turn does not fault in megabytes of fresh pages.
// None when nothing kept will do.
std::optional<Canvas> Pass::kept_layer(LayoutId n, const Canvas& parent, std::uint32_t w, std::uint32_t h) {
    auto kept = layout_.layer_canvases.find(n);
    if (kept == layout_.layer_canvases.end() && parent.software() != nullptr) {
        for (auto it = layout_.layer_canvases.begin(); it != layout_.layer_canvases.end(); ++it) {
            const bool drawn = std::find(used_scrolls_.begin(), used_scrolls_.end(), it->first) != used_scrolls_.end();
            if (!drawn && it->second.software() != nullptr) {
                kept = it;
                break;
            }
        }
    }
    if (kept == layout_.layer_canvases.end()) return std::nullopt;
    std::optional<Canvas> layer(std::move(kept->second));
    layout_.layer_canvases.erase(kept);
    if (layer->width() == w && layer->height() == h) return layer;
    if (layer->software() == nullptr || parent.software() == nullptr) return std::nullopt;
    layer->resize(w, h);
    return layer;
}

// Moves the scroll areas and accessibility nodes recorded inside a viewport
// drawn at `rect` (since the given counts) out into the parent's pixels; the
// areas are clipped to the viewport and dropped when nothing of them is left.
void Pass::lift_areas_and_nodes(std::size_t areas_before, std::size_t nodes_before, std::size_t animated_before,
                                const Rect& rect) {
    // A moving widget repaints only what shows of it.
    std::vector<Rect>& animated = layout_.animated;
    std::size_t shown = animated_before;
    for (std::size_t i = animated_before; i < animated.size(); ++i) {
        const Rect r = rect_clip(translated(animated[i], rect.x, rect.y), rect);
        if (r.w > 0.0f && r.h > 0.0f) animated[shown++] = r;
    }
    animated.resize(shown);
    std::vector<ScrollArea> areas(layout_.scroll_areas.begin() + static_cast<std::ptrdiff_t>(areas_before),
                                  layout_.scroll_areas.end());
    layout_.scroll_areas.resize(areas_before);
    for (ScrollArea& area : areas) {
        area.rect = rect_clip(translated(area.rect, rect.x, rect.y), rect);
        if (area.rect.w > 0.0f && area.rect.h > 0.0f) layout_.scroll_areas.push_back(area);
    }
    for (std::size_t i = nodes_before; i < layout_.access_nodes.size(); ++i) {
        AccessNode& node = layout_.access_nodes[i];
        node.rect = translated(node.rect, rect.x, rect.y);
        if (node.text_rect) node.text_rect = translated(*node.text_rect, rect.x, rect.y);
        node.in_sight = rect_clip(node.in_sight ? translated(*node.in_sight, rect.x, rect.y) : node.rect, rect);
    }
}

// Moves the regions recorded inside a viewport (`scroll`, which becomes the
// innermost scroll of those without one) or a layer drawn at `rect` (since
// `before`) out into the parent's pixels, where they stay: those that show
// keep their places in the list, a focusable one that does not goes to the
// out-of-view list, where the keyboard still reaches it. A long list's
// regions are most of a frame's, so they are moved once, not copied out and
// back. A layer tests only the vertical extent: a region beside it stays.
void Pass::settle_regions(std::size_t before, const Rect& rect, std::optional<LayoutId> scroll) {
    std::vector<HitRegion>& regions = layout_.regions;
    std::size_t kept = before;
    for (std::size_t i = before; i < regions.size(); ++i) {
        HitRegion& region = regions[i];
        region.rect = translated(region.rect, rect.x, rect.y);
        if (region.text_rect) region.text_rect = translated(*region.text_rect, rect.x, rect.y);
        region.painted_rect = rect_clip(translated(region.painted_rect, rect.x, rect.y), rect);
        if (scroll && !region.scroll) region.scroll = scroll;
        const Rect& r = region.rect;
        const bool across = !scroll || (r.x + r.w > rect.x && r.x < rect.x + rect.w);
        if (r.y < rect.y + rect.h && r.y + r.h > rect.y && across) {
            if (kept != i) regions[kept] = std::move(region);
            ++kept;
        } else if (region.focusable) {
            layout_.out_of_view.push_back(std::move(region));
        }
    }
    regions.erase(regions.begin() + static_cast<std::ptrdiff_t>(kept), regions.end());
}

// Moves the regions put out of view inside a viewport or layer drawn at
// `rect` (since the given count) out into the parent's pixels.
void Pass::lift_out_of_view(std::size_t before, std::size_t far_before, const Rect& rect) {
    for (std::size_t i = far_before; i < layout_.far_rows.size(); ++i) {
        layout_.far_rows[i].dx += rect.x;
        layout_.far_rows[i].dy += rect.y;
    }
    for (std::size_t i = before; i < layout_.out_of_view.size(); ++i) {
        HitRegion& region = layout_.out_of_view[i];
        region.rect = translated(region.rect, rect.x, rect.y);
        if (region.text_rect) region.text_rect = translated(*region.text_rect, rect.x, rect.y);
        region.painted_rect = region.rect;
    }
}

LayoutId Pass::draw_layer(const Layer& l, Canvas& canvas, const Rect& rect, LayoutId n) {
    const float ch = l.child->measure(canvas, rect.w).second;
    const std::uint64_t key = layer_key(n, layer_depth_);
    std::optional<Canvas> kept;
    if (auto it = layout_.fade_layers.find(key); it != layout_.fade_layers.end()) {
        kept.emplace(std::move(it->second));
        layout_.fade_layers.erase(it);
    }
    Canvas layer = reuse_or_create(std::move(kept), canvas, pixel_extent(rect.w), pixel_extent(rect.h));
    if (l.own_viewport) {
        layer.set_viewport(SizeF{static_cast<float>(layer.width()), static_cast<float>(layer.height())});
    }
    layer.clear();

    const std::size_t regions_before = layout_.regions.size();
    const std::size_t areas_before = layout_.scroll_areas.size();
    const std::size_t nodes_before = layout_.access_nodes.size();
    const std::size_t animated_before = layout_.animated.size();
    const std::size_t unseen_before = layout_.out_of_view.size();
    const std::size_t far_before = layout_.far_rows.size();
    ++layer_depth_;
    // The layer's canvas has coordinates of its own.
    const std::optional<std::pair<float, float>> outer_band = std::exchange(band_, std::nullopt);
    const std::size_t rings_before = rings_painted();
    std::vector<FocusRing>* const outer_rings = begin_rings(layer);
    const LayoutId next = draw(*l.child, layer, Rect{0.0f, 0.0f, rect.w, std::max(ch, rect.h)}, n);
    end_rings(layer, rings_before, outer_rings);
    band_ = outer_band;
    --layer_depth_;

    lift_out_of_view(unseen_before, far_before, rect);
    settle_regions(regions_before, rect, std::nullopt);
    lift_areas_and_nodes(areas_before, nodes_before, animated_before, rect);
    canvas.blit_with_fade(layer, static_cast<std::int32_t>(std::trunc(rect.x)),
                          static_cast<std::int32_t>(std::trunc(rect.y)), l.fade_bottom);
    layout_.fade_layers.insert_or_assign(key, std::move(layer));
    used_layers_.push_back(key);
    return next;
}

} // namespace zem::frame_pass
