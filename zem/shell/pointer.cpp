// The pointer: enter, motion, buttons (our own window frame, the text menu,
// presses), wheel and touchpad scrolling, and the cursor shape.
#include "pointer.hpp"

#include <zem/input/cursor.hpp>
#include <zem/input/regions.hpp>
#include "app_data.hpp"
#include <zem/shell/draw_frame.hpp>
#include "context_menu.hpp"
#include "input_internal.hpp"

#include <wayland-client.h>
#include <cursor-shape-v1-client-protocol.h>
#include <xdg-shell-client-protocol.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <linux/input-event-codes.h>

namespace zem {

namespace {

AppData& D(void* data) { return *static_cast<AppData*>(data); }

void pointer_enter(void* data, wl_pointer*, uint32_t serial, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
    AppData& d = D(data);
    auto key = input_key(d, surface);
    if (!key) {
        // Over a window overlay: its events are not ours, and must not land
        // on the surface the pointer came from.
        d.pointing.pointer_focus = SurfaceKey{SurfaceKey::None, 0};
        return;
    }
    d.pointing.pointer_focus = *key;
    d.pointing.pointer_serial = serial;
    d.pointing.pointer_position = to_buffer(d.surface(*key), x, y);
    // A new entry has no cursor of ours yet, whatever we sent before.
    d.pointing.cursor_shape = cursor::kNoShapeSent;
    refresh_cursor_shape(d, *key);
}
void pointer_leave(void*, wl_pointer*, uint32_t, wl_surface*) {}
void pointer_motion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
    AppData& d = D(data);
    SurfaceKey key = d.pointing.pointer_focus;
    if (!known(d, key)) return;
    d.pointing.pointer_position = to_buffer(d.surface(key), x, y);
    pointer_moved(d, key);
}
} // namespace

void pointer_moved(AppData& d, SurfaceKey key) {
    SurfaceState& s = d.surface_mut(key);
    auto [px, py] = d.pointing.pointer_position;
    const HitRegion* under = region_under(s.regions, px, py);
    std::optional<LayoutId> hover = under ? std::optional<LayoutId>(under->id) : std::nullopt;
    // Tooltips follow the hovered widget, not every move: a shown one stays
    // while the pointer moves inside its widget.
    if (hover != s.hover) {
        auto not_slider = [&](std::optional<LayoutId> id) {
            const HitRegion* r = id ? region_with_id(s.regions, *id) : nullptr;
            return r && !r->action.as<HitAction::Slider>();
        };
        if (not_slider(s.hover) || not_slider(hover)) s.redraw = true;
        s.hover = hover;
        hover_tooltip(d, key, under);
    }
    // Dragging a widget that offers it starts past 24 px, without waiting
    // for the long press.
    GestureRecognizer& g = s.gesture;
    if (g.long_press_armed && g.drag_message &&
        std::hypot(px - g.press_origin.first, py - g.press_origin.second) > 24.0f) {
        Message drag = std::move(*g.drag_message);
        g.disarm_long_press();
        g.drag_active = true;
        s.redraw = s.relayout = true;
        d.app->update(std::move(drag));
        d.view_dirty = d.overlays_dirty = true;
        stop_button_repeat(d);
    }
    // A drag that started elsewhere (or on an overlay that has gone since)
    // moves with the pointer here too.
    if (g.tracking || g.slider_drag || any_drag(d)) input_move(d, key, px, py);
    refresh_cursor_shape(d, key);
}

