#pragma once
// Touch and gestures: the seat's touch device and the surface each finger
// went down on, the long press (held still for half a second: a message, a
// drag, or a field's menu), the drags it starts, and auto-repeat buttons
// held down by finger or pointer. The per-surface recogniser state lives in
// each SurfaceState's `gesture`.

#include <zem/shell/event_loop.hpp>
#include <zem/shell/types.hpp>
#include <zem/widgets/kind.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

struct wl_touch;

namespace zem {

struct AppData;

struct Touch {
    wl_touch* touch = nullptr;
    // The surface each active touch point started on.
    std::map<int32_t, SurfaceKey> touches;
    // Main-window points where a long press started a drag; the loop takes
    // them after each batch of updates and redraws.
    std::vector<std::pair<float, float>> drag_points;
    struct ButtonRepeat {
        SurfaceKey key;
        LayoutId widget = 0;
        event_loop::TimerId timer = 0;
    };
    std::optional<ButtonRepeat> button_repeat;
};

void attach_touch_listener(AppData& d, wl_touch* t);

// Drops every active touch and every surface's touch and gesture state;
// true when any was live.
bool cancel_touch(AppData& d);

// The time left until the next long press is due, and firing the due ones.
std::optional<event_loop::Duration> long_press_timeout(const AppData& d);
void fire_long_press(AppData& d);
bool any_slider_drag(const AppData& d);

// A held auto-repeat button sends its message again after the keyboard's
// repeat delay, then every 120 ms, while its region is still there.
void arm_button_repeat(AppData& d, SurfaceKey key, LayoutId widget);
void stop_button_repeat(AppData& d);

} // namespace zem
