#include <zem/shell/draw_frame.hpp>
#include <base/per_thread.hpp>

#include <zem/frame/context_menu_paint.hpp>

#include "app_data.hpp"
#include <zem/text/system_fonts.hpp>
#include <zem/theme/fonts.hpp>
#include <zem/theme/active.hpp>

#include <wayland-client.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace zem {
namespace {

const HitRegion* first_with_id(const std::vector<HitRegion>& regions, WidgetId id) {
    for (const HitRegion& r : regions)
        if (r.id == id) return &r;
    return nullptr;
}

float frame_scale(int32_t scale) { return scale < 2 ? 1.0f : static_cast<float>(scale); }

// `r` snapped outward to whole pixels and clamped to W × H; nothing when
// none of it is left.
std::optional<Rect> snapped_area(const Rect& r, uint32_t W, uint32_t H) {
    float x0 = std::max(std::floor(r.x), 0.0f);
    float y0 = std::max(std::floor(r.y), 0.0f);
    float x1 = std::min(std::ceil(r.x + r.w), static_cast<float>(W));
    float y1 = std::min(std::ceil(r.y + r.h), static_cast<float>(H));
    if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

} // namespace

void damage_add(const std::vector<HitRegion>& regions, const IdPair& focus, const IdPair& hover, const IdPair& press,
                uint32_t W, uint32_t H, std::vector<Rect>& out) {
    out.clear();
    for (const IdPair* p : {&focus, &hover, &press}) {
        if (p->last && p->current && *p->last == *p->current) continue;
        for (const std::optional<WidgetId>& id : {p->last, p->current}) {
            if (!id) continue;
            const HitRegion* region = first_with_id(regions, *id);
            if (!region || region->action.as<HitAction::Slider>() != nullptr) continue;
            if (auto snapped = snapped_area(region->painted_rect, W, H)) out.push_back(*snapped);
        }
    }
}

std::vector<Rect> damage_add(const std::vector<HitRegion>& regions, const IdPair& focus, const IdPair& hover,
                             const IdPair& press, uint32_t W, uint32_t H) {
    std::vector<Rect> out;
    damage_add(regions, focus, hover, press, W, H, out);
    return out;
}

std::vector<Rect> damage_merge(const std::vector<HitRegion>& last, const std::vector<HitRegion>& now,
                               const IdPair& focus, const IdPair& hover, const IdPair& press, uint32_t W, uint32_t H) {
    if (last.size() != now.size()) return {};
    std::vector<WidgetId> ids;
    for (const std::optional<WidgetId>& id :
         {focus.last, focus.current, hover.last, hover.current, press.last, press.current})
        if (id) ids.push_back(*id);
    std::vector<Rect> rects;
    for (WidgetId id : ids) {
        if (const HitRegion* r = first_with_id(last, id)) rects.push_back(r->painted_rect);
        if (const HitRegion* r = first_with_id(now, id)) rects.push_back(r->painted_rect);
    }
    for (size_t i = 0; i < last.size(); ++i) {
        const Rect& a = last[i].rect;
        const Rect& b = now[i].rect;
        if (std::fabs(a.x - b.x) > 0.5f || std::fabs(a.y - b.y) > 0.5f || std::fabs(a.w - b.w) > 0.5f ||
            std::fabs(a.h - b.h) > 0.5f)
            return {};
    }
    if (rects.empty()) return {};
    std::vector<Rect> out;
    float area = 0;
    for (Rect r : rects) {
        r = {r.x - 1, r.y - 1, r.w + 2, r.h + 2};
        r.x = std::max(r.x, 0.0f);
        r.y = std::max(r.y, 0.0f);
        r.w = std::min(r.w, static_cast<float>(W) - r.x);
        r.h = std::min(r.h, static_cast<float>(H) - r.y);
        // A painted rect beyond the right or bottom edge leaves nothing to
        // damage; a negative size must never reach the compositor.
        if (!(r.w > 0) || !(r.h > 0)) continue;
        area += r.w * r.h;
        out.push_back(r);
    }
    if (out.empty()) return {};
    if (area > 0.5f * static_cast<float>(W) * static_cast<float>(H)) return {};
    return out;
}

Rect title_bar_neighbour(const Rect& close, int n) {
    // Buttons are as far apart as the close button is from the band's edges.
    float step = close.w + 2 * close.y;
    return Rect{close.x - float(n) * step, close.y, close.w, close.h};
}

Rect draw_title_bar(Canvas& c, const std::string& title, uint32_t W, float bar, float s) {
    if (bar <= 0) return Rect{};
    float Wf = static_cast<float>(W);
    c.fill_rounded_rect(Rect{0, 0, Wf, bar}, Color{0.15f, 0.15f, 0.18f, 1}, Radii{});
    float tw = c.measure_text(title, 15);
    c.draw_text(title, (Wf - tw) * 0.5f, (s * 15 + bar) * 0.5f - 2, 15, Color{1, 1, 1, 1});
    float b = bar - 8 * s;
    float x = Wf - b - 8 * s;
    float y = 4 * s;
    c.fill_rounded_rect(Rect{x, y, b, b}, Color{1, 1, 1, 0.1f}, Radii::all(4 * s));
    float m = b * 0.5f, q = b * 0.25f;
    float cx = x + m, cy = y + m;
    c.draw_line(Color{1, 1, 1, 1}, cx - q, cy - q, cx + q, cy + q, 2 * s);
    c.draw_line(Color{1, 1, 1, 1}, cx + q, cy - q, cx - q, cy + q, 2 * s);
    // Maximise (a square) and minimise (a bar) to the close button's left.
    Rect max_r = title_bar_neighbour(Rect{x, y, b, b}, 1), min_r = title_bar_neighbour(Rect{x, y, b, b}, 2);
    for (const Rect& r : {max_r, min_r}) c.fill_rounded_rect(r, Color{1, 1, 1, 0.1f}, Radii::all(4 * s));
    float mx = max_r.x + m, my = max_r.y + m;
    c.draw_line(Color{1, 1, 1, 1}, mx - q, my - q, mx + q, my - q, 2 * s);
    c.draw_line(Color{1, 1, 1, 1}, mx + q, my - q, mx + q, my + q, 2 * s);
    c.draw_line(Color{1, 1, 1, 1}, mx + q, my + q, mx - q, my + q, 2 * s);
    c.draw_line(Color{1, 1, 1, 1}, mx - q, my + q, mx - q, my - q, 2 * s);
    c.draw_line(Color{1, 1, 1, 1}, min_r.x + m - q, min_r.y + m + q, min_r.x + m + q, min_r.y + m + q, 2 * s);
    c.draw_line(Color{1, 1, 1, 0.15f}, 0, bar - 0.5f, Wf, bar - 0.5f, 1);
    return Rect{x, y, b, b};
}

namespace {

bool near(const Rect& a, const Rect& b) {
    return std::fabs(a.x - b.x) <= 0.5f && std::fabs(a.y - b.y) <= 0.5f && std::fabs(a.w - b.w) <= 0.5f &&
           std::fabs(a.h - b.h) <= 0.5f;
}

// Whether a pass laid out what the surface's last frame showed: the same
// controls, texts and moving widgets at the same places.
bool same_layout(const SurfaceState& s, const FrameLayout& now) {
    const std::vector<HitRegion>& was = now.previous_regions;
    if (was.size() != now.regions.size() || s.statics.size() != now.access_nodes.size() ||
        s.animated.size() != now.animated.size())
        return false;
    for (std::size_t i = 0; i < was.size(); ++i)
        if (was[i].id != now.regions[i].id || !near(was[i].painted_rect, now.regions[i].painted_rect) ||
            was[i].text != now.regions[i].text || was[i].description != now.regions[i].description)
            return false;
    for (std::size_t i = 0; i < s.statics.size(); ++i)
        if (!near(s.statics[i].rect, now.access_nodes[i].rect) || s.statics[i].text != now.access_nodes[i].text ||
            s.statics[i].value != now.access_nodes[i].value)
            return false;
    for (std::size_t i = 0; i < s.animated.size(); ++i)
        if (!near(s.animated[i], now.animated[i])) return false;
    return true;
}

FrameLayout take_layout(SurfaceState& s, bool debug) {
    FrameLayout l;
    l.focused = s.focus;
    l.focus_visible = s.focus_keeper.focus_from_keys;
    l.focus_unringed = s.focus && s.focus_keeper.unringed == s.focus;
    l.reveal_focused = s.focus_keeper.reveal_focused;
    if (s.focus_keeper.kept_control) l.sought_name = &s.focus_keeper.kept_control->name;
    l.hovered = s.hover;
    l.pressed = s.pressed;
    l.debug_layout = debug;
    // Moved, not copied: nothing reads the surface's regions while the frame
    // is drawn, and the frame's own replace them when it is stored.
    l.previous_regions = std::move(s.regions);
    l.carets = std::move(s.kept.carets);
    l.anchors = std::move(s.kept.anchors);
    l.scroll_offsets = std::move(s.kept.scroll_offsets);
    l.layer_canvases = std::move(s.kept.layer_canvases);
    l.fade_layers = std::move(s.kept.fade_layers);
    l.list_items = std::move(s.kept.list_items);
    l.scroll_rows = std::move(s.kept.scroll_rows);
    for (const auto& [id, edit] : s.edited_texts) l.edited_texts.emplace(id, std::string_view(edit.text));
    if (s.preedit) {
        const auto begin = s.preedit->cursor_begin;
        // A negative cursor hides it: leave the caret after the text.
        const std::size_t cursor = begin < 0 ? s.preedit->text.size() : static_cast<std::size_t>(begin);
        l.preedit = FrameLayout::Preedit{s.preedit->widget, s.preedit->text, cursor};
    }
    // The record lists start from the storage of two frames ago, emptied:
    // a steady page fills them again without growing them.
    l.regions = std::move(s.kept.regions);
    l.regions.clear();
    l.out_of_view = std::move(s.kept.out_of_view);
    l.out_of_view.clear();
    l.access_nodes = std::move(s.kept.access_nodes);
    l.access_nodes.clear();
    l.slots = std::move(s.kept.slots);
    l.slots.clear();
    l.spare_texts = std::move(s.kept.spare_texts);
    s.kept = FrameLayout{};
    return l;
}

void store_layout(SurfaceState& s, FrameLayout&& l) {
    s.last_focus = l.focused;
    s.last_hover = l.hovered;
    s.last_pressed = l.pressed;
    s.regions = std::move(l.regions);
    s.scroll_regions = std::move(l.scroll_areas);
    // A long list puts most of its rows out of view: their list keeps its
    // storage as the regions' does.
    std::swap(s.out_of_view, l.out_of_view);
    l.out_of_view.clear();
    s.kept.out_of_view = std::move(l.out_of_view);
    std::swap(s.statics, l.access_nodes);
    std::swap(s.animated, l.animated);
    s.far_rows = std::move(l.far_rows);
    // The lists this frame replaced keep their storage for the next one.
    l.previous_regions.clear();
    s.kept.regions = std::move(l.previous_regions);
    // Their texts' strings serve the next frame's nodes; no more are kept
    // than one frame has nodes.
    for (AccessNode& node : l.access_nodes) {
        if (l.spare_texts.size() >= l.access_nodes.size()) break;
        if (node.text) l.spare_texts.push_back(std::move(*node.text));
    }
    l.access_nodes.clear();
    s.kept.access_nodes = std::move(l.access_nodes);
    s.kept.slots = std::move(l.slots);
    s.kept.spare_texts = std::move(l.spare_texts);
    s.kept.carets = std::move(l.carets);
    s.kept.anchors = std::move(l.anchors);
    s.kept.scroll_offsets = std::move(l.scroll_offsets);
    s.kept.layer_canvases = std::move(l.layer_canvases);
    s.kept.fade_layers = std::move(l.fade_layers);
    s.kept.list_items = std::move(l.list_items);
    s.kept.scroll_rows = std::move(l.scroll_rows);
}

void paint_content(Canvas& c, SurfaceState& s, const Element* root, uint32_t W, uint32_t H, float bar, float sc,
                   FrameLayout& layout) {
    s.close_button_rect = draw_title_bar(c, s.title, W, bar, sc);
    Rect content{0, bar, static_cast<float>(W), std::max(static_cast<float>(H) - bar, 0.0f)};
    if (root) layout_and_draw(*root, c, content, layout, 0);
    if (s.context_menu)
        context_menu_draw(c, s.context_menu->rect, s.context_menu->has_selection, s.context_menu->can_paste);
}

// A software canvas at the frame's scale with the theme's fonts.
Canvas dressed(Canvas c, float sc) {
    c.set_scale(sc);
    if (auto fonts = shared_theme_fonts()) c.set_theme_fonts(std::move(fonts));
    return c;
}

Canvas new_canvas(uint32_t W, uint32_t H, float sc) { return dressed(Canvas::new_software(W, H), sc); }

// `drawn_in_place`: the frame was painted in the buffer itself, which
// needs no copy.
bool present_software(SurfaceState& s, const FrameInputs& in, ShmPool::Buffer& buf, uint32_t W, uint32_t H,
                      const std::vector<Rect>& damage, bool drawn_in_place) {
    // Only what changed since this buffer last held a frame is copied.
    const std::vector<Rect>* areas = s.shm_pool ? s.shm_pool->plan_copy(buf, damage) : nullptr;
    if (drawn_in_place) {
        // The pool still learns what the other buffers now miss.
    } else if (areas) {
        s.canvas->copy_rects_to_buffer(buf.bytes, *areas, in.swap_rb);
    } else {
        s.canvas->copy_to_buffer(buf.bytes, in.swap_rb);
    }
    wl_surface* surface = s.role.wl_surface_ptr();
    if (surface == nullptr) {
        std::fprintf(stderr, "attach: surface has no wl_surface\n");
        std::abort();
    }
    wl_surface_attach(surface, buf.buffer, 0, 0);
    // damage_buffer came with wl_surface version 4; older surfaces take
    // damage in surface coordinates, rounded outward.
    bool by_buffer = wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface)) >= 4;
    int32_t sc = s.effective_scale();
    auto send = [&](float x, float y, float w, float h) {
        int32_t ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
        int32_t iw = static_cast<int32_t>(w), ih = static_cast<int32_t>(h);
        if (iw <= 0 || ih <= 0) return;
        if (by_buffer) {
            wl_surface_damage_buffer(surface, ix, iy, iw, ih);
        } else {
            int32_t x0 = ix / sc, y0 = iy / sc;
            int32_t x1 = (ix + iw + sc - 1) / sc, y1 = (iy + ih + sc - 1) / sc;
            wl_surface_damage(surface, x0, y0, x1 - x0, y1 - y0);
        }
    };
    if (damage.empty()) {
        send(0, 0, static_cast<float>(W), static_cast<float>(H));
    } else {
        for (const Rect& r : damage) send(r.x, r.y, r.w, r.h);
    }
    if (in.compositor) set_surface_input_region(surface, in.compositor, in.input_region, s.scale);
    if (in.request_frame) in.request_frame();
    wl_surface_commit(surface);
    s.frame_pending = true;
    return true;
}

} // namespace

