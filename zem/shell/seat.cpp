// Seats and their pointer and touch devices.
//
// Each seat remembers the capabilities it last announced, so a device that
// goes away is noticed (and one of a second seat is created at all). Device
// objects get their listeners where they are made: a proxy without one
// makes libwayland abort on its first event.
#include <zem/input/cursor.hpp>
#include <zem/input/regions.hpp>
#include "app_data.hpp"
#include <zem/shell/draw_frame.hpp>
#include "input_internal.hpp"
#include "wayland_internal.hpp"

#include <wayland-client.h>
#include <cursor-shape-v1-client-protocol.h>
#include <xdg-shell-client-protocol.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <cstdio>
#include <linux/input-event-codes.h>

namespace zem {

namespace {

AppData& D(void* data) { return *static_cast<AppData*>(data); }

} // namespace

// Pointer and touch events on a window overlay's surface are not ours to
// handle; any other surface we do not know counts as the main one.
std::optional<SurfaceKey> input_key(AppData& d, wl_surface* s) {
    auto key = s ? d.surface_key_of(s) : std::nullopt;
    if (!key) return SurfaceKey::main();
    if (!key->is_main())
        if (auto it = d.overlays.overlay_surfaces.find(key->id);
            it != d.overlays.overlay_surfaces.end() && it->second.role.window())
            return std::nullopt;
    return key;
}

bool known(const AppData& d, SurfaceKey key) {
    return key.is_main() || (key.kind == SurfaceKey::Overlay && d.overlays.overlay_surfaces.count(key.id) > 0);
}

bool any_drag(AppData& d) {
    if (d.main_surface.gesture.drag_active) return true;
    for (auto& [id, st] : d.overlays.overlay_surfaces)
        if (st.gesture.drag_active) return true;
    return false;
}

std::pair<float, float> to_buffer(const SurfaceState& s, wl_fixed_t x, wl_fixed_t y) {
    float k = float(s.effective_scale());
    return {float(wl_fixed_to_double(x)) * k, float(wl_fixed_to_double(y)) * k};
}

namespace {

GestureConfig config_of(const SurfaceState& s) {
    GestureConfig c;
    c.width_px = float(s.size[0]) * float(s.effective_scale());
    c.height_px = float(s.size[1]) * float(s.effective_scale());
    return c;
}

void redraw_fully(SurfaceState& s) { s.redraw = s.relayout = true; }

void apply_motion(AppData& d, SurfaceKey key, MotionOutcome o) {
    SurfaceState& s = d.surface_mut(key);
    std::visit(
        [&](auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, motion::DragMove>) {
                d.view_dirty = d.overlays_dirty = true;
                redraw_fully(s);
                redraw_fully(d.main_surface);
                for (auto& [id, st] : d.overlays.overlay_surfaces) redraw_fully(st);
            } else if constexpr (std::is_same_v<V, motion::SliderMoved>) {
                if (v.message) d.messages.push_back(std::move(*v.message));
                redraw_fully(s);
            } else if constexpr (std::is_same_v<V, motion::Scrolled>) {
                redraw_fully(s);
            } else if constexpr (std::is_same_v<V, motion::Pull>) {
                d.overlays_dirty = true;
                for (auto& [id, st] : d.overlays.overlay_surfaces) redraw_fully(st);
            } else if constexpr (std::is_same_v<V, motion::EdgeSwipe>) {
                if (v.horizontal) {
                    d.view_dirty = true;
                    if (key.is_main()) redraw_fully(d.main_surface);
                }
                d.overlays_dirty = true;
                for (auto& [id, st] : d.overlays.overlay_surfaces) redraw_fully(st);
            }
        },
        o);
}

void apply_release(AppData& d, SurfaceKey key, std::vector<GestureOutcome> outcomes) {
    auto all_full = [&](bool overlays) {
        d.view_dirty = d.overlays_dirty = true;
        redraw_fully(d.main_surface);
        d.main_surface.frame_pending = false;
        if (overlays)
            for (auto& [id, st] : d.overlays.overlay_surfaces) {
                redraw_fully(st);
                st.frame_pending = false;
            }
    };
    for (auto& o : outcomes) {
        std::visit(
            [&](auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, gesture::DragEnd>) {
                    auto calm = [](SurfaceState& st) {
                        st.gesture.disarm_long_press();
                        st.gesture.drag_active = st.gesture.pointer_press = false;
                    };
                    calm(d.main_surface);
                    for (auto& [id, st] : d.overlays.overlay_surfaces) calm(st);
                    all_full(true);
                } else if constexpr (std::is_same_v<V, gesture::SwipeLeft> || std::is_same_v<V, gesture::SwipeRight> ||
                                     std::is_same_v<V, gesture::HorizontalSwipeCancel>) {
                    all_full(false);
                } else if constexpr (std::is_same_v<V, gesture::SwipeUp> || std::is_same_v<V, gesture::SwipeDown> ||
                                     std::is_same_v<V, gesture::PullRelease>) {
                    all_full(true);
                } else if constexpr (std::is_same_v<V, gesture::VerticalSwipeCancel>) {
                    d.view_dirty = d.overlays_dirty = true;
                } else if constexpr (std::is_same_v<V, gesture::Tap>) {
                    d.messages.push_back(std::move(v.message));
                } else if constexpr (std::is_same_v<V, gesture::TapOutside>) {
                    if (!key.is_main())
                        if (auto m = d.widget_message(key.id)) d.messages.push_back(std::move(*m));
                }
            },
            o);
    }
}

} // namespace

