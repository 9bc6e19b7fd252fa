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

#include "row_key.hpp"

namespace zem {

namespace {

Rect translated(const Rect& r, float dx, float dy) { return Rect{r.x + dx, r.y + dy, r.w, r.h}; }

std::uint32_t pixel_extent(float v) {
    const float c = std::ceil(v);
    if (!(c >= 1.0f)) return 1;
    if (c > 16384.0f) return 16384;
    return static_cast<std::uint32_t>(c);
}

// A layer canvas inherits the parent's state as `sub_canvas` gives it; a
// reused one is brought up to date the same way, so that a window resize or
// a changed opacity reaches content drawn into a kept viewport.
void refresh_from_parent(Canvas& layer, const Canvas& parent) {
    layer.set_scale(parent.scale());
    layer.set_opacity(parent.opacity());
    layer.set_unit_scale(parent.unit_scale());
    layer.set_viewport(parent.viewport() ? parent.viewport()
                                         : std::optional<SizeF>(SizeF{static_cast<float>(parent.width()),
                                                                      static_cast<float>(parent.height())}));
}

void restore_clip(Canvas& canvas, const std::vector<Rect>& saved) {
    if (saved.empty()) {
        canvas.reset_clip();
    } else {
        canvas.set_clip_rects(saved);
    }
}

std::uint64_t layer_key(LayoutId n, std::uint32_t depth) { return (std::uint64_t(depth) << 32) | std::uint64_t(n); }

// A kept canvas of the wanted size, brought up to date with its parent, or a
// new one.
Canvas reuse_or_create(std::optional<Canvas> kept, const Canvas& parent, std::uint32_t w, std::uint32_t h) {
    if (kept && kept->width() == w && kept->height() == h) {
        refresh_from_parent(*kept, parent);
        kept->reset_clip();
        return std::move(*kept);
    }
    return parent.sub_canvas(w, h);
}

class Pass {
public:
    Pass(FrameLayout& layout) : layout_(layout) {}

