#pragma once
// The loop's state for one running application.

#include <zem/shell/app.hpp>
#include <zem/shell/surface.hpp>
#include <zem/shell/event_loop.hpp>
#include "accessibility.hpp"
#include "clipboard.hpp"
#include "keyboard.hpp"
#include "overlays.hpp"
#include "pointer.hpp"
#include "session.hpp"
#include "text_fields.hpp"
#include "tooltip.hpp"
#include "touch.hpp"

#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_compositor;
struct wl_shm;
struct wl_subcompositor;
struct wl_seat;
struct wl_output;
struct xdg_wm_base;
struct zxdg_decoration_manager_v1;
struct zwlr_layer_shell_v1;
struct zwp_text_input_manager_v3;
struct wl_data_device_manager;
struct xdg_activation_v1;
struct ext_foreign_toplevel_list_v1;
struct wp_cursor_shape_manager_v1;

namespace zem {

// Paces animated frames and warns about animations that never settle.
struct PerfGuard {
    event_loop::Instant last_frame;
    std::optional<event_loop::Instant> animation_start;
    bool animation_warned = false;
    bool software_warned = false;
    bool poll_warned = false;

    static PerfGuard fresh(event_loop::Instant now);
    // Whether the next animation frame may be drawn at `now`. A frame that
    // shows a size the compositor just gave (`new_size`) is never held
    // back: the window would show the old size meanwhile. The frames after
    // it are paced from it.
    bool frame_due(bool software, event_loop::Instant now, bool new_size = false);
    void warn_poll_interval(std::chrono::nanoseconds period);
};

// Performance warnings: "ZEM_PERF_WARN" set, not empty and not "0"; read
// once per process.
bool perf_warnings_enabled();

struct Global {
    uint32_t name;
    std::string interface;
    uint32_t version;
};

struct Output {
    uint32_t name = 0;
    wl_output* output = nullptr;
    int32_t scale = 1;
    // The current mode in output pixels (0 × 0 until announced) and the
    // output's transform, which turns them for a rotated screen.
    int32_t mode_width = 0, mode_height = 0;
    int32_t transform = 0;
};

struct Seat {
    uint32_t name = 0;
    wl_seat* seat = nullptr;
    uint32_t capabilities = 0;
};

// The loop's state for one running application. Each input and service
// concern owns its state in a type of its own, held here as a member:
// `keys` (keyboard.hpp), `pointing` (pointer.hpp), `touching` (touch.hpp),
// `fields` (text_fields.hpp), `tips` (tooltip.hpp; the context menu is
// context_menu.hpp), `clipboard` (clipboard.hpp), `overlays` (overlays.hpp)
// and `a11y` (accessibility.hpp). Their operations take the whole AppData,
// which is how one concern reaches another.
struct AppData {
    explicit AppData(std::unique_ptr<AppHandle> app_handle);
    ~AppData();
    AppData(const AppData&) = delete;
    AppData& operator=(const AppData&) = delete;

    std::unique_ptr<AppHandle> app;

    // Wayland objects (bound at start-up; optional ones may stay null).
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    std::vector<Global> globals;
    wl_compositor* compositor = nullptr;
    uint32_t compositor_version = 0;
    wl_shm* shm = nullptr;
    std::vector<uint32_t> shm_formats;
    wl_subcompositor* subcompositor = nullptr;
    zwlr_layer_shell_v1* layer_shell = nullptr;
    uint32_t layer_shell_version = 0;
    xdg_wm_base* wm_base = nullptr;
    uint32_t wm_base_version = 0;
    zxdg_decoration_manager_v1* decoration_manager = nullptr;
    zwp_text_input_manager_v3* text_input_manager = nullptr;
    wl_data_device_manager* data_device_manager = nullptr;
    xdg_activation_v1* xdg_activation = nullptr;
    ext_foreign_toplevel_list_v1* foreign_toplevels = nullptr;
    wp_cursor_shape_manager_v1* cursor_shape_manager = nullptr;
    std::vector<Output> outputs;
    std::vector<Seat> seats;
    bool registry_ready = false; // start-up binding done; later globals are bound as they come

    event_loop::Reactor* reactor = nullptr;

    // The run's GLES context; absent when frames are drawn in software.
    // Declared before the surfaces, which draw with it until they go.
    std::shared_ptr<EglContext> egl;

    SurfaceState main_surface;
    Overlays overlays;
    std::deque<Message> messages;

    std::string app_id;
    SessionState session;
    std::optional<std::pair<uint32_t, uint32_t>> window_size;
    bool fullscreen_pending = false;
    // The size in bytes of the memory made ahead for the main surface's
    // next frame, until that frame is drawn (see prepare_frame_pixels).
    std::optional<std::size_t> frame_pixels;
    std::optional<std::string> activation_token;
    bool debug_layout = false;

    Keyboard keys;
    Pointer pointing;
    Touch touching;
    TextFields fields;
    Tooltips tips;
    Clipboard clipboard;
    std::uint32_t input_serial = 0; // last left press or touch down