// A press (left button or first finger) at p in buffer pixels.
void input_press(AppData& d, SurfaceKey key, float x, float y, bool pointer) {
    SurfaceState& s = d.surface_mut(key);
    auto hit = s.gesture.hit_test(s.regions, s.scroll_regions, x, y, d.reactor ? d.reactor->now() : InputInstant{});
    s.gesture.pointer_press = pointer;
    s.pressed = s.gesture.pressed;
    s.redraw = true;
    // The eye of a password field shows or hides the text, and that is all
    // it does: focusing the field again would put its caret at the end, or
    // select all of a caret-at-end field's text for the next key to replace.
    // A field the eye gives the focus to takes it without a selection.
    const bool eye = hit.hit && on_reveal_toggle(s, hit.id, x, y);
    if (!eye || s.focus != hit.id) {
        set_focus(d, key, hit.hit ? std::optional<LayoutId>(hit.id) : std::nullopt);
        if (eye) s.kept.anchors[hit.id] = s.kept.carets[hit.id];
    }
    // A control that cannot act now (a row that cannot be chosen) answers a
    // press by taking the focus where it shows, its ring drawn: the reason
    // it shows is what a screen reader then reads of it. Any other press
    // leaves no ring.
    const HitRegion* pressed = hit.hit ? region_with_id(s.regions, hit.id) : nullptr;
    const auto* inert = pressed && pressed->focusable ? pressed->action.as<HitAction::Press>() : nullptr;
    s.focus_keeper.focus_from_keys = inert && !inert->on_press && !inert->on_long_press && !inert->on_drag;
    s.focus_keeper.keys_lead = false;
    if (hit.slider_message) d.messages.push_back(std::move(*hit.slider_message));
    // What the press itself does, before any release.
    const HitRegion* r = hit.hit ? region_with_id(s.regions, hit.id) : nullptr;
    InputInstant now = d.reactor ? d.reactor->now() : InputInstant{};
    if (const auto* p = r ? r->action.as<HitAction::Press>() : nullptr; p && p->auto_repeat) {
        if (auto m = hit_message(r->action)) {
            d.messages.push_back(std::move(*m));
            arm_button_repeat(d, key, hit.id);
        }
    } else if (r && r->action.as<HitAction::TextEdit>()) {
        // The eye of a password field shows or hides the text; the caret
        // stays where it was.
        if (press_reveal_toggle(d, key, hit.id, x, y)) (void)d.pointing.clicks.register_click(now, x, y);
        else if (d.pointing.clicks.register_click(now, x, y)) select_word_at(d, key, hit.id, x, y);
        else place_caret_at(d, key, hit.id, x, y);
    } else {
        (void)d.pointing.clicks.register_click(now, x, y);
    }
}

void input_move(AppData& d, SurfaceKey key, float x, float y) {
    SurfaceState& s = d.surface_mut(key);
    bool forced = any_drag(d);
    apply_motion(d, key, s.gesture.update(s.regions, s.kept.scroll_offsets, config_of(s), forced, x, y));
    // A press that went down in a field drags its selection: the anchor
    // stays where the press put it, the caret follows the finger or pointer.
    // Not from the eye, whose press leaves the caret be however the finger
    // slips.
    SurfaceState& now = d.surface_mut(key);
    if (now.gesture.pressed)
        if (const HitRegion* r = region_with_id(now.regions, *now.gesture.pressed);
            r && r->action.as<HitAction::TextEdit>() &&
            !on_reveal_toggle(now, r->id, now.gesture.press_origin.first, now.gesture.press_origin.second))
            extend_selection_to(d, key, r->id, x, y);
}

