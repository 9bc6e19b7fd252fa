// Touch and gestures: fingers down, up and moving, the long press (a press
// held still for half a second sends the region's long-press message, starts
// its drag, or opens a field's menu; the loop wakes for it even when no
// event comes) and auto-repeat buttons.
#include "touch.hpp"

#include <zem/input/regions.hpp>
#include "app_data.hpp"
#include "context_menu.hpp"
#include "input_internal.hpp"

#include <wayland-client.h>

#include <algorithm>
#include <utility>

namespace zem {

namespace {

AppData& D(void* data) { return *static_cast<AppData*>(data); }

void touch_down(void* data, wl_touch*, uint32_t serial, uint32_t, wl_surface* surface, int32_t id, wl_fixed_t x,
                wl_fixed_t y) {
    AppData& d = D(data);
    d.input_serial = serial;
    auto key = input_key(d, surface);
    if (!key) return;
    d.touching.touches[id] = *key;
    SurfaceState& s = d.surface_mut(*key);
    auto [px, py] = to_buffer(s, x, y);
    d.pointing.pointer_position = {px, py};
    if (s.primary_touch == id) return;
    if (s.primary_touch) {
        s.secondary_touches[id] = {px, py};
        return;
    }
    s.primary_touch = id;
    s.primary_point = {px, py};
    // An open text context menu takes the touch, whatever it lands on.
    s.menu_took_press = s.context_menu && context_menu_action(d, *key, px, py);
    if (s.menu_took_press) return;
    input_press(d, *key, px, py, false);
}
void touch_up(void* data, wl_touch*, uint32_t, uint32_t, int32_t id) {
    AppData& d = D(data);
    auto it = d.touching.touches.find(id);
    SurfaceKey key = it != d.touching.touches.end() ? it->second : SurfaceKey::main();
    if (it != d.touching.touches.end()) d.touching.touches.erase(it);
    if (!known(d, key)) return;
    SurfaceState& s = d.surface_mut(key);
    if (s.primary_touch == id) {
        s.primary_touch.reset();
        // The up carries no position: the finger lifts where it last was
        // (its own place, not another finger's that went down since).
        if (!std::exchange(s.menu_took_press, false))
            input_release(d, key, s.primary_point.first, s.primary_point.second);
    } else {
        s.secondary_touches.erase(id);
    }
}
void touch_motion(void* data, wl_touch*, uint32_t, int32_t id, wl_fixed_t x, wl_fixed_t y) {
    AppData& d = D(data);
    auto it = d.touching.touches.find(id);
    SurfaceKey key = it != d.touching.touches.end() ? it->second : SurfaceKey::main();
    if (!known(d, key)) return;
    SurfaceState& s = d.surface_mut(key);
    auto [px, py] = to_buffer(s, x, y);
    if (s.primary_touch != id) {
        s.secondary_touches[id] = {px, py};
        return;
    }
    d.pointing.pointer_position = s.primary_point = {px, py};
    if (s.menu_took_press) return; // the menu's touch drives no gesture
    input_move(d, key, px, py);
}
void touch_frame(void*, wl_touch*) {}
void touch_cancel(void* data, wl_touch*) { cancel_touch(D(data)); }
void touch_shape(void*, wl_touch*, int32_t, wl_fixed_t, wl_fixed_t) {}
void touch_orientation(void*, wl_touch*, int32_t, wl_fixed_t) {}
const wl_touch_listener kTouchListener = {touch_down,   touch_up,    touch_motion,     touch_frame,
                                          touch_cancel, touch_shape, touch_orientation};

} // namespace

void attach_touch_listener(AppData& d, wl_touch* t) { wl_touch_add_listener(t, &kTouchListener, &d); }

ListenerSlots touch_listener_slots() { return listener_slots("wl_touch", &wl_touch_interface, kTouchListener); }

bool cancel_touch(AppData& d) {
    bool live = !d.touching.touches.empty();
    auto reset = [&](SurfaceState& s) {
        live = live || s.primary_touch || !s.secondary_touches.empty();
        s.secondary_touches.clear();
        s.primary_touch.reset();
        s.menu_took_press = false;
        s.gesture.reset();
        if (s.pressed) {
            s.pressed.reset();
            s.redraw = true;
        }
    };
    reset(d.main_surface);
    for (auto& [id, st] : d.overlays.overlay_surfaces) reset(st);
    d.touching.touches.clear();
    stop_button_repeat(d);
    return live;
}

namespace {

template <class F>
void each_surface(AppData& d, F f) {
    f(SurfaceKey::main(), d.main_surface);
    for (auto& [id, st] : d.overlays.overlay_surfaces) f(SurfaceKey::overlay(id), st);
}

} // namespace

std::optional<event_loop::Duration> long_press_timeout(const AppData& d) {
    if (!d.reactor) return std::nullopt;
    auto now = d.reactor->now();
    std::optional<event_loop::Duration> best;
    auto look = [&](const SurfaceState& s) {
        if (!s.gesture.long_press_start) return;
        auto left = std::max<event_loop::Duration>(*s.gesture.long_press_start + kLongPress - now,
                                                   event_loop::Duration::zero());
        if (!best || left < *best) best = left;
    };
    look(d.main_surface);
    for (auto& [id, st] : d.overlays.overlay_surfaces) look(st);
    return best;
}

void fire_long_press(AppData& d) {
    if (!d.reactor) return;
    auto now = d.reactor->now();
    struct Fired {
        SurfaceKey key;
        std::optional<Message> long_press, drag;
        std::optional<LayoutId> field;
        std::pair<float, float> point;
    };
    std::vector<Fired> fired;
    each_surface(d, [&](SurfaceKey key, SurfaceState& s) {
        GestureRecognizer& g = s.gesture;
        if (!g.long_press_due(now)) return;
        g.long_press_start.reset();
        Fired f{key, std::move(g.long_press_message), std::move(g.drag_message), g.pressed_text_edit, g.press_origin};
        g.long_press_message.reset();
        g.drag_message.reset();
        g.pressed_text_edit.reset();
        if (!f.long_press && !f.drag && !f.field) return;
        if (f.drag) g.drag_active = true;
        s.redraw = s.relayout = true;
        fired.push_back(std::move(f));
    });
    for (Fired& f : fired) {
        if (f.long_press) d.messages.push_back(std::move(*f.long_press));
        if (f.drag) {
            d.messages.push_back(std::move(*f.drag));
            d.touching.drag_points.push_back(f.point);
            stop_button_repeat(d);
        }
        if (f.field) open_context_menu(d, f.key, *f.field, f.point.first, f.point.second);
    }
}

// A held auto-repeat button sends its message again after the keyboard's
// repeat delay, then every 120 ms, while its region is still there.
void arm_button_repeat(AppData& d, SurfaceKey key, LayoutId widget) {
    stop_button_repeat(d);
    if (!d.reactor) return;
    auto first = event_loop::checked_add(d.reactor->now(), keys::button_repeat_delay(d.keys.repeat));
    if (!first) return;
    auto id = d.reactor->add_timer(*first, [&d, key, widget](event_loop::Instant) -> event_loop::TimerNext {
        auto end = [&]() -> event_loop::TimerNext {
            d.touching.button_repeat.reset();
            return std::nullopt;
        };
        if (!key.is_main() && !d.overlays.overlay_surfaces.count(key.id)) return end();
        const HitRegion* r = region_with_id(d.surface(key).regions, widget);
        auto m = r ? hit_message(r->action) : std::nullopt;
        if (!m) return end();
        d.messages.push_back(std::move(*m));
        return event_loop::checked_add(d.reactor->now(), std::chrono::milliseconds(120));
    });
    d.touching.button_repeat = Touch::ButtonRepeat{key, widget, id};
}

void stop_button_repeat(AppData& d) {
    if (d.touching.button_repeat && d.reactor) d.reactor->remove_timer(d.touching.button_repeat->timer);
    d.touching.button_repeat.reset();
}

bool any_slider_drag(const AppData& d) {
    if (d.main_surface.gesture.slider_drag) return true;
    for (auto& [id, st] : d.overlays.overlay_surfaces)
        if (st.gesture.slider_drag) return true;
    return false;
}

} // namespace zem