bool draws_in_place(const SurfaceState& s, bool swap_rb) {
    return !s.canvas && swap_rb && std::endian::native == std::endian::little;
}

FramePlan plan_frame(const SurfaceState& s, std::vector<Rect> damage_storage) {
    FramePlan plan;
    if (s.size[0] == 0 || s.size[1] == 0) return plan;
    float sc = frame_scale(s.scale);
    plan.W = s.size[0] * static_cast<uint32_t>(sc);
    plan.H = s.size[1] * static_cast<uint32_t>(sc);
    plan.kind = FrameKind::Full;
    if (s.canvas && s.canvas->width() == plan.W && s.canvas->height() == plan.H && !s.relayout && !s.regions.empty()) {
        std::vector<Rect> damage = std::move(damage_storage);
        damage_add(s.regions, {s.last_focus, s.focus}, {s.last_hover, s.hover}, {s.last_pressed, s.pressed}, plan.W,
                   plan.H, damage);
        // A moving widget's edge is drawn smooth: its area takes the pixel
        // around it too. A page with nothing moving on it is drawn whole.
        if (s.animation_tick && s.animated.empty()) return plan;
        if (s.animation_tick)
            for (const Rect& r : s.animated)
                if (auto area = snapped_area(Rect{r.x - 1, r.y - 1, r.w + 2, r.h + 2}, plan.W, plan.H))
                    damage.push_back(*area);
        if (damage.empty()) {
            plan.kind = FrameKind::Skipped;
            plan.damage = std::move(damage);
            return plan;
        }
        float area = 0;
        for (const Rect& r : damage) area += r.w * r.h;
        if (area < 0.5f * static_cast<float>(plan.W) * static_cast<float>(plan.H)) {
            plan.kind = FrameKind::Partial;
            plan.damage = std::move(damage);
        }
    }
    return plan;
}

