#pragma once
// The pointer: the seat's device, the surface it is on and where, the
// double-click history, wheel steps, and the cursor shape it shows.

#include <zem/input/gesture.hpp>
#include <zem/shell/types.hpp>

#include <cstdint>
#include <optional>
#include <utility>

struct wl_pointer;
struct wp_cursor_shape_device_v1;

namespace zem {

struct AppData;

struct Pointer {
    wl_pointer* pointer = nullptr;
    wp_cursor_shape_device_v1* cursor_shape_device = nullptr;
    // The last cursor shape sent, as the protocol numbers it; 0 = none yet.
    uint32_t cursor_shape = 0;
    SurfaceKey pointer_focus = SurfaceKey::main();
    // Buffer pixels of `pointer_focus`; a touch down or move writes it too.
    std::pair<float, float> pointer_position{0, 0};
    uint32_t pointer_serial = 0; // of the last enter, for cursor shapes
    ClickHistory clicks;         // double clicks (and double taps)
    // The axis source of the pointer frame in progress.
    std::optional<uint32_t> axis_source;
};

void attach_pointer_listener(AppData& d, wl_pointer* p);

// The pointer moved to its `pointer_position` on surface `key`: hover,
// tooltip, drag start, the gesture in progress, the cursor shape.
void pointer_moved(AppData& d, SurfaceKey key);

// Whether a press on the border of surface `key` resizes it: the main
// window only, and only while the compositor lets the user size it (not
// full screen, not maximized, not of the application's fixed size).
bool resizable_by_edge(const AppData& d, SurfaceKey key);

// Sends the shape the pointer should show over surface `key` when it
// differs from the last one sent.
void refresh_cursor_shape(AppData& d, SurfaceKey key);

} // namespace zem
