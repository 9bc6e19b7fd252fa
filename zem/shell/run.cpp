// Start-up, the main loop and its ending.
#include <zem/shell/app.hpp>

#include <base/cores.hpp>
#include <base/env.hpp>
#include <base/quote.hpp>
#include <base/sigpipe.hpp>
#include <base/utf8.hpp>
#include "accessibility.hpp"
#include "app_data.hpp"
#include "registry.hpp"
#include <zem/shell/hooks.hpp>
#include <zem/shell/shm_pool.hpp>
#include <zem/canvas/egl.hpp>
#include <zem/canvas/pixel_memory.hpp>
#include <zem/theme/assets.hpp>
#include <zem/theme/fonts.hpp>
#include "signals.hpp"
#include "text_fields.hpp"
#include "text_scale.hpp"
#include "wayland_internal.hpp"
#include "wayland_source.hpp"

#include <wayland-client.h>
#include <cursor-shape-v1-client-protocol.h>
#include <ext-foreign-toplevel-list-v1-client-protocol.h>
#include <text-input-unstable-v3-client-protocol.h>
#include <wlr-layer-shell-unstable-v1-client-protocol.h>
#include <xdg-activation-v1-client-protocol.h>
#include <xdg-decoration-unstable-v1-client-protocol.h>
#include <xdg-shell-client-protocol.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <system_error>
#include <sys/epoll.h>
#include <utility>

namespace zem {
namespace {

// Reads "XDG_ACTIVATION_TOKEN"; a valid, non-empty value is taken out of
// the environment so that children do not inherit it.
std::optional<std::string> take_activation_token() {
    const char* v = std::getenv("XDG_ACTIVATION_TOKEN");
    if (v == nullptr || v[0] == '\0') return std::nullopt;
    std::string token = v;
    // Only UTF-8 text is a token.
    if (!base::utf8::is_valid(token)) return std::nullopt;
    unsetenv("XDG_ACTIVATION_TOKEN");
    return token;
}

bool drawable(const SurfaceState& s) { return s.configured && s.redraw && !s.frame_pending; }

using EglResult = std::expected<std::shared_ptr<EglContext>, std::string>;

// The run's GLES context, or the reason there is none. Surfaces that
// already draw in software (made before it was there) move onto it.
void take_egl(AppData& d, EglResult egl) {
    if (!egl) {
        announce_render_backend(egl.error());
        set_software_renderer_active(true);
        return;
    }
    d.egl = std::move(*egl);
    set_software_renderer_active(false);
    (void)adopt_egl_window(d.main_surface, d.egl);
    for (auto& [id, st] : d.overlays.overlay_surfaces) (void)adopt_egl_window(st, d.egl);
}

RunError loop_error(std::string text) { return RunError{RunError::EventLoop, std::move(text), {}}; }

struct DisplayGuard {
    wl_display* display;
    ~DisplayGuard() {
        ShmPool::drop_orphans();
        wl_display_disconnect(display);
    }
};

// One run of the application: start-up in named steps, the loop, the
// ending. The members go in the reverse of their order here, which is the
// order that matters: the loop state before the reactor's sources, the
// helper threads waited for before the connection closes.
class Run {
public:
    explicit Run(wl_display* display) : display_guard_{display} {}
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    std::expected<void, RunError> start(std::unique_ptr<AppHandle> app, std::optional<std::string> activation_token);
    void loop();
    void end();

private:
    wl_display* display() const { return display_guard_.display; }
    AppData& d() { return *data_; }

    void start_helper_threads();
    std::expected<void, RunError> read_registry();
    std::expected<void, RunError> make_reactor();
    std::expected<void, RunError> bind_core_globals();
    void choose_renderer();
    void start_egl();
    void start_svg();
    std::expected<void, RunError> create_main_window();
    std::expected<void, RunError> bind_services(std::optional<std::string> activation_token);
    std::expected<void, RunError> open_channels();
    std::expected<void, RunError> add_timers();

    bool dispatch();
    void take_input_and_messages();
    bool draw_drawable_surfaces();
    void after_first_frame_shown();