    LayoutId draw(const Element& e, Canvas& canvas, const Rect& rect, LayoutId n);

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
    struct RowPlan;
    RowPlan plan_rows(const Column& list, Canvas& canvas, const Rect& rect, LayoutId n, float oy);
    LayoutId pass_over(const Element& e, const Rect& row, LayoutId n);
    std::optional<Canvas> kept_layer(LayoutId n, const Canvas& parent, std::uint32_t w, std::uint32_t h);
    LayoutId draw_layer(const Layer& l, Canvas& canvas, const Rect& rect, LayoutId n);
    LayoutId draw_rich_text(const RichText& t, Canvas& canvas, const Rect& rect, LayoutId n);
    LayoutId draw_anchored(const Anchored& a, Canvas& canvas, const Rect& rect, LayoutId n);
    void paint_preedit(TextEdit& shown, Canvas& canvas, const Rect& rect, PaintState state);
    LayoutId draw_gesture_area(const Element& e, const GestureArea& g, Canvas& canvas, const Rect& rect, LayoutId n);
    LayoutId draw_leaf(const Element& e, Canvas& canvas, const Rect& rect, LayoutId n);
    void lift_areas_and_nodes(std::size_t areas_before, std::size_t nodes_before, const Rect& rect);
    void lift_out_of_view(std::size_t before, const Rect& rect);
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
                          [&]<Arranged K>(const K& x) {
                              return draw_arranged(x, canvas, rect, n, [&](const ChildSlot& s, LayoutId next) {
                                  const Element& child = x.children[s.index];
                                  const Rect slot{s.x, s.y, s.w, s.h};
                                  // Inside a scroll's rows, what lies away from the viewport
                                  // is placed but not painted.
                                  if (band_ && (s.y + s.h < band_->first || s.y > band_->second) &&
                                      row_can_be_passed_over(child))
                                      return pass_over(child, slot, next);
                                  return draw(child, canvas, slot, next);
                              });
                          },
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
        canvas.stroke_rect_radius(grow(rect, canvas.px(2.0f)), theme::palette_accent(), canvas.px(3.0f),
                                  r + canvas.px(2.0f));
    }
    return next;
}

LayoutId Pass::draw_stack(const Stack& stack, Canvas& canvas, const Rect& rect, LayoutId n) {
    return draw_arranged(stack, canvas, rect, n, [&](const ChildSlot& s, LayoutId next) {
        const StackChild& child = stack.children[s.index];
        const Rect slot{s.x, s.y, s.w, s.h};
        if (!child.clip) return draw(child.element, canvas, slot, next);
        // The child's clip replaces, and does not narrow, the one in force.
        const std::vector<Rect> saved = canvas.clip_rects();
        const Rect clip{rect.x + child.clip->x, rect.y + child.clip->y, child.clip->w, child.clip->h};
        canvas.set_clip_rects(std::vector<Rect>{clip});
        next = draw(child.element, canvas, slot, next);
        restore_clip(canvas, saved);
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

// Where a scroll over a column puts its rows this frame. Rows in and near
// the viewport are measured (or keep the size an earlier frame measured
// while their content and width stay the same); the others stand at the
// mean size of those measured until they come near.
struct Pass::RowPlan {
    std::vector<float> y, w, h;
    std::vector<char> near;
    float content_h = 0.0f;
    float offset = 0.0f;
    float margin = 0.0f;
};

// Whether the rows of `list` can be placed one by one: a flexible child
// takes a share of what the others leave, which needs every size.
bool rows_stand_alone(const Column& list) {
    for (const Element& child : list.children) {
        if (child.kind() == ElementKind::Expanded) return false;
        if (const Scroll* s = child.as<Scroll>(); s && s->axis != ScrollAxis::Horizontal) return false;
        if (const Spacer* s = child.as<Spacer>(); s && !s->height) return false;
    }
    return true;
}

std::uint64_t row_context(const Canvas& canvas, float inner) {
    base::SipHash13 h;
    auto f = [&h](float v) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        h.write_u64(bits);
    };
    f(inner);
    f(canvas.scale());
    f(canvas.unit_scale().value_or(-1.0f));
    const std::optional<SizeF> viewport = canvas.viewport();
    f(viewport ? viewport->w : -1.0f);
    f(viewport ? viewport->h : -1.0f);
    f(text_scale());
    h.write_u64(reinterpret_cast<std::uintptr_t>(canvas.theme_fonts().get()));
    h.write_u64(canvas.is_software() ? 1 : 0);
    return h.finish();
}

Pass::RowPlan Pass::plan_rows(const Column& list, Canvas& canvas, const Rect& rect, LayoutId n, float oy) {
    const std::size_t count = list.children.size();
    const float pad = canvas.resolve_length(list.padding);
    const float gap = canvas.resolve_length(list.spacing);
    float inner = rect.w - 2.0f * pad;
    if (list.max_width) inner = std::min(inner, canvas.resolve_length(*list.max_width));

    ScrollRows& known = layout_.scroll_rows[n];
    const std::uint64_t context = row_context(canvas, inner);
    if (known.context != context) {
        known.context = context;
        known.rows.clear();
    }
    known.rows.resize(count);
    RowPlan plan;
    plan.near.assign(count, 0);
    std::vector<char> pinned(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const RowKey key = row_key(list.children[i]);
        ScrollRow& row = known.rows[i];
        if (row.key != key.key || !row.measured) row = ScrollRow{key.key, 0.0f, 0.0f, false};
        pinned[i] = !key.can_pass_over;
    }
    auto measure = [&](std::size_t i) {
        ScrollRow& row = known.rows[i];
        if (row.measured) return;
        if (const Spacer* s = list.children[i].as<Spacer>())
            row = ScrollRow{row.key, inner, canvas.resolve_length(*s->height), true};
        else std::tie(row.w, row.h) = list.children[i].measure(canvas, inner);
        row.measured = true;
    };
    for (std::size_t i = 0; i < count; ++i)
        if (pinned[i]) measure(i);
    if (count > 0 && std::none_of(known.rows.begin(), known.rows.end(), [](const ScrollRow& r) { return r.measured; }))
        measure(0);

    plan.y.resize(count);
    plan.w.resize(count);
    plan.h.resize(count);
    auto place = [&] {
        float sum = 0.0f;
        std::size_t measured = 0;
        for (const ScrollRow& r : known.rows)
            if (r.measured) {
                sum += r.h;
                ++measured;
            }
        const float typical = measured > 0 ? sum / static_cast<float>(measured) : 0.0f;
        float y = pad;
        for (std::size_t i = 0; i < count; ++i) {
            const ScrollRow& r = known.rows[i];
            plan.y[i] = y;
            plan.w[i] = r.measured ? r.w : inner;
            plan.h[i] = r.measured ? r.h : typical;
            y += plan.h[i] + gap;
        }
        plan.content_h = 2.0f * pad + (y - pad) - (count > 0 ? gap : 0.0f);
    };
    // The first row at the viewport's top stays where it is on the screen
    // while rows above it get their real sizes: scrolling up through rows
    // never measured does not make the list jump.
    const float margin = rect.h / 4.0f;
    place();
    for (;;) {
        oy = clamp_scroll(oy, plan.content_h, rect.h);
        std::size_t anchor = 0;
        while (anchor + 1 < count && plan.y[anchor] + plan.h[anchor] + gap <= oy) ++anchor;
        const float into = count > 0 ? oy - plan.y[anchor] : 0.0f;
        bool measured_any = false;
        for (std::size_t i = 0; i < count; ++i) {
            if (plan.y[i] + plan.h[i] < oy - margin || plan.y[i] > oy + rect.h + margin) continue;
            if (!known.rows[i].measured) {
                measure(i);
                measured_any = true;
            }
        }
        if (!measured_any) break;
        place();
        if (count > 0) oy = plan.y[anchor] + into;
    }
    // As the column places its content when it is shorter than the viewport.
    if (list.center_y) {
        const float spare = std::max(rect.h - plan.content_h, 0.0f);
        for (float& y : plan.y) y += spare / 2.0f;
    }
    for (std::size_t i = 0; i < count; ++i)
        plan.near[i] = pinned[i] || !(plan.y[i] + plan.h[i] < oy - margin || plan.y[i] > oy + rect.h + margin);
    plan.offset = oy;
    plan.margin = margin;
    return plan;
}

// Records what a row away from the viewport would: its widgets' numbers,
// the accessibility nodes of its texts and pictures (at the row's place,
// since it is not laid out), the spans of its list items and its focusable
// controls, so that a reader and the keyboard reach it; nothing is measured
// or painted.
LayoutId Pass::pass_over(const Element& e, const Rect& row, LayoutId n) {
    return std::visit(Overloaded{
                          [&](const Expanded& x) { return pass_over(*x.child, row, n); },
                          [&](const Stack& x) {
                              for (const StackChild& c : x.children) n = pass_over(c.element, row, n);
                              return n;
                          },
                          [&](const Container& x) {
                              layout_.modal_depth += x.modal ? 1 : 0;
                              n = pass_over(*x.child, row, n);
                              layout_.modal_depth -= x.modal ? 1 : 0;
                              return n;
                          },
                          [&](const Scroll& x) { return pass_over(*x.child, row, n + 1); },
                          [&](const Layer& x) { return pass_over(*x.child, row, n); },
                          [&](const Anchored& x) { return pass_over(*x.child, row, n); },
                          [&](const GestureArea& x) {
                              const Traits traits = x.traits();
                              if (traits.region && traits.focusable) {
                                  HitRegion region;
                                  region.action = x.hit_action();
                                  region.rect = row;
                                  region.painted_rect = row;
                                  region.id = n;
                                  region.key = traits.key;
                                  region.focusable = true;
                                  region.in_modal = in_modal();
                                  region.take_focus = traits.take_focus;
                                  region.focus_group = traits.focus_group;
                                  layout_.regions.push_back(std::move(region));
                              }
                              return pass_over(*x.child, row, n + 1);
                          },
                          [&](const RichText&) { return n + 1; },
                          [&]<Arranged K>(const K& x) {
                              for (const Element& c : x.children) n = pass_over(c, row, n);
                              return n;
                          },
                          [&]<Leaf K>(const K&) {
                              const Traits traits = e.traits();
                              if (traits.region && (e.as<ListItem>() != nullptr || traits.focusable)) {
                                  HitRegion region;
                                  region.action = e.hit_action();
                                  region.rect = row;
                                  region.painted_rect = row;
                                  region.id = n;
                                  region.key = traits.key;
                                  region.focusable = traits.focusable;
                                  region.in_modal = in_modal();
                                  region.take_focus = traits.take_focus;
                                  region.focus_group = traits.focus_group;
                                  layout_.regions.push_back(std::move(region));
                              } else if (!traits.region && traits.node) {
                                  std::optional<std::string> text =
                                      *traits.node == AccessNodeKind::Text ? node_text(e) : e.text();
                                  layout_.access_nodes.push_back(AccessNode{
                                      std::move(text), *traits.node, traits.node_value, row, in_modal(), n, traits.live,
                                      std::nullopt, std::nullopt, traits.heading, traits.describes_page});
                              }
                              return n + 1;
                          },
                      },
                      e.node);
}

LayoutId Pass::draw_scroll(const Scroll& s, Canvas& canvas, const Rect& rect, LayoutId n) {
    const auto stored = layout_.scroll_offsets.find(n);
    const float ox = stored != layout_.scroll_offsets.end() ? stored->second.first : 0.0f;
    const float oy = stored != layout_.scroll_offsets.end() ? stored->second.second : 0.0f;

    const bool vertical = s.axis == ScrollAxis::Vertical;
    const Column* list = vertical ? s.child->as<Column>() : nullptr;
    if (list != nullptr && !rows_stand_alone(*list)) list = nullptr;
    std::optional<RowPlan> plan;
    float cw = 0.0f, ch = 0.0f;
    if (list != nullptr) {
        plan = plan_rows(*list, canvas, rect, n, oy);
        cw = rect.w;
        ch = plan->content_h;
    } else {
        const float measure_width = vertical ? rect.w : std::numeric_limits<float>::infinity();
        std::tie(cw, ch) = s.child->measure(canvas, measure_width);
    }
    // Content that asks for all of an unbounded width has no width of its
    // own: it gets the viewport's instead of an endless scroll range.
    if (!std::isfinite(cw)) cw = rect.w;

    float ox2 = 0.0f;
    float oy2 = 0.0f;
    switch (s.axis) {
    case ScrollAxis::Vertical: oy2 = clamp_scroll(plan ? plan->offset : oy, ch, rect.h); break;
    case ScrollAxis::Horizontal: ox2 = clamp_scroll(ox, cw, rect.w); break;
    case ScrollAxis::Both:
        ox2 = clamp_scroll(ox, cw, rect.w);
        oy2 = clamp_scroll(oy, ch, rect.h);
        break;
    }
    if (ox2 != ox || oy2 != oy) layout_.scroll_offsets[n] = {ox2, oy2};

    const std::uint32_t pw = pixel_extent(rect.w);
    const std::uint32_t ph = pixel_extent(rect.h);
    std::optional<Canvas> layer = kept_layer(n, canvas, pw, ph);
    if (layer) {
        refresh_from_parent(*layer, canvas);
        layer->reset_clip();
    } else {
        layer.emplace(canvas.sub_canvas(pw, ph));
    }
    layer->clear();

    const std::size_t regions_before = layout_.regions.size();
    const std::size_t areas_before = layout_.scroll_areas.size();
    const std::size_t nodes_before = layout_.access_nodes.size();
    const std::size_t unseen_before = layout_.out_of_view.size();
    const float content_w = vertical ? rect.w : std::max(cw, rect.w);
    const float content_h = s.axis == ScrollAxis::Horizontal ? rect.h : std::max(ch, rect.h);
    LayoutId next = n + 1;
    const std::optional<std::pair<float, float>> outer_band = band_;
    band_.reset();
    if (plan) {
        band_ = std::pair(-plan->margin, rect.h + plan->margin);
        // The column's own rule, row by row, from the sizes planned.
        const float pad = layer->resolve_length(list->padding);
        float inner = rect.w - 2.0f * pad;
        if (list->max_width) inner = std::min(inner, layer->resolve_length(*list->max_width));
        const float x0 = (rect.w - inner) / 2.0f;
        for (std::size_t i = 0; i < list->children.size(); ++i) {
            const Element& child = list->children[i];
            float x = x0;
            if (list->center_x && child.kind() != ElementKind::Spacer) x = x0 + (inner - plan->w[i]) / 2.0f;
            const Rect slot{x, plan->y[i] - oy2, plan->w[i], plan->h[i]};
            next = plan->near[i] ? draw(child, *layer, slot, next) : pass_over(child, slot, next);
        }
    } else {
        next = draw(*s.child, *layer, Rect{-ox2, -oy2, content_w, content_h}, n + 1);
    }
    band_ = outer_band;

    std::vector<ListItemSpan> spans;
    for (std::size_t i = regions_before; i < layout_.regions.size(); ++i) {
        const HitRegion& region = layout_.regions[i];
        if (region.action.as<HitAction::ListItem>() != nullptr) {
            spans.push_back(ListItemSpan{region.id, region.rect.y + oy2, region.rect.h});
        }
    }
    if (!spans.empty()) layout_.list_items[n] = std::move(spans);
    lift_out_of_view(unseen_before, rect);
    settle_regions(regions_before, rect, n);

    lift_areas_and_nodes(areas_before, nodes_before, rect);
    layout_.scroll_areas.push_back(ScrollArea{rect, n, s.axis});

    canvas.blit(*layer, static_cast<std::int32_t>(std::trunc(rect.x)), static_cast<std::int32_t>(std::trunc(rect.y)));
    layout_.layer_canvases.insert_or_assign(n, std::move(*layer));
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
void Pass::lift_areas_and_nodes(std::size_t areas_before, std::size_t nodes_before, const Rect& rect) {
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
void Pass::lift_out_of_view(std::size_t before, const Rect& rect) {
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
    const std::size_t unseen_before = layout_.out_of_view.size();
    ++layer_depth_;
    // The layer's canvas has coordinates of its own.
    const std::optional<std::pair<float, float>> outer_band = std::exchange(band_, std::nullopt);
    const LayoutId next = draw(*l.child, layer, Rect{0.0f, 0.0f, rect.w, std::max(ch, rect.h)}, n);
    band_ = outer_band;
    --layer_depth_;

    lift_out_of_view(unseen_before, rect);
    settle_regions(regions_before, rect, std::nullopt);
    lift_areas_and_nodes(areas_before, nodes_before, rect);
    canvas.blit_with_fade(layer, static_cast<std::int32_t>(std::trunc(rect.x)),
                          static_cast<std::int32_t>(std::trunc(rect.y)), l.fade_bottom);
    layout_.fade_layers.insert_or_assign(key, std::move(layer));
    used_layers_.push_back(key);
    return next;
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
            region.action = HitAction{HitAction::Press{false, link.message, std::nullopt, std::nullopt, std::nullopt}};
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
    state.focused = layout_.focused == n && traits.focusable && !eye_focused;
    state.reveal_focused = eye_focused;
    state.hovered = layout_.hovered == n;
    state.pressed = layout_.pressed == n;
    const auto caret_entry = layout_.carets.find(n);
    // No caret entry means the end of the text; the painter clamps it.
    state.caret = caret_entry != layout_.carets.end() ? caret_entry->second : std::numeric_limits<std::size_t>::max();
    const auto anchor_entry = layout_.anchors.find(n);
    state.anchor = anchor_entry != layout_.anchors.end() ? anchor_entry->second : state.caret;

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
                                                  traits.describes_page});
    }
    return n + 1;
}

} // namespace

LayoutId layout_and_draw(const Element& element, Canvas& canvas, const Rect& rect, FrameLayout& layout,
                         LayoutId first_id) {
    Pass pass(layout);
    const LayoutId next = pass.draw(element, canvas, rect, first_id);
    pass.sweep();
    return next;
}

} // namespace zem
