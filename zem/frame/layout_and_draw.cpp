#include <zem/frame/layout_and_draw.hpp>

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstring>
#include <limits>
#include <utility>
#include <variant>

#include <string.h> // explicit_bzero

#include <base/siphash.hpp>

#include <zem/canvas/clip.hpp>
#include <zem/core/length.hpp>
#include <zem/theme/active.hpp>
#include <zem/widgets/controls.hpp>
#include <zem/widgets/rich_text.hpp>

#include "pass.hpp"
#include "row_key.hpp"

namespace zem {

namespace frame_pass {

LayoutId Pass::draw(const Element& e, Canvas& canvas, const Rect& rect, LayoutId n) {
    // The kinds with children, or with regions of their own, have their
    // frame rules here; every other kind is a leaf, which paints itself and
    // reports a region or an accessibility node as its traits say.
    return std::visit(Overloaded{
                          [&](const Expanded& x) { return draw(*x.child, canvas, rect, n); },
                          [&](const Stack& x) { return draw_stack(x, canvas, rect, n); },
                          [&](const Container& x) { return draw_container(x, canvas, rect, n); },
                          [&](const Scroll& x) { return draw_scroll(x, canvas, rect, n); },
                          [&](const Layer& x) { return draw_layer(x, canvas, rect, n); },
                          [&](const Anchored& x) { return draw_anchored(x, canvas, rect, n); },
                          [&](const GestureArea& x) { return draw_gesture_area(e, x, canvas, rect, n); },
                          [&](const RichText& x) { return draw_rich_text(x, canvas, rect, n); },
                          [&](const Column& x) {
                              // Lazy rows anywhere but directly in a scroll are built in full.
                              if (x.lazy) return draw_children(built_in_full(x), canvas, rect, n);
                              return draw_children(x, canvas, rect, n);
                          },
                          [&]<Arranged K>(const K& x) { return draw_children(x, canvas, rect, n); },
                          [&]<Leaf K>(const K&) { return draw_leaf(e, canvas, rect, n); },
                      },
                      e.node);
}

LayoutId Pass::draw_anchored(const Anchored& a, Canvas& canvas, const Rect& rect, LayoutId n) {
    for (const HitRegion& region : layout_.previous_regions) {
        if (region.key && *region.key == a.anchor) {
            const auto [cw, ch] = a.child->measure(canvas, rect.w);
            const Rect below{region.rect.x, region.rect.y + region.rect.h + canvas.px(a.gap), cw, ch};
            return draw(*a.child, canvas, below, n);
        }
    }
    return draw(*a.child, canvas, rect, n);
}

LayoutId Pass::draw_gesture_area(const Element& e, const GestureArea& g, Canvas& canvas, const Rect& rect, LayoutId n) {
    const Traits traits = g.traits();
    // The area's own region stays where it is pushed: what its child records
    // comes after it, and a viewport inside lifts only its own.
    std::optional<std::size_t> own;
    if (traits.region) {
        own = layout_.regions.size();
        forget_if_replaced(n, e, traits.key);
        HitRegion region;
        region.action = g.hit_action();
        region.rect = rect;
        region.painted_rect = painted_bounds(e, rect, canvas.px(1.0f));
        region.painted_outset = traits.painted_inset * canvas.px(1.0f);
        region.id = n;
        region.key = traits.key;
        region.focusable = traits.focusable;
        region.in_modal = in_modal();
        region.cursor = traits.cursor;
        region.text = g.access_text();
        if (traits.description != nullptr) region.description = *traits.description;
        region.selected = traits.selected;
        region.take_focus = traits.take_focus;
        region.focus_group = traits.focus_group;
        layout_.regions.push_back(std::move(region));
    }
    const std::size_t nodes_before = layout_.access_nodes.size();
    const LayoutId next = draw(*g.child, canvas, rect, n + 1);
    // Only an area that does something is named by what it shows: one that
    // only catches presses (a dialog's backdrop, the guard around its panel)
    // is no control.
    const bool acts = g.on_tap || g.on_long_press || g.on_drag || (g.disabled && g.focusable);
    if (own && acts && !layout_.regions[*own].text) layout_.regions[*own].inner_text = inner_text(nodes_before);
    // The area paints nothing of its own, so its focus ring goes over what
    // its child drew, just outside it: a child filled with the accent
    // colour would hide a ring drawn inside.
    if (traits.focusable && layout_.focused == n && layout_.focus_visible) {
        const float r = std::min(std::min(rect.w, rect.h) / 2.0f, canvas.px(28.0f));
        const std::size_t rings_before = rings_.size();
        canvas.stroke_focus_ring(grow(rect, canvas.px(2.0f)), theme::palette_accent(), canvas.px(3.0f),
                                 r + canvas.px(2.0f));
        ring_boxes(rings_before, rect);
    }
    return next;
}

LayoutId Pass::draw_stack(const Stack& stack, Canvas& canvas, const Rect& rect, LayoutId n) {
    return draw_arranged(stack, canvas, rect, n, [&](const ChildSlot& s, LayoutId next) {
        const StackChild& child = stack.children[s.index];
        const Rect slot{s.x, s.y, s.w, s.h};
        // A ring is drawn over its own layer of the stack, under the layers
        // laid over it; the last layer's rings go on with the stack's.
        const std::size_t rings_before = rings_.size();
        if (!child.clip) {
            next = draw(child.element, canvas, slot, next);
        } else {
            // The child's clip replaces, and does not narrow, the one in force.
            const std::vector<Rect> saved = canvas.clip_rects();
            const Rect clip{rect.x + child.clip->x, rect.y + child.clip->y, child.clip->w, child.clip->h};
            canvas.set_clip_rects(std::vector<Rect>{clip});
            next = draw(child.element, canvas, slot, next);
            restore_clip(canvas, saved);
        }
        if (s.index + 1 < stack.children.size()) draw_rings(canvas, rings_before);
        return next;
    });
}

LayoutId Pass::draw_container(const Container& c, Canvas& canvas, const Rect& rect, LayoutId n) {
    const float saved_opacity = canvas.opacity();
    canvas.set_opacity(saved_opacity * c.opacity);
    const std::uint32_t modal = c.modal ? 1 : 0;
    layout_.modal_depth += modal;

    c.paint(canvas, rect, PaintState{});
    n = draw(*c.child, canvas, c.content_rect(rect, canvas), n);

    layout_.modal_depth -= modal;
    canvas.set_opacity(saved_opacity);
    return n;
}

LayoutId Pass::draw_rich_text(const RichText& t, Canvas& canvas, const Rect& rect, LayoutId n) {
    t.paint(canvas, rect, PaintState{});
    const RichTextMetrics m = rich_text_metrics(t, canvas);
    const auto lines = wrap_lines(t.text, canvas, m.font_ptr(), m.size, rect.w);
    LayoutId count = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const RichLine& line = lines[k];
        for (const RichTextLink& link : t.links) {
            auto part = span_text(line, link.start, link.end);
            if (!part) continue;
            const float before =
                canvas.measure_text(std::string_view(line.text).substr(0, part->first), m.size, m.font_ptr());
            const float width = canvas.measure_text(part->second, m.size, m.font_ptr());
            HitRegion region;
            region.action = HitAction{
                HitAction::Press{false, link.message, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
            region.rect = Rect{rect.x + before, rect.y + static_cast<float>(k) * m.line_height, width,
                               std::max(m.ascent, m.line_height)};
            region.painted_rect = region.rect;
            region.id = n + count;
            region.focusable = false;
            region.in_modal = in_modal();
            region.cursor = cursor_pointer;
            layout_.regions.push_back(std::move(region));
            ++count;
        }
    }
    return n + std::max<LayoutId>(count, 1);
}

// The field with the input method's text spliced in at the caret, the caret
// inside it where the input method puts it, and a line under it.
void Pass::paint_preedit(TextEdit& shown, Canvas& canvas, const Rect& rect, PaintState state) {
    const FrameLayout::Preedit& p = *layout_.preedit;
    const std::string_view value = shown.value;
    const std::size_t at = std::min(state.caret, value.size());
    const std::size_t cursor = std::min(p.cursor, p.text.size());
    // A revealed password may be composed into too: the scratch copy is
    // wiped like the field's own text, once the field no longer reads it.
    struct Wiped {
        std::string text;
        ~Wiped() { explicit_bzero(text.data(), text.size()); }
    } composed;
    composed.text.reserve(value.size() + p.text.size());
    composed.text.append(value.substr(0, at)).append(p.text).append(value.substr(at));
    shown.value = std::string_view(composed.text);
    state.caret = state.anchor = at + cursor;
    shown.paint(canvas, rect, state);
    if (shown.shows_multiline()) return;
    // The painter's geometry: logical lengths times the scale.
    const float fs = text_edit_font_size(canvas, shown.font_size);
    const Rect narrowed{rect.x, rect.y, std::max(rect.w - (shown.reveal ? canvas.px(28.0f) : 0.0f), canvas.px(40.0f)),
                        rect.h};
    const std::string_view text = shown.value;
    const SingleLineView view =
        single_line_view(canvas, narrowed, text, state.caret, false, static_cast<std::uint8_t>(shown.align), fs);
    const float from = rect.x + canvas.px(EDIT_INSET_X) + single_line_x(canvas, view, text, at, false, fs);
    const float width = canvas.measure_text(p.text, fs);
    const float baseline = rect.y + (canvas.px(fs) + rect.h) / 2.0f - canvas.px(2.0f);
    const float under = baseline + canvas.px(2.0f);
    canvas.draw_line(theme::palette_text_primary(), from, under, from + width, under, canvas.px(1.0f));
}

LayoutId Pass::draw_leaf(const Element& e, Canvas& canvas, const Rect& rect, LayoutId n) {
    const Traits traits = e.traits();
    if (traits.region) forget_if_replaced(n, e, traits.key);
    PaintState state;
    const auto* field = std::get_if<TextEdit>(&e.node);
    // A field whose eye holds the focus draws as unfocused, its eye ringed.
    const bool eye_focused = layout_.focused == n && layout_.reveal_focused && field != nullptr && field->reveal;
    // A field keeps its caret; for other controls the focus drawn is the
    // ring.
    state.focused = layout_.focused == n && traits.focusable && !eye_focused && (field || !layout_.focus_unringed);
    state.reveal_focused = eye_focused;
    state.hovered = layout_.hovered == n;
    state.pressed = layout_.pressed == n;
    const auto caret_entry = layout_.carets.find(n);
    // No caret entry means the end of the text; the painter clamps it.
    state.caret = caret_entry != layout_.carets.end() ? caret_entry->second : std::numeric_limits<std::size_t>::max();
    const auto anchor_entry = layout_.anchors.find(n);
    state.anchor = anchor_entry != layout_.anchors.end() ? anchor_entry->second : state.caret;

    const std::size_t rings_before = rings_.size();
    const auto edited = layout_.edited_texts.find(n);
    const bool composing =
        field != nullptr && layout_.preedit && layout_.preedit->widget == n && !field->masked() && state.focused;
    // Where this widget's text lands, for the accessibility tree; a text
    // drawn wider than the widget's rectangle is cut off or overflows.
    std::optional<Rect> text_ink;
    std::optional<Rect>* const outer_ink = canvas.state().text_ink;
    canvas.state().text_ink = &text_ink;
    std::optional<float> text_size;
    std::optional<float>* const outer_size = canvas.state().text_size;
    canvas.state().text_size = &text_size;
    if (field != nullptr && (composing || edited != layout_.edited_texts.end())) {
        TextEdit shown = *field;
        if (edited != layout_.edited_texts.end()) shown.value = edited->second;
        if (composing) paint_preedit(shown, canvas, rect, state);
        else shown.paint(canvas, rect, state);
    } else {
        e.paint(canvas, rect, state);
    }
    canvas.state().text_ink = outer_ink;
    canvas.state().text_size = outer_size;
    ring_boxes(rings_before, rect);
    if (traits.animated) layout_.animated.push_back(painted_bounds(e, rect, canvas.px(1.0f)));

    if (traits.region) {
        HitRegion region;
        if (traits.tooltip != nullptr) region.tooltip = *traits.tooltip;
        region.text = e.text();
        region.action = e.hit_action();
        if (auto* slider = std::get_if<HitAction::Slider>(&region.action.value); slider && !slider->vertical) {
            slider->track_inset = knob_metric(canvas);
        }
        region.rect = rect;
        region.id = n;
        region.key = traits.key;
        region.painted_rect = painted_bounds(e, rect, canvas.px(1.0f));
        region.painted_outset = traits.painted_inset * canvas.px(1.0f);
        region.focusable = traits.focusable;
        region.in_modal = in_modal();
        region.cursor = traits.cursor;
        region.text_rect = text_ink;
        region.text_size = text_size;
        if (traits.description != nullptr) region.description = *traits.description;
        region.selected = traits.selected;
        region.take_focus = traits.take_focus;
        region.focus_group = traits.focus_group;
        layout_.regions.push_back(std::move(region));
    } else if (traits.node) {
        std::optional<std::string> text = *traits.node == AccessNodeKind::Text ? node_text(e) : e.text();
        layout_.access_nodes.push_back(AccessNode{std::move(text), *traits.node, traits.node_value, rect, in_modal(), n,
                                                  traits.live, text_ink, text_size, traits.heading,
                                                  traits.describes_page, nullptr, 0, std::nullopt});
    }
    return n + 1;
}

namespace {

// The ring's line moved in, on each side where it would pass the canvas's
// edge while its control's box does not: a control shown whole at a
// viewport's or the window's edge keeps all four sides of its ring. A side
// of a control cut by the edge stays cut with it.
Rect kept_inside(const FocusRing& ring, float w, float h) {
    if (!ring.box) return ring.rect;
    constexpr float slack = 0.5f;
    const Rect& box = *ring.box;
    const float half = ring.width / 2.0f;
    float x0 = ring.rect.x, y0 = ring.rect.y;
    float x1 = ring.rect.x + ring.rect.w, y1 = ring.rect.y + ring.rect.h;
    if (box.x >= -slack && x0 - half < 0.0f) x0 = std::min(half, box.x + box.w / 2.0f);
    if (box.y >= -slack && y0 - half < 0.0f) y0 = std::min(half, box.y + box.h / 2.0f);
    if (box.x + box.w <= w + slack && x1 + half > w) x1 = std::max(w - half, box.x + box.w / 2.0f);
    if (box.y + box.h <= h + slack && y1 + half > h) y1 = std::max(h - half, box.y + box.h / 2.0f);
    return Rect{x0, y0, std::max(x1 - x0, 0.0f), std::max(y1 - y0, 0.0f)};
}

} // namespace

void Pass::draw_rings(Canvas& canvas, std::size_t first) {
    if (rings_.size() <= first) return;
    const std::vector<Rect> saved_clip = canvas.clip_rects();
    const float saved_opacity = canvas.opacity();
    const float w = static_cast<float>(canvas.width()), h = static_cast<float>(canvas.height());
    for (std::size_t i = first; i < rings_.size(); ++i) {
        const FocusRing& ring = rings_[i];
        const Rect r = kept_inside(ring, w, h);
        restore_clip(canvas, ring.clip);
        canvas.set_opacity(ring.opacity);
        canvas.stroke_rect_radius(r, ring.color, ring.width, std::min(ring.radius, std::min(r.w, r.h) / 2.0f));
    }
    restore_clip(canvas, saved_clip);
    canvas.set_opacity(saved_opacity);
    rings_.resize(first);
}

} // namespace frame_pass

LayoutId layout_and_draw(const Element& element, Canvas& canvas, const Rect& rect, FrameLayout& layout,
                         LayoutId first_id) {
    layout.row_counts = {};
    frame_pass::Pass pass(layout);
    std::vector<FocusRing>* const outer_rings = pass.begin_rings(canvas);
    const LayoutId next = pass.draw(element, canvas, rect, first_id);
    pass.end_rings(canvas, 0, outer_rings);
    pass.sweep();
    return next;
}

} // namespace zem
