#pragma once
// The frame pass's own parts, shared by the files that hold its rules: the
// walk over the element tree (layout_and_draw.cpp), the rows of a long
// scroll (scroll_rows.cpp) and the viewports and layers that draw into
// canvases of their own (viewports.cpp).

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <map>

#include <zem/frame/layout_and_draw.hpp>

#include "row_key.hpp"

namespace zem::frame_pass {

inline Rect translated(const Rect& r, float dx, float dy) { return Rect{r.x + dx, r.y + dy, r.w, r.h}; }

inline std::uint32_t pixel_extent(float v) {
    const float c = std::ceil(v);
    if (!(c >= 1.0f)) return 1;
    if (c > 16384.0f) return 16384;
    return static_cast<std::uint32_t>(c);
}

// A layer canvas inherits the parent's state as `sub_canvas` gives it; a
// reused one is brought up to date the same way, so that a window resize or
// a changed opacity reaches content drawn into a kept viewport.
inline void refresh_from_parent(Canvas& layer, const Canvas& parent) {
    layer.set_scale(parent.scale());
    layer.set_opacity(parent.opacity());
    layer.set_unit_scale(parent.unit_scale());
    layer.set_viewport(parent.viewport() ? parent.viewport()
                                         : std::optional<SizeF>(SizeF{static_cast<float>(parent.width()),
                                                                      static_cast<float>(parent.height())}));
}

inline void restore_clip(Canvas& canvas, const std::vector<Rect>& saved) {
    if (saved.empty()) {
        canvas.reset_clip();
    } else {
        canvas.set_clip_rects(saved);
    }
}

inline std::uint64_t layer_key(LayoutId n, std::uint32_t depth) {
    return (std::uint64_t(depth) << 32) | std::uint64_t(n);
}

// A kept canvas of the wanted size, brought up to date with its parent, or a
// new one.
inline Canvas reuse_or_create(std::optional<Canvas> kept, const Canvas& parent, std::uint32_t w, std::uint32_t h) {
    if (kept && kept->width() == w && kept->height() == h) {
        refresh_from_parent(*kept, parent);
        kept->reset_clip();
        return std::move(*kept);
    }
    return parent.sub_canvas(w, h);
}

// The rows of a scroll's column: its children, or its lazy rows, each built
// when the frame first asks for it this pass.
class ListRows {
public:
    ListRows(const Column& list, std::size_t& built) : list_(list), built_count_(built) {}
    const Column& column() const { return list_; }
    const LazyRows* lazy() const { return list_.lazy ? &*list_.lazy : nullptr; }
    std::size_t size() const { return list_.lazy ? list_.lazy->count : list_.children.size(); }
    const Element& at(std::size_t i) {
        if (!list_.lazy) return list_.children[i];
        auto it = built_.find(i);
        if (it == built_.end()) {
            ++built_count_;
            it = built_.emplace(i, list_.lazy->build(i)).first;
        }
        return it->second;
    }
    // A row that must be laid out wherever it is: a lazy one never is.
    bool pinned(std::size_t i) const { return !list_.lazy && !row_can_be_passed_over(list_.children[i]); }

private:
    const Column& list_;
    std::size_t& built_count_;
    std::map<std::size_t, Element> built_;
};

// Where a scroll over a column puts its rows this frame. Rows in and near
// the viewport are measured (or keep the size an earlier frame measured
// while their content and width stay the same); the others stand at the
// mean size of those measured until they come near.
struct RowPlan {
    std::vector<float> y, w, h;
    std::vector<char> near;
    float content_h = 0.0f;
    float offset = 0.0f;
    float margin = 0.0f;
};

// What a scroll shows this frame: a column drawn row by row (with its rows
// and their plan) or any other content, its size, and the offsets it is
// drawn at.
struct ScrollView {
    const Column* list = nullptr;
    std::optional<ListRows> rows;
    std::optional<RowPlan> plan;
    float cw = 0.0f, ch = 0.0f;
    float ox = 0.0f, oy = 0.0f;
};

// The rows of a lazy list drawn this frame (none when `begin` is empty),
// and where their accessibility nodes start.
struct NearRows {
    std::optional<std::size_t> begin;
    std::size_t end = 0;
    std::size_t nodes_first = 0;
    std::size_t nodes_near = 0;
};

class Pass {
public:
    Pass(FrameLayout& layout) : layout_(layout) {}

    LayoutId draw(const Element& e, Canvas& canvas, const Rect& rect, LayoutId n);