void paint_frame(SurfaceState& s, const FrameInputs& in, FramePlan& plan) {
    float sc = frame_scale(s.scale);
    uint32_t W = plan.W, H = plan.H;
    float bar = s.top_inset * sc;
    if (plan.kind == FrameKind::Partial) {
        if (!s.canvas) {
            std::fprintf(stderr, "partial path requires existing canvas\n");
            std::abort();
        }
        Canvas& c = *s.canvas;
        c.set_clip_rects(plan.damage);
        if (in.background.a > 0) c.clear_color(in.background);
        else c.clear_rects(plan.damage);
        FrameLayout layout = take_layout(s, false);
        paint_content(c, s, in.root, W, H, bar, sc, layout);
        theme::draw_fallback_banner(c, static_cast<float>(W), sc);
        c.reset_clip();
        // An animation's view that changed more than its moving widgets
        // (something of it followed the time too) is painted again whole.
        const bool kept = !s.animation_tick || same_layout(s, layout);
        if (kept) c.present();
        store_layout(s, std::move(layout));
        s.relayout = !kept;
        if (kept) return;
        plan.kind = FrameKind::Full;
        if (GlesCanvas* g = c.gles()) g->set_present_areas({});
    }
    if (!s.canvas) s.canvas = new_canvas(W, H, sc);
    Canvas& c = *s.canvas;
    if (c.width() != W || c.height() != H) {
        c.resize(W, H);
        c.set_scale(sc);
        c.set_viewport(std::nullopt);
    }
    c.reset_clip();
    if (in.background.a > 0) c.clear_color(in.background);
    else c.clear();
    FrameLayout layout = take_layout(s, in.debug_layout);
    paint_content(c, s, in.root, W, H, bar, sc, layout);
    if (in.debug_layout)
        for (const HitRegion& r : layout.regions) c.stroke_rounded_rect(r.rect, Color{1, 0, 0, 1}, Radii{}, 1.5f);
    theme::draw_fallback_banner(c, static_cast<float>(W), sc);
    c.present();
    plan.damage.clear();
    if (!s.relayout)
        plan.damage = damage_merge(layout.previous_regions, layout.regions, {s.last_focus, layout.focused},
                                   {s.last_hover, layout.hovered}, {s.last_pressed, layout.pressed}, W, H);
    store_layout(s, std::move(layout));
    s.relayout = false;
}