    bool exit = false;
    bool view_dirty = true;
    bool overlays_dirty = true;
    std::optional<Element> view_cache;
    // What the application said the last view shows; none before the first.
    std::optional<std::uint64_t> view_identity;
    // What the application calls a view that draws no heading.
    std::optional<std::string> view_name;
    PerfGuard perf;
    // The main surface took a new size that no frame has shown yet.
    bool new_size_pending = false;
    // The logical size of the area under the title band the application
    // was last told (surface_resized).
    std::array<uint32_t, 2> told_area{0, 0};
    // A frame of the main surface has been committed; a frame callback of
    // the main surface came after it (the compositor has shown it).
    bool main_frame_shown = false;
    bool main_frame_displayed = false;
    // When the main surface's awaited frame callback was asked for.
    std::optional<event_loop::Instant> main_frame_asked;

    // Counts frames presented (all surfaces), for idle checks and figures.
    uint64_t frames_presented = 0;
    // Frame callbacks that arrived in this dispatch, handled once it is over
    // (`take_frames_done`): a configure that came in the same read then
    // counts, whichever the compositor sent first.
    std::vector<SurfaceKey> frames_done;

    // Last, so that the adapter (and the bus thread it owns) goes first.
    Accessibility a11y;

    SurfaceState& surface_mut(SurfaceKey key);
    const SurfaceState& surface(SurfaceKey key) const;
    std::optional<SurfaceKey> surface_key_of(const wl_surface* s) const;
    // Drops an overlay's record and every reference to it: focus, touches
    // and tooltips on it fall back to the main surface or go.
    void remove_overlay(OverlayId id);
    void resize_main_surface(uint32_t w, uint32_t h);
    OptionalMessage widget_message(OverlayId id);
    void mark_dirty();
    // The main window was asked to close (its title bar's close button, or
    // the compositor's close): the run ends unless the application answers
    // the request itself, and then its view shows the answer.
    void request_close();
    // Builds the main surface's view, dropping what the surface kept by
    // widget number when the application says the view shows something else.
    void build_view();
    void take_view_identity(std::uint64_t identity);
    // The pointer's hover and the press in progress on a surface belong to
    // widgets that are gone: no widget shows them and a release taps
    // nothing. The hover comes back with the pointer's next move.
    void forget_hover(SurfaceKey key);
    void forget_press(SurfaceKey key);
    // Asks for a frame callback on the surface with this key.
    void request_frame(SurfaceKey key);

    // Pixel format of software buffers and whether the canvas must swap red
    // and blue.
    std::pair<uint32_t, bool> shm_format_choice() const;
};

// The format to use for SHM buffers given the advertised formats.
std::pair<uint32_t, bool> shm_format(const std::vector<uint32_t>& formats);

// The configure step: buffers (or the EGL window) for a logical w × h. True
// when the surface took a new size (buffers reallocated or window resized,
// relayout and redraw due); false when the size is refused or unchanged,
// which leaves buffers, window and view alone.
bool configure_surface(SurfaceState& s, wl_shm* shm, uint32_t w, uint32_t h,
                       const std::shared_ptr<EglContext>& egl = nullptr);

// A surface configured and drawn in software before the run's GLES context
// was there moves onto an EGL window of its size: its shared-memory buffers
// and software canvases go, and its next frame is full. False (the surface
// stays in software) when there is nothing to move or the window cannot be
// made.
bool adopt_egl_window(SurfaceState& s, const std::shared_ptr<EglContext>& egl);

// The main surface, drawn in software, took a new size of w × h pixels: its
// next frame writes a new canvas and a new buffer of that size whole. Memory
// for both is made on threads of their own while the frame's view is built
// (see <zem/canvas/pixel_memory.hpp>); below a megabyte it is not worth the
// threads. What an earlier size had made and not taken goes.
void prepare_frame_pixels(AppData& d, uint32_t w, uint32_t h);

// After a main frame: what was made ahead for it and not taken goes.
void release_frame_pixels(AppData& d);

// A buffer-scale change; returns the new buffer size when anything changed.
std::optional<std::pair<uint32_t, uint32_t>> apply_buffer_scale(SurfaceState& s, wl_shm* shm, int32_t n);

void set_surface_input_region(wl_surface* surface, wl_compositor* compositor,
                              const std::optional<std::vector<Rect>>& rects, int32_t scale);

void draw_dirty_surfaces(AppData& d);
// A main surface that has waited this long for its frame callback is not
// being shown (covered, or the screen is off).
inline constexpr std::chrono::milliseconds kUnshownAfter{250};
// When the main surface waits in vain for its frame callback while the
// application changed, it is laid out again without being shown, so that
// keys, pointer and screen readers act on what the application now holds.
// True when it was. `until_unshown` says how long the loop may sleep
// before that is due (none: nothing is due).
bool lay_out_unshown_main(AppData& d);
std::optional<event_loop::Duration> until_unshown(const AppData& d);
bool create_pending_layer_surface(AppData& d, SurfaceState& s, wl_output* output);

// Wayland handlers set up by start-up.
void on_frame_done(AppData& d, SurfaceKey key);
// `on_frame_done` for each frame callback the last dispatch queued, in
// arrival order.
void take_frames_done(AppData& d);
void scale_changed(AppData& d, SurfaceKey key, int32_t n);
void new_output(AppData& d, wl_output* o);

} // namespace zem