    // Collects the focus rings painted on `canvas` until `end_rings` draws
    // those painted since `first` (`rings_painted` before); the pass does so
    // for the canvases of its viewports and layers, and between the
    // children of a stack.
    std::vector<FocusRing>* begin_rings(Canvas& canvas) { return std::exchange(canvas.state().focus_rings, &rings_); }
    // Draws the rings collected since `first` over what `canvas` holds, and
    // forgets them.
    void draw_rings(Canvas& canvas, std::size_t first);
    void end_rings(Canvas& canvas, std::size_t first, std::vector<FocusRing>* outer) {
        draw_rings(canvas, first);
        canvas.state().focus_rings = outer;
    }
    std::size_t rings_painted() const { return rings_.size(); }

    // Drops the kept canvases of scroll viewports and layers this pass did
    // not draw: their elements are gone.
    void sweep() {
        // Focus, hover and press on a widget number whose control is gone
        // (the last frame had one there, this one has none) go with it, so
        // that a control drawn there later does not inherit them.
        for (std::optional<LayoutId>* held : {&layout_.focused, &layout_.hovered, &layout_.pressed})
            if (*held && previous_region(**held) != nullptr && !region_in(layout_.regions, **held)) held->reset();
        std::erase_if(layout_.layer_canvases, [&](const auto& kv) {
            return std::find(used_scrolls_.begin(), used_scrolls_.end(), kv.first) == used_scrolls_.end();
        });
        std::erase_if(layout_.scroll_rows, [&](const auto& kv) {
            return std::find(used_scrolls_.begin(), used_scrolls_.end(), kv.first) == used_scrolls_.end();
        });
        std::erase_if(layout_.fade_layers, [&](const auto& kv) {
            return std::find(used_layers_.begin(), used_layers_.end(), kv.first) == used_layers_.end();
        });
    }

private:
    bool in_modal() const { return layout_.modal_depth != 0; }

    static bool region_in(const std::vector<HitRegion>& regions, LayoutId n) {
        return std::any_of(regions.begin(), regions.end(), [n](const HitRegion& r) { return r.id == n; });
    }
    const HitRegion* previous_region(LayoutId n) const {
        for (const HitRegion& r : layout_.previous_regions)
            if (r.id == n) return &r;
        return nullptr;
    }

    // Widgets are numbered by their place in the tree, so when a control
    // vanishes the next one takes its number. The focus, hover or press
    // held at `n` belongs to the control the last frame drew there: when
    // this frame draws another control at `n` (another kind of action,
    // key or text; a field's text is its value and not compared), it is
    // dropped before anything is painted with it. An ordinary redraw of the
    // same control keeps it.
    void forget_if_replaced(LayoutId n, const Element& e, const std::optional<WidgetKey>& key) {
        if (layout_.focused != n && layout_.hovered != n && layout_.pressed != n) return;
        const HitRegion* before = previous_region(n);
        if (before == nullptr) return;
        if (before->action.tag() == e.hit_action().tag() && before->key == key && before->text == e.text()) return;
        for (std::optional<LayoutId>* held : {&layout_.focused, &layout_.hovered, &layout_.pressed})
            if (*held == n) held->reset();
    }

    std::vector<LayoutId> used_scrolls_;
    // While a scroll's rows are drawn: the band of its canvas, in and near
    // the viewport, outside which a container's children are passed over.
    std::optional<std::pair<float, float>> band_;
    std::vector<std::uint64_t> used_layers_;
    std::uint32_t layer_depth_ = 0;
    // The focus rings painted and not yet drawn, innermost canvas's last.
    std::vector<FocusRing> rings_;

    // Gives the rings painted since `first` the box of the control that
    // painted them.
    void ring_boxes(std::size_t first, const Rect& box) {
        for (std::size_t i = first; i < rings_.size(); ++i)
            if (!rings_[i].box) rings_[i].box = box;
    }

    // Places the children of `k` after the slots of the containers around
    // it and draws them; each slot is copied out since a child's own
    // slots may move the list.
    template <class K, class Draw>
    LayoutId draw_arranged(const K& k, Canvas& canvas, const Rect& rect, LayoutId n, Draw&& draw_child) {
        std::vector<ChildSlot>& slots = layout_.slots;
        const std::size_t first = slots.size();
        k.arrange_into(rect, canvas, slots);
        const std::size_t end = slots.size();
        for (std::size_t i = first; i < end; ++i) {
            const ChildSlot s = slots[i];
            n = draw_child(s, n);
        }
        slots.resize(first);
        return n;
    }