std::vector<int32_t> gl_damage_rects(const std::vector<Rect>& damage, uint32_t H) {
    std::vector<int32_t> out;
    out.reserve(damage.size() * 4);
    const float Hf = static_cast<float>(H);
    for (const Rect& r : damage) {
        const float x = std::floor(r.x), y = std::floor(r.y);
        const float w = std::max(std::ceil(r.w), 0.0f), h = std::max(std::ceil(r.h), 0.0f);
        out.push_back(static_cast<int32_t>(x));
        out.push_back(static_cast<int32_t>(std::max(Hf - y - h, 0.0f)));
        out.push_back(static_cast<int32_t>(w));
        out.push_back(static_cast<int32_t>(h));
    }
    return out;
}

bool stale_areas(int32_t age, std::span<const PresentedFrame> presented, std::span<const Rect> damage,
                 std::vector<Rect>& areas) {
    areas.clear();
    if (damage.empty() || age < 1 || static_cast<std::size_t>(age - 1) > presented.size()) return false;
    for (std::size_t i = 0; i + 1 < static_cast<std::size_t>(age); ++i) {
        if (presented[i].whole) {
            areas.clear();
            return false;
        }
        areas.insert(areas.end(), presented[i].damage.begin(), presented[i].damage.end());
    }
    areas.insert(areas.end(), damage.begin(), damage.end());
    return true;
}