    DisplayGuard display_guard_;
    std::optional<event_loop::Channel<int>> egl_done_;
    // The SVG renderer's warm-up wakes the loop through it when it is over.
    std::optional<event_loop::Channel<int>> svg_done_;
    // Promised and not started: a run that ends before its first frame
    // withdraws it, so later pictures never wait for a thread that is gone.
    struct SvgPromise {
        bool held = false;
        ~SvgPromise() {
            if (held) theme::withdraw_svg_renderer_promise();
        }
    } svg_deferred_;
    std::future<EglResult> egl_pending_;
    // The context's thread is to start once the first frame is out.
    bool egl_deferred_ = false;
    std::future<void> fonts_pending_, svg_pending_;
    std::unique_ptr<AppData> data_;
    RegistryState registry_state_{nullptr, nullptr};
    std::unique_ptr<event_loop::Reactor> reactor_;
    std::optional<WaylandSource> wayland_source_;
    std::unique_ptr<SignalPipe> signals_;
    std::optional<WindowConfig> config_;
    std::optional<event_loop::Channel<Message>> messages_;
    std::optional<event_loop::Channel<float>> scales_;
    // The text-scale watcher and the rest of the application's start wait
    // for the first frame to be on screen (see after_first_frame_shown).
    bool first_frame_out_ = false;
    std::optional<event_loop::TimerId> shown_by_then_;
};

std::expected<void, RunError> Run::start(std::unique_ptr<AppHandle> app, std::optional<std::string> activation_token) {
    start_helper_threads();
    data_ = std::make_unique<AppData>(std::move(app));
    d().display = display();
    if (auto r = read_registry(); !r) return r;
    if (auto r = make_reactor(); !r) return r;
    if (auto r = bind_core_globals(); !r) return r;
    choose_renderer();
    if (auto r = create_main_window(); !r) return r;
    if (auto r = bind_services(std::move(activation_token)); !r) return r;
    if (auto r = open_channels(); !r) return r;
    return add_timers();
}

// On a thread of its own the theme's fonts are read and parsed: the first
// frame takes them from there, waiting at most for what is left.
//
// The threads a first frame needs are made before the driver loads: loading
// it holds the dynamic loader's lock for a long while (Mesa and LLVM's
// constructors), and making a thread (or a first use of a thread's
// destructor-bearing state, see base/per_thread.hpp) waits for that lock.
// Those that write a frame's pixels ahead are started here too.
//
// EGL (loading the driver, and compiling the programs, which llvmpipe does
// on the CPU) takes longer than everything else before the first frame, and
// with more than one core the window does not wait for it: frames are drawn
// in software until it is there. It is set up on a thread of its own once
// the first frame is on screen (see after_first_frame_shown): loading the
// driver beside the first frame slowed that frame by a third (the loader
// maps and relocates tens of megabytes, and the frame's own page faults
// wait for it). The thread's end wakes the loop through `egl_done_`, which
// then moves the surfaces onto GLES. EGL's Wayland platform talks on an
// event queue of its own, so the two threads share the connection safely.
void Run::start_helper_threads() {
    try {
        fonts_pending_ = std::async(std::launch::async, [] { (void)shared_theme_fonts(); });
    } catch (const std::system_error&) {
        // No thread to be had: the first frame reads them.
    }
    pixel_reserve::start();
    if (auto channel = event_loop::Channel<int>::create()) egl_done_ = std::move(*channel);
    // The SVG renderer (librsvg, a 49-library closure, which the executable
    // does not load at start) opens on a thread once the first frame is out
    // (start_svg): beside that frame it made it a fifth later, and a frame
    // waiting for it twice as late. Meanwhile pictures are put off; the
    // thread's end wakes the loop to build what went without them.
    if (auto done = event_loop::Channel<int>::create()) {
        svg_done_ = std::move(*done);
        theme::promise_svg_renderer();
        svg_deferred_.held = true;
    }
}

// The SVG renderer's thread, once the first frame is out; without a thread
// the promise is withdrawn, and pictures put off are drawn in line.
void Run::start_svg() {
    if (!svg_deferred_.held || !d().main_frame_shown) return;
    svg_deferred_.held = false;
    try {
        svg_pending_ = std::async(std::launch::async, [wake = svg_done_->sender()] {
            static constexpr std::string_view dot =
                R"(<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"><rect width="1" height="1"/></svg>)";
            (void)theme::rasterize_svg({reinterpret_cast<const std::uint8_t*>(dot.data()), dot.size()}, 1);
            (void)wake.send(1);
        });
    } catch (const std::system_error&) {
        theme::withdraw_svg_renderer_promise();
        if (theme::take_pictures_put_off()) d().mark_dirty();
    }
}

// The GLES context's thread, once the first frame is out; without a thread
// it is made in line.
void Run::start_egl() {
    if (!std::exchange(egl_deferred_, false)) return;
    try {
        // The window's first GLES frame is drawn at the size it has now.
        const SurfaceState& m = d().main_surface;
        const std::uint32_t scale = m.scale < 2 ? 1u : static_cast<std::uint32_t>(m.scale);
        egl_pending_ = std::async(std::launch::async, [display = display(), wake = egl_done_->sender(),
                                                       w = m.size[0] * scale, h = m.size[1] * scale] {
            auto egl = EglContext::create(EglOptions{.native_display = display});
            if (egl) (*egl)->prepare_programs(w, h);
            (void)wake.send(1);
            return egl;
        });
    } catch (const std::system_error&) {
        take_egl(d(), EglContext::create(EglOptions{.native_display = display()}));
    }
}

// The registry, filled by one round trip.
std::expected<void, RunError> Run::read_registry() {
    registry_state_ = RegistryState{&d().globals, &d()};
    return zem::read_registry(d(), registry_state_);
}

// The reactor, with the Wayland connection and the signal pipe as sources.
std::expected<void, RunError> Run::make_reactor() {
    auto reactor = event_loop::Reactor::create();
    if (!reactor) return std::unexpected(loop_error("EventLoop::try_new: " + reactor.error()));
    reactor_ = std::move(*reactor);
    d().reactor = reactor_.get();
    wayland_source_.emplace(display());
    if (auto id = reactor_->add_prepared(wl_display_get_fd(display()), EPOLLIN, &*wayland_source_); !id)
        return std::unexpected(loop_error("WaylandSource::insert: " + id.error()));
    AppData* data = data_.get();
    auto signals = SignalPipe::install(*reactor_, [data] { data->exit = true; });
    if (!signals) return std::unexpected(signals.error());
    signals_ = std::move(*signals);
    return {};
}

// The globals every frame needs; the order matters to the objects made
// from them.
std::expected<void, RunError> Run::bind_core_globals() {
    AppData& d = this->d();
    d.compositor = bind<wl_compositor>(d, &wl_compositor_interface, 6, &d.compositor_version);
    if (d.compositor == nullptr) return std::unexpected(missing_global("wl_compositor"));
    d.shm = bind<wl_shm>(d, &wl_shm_interface, 1);
    if (d.shm == nullptr) return std::unexpected(missing_global("wl_shm"));
    listen_shm(d);
    d.subcompositor = bind<wl_subcompositor>(d, &wl_subcompositor_interface, 1);
    // Before the main window: the compositor answers a bound output with its
    // mode and scale at once, so they come ahead of the window's first
    // configure, which is drawn at them.
    std::vector<Global> snapshot = d.globals;
    for (const Global& g : snapshot)
        if (g.interface == "wl_output") add_output(d, g.name, g.version);
    return {};
}

// One GLES context for the run; without it every frame is drawn in software
// and EGL is not tried again. Made in line when software is forced (which
// it answers at once), when nothing could wake the loop for a thread's
// result, or on one core, where no thread runs beside the software frame:
// that frame only delays the first one through EGL. Otherwise the window
// starts in software, the context's thread after its first frame.
void Run::choose_renderer() {
    AppData& d = this->d();
    if (software_forced() || !egl_done_ || base::usable_cores() < 2) {
        take_egl(d, EglContext::create(EglOptions{.native_display = display()}));
        return;
    }
    auto id = egl_done_->insert(*reactor_, 1, [this](int&&) {
        if (egl_pending_.valid()) take_egl(this->d(), egl_pending_.get());
    });
    if (!id) {
        take_egl(d, EglContext::create(EglOptions{.native_display = display()}));
        return;
    }
    set_software_renderer_active(true);
    egl_deferred_ = true;
}

// The session (which needs the app id, asked here once) and the main
// window on the xdg shell.
std::expected<void, RunError> Run::create_main_window() {
    AppData& d = this->d();
    d.layer_shell = bind<zwlr_layer_shell_v1>(d, &zwlr_layer_shell_v1_interface, 4, &d.layer_shell_version);
    config_ = d.app->window_config();
    d.app_id = d.app->app_id();
    d.session = session_restore_setup(d.app_id, *d.app);
    bind_session_manager(d.session, d.globals, d.registry);
    if (config_ && config_->app_id != d.app_id)
        std::fprintf(stderr, "zem: window_config app_id %s differs from App::app_id %s; App::app_id wins\n",
                     base::debug_quote(config_->app_id).c_str(), base::debug_quote(d.app_id).c_str());

    d.wm_base = bind<xdg_wm_base>(d, &xdg_wm_base_interface, 6, &d.wm_base_version);
    if (d.wm_base == nullptr) return std::unexpected(missing_global("xdg_wm_base"));
    listen_wm_base(d);
    d.decoration_manager = bind<zxdg_decoration_manager_v1>(d, &zxdg_decoration_manager_v1_interface, 1);
    d.window_size = d.app->window_size();
    const float band = config_ ? 36.0f : 0.0f;
    WindowRole w;
    w.surface = wl_compositor_create_surface(d.compositor);
    attach_surface_listener(d, w.surface);
    w.xdg = xdg_wm_base_get_xdg_surface(d.wm_base, w.surface);
    w.toplevel = xdg_surface_get_toplevel(w.xdg);
    if (d.decoration_manager) {
        w.decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(d.decoration_manager, w.toplevel);
        zxdg_toplevel_decoration_v1_set_mode(w.decoration, band > 0 ? ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE
                                                                    : ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
    }
    std::string title = config_ ? config_->title : d.app->window_title().value_or("zem");
    xdg_toplevel_set_title(w.toplevel, title.c_str());
    xdg_toplevel_set_app_id(w.toplevel, d.app_id.c_str());
    if (d.window_size) {
        auto [ww, wh] = *d.window_size;
        xdg_toplevel_set_min_size(w.toplevel, int32_t(ww), int32_t(wh));
        xdg_toplevel_set_max_size(w.toplevel, int32_t(ww), int32_t(wh));
    } else {
        xdg_toplevel_set_fullscreen(w.toplevel, nullptr);
    }
    restore_main_toplevel(d.session, w.toplevel);
    attach_window_listeners(d, w);
    wl_surface_commit(w.surface);
    d.main_surface = create_surface_state(SurfaceRole(std::move(w)), title, band);
    return {};
}

// Text input, the data device, accessibility, activation, foreign
// toplevels, then the seats (and outputs not bound yet) already announced; globals that
// come later are bound as they come. The loop state starts here.
std::expected<void, RunError> Run::bind_services(std::optional<std::string> activation_token) {
    AppData& d = this->d();
    d.text_input_manager = bind<zwp_text_input_manager_v3>(d, &zwp_text_input_manager_v3_interface, 1);
    d.data_device_manager = bind<wl_data_device_manager>(d, &wl_data_device_manager_interface, 3);
    // The session bus is watched from the first frame on (see
    // after_first_frame_shown).
    if (auto a11y = setup_accessibility(d, *reactor_, false); !a11y) return std::unexpected(loop_error(a11y.error()));
    d.xdg_activation = bind<xdg_activation_v1>(d, &xdg_activation_v1_interface, 1);
    d.activation_token = std::move(activation_token);
    d.foreign_toplevels = bind<ext_foreign_toplevel_list_v1>(d, &ext_foreign_toplevel_list_v1_interface, 1);
    if (d.foreign_toplevels) listen_foreign_toplevels(d);
    d.debug_layout = std::getenv("ZEM_DEBUG_LAYOUT") != nullptr;

    std::vector<Global> snapshot = d.globals;
    for (const Global& g : snapshot) {
        if (g.interface == "wl_seat") add_seat(d, g.name, g.version);
        // One announced while the window was made.
        else if (g.interface == "wl_output" &&
                 std::none_of(d.outputs.begin(), d.outputs.end(), [&](const Output& o) { return o.name == g.name; }))
            add_output(d, g.name, g.version);
    }
    d.cursor_shape_manager = bind<wp_cursor_shape_manager_v1>(d, &wp_cursor_shape_manager_v1_interface, 2);
    clipboard_start(d);
    text_input_start(d);
    d.registry_ready = true;

    d.fullscreen_pending = !d.window_size.has_value();
    d.exit = false;
    d.view_dirty = d.overlays_dirty = true;
    d.perf = PerfGuard::fresh(d.reactor->now());
    return {};
}

// The channels other threads reach the loop through: the application's
// messages, and the text scale the watcher reports.
std::expected<void, RunError> Run::open_channels() {
    AppData& d = this->d();
    auto messages = event_loop::Channel<Message>::create();
    if (!messages) return std::unexpected(loop_error("channel insert_source: " + messages.error()));
    if (auto id = messages->insert(*reactor_, 1024, [&d](Message&& m) { d.messages.push_back(std::move(m)); }); !id)
        return std::unexpected(loop_error("channel insert_source: " + id.error()));
    d.app->set_channel_sender(messages->sender());
    d.app->set_reactor(*reactor_);
    messages_ = std::move(*messages);

    auto scales = event_loop::Channel<float>::create();
    if (!scales) return std::unexpected(loop_error("text-scale insert_source: " + scales.error()));
    auto scale_id = scales->insert(*reactor_, 1024, [&d](float&& f) {
        if (std::fabs(f - text_scale()) < 1.1920929e-7f) return;
        set_text_scale(f);
        d.view_dirty = d.overlays_dirty = true;
        d.main_surface.redraw = d.main_surface.relayout = true;
        for (auto& [id, st] : d.overlays.overlay_surfaces) st.redraw = st.relayout = true;
    });
    if (!scale_id) return std::unexpected(loop_error("text-scale insert_source: " + scale_id.error()));
    scales_ = std::move(*scales);

    if (svg_done_) {
        auto svg_id = svg_done_->insert(*reactor_, 1, [&d](int&&) {
            if (theme::take_pictures_put_off()) d.mark_dirty();
        });
        if (!svg_id) return std::unexpected(loop_error("svg insert_source: " + svg_id.error()));
    }
    return {};
}

// The application's poll timer, when it asks for one, and the 30-second
// session save, only with a session store.
std::expected<void, RunError> Run::add_timers() {
    AppData& d = this->d();
    if (auto period = d.app->poll_interval()) {
        d.perf.warn_poll_interval(*period);
        if (auto first = event_loop::checked_add(d.reactor->now(), *period)) {
            d.reactor->add_timer(*first, [&d](event_loop::Instant now) -> event_loop::TimerNext {
                for (Message& m : d.app->poll()) d.messages.push_back(std::move(m));
                auto next = d.app->poll_interval();
                return event_loop::checked_add(now, next ? std::chrono::duration_cast<event_loop::Duration>(*next)
                                                         : std::chrono::seconds(1));
            });
        }
    }
    if (d.session.store) {
        auto timer = insert_session_save_timer(*d.reactor, [&d] {
            if (d.session.persisting()) d.session.store->save(d.app->session_state());
        });
        if (!timer) return std::unexpected(timer.error());
    }
    return {};
}

void Run::loop() {
    AppData& d = this->d();
    while (!d.exit) {
        if (!dispatch()) break;
        take_input_and_messages();
        reconcile_overlays(d);
        const bool drew = draw_drawable_surfaces();
        // Only drawing waits for the compositor: a window it does not show
        // still follows the application for keys and screen readers.
        const bool laid_out = lay_out_unshown_main(d);
        update_accessibility(d, drew || laid_out);
        apply_accessibility_actions(d);
        wl_display_flush(display());
        start_svg();
        after_first_frame_shown();
    }
}

// Waits for events and dispatches them; false when the connection failed
// (the run ends). A pending long press or tooltip bounds the wait; requests
// from assistive technologies that left messages or redraws behind, and
// frame callbacks read outside the dispatch (a round trip in the last
// iteration), are taken now rather than at the next event.
bool Run::dispatch() {
    AppData& d = this->d();
    auto wait = long_press_timeout(d);
    if (auto tip = d.tips.timeout(d.reactor); tip && (!wait || *tip < *wait)) wait = tip;
    if (std::exchange(d.a11y.a11y_work_left, false)) wait = event_loop::Duration::zero();
    if (!d.frames_done.empty()) wait = event_loop::Duration::zero();
    if (auto unshown = until_unshown(d); unshown && (!wait || *unshown < *wait)) wait = unshown;
    if (auto st = d.reactor->dispatch(wait); !st) {
        report_dispatch_error(d.display, st.error());
        d.exit = true;
        return false;
    }
    return true;
}

// What the dispatch left for the application: frame callbacks (after the
// rest of what was read, so a new size that came with one is drawn at it,
// not held back by the animation's pacing until the next), due long presses
// and tooltips, polled and queued messages through `update`, and the redraw
// a long press's drag asks for.
void Run::take_input_and_messages() {
    AppData& d = this->d();
    take_frames_done(d);
    fire_long_press(d);
    show_due_tooltip(d);
    for (Message& m : d.app->poll()) d.messages.push_back(std::move(m));
    std::deque<Message> batch;
    batch.swap(d.messages);
    if (!batch.empty()) {
        for (Message& m : batch) d.app->update(std::move(m));
        d.mark_dirty();
        refresh_cursor_shape(d, d.pointing.pointer_focus);
    }
    if (!d.touching.drag_points.empty()) {
        d.touching.drag_points.clear();
        d.main_surface.redraw = d.main_surface.relayout = true;
        d.view_dirty = d.overlays_dirty = true;
    }
}

// Nothing is drawn until the window can show it. A rebuilt view may move
// anything, so the main surface's next frame after it is full, never a
// partial one over stale pixels; a slider being dragged shows its value as
// it goes. True when any surface was drawable.
bool Run::draw_drawable_surfaces() {
    AppData& d = this->d();
    bool any = drawable(d.main_surface);
    for (auto& [id, st] : d.overlays.overlay_surfaces) any = any || drawable(st);
    if (!any) return false;
    if (any_slider_drag(d)) d.view_dirty = d.overlays_dirty = d.main_surface.relayout = true;
    if (d.view_dirty) d.build_view();
    if (d.overlays_dirty) {
        ++d.fields.overlay_generation;
        d.overlays.overlay_cache = d.app->overlays();
        if (auto tip = tooltip_overlay(d)) d.overlays.overlay_cache->push_back(std::move(*tip));
        d.overlays_dirty = false;
        for (auto& [id, st] : d.overlays.overlay_surfaces) st.relayout = true;
    }
    draw_dirty_surfaces(d);
    return true;
}

// What the first frame does not need waits until the compositor has shown
// it (a frame callback came after it): the watcher's child program, the
// session file's synced write and the application's own start-up work would
// stand between start-up and the first picture. A window that goes full
// screen is given its new size before that callback, so the frame at that
// size does not wait behind them either. A compositor that sends no
// callbacks to a window it does not show gets them a second after the first
// frame. A run that is ending by then starts none of it. A run that dies
// before its first frame leaves the previous run's session file, so the
// next start decides as if it had never been.
void Run::after_first_frame_shown() {
    AppData& d = this->d();
    if (first_frame_out_) return;
    if (d.main_frame_shown && !shown_by_then_) {
        auto deadline = event_loop::checked_add(d.reactor->now(), std::chrono::seconds(1));
        if (!deadline) d.main_frame_displayed = true;
        else
            shown_by_then_ = d.reactor->add_timer(*deadline, [&d](event_loop::Instant) -> event_loop::TimerNext {
                d.main_frame_displayed = true;
                return std::nullopt;
            });
    }
    if (d.main_frame_displayed && !d.exit) {
        first_frame_out_ = true;
        if (shown_by_then_) d.reactor->remove_timer(*shown_by_then_);
        d.app->first_frame_shown();
        start_accessibility_bus(d);
        spawn_text_scale_watcher(scales_->sender());
        if (d.session.persisting()) d.session.store->mark_started();
        // Last: the threads above are made before the driver's loading holds
        // the loader's lock.
        start_egl();
    }
}

// The session saved as a clean exit, then everything goes before the
// connection.
void Run::end() {
    AppData& d = this->d();
    if (d.session.persisting()) d.session.store->save_and_exit(d.app->session_state());
    data_.reset();
    signals_.reset();
    reactor_.reset();
}

} // namespace

[[noreturn]] void fail_init(const RunError& e) {
    std::fprintf(stderr, "zem::run failed during init: %s\n", e.text().c_str());
    std::exit(101);
}

std::expected<void, RunError> run_handle(std::unique_ptr<AppHandle> app_handle) {
    // A clipboard reader that closes its pipe early must fail our write with
    // EPIPE, not end the program (possibly in the middle of an install).
    base::ignore_sigpipe();
    // Taken before any thread of ours starts: the environment is not safe to
    // change while another thread may read it.
    std::optional<std::string> activation_token = take_activation_token();
    capture_wayland_log();

    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) return std::unexpected(RunError{RunError::Connect, std::strerror(errno), {}});
    Run run(display);
    if (auto started = run.start(std::move(app_handle), std::move(activation_token)); !started) return started;
    run.loop();
    run.end();
    return {};
}

} // namespace zem