namespace {
void pointer_button(void* data, wl_pointer*, uint32_t serial, uint32_t, uint32_t button, uint32_t state) {
    AppData& d = D(data);
    SurfaceKey key = d.pointing.pointer_focus;
    if (!known(d, key)) return;
    SurfaceState& s = d.surface_mut(key);
    auto [x, y] = d.pointing.pointer_position;
    if (button == BTN_RIGHT && state == WL_POINTER_BUTTON_STATE_PRESSED) {
        // The secondary button stands in for a long press.
        const HitRegion* r = region_under(s.regions, x, y);
        if (const auto* p = r ? r->action.as<HitAction::Press>() : nullptr; p && p->on_long_press) {
            d.messages.push_back(*p->on_long_press);
            s.redraw = s.relayout = true;
        } else if (r && r->action.as<HitAction::TextEdit>()) {
            if (s.focus != r->id) set_focus(d, key, r->id);
            open_context_menu(d, key, r->id, x, y);
        } else if (s.context_menu) {
            s.context_menu.reset();
            s.redraw = s.relayout = true;
        }
        return;
    }
    if (button != BTN_LEFT) return;
    if (state == WL_POINTER_BUTTON_STATE_PRESSED) {
        d.input_serial = serial;
        drop_tooltips(d);
        // An open text context menu takes the press, whatever it lands on.
        s.menu_took_press = s.context_menu && context_menu_action(d, key, x, y);
        if (s.menu_took_press) return;
        float k = float(s.effective_scale());
        // Our own window frame: the title band, and the border around the
        // window with or without one, where the window can be resized.
        WindowRole* w = key.is_main() && !d.seats.empty() ? s.role.window() : nullptr;
        uint32_t edge = w && resizable_by_edge(d, key)
                            ? cursor::resize_edge(x, y, float(s.size[0]) * k, float(s.size[1]) * k, 6 * k)
                            : 0;
        if (s.top_inset * k > 0 && y < s.top_inset * k) {
            if (contains(s.close_button_rect, x, y)) {
                d.request_close();
                return;
            }
            if (w && s.close_button_rect.w > 0 && contains(title_bar_neighbour(s.close_button_rect, 1), x, y)) {
                if (s.maximized) xdg_toplevel_unset_maximized(w->toplevel);
                else xdg_toplevel_set_maximized(w->toplevel);
                return;
            }
            if (w && s.close_button_rect.w > 0 && contains(title_bar_neighbour(s.close_button_rect, 2), x, y)) {
                xdg_toplevel_set_minimized(w->toplevel);
                return;
            }
            if (w && edge) xdg_toplevel_resize(w->toplevel, d.seats.front().seat, serial, edge);
            else if (w) xdg_toplevel_move(w->toplevel, d.seats.front().seat, serial);
            return;
        }
        if (w && edge) {
            xdg_toplevel_resize(w->toplevel, d.seats.front().seat, serial, edge);
            return;
        }
        input_press(d, key, x, y, true);
    } else if (std::exchange(s.menu_took_press, false)) {
        return;
    } else {
        input_release(d, key, x, y);
    }
    refresh_cursor_shape(d, key);
}
void pointer_axis(void* data, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
    AppData& d = D(data);
    SurfaceKey key = d.pointing.pointer_focus;
    if (!known(d, key)) return;
    SurfaceState& s = d.surface_mut(key);
    auto [x, y] = d.pointing.pointer_position;
    auto areas = areas_under(s.scroll_regions, x, y);
    s.redraw = s.relayout = true;
    if (areas.empty()) {
        d.view_dirty = d.overlays_dirty = true;
        return;
    }
    // A wheel step is ten buffer pixels. Touchpads and the rest give the
    // window's own pixels, which the content follows one to one: as many
    // buffer pixels as the surface's scale makes them.
    float factor = d.pointing.axis_source == WL_POINTER_AXIS_SOURCE_WHEEL ? 10.0f : float(s.effective_scale());
    float v = float(wl_fixed_to_double(value)) * factor;
    auto& off = s.kept.scroll_offsets[areas.front().id];
    bool horizontal = axis == WL_POINTER_AXIS_HORIZONTAL_SCROLL;
    switch (areas.front().axis) {
    case ScrollAxis::Both:
        (horizontal ? off.first : off.second) = std::max((horizontal ? off.first : off.second) + v, 0.0f);
        break;
    case ScrollAxis::Horizontal: off.first = std::max(off.first + v, 0.0f); break;
    case ScrollAxis::Vertical:
        if (!horizontal) off.second = std::max(off.second + v, 0.0f);
        break;
    }
}
void pointer_frame(void* data, wl_pointer*) { D(data).pointing.axis_source.reset(); }
void pointer_axis_source(void* data, wl_pointer*, uint32_t source) { D(data).pointing.axis_source = source; }
void pointer_axis_stop(void*, wl_pointer*, uint32_t, uint32_t) {}
void pointer_axis_discrete(void*, wl_pointer*, uint32_t, int32_t) {}
void pointer_axis_value120(void*, wl_pointer*, uint32_t, int32_t) {}
const wl_pointer_listener kPointerListener = {
    pointer_enter, pointer_leave,       pointer_motion,    pointer_button,        pointer_axis,
    pointer_frame, pointer_axis_source, pointer_axis_stop, pointer_axis_discrete, pointer_axis_value120};

} // namespace

void attach_pointer_listener(AppData& d, wl_pointer* p) { wl_pointer_add_listener(p, &kPointerListener, &d); }

ListenerSlots pointer_listener_slots() { return listener_slots("wl_pointer", &wl_pointer_interface, kPointerListener); }

bool resizable_by_edge(const AppData& d, SurfaceKey key) {
    if (!key.is_main()) return false;
    const SurfaceState& s = d.main_surface;
    // A full-screen or maximized window has its size from the compositor,
    // and one whose size the application fixed has a single size: a press
    // at their edges is the widget's there.
    return const_cast<SurfaceState&>(s).role.window() != nullptr && !s.fullscreen && !s.maximized &&
           !d.window_size.has_value();
}

void refresh_cursor_shape(AppData& d, SurfaceKey key) {
    if (!d.pointing.cursor_shape_device || !known(d, key)) return;
    const SurfaceState& s = d.surface(key);
    uint32_t shape = cursor::kDefault;
    if (s.hover)
        if (const HitRegion* r = region_with_id(s.regions, *s.hover)) shape = cursor::protocol_value(r->cursor);
    if (s.gesture.slider_drag) shape = cursor::kGrabbing;
    // The edges of the main window resize it, title band or not, and show
    // so; where no resize can happen they show the widget's shape.
    if (resizable_by_edge(d, key)) {
        float k = float(s.effective_scale());
        if (uint32_t edge = cursor::edge_shape(d.pointing.pointer_position.first, d.pointing.pointer_position.second,
                                               float(s.size[0]) * k, float(s.size[1]) * k, 6 * k);
            edge != cursor::kNoShapeSent)
            shape = edge;
    }
    if (shape == d.pointing.cursor_shape) return;
    wp_cursor_shape_device_v1_set_shape(d.pointing.cursor_shape_device, d.pointing.pointer_serial, shape);
    d.pointing.cursor_shape = shape;
}

} // namespace zem