namespace {

// Notes the frame just presented as the newest of `presented`, reusing the
// storage of the oldest.
void note_presented(std::array<PresentedFrame, 3>& presented, const FramePlan& plan) {
    std::rotate(presented.begin(), presented.end() - 1, presented.end());
    PresentedFrame& newest = presented.front();
    newest.whole = plan.kind != FrameKind::Partial;
    if (newest.whole) newest.damage.clear();
    else newest.damage.assign(plan.damage.begin(), plan.damage.end());
}

// A frame through the surface's EGL window. A context that cannot be made
// current abandons the frame; the next configure or event tries again.
FrameKind draw_frame_gles(SurfaceState& s, const FrameInputs& in, FramePlan& plan) {
    if (!in.egl->make_current(s.egl_surface->surface())) return FrameKind::Skipped;
    if (!s.canvas) {
        float sc = frame_scale(s.scale);
        Canvas c = Canvas::new_gles(in.egl->gl(), plan.W, plan.H, in.egl->gles3());
        c.set_scale(sc);
        if (auto fonts = shared_theme_fonts()) c.set_theme_fonts(std::move(fonts));
        s.canvas = std::move(c);
    }
    // The window's buffer still holds the frame it showed `age` frames ago:
    // a partial frame copies only what changed since then.
    if (GlesCanvas* g = s.canvas->gles(); g && plan.kind == FrameKind::Partial) {
        struct StaleAreas {
            std::vector<Rect> rects;
        };
        std::vector<Rect>& areas = base::per_thread<StaleAreas>().rects;
        if (stale_areas(in.egl->buffer_age(s.egl_surface->surface()), s.presented, plan.damage, areas))
            g->set_present_areas(areas);
    }
    paint_frame(s, in, plan);
    note_presented(s.presented, plan);
    wl_surface* surface = s.role.wl_surface_ptr();
    if (in.compositor && surface) set_surface_input_region(surface, in.compositor, in.input_region, s.scale);
    if (in.request_frame) in.request_frame();
    std::vector<Rect> whole{Rect{0, 0, static_cast<float>(plan.W), static_cast<float>(plan.H)}};
    std::vector<int32_t> rects = gl_damage_rects(plan.kind == FrameKind::Partial ? plan.damage : whole, plan.H);
    // A failed swap only loses this frame; the surface draws again on its next change.
    // What the window's buffers then hold is not known: the next present copies everything.
    if (!in.egl->swap_buffers_with_damage(s.egl_surface->surface(), rects))
        for (PresentedFrame& f : s.presented) f.whole = true;
    s.frame_pending = true;
    return plan.kind;
}

} // namespace

