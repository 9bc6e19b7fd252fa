#include "app_data.hpp"

#include <base/env.hpp>
#include "accessibility.hpp"
#include "input_internal.hpp"
#include "tooltip.hpp"
#include <zem/shell/hooks.hpp>
#include "wayland_internal.hpp"

#include <wayland-client.h>
#include <xdg-activation-v1-client-protocol.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zem {

std::string RunError::text() const {
    switch (kind) {
    case Connect: return "Wayland connection failed: " + detail;
    case Registry: return "Wayland registry init failed: " + detail;
    case EventLoop: return "event-loop setup failed: " + detail;
    case MissingProtocol: return "Wayland protocol `" + interface + "` unavailable: " + detail;
    }
    return detail;
}

std::string overlay_debug(OverlayId id) { return "OverlayId(" + std::to_string(id) + ")"; }

bool perf_warnings_enabled() {
    static std::once_flag once;
    static bool enabled = false;
    std::call_once(once, [] { enabled = base::env_flag("ZEM_PERF_WARN"); });
    return enabled;
}

PerfGuard PerfGuard::fresh(event_loop::Instant now) {
    PerfGuard g;
    auto first = event_loop::checked_add(now, std::chrono::milliseconds(33));
    g.last_frame = first ? *first : now;
    return g;
}

bool PerfGuard::frame_due(bool software, event_loop::Instant now, bool new_size) {
    using namespace std::chrono;
    if (!animation_start) animation_start = now;
    if (perf_warnings_enabled()) {
        auto running = duration_cast<seconds>(now - *animation_start).count();
        if (!animation_warned && running >= 10) {
            std::fprintf(stderr, "[zem][perf] App::is_animating() has stayed true for 10s — a settled animation must "
                                 "return false, or the loop redraws at the display rate forever (battery drain).\n");
            animation_warned = true;
        }
        if (software && !software_warned && running >= 3) {
            std::fprintf(stderr,
                         "[zem][perf] continuous animation on the software renderer — sustained CPU with no GPU "
                         "offload (costly on mobile). Prefer event-driven redraws, or a GLES-capable compositor.\n");
            software_warned = true;
        }
    }
    if (software && !new_size && now - last_frame < milliseconds(33)) return false;
    last_frame = now;
    return true;
}

void PerfGuard::warn_poll_interval(std::chrono::nanoseconds period) {
    if (!perf_warnings_enabled() || poll_warned) return;
    if (period >= std::chrono::milliseconds(100)) return;
    std::fprintf(stderr,
                 "[zem][perf] poll_interval() of %lldms defeats the event-driven idle model — wake the loop from "
                 "your worker with set_channel_sender instead of polling.\n",
                 static_cast<long long>(period.count() / 1000000));
    poll_warned = true;
}

AppData::AppData(std::unique_ptr<AppHandle> app_handle) : app(std::move(app_handle)) {}

namespace {

// Frees our side of a Wayland object. Only at the end of a run, when the
// connection closes next and takes the compositor's side with it: no
// request is sent, so no destructor's version needs checking.
template <class T>
void drop_proxy(T*& object) {
    if (object != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(object));
    object = nullptr;
}

} // namespace

AppData::~AppData() {
    // Surfaces (and their Wayland objects) go before the globals they were
    // made from.
    overlays.overlay_surfaces.clear();
    // The session objects are only let go on our side: a destroy request
    // would end the session that the next start is to restore.
    drop_proxy(session.toplevel_session);
    drop_proxy(session.session);
    main_surface = SurfaceState{};
    drop_proxy(pointing.cursor_shape_device);
    drop_proxy(keys.keyboard);
    drop_proxy(pointing.pointer);
    drop_proxy(touching.touch);
    for (Seat& s : seats) drop_proxy(s.seat);
    for (Output& o : outputs) drop_proxy(o.output);
    drop_proxy(cursor_shape_manager);
    drop_proxy(foreign_toplevels);
    drop_proxy(xdg_activation);
    drop_proxy(data_device_manager);
    drop_proxy(text_input_manager);
    drop_proxy(decoration_manager);
    drop_proxy(wm_base);
    drop_proxy(layer_shell);
    drop_proxy(subcompositor);
    drop_proxy(shm);
    drop_proxy(compositor);
    drop_proxy(registry);
}

SurfaceState& AppData::surface_mut(SurfaceKey key) {
    if (key.is_main()) return main_surface;
    auto it = overlays.overlay_surfaces.find(key.id);
    if (it == overlays.overlay_surfaces.end()) {
        std::fprintf(stderr, "surface_mut(): overlay not registered\n");
        std::exit(101);
    }
    return it->second;
}

const SurfaceState& AppData::surface(SurfaceKey key) const {
    if (key.is_main()) return main_surface;
    auto it = overlays.overlay_surfaces.find(key.id);
    if (it == overlays.overlay_surfaces.end()) {
        std::fprintf(stderr, "surface(): overlay not registered\n");
        std::exit(101);
    }
    return it->second;
}

