// Frame figures of the gallery page at 1080 × 2340, each also as a ratio to
// a bare-Cairo baseline measured in the same run: a full frame and a partial
// hover frame on the software path and through GLES (Mesa llvmpipe, a
// pbuffer standing in for the window), with the allocations one steady-state
// frame makes; the time
// from `run` to the first frame shown under sway headless (the median of
// several starts, each in a process of its own), and the frames an idle page
// draws in 2 s (expected: none).
#include "gallery_page.hpp"
#include "support/allocation_count.hpp"
#include "support/compositors.hpp"
#include "support/process.hpp"

#include <zem/shell/app.hpp>
#include <zem/shell/buffer_damage.hpp>
#include <zem/shell/draw_frame.hpp>
#include "input_internal.hpp"
#include <zem/shell/hooks.hpp>
#include <zem/canvas/egl.hpp>
#include <zem/theme/fonts.hpp>

#include <cairo.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t W = 1080, H = 2340;
// A GLES hover frame against a full one: the run fails above it.
constexpr double GLES_HOVER_GOAL = 0.2;

// Allocations per run of the last `median_ms`, the first (warming) run left
// out: every allocation of the process is counted, so the bench can say what
// one steady-state frame allocates.
double g_allocs_per_run = 0;

template <class F>
double median_ms(int runs, F&& f) {
    std::vector<double> t;
    t.reserve(size_t(runs));
    f();
    const std::uint64_t before = zem::test::allocations();
    for (int i = 0; i < runs; ++i) {
        auto a = Clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    g_allocs_per_run = double(zem::test::allocations() - before) / runs;
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Bare Cairo: one opaque fill of the whole 1080 × 2340 image.
double cairo_baseline() {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
    cairo_t* cr = cairo_create(s);
    double ms = median_ms(50, [&] {
        cairo_set_source_rgba(cr, 0.96, 0.96, 0.97, 1);
        cairo_paint(cr);
        cairo_surface_flush(s);
    });
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return ms;
}

struct FrameFigures {
    double full = 0, partial = 0, motion = 0;
    double full_allocs = 0, partial_allocs = 0, motion_allocs = 0;
    int motion_views = 0;
    bool motion_view_dirty = false;
};

// The gallery as the pointer bench's application: it counts `view` calls.
struct CountingGallery {
    using Msg = zem::gallery::Pressed;
    int* views;
    std::string app_id() { return "net.tavix.ZemPointerBench"; }
    std::vector<Msg> poll() { return {}; }
    void update(Msg) {}
    zem::Element view() {
        ++*views;
        return zem::gallery::page(true, 0.6f);
    }
    bool is_animating() { return false; }
};

// The frame figures of one back end: `egl` null draws in software and
// copies into two alternating buffers as the frame step does; with a
// context the frames go through a GLES canvas, present onto the current
// surface as the frame step presents onto a double-buffered window (a
// partial frame copies only what that buffer lacks), and end when the GPU
// is done.
FrameFigures frame_figures(zem::EglContext* egl) {
    zem::SurfaceState s = zem::create_surface_state(zem::SurfaceRole{}, "", 0);
    s.size = {W, H};
    if (egl) {
        zem::Canvas c = zem::Canvas::new_gles(egl->gl(), W, H, egl->gles3());
        if (auto fonts = zem::theme_fonts())
            c.set_theme_fonts(std::make_shared<const zem::FontRegistry>(std::move(*fonts)));
        s.canvas = std::move(c);
    }
    zem::FrameInputs in;
    zem::Element page = zem::gallery::page(true, 0.6f);
    in.root = &page;
    in.background = zem::page_background();
    // Two buffers taken in turn, each copied only where it is out of date,
    // as the frame step does.
    std::array<std::vector<uint8_t>, 2> buffers;
    for (auto& b : buffers) b.resize(size_t(W) * H * 4);
    std::array<zem::BufferDamage, 2> damage;
    std::array<zem::BufferDamage*, 2> all{&damage[0], &damage[1]};
    size_t turn = 0;
    // Kept across frames as the shell keeps them: the copy plan's list and
    // the storage of each frame plan's damage.
    std::vector<zem::Rect> areas, plan_damage;
    auto copy_from = [&](const zem::SurfaceState& st, const std::vector<zem::Rect>& frame_damage) {
        if (egl) {
            egl->gl()->fn().glFinish();
            return;
        }
        const size_t i = turn++ % 2;
        if (zem::plan_buffer_copy(damage[i], all, frame_damage, areas))
            st.canvas->copy_rects_to_buffer(buffers[i], areas, false);
        else st.canvas->copy_to_buffer(buffers[i], false);
    };
    auto copy = [&](const std::vector<zem::Rect>& frame_damage) { copy_from(s, frame_damage); };
    // The window's buffer a GLES frame draws into last showed the frame
    // before the previous one (buffer age 2), as a double-buffered EGL
    // window's does; the newest presented frame comes first.
    constexpr int32_t WINDOW_BUFFER_AGE = 2;
    // Their lists are sized ahead so that the figures count the frames'
    // allocations, not the bench's.
    std::array<zem::PresentedFrame, 3> presented;
    for (zem::PresentedFrame& f : presented) f.damage.reserve(8);
    std::vector<zem::Rect> stale;
    stale.reserve(32);
    auto plan_present = [&](zem::SurfaceState& st, const zem::FramePlan& p) {
        if (!egl) return;
        if (p.kind == zem::FrameKind::Partial && zem::stale_areas(WINDOW_BUFFER_AGE, presented, p.damage, stale))
            st.canvas->gles()->set_present_areas(stale);
    };
    auto note_presented = [&](const zem::FramePlan& p) {
        if (!egl) return;
        std::rotate(presented.begin(), presented.end() - 1, presented.end());
        presented.front().whole = p.kind != zem::FrameKind::Partial;
        if (presented.front().whole) presented.front().damage.clear();
        else presented.front().damage.assign(p.damage.begin(), p.damage.end());
    };
    FrameFigures f;
    f.full = median_ms(30, [&] {
        s.relayout = true;
        zem::FramePlan p = zem::plan_frame(s, std::move(plan_damage));
        plan_present(s, p);
        zem::paint_frame(s, in, p);
        note_presented(p);
        copy(p.damage);
        plan_damage = std::move(p.damage);
    });
    f.full_allocs = g_allocs_per_run;
    // Hover moves between the first two buttons.
    zem::LayoutId a = s.regions.at(0).id, b = s.regions.at(1).id;
    int flip = 0;
    f.partial = median_ms(30, [&] {
        s.hover = (flip++ % 2) ? a : b;
        zem::FramePlan p = zem::plan_frame(s, std::move(plan_damage));
        if (p.kind != zem::FrameKind::Partial) {
            std::fprintf(stderr, "bench: hover frame was not partial\n");
            std::exit(1);
        }
        plan_present(s, p);
        zem::paint_frame(s, in, p);
        note_presented(p);
        copy(p.damage);
        plan_damage = std::move(p.damage);
    });
    f.partial_allocs = g_allocs_per_run;
    // A pointer motion onto the other button, through the pointer's own
    // handling, to the hover frame in the buffer.
    zem::AppData d(std::make_unique<zem::AppAdapter<CountingGallery>>(CountingGallery{&f.motion_views}));
    d.view_dirty = false;
    d.main_surface = std::move(s);
    zem::SurfaceState& m = d.main_surface;
    auto centre = [&](zem::LayoutId id) {
        const zem::Rect& r = m.regions.at(id == a ? 0 : 1).rect;
        return std::pair<float, float>{r.x + r.w / 2, r.y + r.h / 2};
    };
    f.motion = median_ms(30, [&] {
        d.pointing.pointer_position = centre((flip++ % 2) ? a : b);
        zem::pointer_moved(d, zem::SurfaceKey::main());
        zem::FramePlan p = zem::plan_frame(m, std::move(plan_damage));
        plan_present(m, p);
        zem::paint_frame(m, in, p);
        note_presented(p);
        copy_from(m, p.damage);
        plan_damage = std::move(p.damage);
        m.redraw = false;
    });
    f.motion_allocs = g_allocs_per_run;
    f.motion_view_dirty = d.view_dirty;
    return f;
}

// The gallery, timed: the first frame callback marks the first frame shown.
// With `idle` set, after half a second for the compositor's follow-up
// configures to settle, the page idles for 2 s and every frame drawn
// meanwhile is counted; without it the run ends at its first frame.
struct TimedGallery {
    using Msg = zem::gallery::Pressed;
    Clock::time_point* first_frame;
    std::atomic<int>* frame_callbacks;
    std::atomic<int>* idle_frames;
    bool idle;

    std::string app_id() { return "net.tavix.ZemGalleryBench"; }
    std::vector<Msg> poll() { return {}; }
    void update(Msg) {}
    zem::Element view() { return zem::gallery::page(true, 0.6f); }
    bool is_animating() {
        if ((*frame_callbacks)++ == 0) {
            *first_frame = Clock::now();
            if (!idle) {
                raise(SIGTERM);
                return false;
            }
            std::thread([calls = frame_callbacks, idle = idle_frames] {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                int settled = calls->load();
                std::this_thread::sleep_for(std::chrono::seconds(2));
                idle->store(calls->load() - settled);
                raise(SIGTERM);
            }).detach();
        }
        return false;
    }
};

// One start of the gallery in this process, under the compositor the
// environment names: "start-up <ms to first frame> <idle frames>" on
// standard output (idle frames -1 when not counted).
int start_up_run(bool idle_count) {
    setenv("GSETTINGS_BACKEND", "memory", 1);
    // Session files go to a throwaway place, not the user's state.
    const std::string state = zem::test::make_temp_dir("zem-bench-state");
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    Clock::time_point first{};
    std::atomic<int> callbacks{0}, idle{-1};
    auto start = Clock::now();
    auto r = zem::run_handle(
        std::make_unique<zem::AppAdapter<TimedGallery>>(TimedGallery{&first, &callbacks, &idle, idle_count}));
    zem::test::remove_tree(state);
    if (!r) {
        std::fprintf(stderr, "[zem][bench] run failed: %s\n", r.error().text().c_str());
        return 1;
    }
    if (callbacks.load() == 0) {
        std::fprintf(stderr, "[zem][bench] the run ended before its first frame\n");
        return 1;
    }
    std::printf("start-up %.3f %d\n", std::chrono::duration<double, std::milli>(first - start).count(), idle.load());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The start-up figure's own runs: see the end of main.
    if (argc > 1 && std::string(argv[1]) == "--start-up")
        return start_up_run(argc > 2 && std::string(argv[2]) == "--idle");
    // The project's default theme, from the source tree when not installed.
    setenv("ZEM_THEMES_DIR", ZEM_SOURCE_THEMES, 0);
    double base = cairo_baseline();
    std::printf("[zem][bench] bare-Cairo baseline (opaque fill %ux%u): %.3f ms\n", W, H, base);
    FrameFigures f = frame_figures(nullptr);
    std::printf("[zem][bench] gallery full frame, software %ux%u: %.3f ms (%.1f× baseline), %.1f allocations\n", W, H,
                f.full, f.full / base, f.full_allocs);
    std::printf("[zem][bench] gallery partial hover frame, software %ux%u: %.3f ms (%.1f× baseline, %.2f of a full "
                "frame, goal at most 0.1), %.1f allocations\n",
                W, H, f.partial, f.partial / base, f.partial / f.full, f.partial_allocs);
    std::printf("[zem][bench] pointer motion to hover frame, software %ux%u: %.3f ms (%.2f of a full frame, goal "
                "under 0.3), %.1f allocations; views rebuilt: %d, view marked dirty: %s (expected 0, no)\n",
                W, H, f.motion, f.motion / f.full, f.motion_allocs, f.motion_views, f.motion_view_dirty ? "yes" : "no");

    bool gles_hover_missed = false;
    {
        // The GLES figures need EGL whatever the caller's environment says;
        // the start-up run below gets the environment back as it was.
        const char* forced = std::getenv("ZEM_FORCE_SOFTWARE");
        const std::string saved = forced ? forced : "";
        unsetenv("ZEM_FORCE_SOFTWARE");
        // Through Mesa's software rasteriser too, which is what this
        // machine may have.
        const bool gles_was_forced = std::getenv("ZEM_FORCE_GLES") != nullptr;
        setenv("ZEM_FORCE_GLES", "1", 0);
        auto egl = zem::EglContext::create(zem::EglOptions{.surfaceless = true, .announce = false});
        if (!gles_was_forced) unsetenv("ZEM_FORCE_GLES");
        if (forced) setenv("ZEM_FORCE_SOFTWARE", saved.c_str(), 1);
        // A surfaceless context has no default framebuffer: a present into
        // it fails (GL_INVALID_FRAMEBUFFER_OPERATION) and copies nothing,
        // where a frame on a window copies the canvas onto the window's
        // buffer. A pbuffer of the window's size takes the copy instead.
        EGLSurface window = EGL_NO_SURFACE;
        if (egl) {
            const auto create_pbuffer =
                reinterpret_cast<PFNEGLCREATEPBUFFERSURFACEPROC>((*egl)->proc_address("eglCreatePbufferSurface"));
            const EGLint size[] = {EGL_WIDTH, EGLint(W), EGL_HEIGHT, EGLint(H), EGL_NONE};
            if (create_pbuffer) window = create_pbuffer((*egl)->display(), (*egl)->config(), size);
        }
        if (!egl || window == EGL_NO_SURFACE || !(*egl)->make_current(window)) {
            std::printf("[zem][bench] no EGL pbuffer to present onto (%s): GLES figures skipped\n",
                        !egl                       ? egl.error().c_str()
                        : window == EGL_NO_SURFACE ? "eglCreatePbufferSurface failed"
                                                   : "make_current failed");
        } else {
            FrameFigures g = frame_figures(egl->get());
            std::printf("[zem][bench] gallery full frame, GLES (llvmpipe) %ux%u: %.3f ms (%.1f× baseline), %.1f "
                        "allocations\n",
                        W, H, g.full, g.full / base, g.full_allocs);
            std::printf("[zem][bench] gallery partial hover frame, GLES (llvmpipe) %ux%u: %.3f ms (%.1f× baseline, "
                        "%.2f of a full frame, goal at most %.1f), %.1f allocations\n",
                        W, H, g.partial, g.partial / base, g.partial / g.full, GLES_HOVER_GOAL, g.partial_allocs);
            gles_hover_missed = g.partial / g.full > GLES_HOVER_GOAL;
            std::printf("[zem][bench] pointer motion to hover frame, GLES (llvmpipe) %ux%u: %.3f ms (%.2f of a full "
                        "frame), %.1f allocations\n",
                        W, H, g.motion, g.motion / g.full, g.motion_allocs);
            if (const GLenum error = (*egl)->gl()->fn().glGetError(); error != GL_NO_ERROR)
                std::printf("[zem][bench] GLES frames raised GL error 0x%x\n", error);
        }
        if (egl && window != EGL_NO_SURFACE) {
            (void)(*egl)->make_current(EGL_NO_SURFACE);
            (*egl)->destroy_surface(window);
        }
    }

    // Every figure is printed before the run fails on the goal.
    const auto finish = [&](int code) {
        if (gles_hover_missed) std::printf("[zem][bench] goal missed: the GLES hover frame against a full one\n");
        return gles_hover_missed ? 1 : code;
    };
    auto sway = zem::test::Sway::start(W, H);
    if (!sway) {
        std::printf("[zem][bench] sway headless unavailable (%s): start-up figures skipped\n", sway.error().c_str());
        return finish(0);
    }
    // A start is timed in a process of its own, as an application starts:
    // the frames timed above leave this one with its fonts, pictures and
    // memory warm. Its first frame needs tens of megabytes of fresh memory,
    // whose cost on a virtual machine swings with what the host has to back
    // at that moment, so the figure is the median of several starts.
    constexpr int kStarts = 5;
    std::vector<double> starts;
    int idle = -1;
    for (int i = 0; i < kStarts; ++i) {
        std::vector<std::string> args{"/proc/self/exe", "--start-up"};
        if (i == 0) args.push_back("--idle");
        auto [status, out] = zem::test::run_capture(args, {{"WAYLAND_DISPLAY", (*sway)->display()}});
        double ms = 0;
        int frames = -1;
        if (status != 0 || std::sscanf(out.c_str(), "start-up %lf %d", &ms, &frames) != 2) {
            std::printf("[zem][bench] start-up run %d failed (wait status %d): %s\n", i + 1, status, out.c_str());
            return 1;
        }
        starts.push_back(ms);
        if (i == 0) idle = frames;
    }
    std::sort(starts.begin(), starts.end());
    const double mid = starts[starts.size() / 2];
    std::printf("[zem][bench] start to first frame shown, sway headless %ux%u: %.3f ms (%.1f× baseline; median of "
                "%d starts, each a new process: %.1f to %.1f ms)\n",
                W, H, mid, mid / base, kStarts, starts.front(), starts.back());
    std::printf("[zem][bench] frames drawn by an idle page in 2 s: %d (expected 0)\n", idle);
    return finish(0);
}