namespace {

FrameKind draw_planned(SurfaceState& s, const FrameInputs& in, FramePlan& plan) {
    if (plan.kind == FrameKind::Skipped) return plan.kind;
    if (in.egl != nullptr && s.egl_surface) return draw_frame_gles(s, in, plan);
    if (!s.shm_pool) return FrameKind::Skipped;
    auto buf = s.shm_pool->take(plan.W, plan.H, plan.W * 4, in.shm_format);
    if (!buf) return FrameKind::Skipped;
    bool in_place = false;
    if (plan.kind == FrameKind::Full && draws_in_place(s, in.swap_rb)) {
        if (auto c = Canvas::new_software_over(buf->bytes, plan.W, plan.H)) {
            s.canvas = dressed(std::move(*c), frame_scale(s.scale));
            in_place = true;
        }
    }
    paint_frame(s, in, plan);
    // The buffer is the compositor's from now on: the canvas lets go of it
    // (its pixels are flushed into it) and keeps its scale, fonts and caches
    // over a pixel of its own, which the next frame, a full one, grows.
    // Until then it still measures for the window's size (a field's caret
    // and text sizes follow it), not for that pixel.
    if (in_place) {
        s.canvas->resize(1, 1);
        s.canvas->set_viewport(SizeF{static_cast<float>(plan.W), static_cast<float>(plan.H)});
    }
    present_software(s, in, *buf, plan.W, plan.H, plan.damage, in_place);
    return plan.kind;
}

} // namespace

