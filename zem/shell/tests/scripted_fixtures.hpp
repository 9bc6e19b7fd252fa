#pragma once
// What the scripted-compositor tests of the shell share: a small application
// with a counter and a worker, a run of it against the scripted compositor
// with its own state directory, and the shell requests the compositor saw.

#include "gallery_page.hpp"
#include "support/process.hpp"
#include "support/scripted_compositor.hpp"

#include <zem/shell/app.hpp>
#include "app_data.hpp"
#include <zem/shell/draw_frame.hpp>
#include <zem/shell/hooks.hpp>
#include <zem/shell/session_file.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace scripted_fixtures {

using namespace zem::test;
using namespace std::chrono_literals;

struct TestApp {
    using Msg = int;

    std::optional<zem::WindowConfig> config;
    std::optional<std::pair<uint32_t, uint32_t>> size;
    bool animating = false;
    int post_from_worker = 0; // messages a worker posts at start
    std::vector<int>* updates = nullptr;
    std::vector<size_t>* updates_per_iteration = nullptr;
    std::vector<std::pair<uint32_t, uint32_t>>* resizes = nullptr;
    std::vector<std::pair<uint32_t, uint32_t>>* surface_resizes = nullptr;
    std::thread* worker = nullptr;
    std::function<std::vector<zem::OverlayDecl>()> overlay_fn;
    std::function<std::optional<std::chrono::milliseconds>()> poll_interval_fn;
    std::function<void()> view_hook;                                                        // called before each view
    std::shared_ptr<std::atomic<int>> frames_shown = std::make_shared<std::atomic<int>>(0); // first_frame_shown calls

    std::string app_id() { return "org.example.Test"; }
    std::optional<zem::WindowConfig> window_config() { return config; }
    std::optional<std::pair<uint32_t, uint32_t>> window_size() { return size; }
    void set_channel_sender(zem::MessageSender<int> s) {
        if (post_from_worker > 0 && worker)
            *worker = std::thread([s, n = post_from_worker] {
                for (int i = 0; i < n; ++i) s.send(i);
            });
    }
    std::vector<int> poll() {
        if (updates_per_iteration && updates) updates_per_iteration->push_back(updates->size());
        return {};
    }
    void update(int m) {
        if (updates) updates->push_back(m);
        if (post_from_worker > 0 && updates && int(updates->size()) == post_from_worker) raise(SIGTERM);
    }
    zem::Element view() {
        if (view_hook) view_hook();
        return zem::gallery::page(true, 0.5f);
    }
    bool is_animating() { return animating; }
    void first_frame_shown() { frames_shown->fetch_add(1); }
    std::optional<std::chrono::milliseconds> poll_interval() {
        return poll_interval_fn ? poll_interval_fn() : std::nullopt;
    }
    std::vector<zem::OverlayDecl> overlays() { return overlay_fn ? overlay_fn() : std::vector<zem::OverlayDecl>{}; }
    void resized(uint32_t w, uint32_t h) {
        if (resizes) resizes->emplace_back(w, h);
    }
    void surface_resized(uint32_t w, uint32_t h) {
        if (surface_resizes) surface_resizes->emplace_back(w, h);
    }
};

// Session files of this test process only, not the user's; removed when
// the process that made them ends (a forked child leaves them alone).
inline const std::string& state_home() {
    static const struct State {
        std::string path = zem::test::make_temp_dir("zem-scripted-state");
        pid_t owner = ::getpid();
        ~State() {
            std::error_code ec;
            if (::getpid() == owner) std::filesystem::remove_all(path, ec);
        }
    } state;
    return state.path;
}

template <class App = TestApp>
std::expected<void, zem::RunError> run_on(const ScriptedCompositor& c, App app) {
    setenv("WAYLAND_DISPLAY", c.socket().c_str(), 1);
    // The desktop's own text scale must not redraw these pages: settings
    // come from gsettings' in-memory defaults.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("ZEM_THEMES_DIR", TAVIX_SOURCE_DIR "/themes", 1);
    setenv("XDG_STATE_HOME", state_home().c_str(), 1);
    return zem::run_handle(std::make_unique<zem::AppAdapter<App>>(std::move(app)));
}

inline std::unique_ptr<ScriptedCompositor> compositor(ScriptedOptions o) {
    auto c = ScriptedCompositor::start(o);
    if (!c) ADD_FAILURE() << c.error();
    return c ? std::move(*c) : nullptr;
}

// The requests of interest, without the ones every run makes alike.
inline std::vector<std::string> shell_requests(const ScriptedCompositor& c) {
    std::vector<std::string> out;
    for (auto& l : c.log())
        if (l.rfind("wl_output.", 0) != 0 && l.rfind("xdg_wm_base.pong", 0) != 0) out.push_back(l);
    return out;
}

// Runs the app against `c` and closes the main window once `ready` returns
// (it waits for what the test needs to have happened).
inline std::string run_until(ScriptedCompositor& c, TestApp app, const std::function<void()>& ready) {
    std::thread closer([&] {
        ready();
        c.close_toplevel();
    });
    testing::internal::CaptureStderr();
    auto r = run_on(c, std::move(app));
    std::string err = testing::internal::GetCapturedStderr();
    closer.join();
    EXPECT_TRUE(r);
    return err;
}

} // namespace scripted_fixtures