    template <class K>
    LayoutId draw_children(const K& x, Canvas& canvas, const Rect& rect, LayoutId n) {
        return draw_arranged(x, canvas, rect, n, [&](const ChildSlot& s, LayoutId next) {
            const Element& child = x.children[s.index];
            const Rect slot{s.x, s.y, s.w, s.h};
            // Inside a scroll's rows, what lies away from the viewport is
            // placed but not painted.
            if (band_ && (s.y + s.h < band_->first || s.y > band_->second) && row_can_be_passed_over(child))
                return pass_over(child, slot, next);
            return draw(child, canvas, slot, next);
        });
    }

    // A text node's copy of the element's text, in a string an earlier
    // frame left when it can be had.
    std::optional<std::string> node_text(const Element& e) {
        const Text* t = e.as<Text>();
        if (t == nullptr || t->text.empty() || layout_.spare_texts.empty()) return e.text();
        std::string text = std::move(layout_.spare_texts.back());
        layout_.spare_texts.pop_back();
        text.assign(t->text);
        return text;
    }

    // The texts of the text nodes recorded since `first`, joined by ", ";
    // none when there are none.
    std::optional<std::string> inner_text(std::size_t first) const {
        std::optional<std::string> joined;
        for (std::size_t i = first; i < layout_.access_nodes.size(); ++i) {
            const AccessNode& node = layout_.access_nodes[i];
            if (node.kind != AccessNodeKind::Text || !node.text || node.text->empty()) continue;
            if (joined) joined->append(", ").append(*node.text);
            else joined = *node.text;
        }
        return joined;
    }

    LayoutId draw_stack(const Stack& stack, Canvas& canvas, const Rect& rect, LayoutId n);
    LayoutId draw_container(const Container& c, Canvas& canvas, const Rect& rect, LayoutId n);
    LayoutId draw_scroll(const Scroll& s, Canvas& canvas, const Rect& rect, LayoutId n);
    ScrollView scroll_view(const Scroll& s, Canvas& canvas, const Rect& rect, LayoutId n);
    Canvas viewport_canvas(LayoutId n, Canvas& canvas, const Rect& rect, std::int32_t at_x, std::int32_t at_y);
    LayoutId draw_rows(ScrollView& view, Canvas& layer, const Rect& rect, LayoutId n);
    void record_far_rows(ScrollView& view, const LazyRows& lazy, float x0, const NearRows& near, LayoutId n);
    void record_list_items(std::size_t regions_before, float oy, LayoutId n);
    RowPlan plan_rows(ListRows& rows, Canvas& canvas, const Rect& rect, LayoutId n, float oy);
    LayoutId pass_over(const Element& e, const Rect& row, LayoutId n);
    void stub_row(const LazyRows& lazy, std::size_t i, const Rect& row, LayoutId n, LayoutId scroll,
                  bool with_node = true);
    std::optional<Canvas> kept_layer(LayoutId n, const Canvas& parent, std::uint32_t w, std::uint32_t h);
    LayoutId draw_layer(const Layer& l, Canvas& canvas, const Rect& rect, LayoutId n);
    LayoutId draw_rich_text(const RichText& t, Canvas& canvas, const Rect& rect, LayoutId n);
    LayoutId draw_anchored(const Anchored& a, Canvas& canvas, const Rect& rect, LayoutId n);
    void paint_preedit(TextEdit& shown, Canvas& canvas, const Rect& rect, PaintState state);
    LayoutId draw_gesture_area(const Element& e, const GestureArea& g, Canvas& canvas, const Rect& rect, LayoutId n);
    LayoutId draw_leaf(const Element& e, Canvas& canvas, const Rect& rect, LayoutId n);
    void lift_areas_and_nodes(std::size_t areas_before, std::size_t nodes_before, std::size_t animated_before,
                              const Rect& rect);
    void lift_out_of_view(std::size_t before, std::size_t far_before, const Rect& rect);
    void settle_regions(std::size_t before, const Rect& rect, std::optional<LayoutId> scroll);

    FrameLayout& layout_;
};

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Kinds whose children are placed by their arrange rule.
template <class K>
concept Arranged = requires(const K& k, const Rect& r, Canvas& c) {
    requires requires(std::vector<ChildSlot>& out) { k.arrange_into(r, c, out); };
    { k.children };
};

// Kinds without children. A kind with a single child and no rule of its own
// here fails to compile rather than being painted as a leaf.
template <class K>
concept Leaf = !Arranged<K> && !requires(const K& k) { k.child; };

// Whether the rows of `list` can be placed one by one: a flexible child
// takes a share of what the others leave, which needs every size.
bool rows_stand_alone(const Column& list);

} // namespace zem::frame_pass