void input_release(AppData& d, SurfaceKey key, float x, float y) {
    SurfaceState& s = d.surface_mut(key);
    bool forced = any_drag(d);
    s.redraw = true;
    // A field tapped (not a scroll or drag begun on it) holds the focus the
    // press gave, and is brought into view whole as Tab brings it: one cut
    // by its viewport's edge would take typing the user cannot see. Not at
    // the press, which may be the start of scrolling the form.
    const GestureRecognizer& g = s.gesture;
    const bool tapped_field = !forced && !g.drag_active && !g.scrolled && g.pressed && g.pressed == s.focus &&
                              text_field(s, *s.focus) != nullptr;
    auto outcomes = s.gesture.finish(s.regions, config_of(s), forced, x, y);
    s.pressed = s.gesture.pressed;
    apply_release(d, key, std::move(outcomes));
    stop_button_repeat(d);
    if (tapped_field) reveal_focus(d, key);
}

namespace {

// --- seat -------------------------------------------------------------------------

void new_capability(AppData& d, wl_seat* seat, uint32_t cap) {
    if (cap == WL_SEAT_CAPABILITY_KEYBOARD && d.keys.keyboard == nullptr) {
        d.keys.keyboard = wl_seat_get_keyboard(seat);
        if (d.keys.keyboard) attach_keyboard_listener(d, d.keys.keyboard);
    } else if (cap == WL_SEAT_CAPABILITY_POINTER && d.pointing.pointer == nullptr) {
        d.pointing.pointer = wl_seat_get_pointer(seat);
        if (!d.pointing.pointer) return;
        attach_pointer_listener(d, d.pointing.pointer);
        if (d.cursor_shape_manager) {
            if (d.pointing.cursor_shape_device) wp_cursor_shape_device_v1_destroy(d.pointing.cursor_shape_device);
            d.pointing.cursor_shape_device =
                wp_cursor_shape_manager_v1_get_pointer(d.cursor_shape_manager, d.pointing.pointer);
            d.pointing.cursor_shape = cursor::kNoShapeSent;
        }
    } else if (cap == WL_SEAT_CAPABILITY_TOUCH && d.touching.touch == nullptr) {
        if (cancel_touch(d))
            std::fputs("[zem] touch capability re-added — cleared touch state stranded across the gap\n", stderr);
        d.touching.touch = wl_seat_get_touch(seat);
        if (d.touching.touch) attach_touch_listener(d, d.touching.touch);
    }
}

// A device that went away. Only our proxy goes: no release request is sent.
void lost_capability(AppData& d, uint32_t cap) {
    if (cap == WL_SEAT_CAPABILITY_KEYBOARD && d.keys.keyboard) {
        wl_keyboard_destroy(d.keys.keyboard);
        d.keys.keyboard = nullptr;
        d.keys.lost(d.reactor);
    } else if (cap == WL_SEAT_CAPABILITY_POINTER && d.pointing.pointer) {
        if (d.pointing.cursor_shape_device) wp_cursor_shape_device_v1_destroy(d.pointing.cursor_shape_device);
        d.pointing.cursor_shape_device = nullptr;
        wl_pointer_destroy(d.pointing.pointer);
        d.pointing.pointer = nullptr;
    } else if (cap == WL_SEAT_CAPABILITY_TOUCH && d.touching.touch) {
        wl_touch_destroy(d.touching.touch);
        d.touching.touch = nullptr;
        if (cancel_touch(d))
            std::fputs("[zem] touch capability removed mid-gesture — reset stale touch state\n", stderr);
    }
}

void seat_capabilities(void* data, wl_seat* seat, uint32_t caps) {
    AppData& d = D(data);
    Seat* rec = nullptr;
    for (Seat& s : d.seats)
        if (s.seat == seat) rec = &s;
    if (!rec) return;
    uint32_t changed = caps ^ rec->capabilities;
    rec->capabilities = caps;
    for (uint32_t cap : {WL_SEAT_CAPABILITY_KEYBOARD, WL_SEAT_CAPABILITY_POINTER, WL_SEAT_CAPABILITY_TOUCH}) {
        if (!(changed & cap)) continue;
        if (caps & cap) new_capability(d, seat, cap);
        else lost_capability(d, cap);
    }
}
void seat_name(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {seat_capabilities, seat_name};

} // namespace

void add_seat(AppData& d, uint32_t name, uint32_t version) {
    auto* s = static_cast<wl_seat*>(wl_registry_bind(
        d.registry, name, &wl_seat_interface, std::min<uint32_t>({version, 7u, uint32_t(wl_seat_interface.version)})));
    wl_seat_add_listener(s, &kSeatListener, &d);
    d.seats.push_back(Seat{name, s, 0});
}

std::vector<ListenerSlots> input_listener_table() {
    return {
        listener_slots("wl_seat", &wl_seat_interface, kSeatListener),
        pointer_listener_slots(),
        touch_listener_slots(),
    };
}

} // namespace zem