std::optional<SurfaceKey> AppData::surface_key_of(const wl_surface* s) const {
    if (s == nullptr) return std::nullopt;
    if (main_surface.role.wl_surface_ptr() == s) return SurfaceKey::main();
    for (const auto& [id, st] : overlays.overlay_surfaces)
        if (st.role.wl_surface_ptr() == s) return SurfaceKey::overlay(id);
    return std::nullopt;
}

void AppData::remove_overlay(OverlayId id) {
    if (auto it = overlays.overlay_surfaces.find(id); it != overlays.overlay_surfaces.end()) {
        // A drag that began on this overlay outlives it: the main surface
        // carries it on, so the finger or pointer still moves it and its
        // release still ends it (every surface's drag state goes then).
        const SurfaceState& gone = it->second;
        if (gone.gesture.drag_active) {
            main_surface.gesture.press_origin = gone.gesture.press_origin;
            main_surface.gesture.drag_active = true;
            if (!main_surface.primary_touch) main_surface.primary_touch = gone.primary_touch;
        }
        overlays.overlay_surfaces.erase(it);
    }
    SurfaceKey k = SurfaceKey::overlay(id);
    if (tips.pending_tooltip && tips.pending_tooltip->key == k) tips.pending_tooltip.reset();
    if (tips.shown_tooltip && tips.shown_tooltip->key == k) drop_tooltips(*this);
    if (pointing.pointer_focus == k) pointing.pointer_focus = SurfaceKey::main();
    if (keys.keyboard_focus == k) keys.keyboard_focus = SurfaceKey::main();
    for (auto& [touch, key] : touching.touches)
        if (key == k) key = SurfaceKey::main();
}

void AppData::resize_main_surface(uint32_t w, uint32_t h) {
    const bool changed = configure_surface(main_surface, shm, w, h, egl);
    {
        std::uint32_t scale = static_cast<std::uint32_t>(main_surface.effective_scale());
        a11y_set_window_bounds(*this, main_surface.size[0] * scale, main_surface.size[1] * scale);
        a11y_update_focus(*this, true);
    }
    std::optional<std::string> token = std::move(activation_token);
    activation_token.reset();
    if (token && xdg_activation && main_surface.role.wl_surface_ptr())
        xdg_activation_v1_activate(xdg_activation, token->c_str(), main_surface.role.wl_surface_ptr());
    // The view is laid out under the title band: the application is told
    // that area, whenever it changes (a new size, or a band that comes or
    // goes with the compositor's decorations), so that what it sizes by the
    // window's height fits what it is drawn in.
    const auto band = static_cast<uint32_t>(std::lround(std::max(main_surface.top_inset, 0.0f)));
    const std::array<uint32_t, 2> area{main_surface.size[0],
                                       main_surface.size[1] > band ? main_surface.size[1] - band : 0};
    if (area != told_area) {
        told_area = area;
        app->surface_resized(area[0], area[1]);
        view_dirty = true;
    }
    // The view and the overlays depend on the size only.
    if (!changed) return;
    new_size_pending = true;
    uint32_t s = static_cast<uint32_t>(main_surface.effective_scale());
    uint32_t pw = main_surface.size[0] * s, ph = main_surface.size[1] * s;
    prepare_frame_pixels(*this, pw, ph);
    set_physical_size(pw, ph);
    app->resized(pw, ph);
    view_dirty = true;
    overlays_dirty = true;
}

OptionalMessage AppData::widget_message(OverlayId id) {
    for (OverlayDecl& o : app->overlays())
        if (o.id == id) return std::move(o.dismiss_message);
    return std::nullopt;
}

void AppData::mark_dirty() {
    view_dirty = true;
    overlays_dirty = true;
    main_surface.redraw = main_surface.relayout = true;
    for (auto& [id, st] : overlays.overlay_surfaces) st.redraw = st.relayout = true;
}

void AppData::request_close() {
    if (app->close_requested()) exit = true;
    else mark_dirty();
}

void AppData::build_view() {
    ++fields.view_generation;
    view_cache = app->view();
    view_dirty = false;
    if (!main_surface.animation_tick) main_surface.relayout = true;
    take_view_identity(app->view_identity());
    view_name = app->view_name();
}

void AppData::take_view_identity(std::uint64_t identity) {
    const bool first = !view_identity.has_value();
    if (!first && *view_identity == identity) return;
    view_identity = identity;
    if (first) return;
    // Widgets are numbered by their place in the tree, so the new view's
    // widget at the old focus's place would take the focus, its caret and
    // its typed text, and its scroll would open where the old one stood.
    // None of that belongs to it. Focus goes through set_focus, which reads
    // the last frame's regions, so the input method lets go of a field that
    // was focused.
    SurfaceState& s = main_surface;
    if (s.focus) set_focus(*this, SurfaceKey::main(), std::nullopt);
    // The same goes for the hover and the press: the new page's widget at
    // their place would be drawn hovered or pressed, take Return when
    // nothing is focused, or be tapped by the release of a press the user
    // began on the old page.
    forget_hover(SurfaceKey::main());
    forget_press(SurfaceKey::main());
    s.edited_texts.clear();
    s.kept.carets.clear();
    s.kept.anchors.clear();
    s.kept.scroll_offsets.clear();
    s.context_menu.reset();
    s.preedit.reset();
    s.redraw = s.relayout = true;
}