FrameKind draw_frame(SurfaceState& s, const FrameInputs& in) {
    // The canvas holds a layout no buffer has shown, and the buffers hold
    // frames older than it: only a whole frame brings them together.
    if (std::exchange(s.unshown_layout, false)) s.relayout = true;
    FramePlan plan = plan_frame(s, std::move(s.plan_damage));
    const FrameKind kind = draw_planned(s, in, plan);
    s.animation_tick = false;
    s.plan_damage = std::move(plan.damage);
    return kind;
}

bool lay_out_unshown(SurfaceState& s, const FrameInputs& in) {
    if (!s.configured || !s.canvas) return false;
    if (s.egl_surface && (in.egl == nullptr || !in.egl->make_current(s.egl_surface->surface()))) return false;
    FramePlan plan = plan_frame(s);
    if (plan.W == 0 || plan.H == 0) return false;
    plan.kind = FrameKind::Full;
    plan.damage.clear();
    paint_frame(s, in, plan);
    s.animation_tick = false;
    s.unshown_layout = true;
    return true;
}

void render_offscreen(Canvas& c, const Element& root, Color background, const std::string& title, float top_inset,
                      int32_t scale, std::vector<HitRegion>* regions) {
    float sc = frame_scale(scale);
    c.set_scale(sc);
    if (auto fonts = shared_theme_fonts()) c.set_theme_fonts(std::move(fonts));
    c.reset_clip();
    if (background.a > 0) c.clear_color(background);
    else c.clear();
    float bar = top_inset * sc;
    draw_title_bar(c, title, c.width(), bar, sc);
    FrameLayout layout;
    Rect content{0, bar, static_cast<float>(c.width()), std::max(static_cast<float>(c.height()) - bar, 0.0f)};
    layout_and_draw(root, c, content, layout, 0);
    theme::draw_fallback_banner(c, static_cast<float>(c.width()), sc);
    c.present();
    if (regions) *regions = std::move(layout.regions);
}

} // namespace zem