void AppData::forget_hover(SurfaceKey key) {
    SurfaceState& s = surface_mut(key);
    if (!s.hover) return;
    s.hover.reset();
    s.redraw = true;
    drop_tooltips(*this);
}

void AppData::forget_press(SurfaceKey key) {
    SurfaceState& s = surface_mut(key);
    // A scroll or swipe under way goes on; only what names a widget goes.
    GestureRecognizer& g = s.gesture;
    g.pressed.reset();
    g.slider_drag.reset();
    if (!g.drag_active) g.disarm_long_press();
    if (touching.button_repeat && touching.button_repeat->key == key) stop_button_repeat(*this);
    if (!s.pressed) return;
    s.pressed.reset();
    s.redraw = true;
}

void AppData::request_frame(SurfaceKey key) {
    SurfaceState& s = surface_mut(key);
    if (wl_surface* ws = s.role.wl_surface_ptr()) s.frame_callback.request(ws, this, key);
    if (key.is_main() && reactor) main_frame_asked = reactor->now();
}

std::pair<uint32_t, bool> AppData::shm_format_choice() const { return shm_format(shm_formats); }

// --- frame callbacks and scale ------------------------------------------------

void on_frame_done(AppData& d, SurfaceKey key) {
    bool animating = d.app->is_animating();
    if (!key.is_main()) {
        auto it = d.overlays.overlay_surfaces.find(key.id);
        if (it == d.overlays.overlay_surfaces.end()) return;
        it->second.frame_pending = false;
        if (animating) {
            d.overlays_dirty = true;
            it->second.redraw = it->second.relayout = true;
        }
        return;
    }
    SurfaceState& m = d.main_surface;
    m.frame_pending = false;
    d.main_frame_asked.reset();
    if (d.main_frame_shown) d.main_frame_displayed = true;
    if (!animating) {
        d.perf.animation_start.reset();
        d.perf.animation_warned = false;
        d.perf.software_warned = false;
        return;
    }
    if (d.perf.frame_due(software_renderer_active(), d.reactor ? d.reactor->now() : event_loop::Clock::now(),
                         d.new_size_pending)) {
        // Only the time moved: the frame repaints what moves by itself,
        // unless something else already asks for the whole view.
        if (!d.view_dirty && !m.relayout) m.animation_tick = true;
        else m.relayout = true;
        d.view_dirty = true;
        m.redraw = true;
    } else if (wl_surface* ws = m.role.wl_surface_ptr()) {
        // Asked as every frame is, with its time: a window the compositor
        // stops showing mid-animation never gets this callback, and the loop
        // lays it out unshown only when it knows how long it has waited.
        d.request_frame(SurfaceKey::main());
        wl_surface_commit(ws);
        m.frame_pending = true;
    }
}

void take_frames_done(AppData& d) {
    std::vector<SurfaceKey> keys;
    keys.swap(d.frames_done);
    for (SurfaceKey key : keys) on_frame_done(d, key);
}

void scale_changed(AppData& d, SurfaceKey key, int32_t n) {
    if (n < 1) return;
    if (!key.is_main()) {
        auto it = d.overlays.overlay_surfaces.find(key.id);
        if (it == d.overlays.overlay_surfaces.end()) return;
        // A tooltip measured at the old scale would show at the wrong size
        // and place: it goes, and comes back on the next rest. The tooltip's
        // own new surface taking the window's scale (it starts at 1) changes
        // nothing it was measured with.
        if (apply_buffer_scale(it->second, d.shm, n)) {
            if (key.id != tooltip_overlay_id() || n != d.main_surface.effective_scale()) {
                d.tips.pending_tooltip.reset();
                d.tips.shown_tooltip.reset();
            }
            d.overlays_dirty = true;
        }
        return;
    }
    const int32_t before = d.main_surface.effective_scale();
    auto changed = apply_buffer_scale(d.main_surface, d.shm, n);
    if (!changed) return;
    d.tips.pending_tooltip.reset();
    d.tips.shown_tooltip.reset();
    // The page is laid out again at the new scale, so the widget hovered
    // may no longer be under the pointer: its highlight goes until the next
    // move finds what is. The pointer itself has not moved: its place in
    // buffer pixels follows the scale, so a press before the next move lands
    // where it is shown.
    d.forget_hover(SurfaceKey::main());
    if (d.pointing.pointer_focus.is_main()) {
        const float k = float(d.main_surface.effective_scale()) / float(before);
        d.pointing.pointer_position.first *= k;
        d.pointing.pointer_position.second *= k;
    }
    set_physical_size(changed->first, changed->second);
    d.app->resized(changed->first, changed->second);
    d.view_dirty = true;
    d.overlays_dirty = true;
}

void new_output(AppData& d, wl_output* o) {
    if (d.layer_shell == nullptr) return;
    if (d.main_surface.role.pending_layer()) create_pending_layer_surface(d, d.main_surface, o);
    for (auto& [id, st] : d.overlays.overlay_surfaces)
        if (st.role.pending_layer()) create_pending_layer_surface(d, st, o);
}

} // namespace zem
