// Exact request sequences and start-up failures against the scripted
// compositor: the start-up, the sizes configures give, missing or old
// globals, the run's marks. Frames, overlays and the loop's wake-ups are in
// scripted_frames_test.cpp.
#include "scripted_fixtures.hpp"

namespace scripted_test {

using namespace scripted_fixtures;

namespace {

// A stand-in for gsettings, first on PATH while it lives, that notes each
// start of the text-scale watcher's program and reports nothing. A run
// that starts the watcher waits for both of its starts (`both_started`):
// the watcher outlives its run, and a start after the run would land in
// the next test.
struct GsettingsStandIn {
    std::string bin = make_temp_dir("zem-scripted-bin");
    std::string log = bin + "/gsettings.log";
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";

    GsettingsStandIn() {
        {
            std::ofstream script(bin + "/gsettings");
            script << "#!/bin/sh\necho \"$1\" >> " << log << "\n";
        }
        std::filesystem::permissions(bin + "/gsettings", std::filesystem::perms::owner_all);
        setenv("PATH", (bin + ":" + path).c_str(), 1);
    }
    ~GsettingsStandIn() {
        setenv("PATH", path.c_str(), 1);
        remove_tree(bin);
    }
    bool started(std::chrono::milliseconds limit) const {
        return wait_until([&] { return std::filesystem::exists(log); }, limit);
    }
    bool both_started() const {
        return wait_until([&] { return read_file(log) == "get\nmonitor\n"; });
    }
    void forget() const { std::filesystem::remove(log); }
};

TEST(Scripted, FullScreenStartUpAndFirstFrameSendExactlyTheseRequests) {
    ScriptedOptions o;
    o.close_after_frames = 1;
    auto c = compositor(o);
    ASSERT_TRUE(c);
    std::vector<std::pair<uint32_t, uint32_t>> resizes;
    TestApp app;
    app.resizes = &resizes;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run_on(*c, app));
    testing::internal::GetCapturedStderr();
    const std::vector<std::string> want = {
        "wl_compositor.create_surface(new)",
        "xdg_wm_base.get_xdg_surface(new,wl_surface)",
        "xdg_surface.get_toplevel(new)",
        "xdg_toplevel.set_title(zem)",
        "xdg_toplevel.set_app_id(org.example.Test)",
        "xdg_toplevel.set_fullscreen(nil)",
        "wl_surface.commit()",
        "xdg_surface.ack_configure(1)",
        // The first configure repeats the full-screen request once.
        "xdg_toplevel.set_fullscreen(nil)",
        "xdg_surface.set_window_geometry(0,0,320,240)",
        "wl_surface.set_buffer_scale(1)",
        "wl_surface.attach(wl_buffer,0,0) format=0 size=320x240 alpha=255",
        "wl_surface.damage_buffer(0,0,320,240)",
        "wl_surface.set_input_region(nil)",
        "wl_surface.frame(new)",
        "wl_surface.commit()",
    };
    auto got = shell_requests(*c);
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + want.size()), want);
    EXPECT_EQ(resizes, (std::vector<std::pair<uint32_t, uint32_t>>{{320, 240}}));
}

TEST(Scripted, SizedWindowWithConfigurationUsesItsSizeTitleAndAppId) {
    ScriptedOptions o;
    o.close_after_frames = 1;
    o.configure_width = 0; // the client chooses
    o.configure_height = 0;
    auto c = compositor(o);
    ASSERT_TRUE(c);
    TestApp app;
    app.config = zem::WindowConfig{"Title", "other.id"};
    app.size = std::make_pair(400u, 300u);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run_on(*c, app));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("zem: window_config app_id \"other.id\" differs from App::app_id \"org.example.Test\"; "
                       "App::app_id wins\n"),
              std::string::npos)
        << err;
    auto got = shell_requests(*c);
    auto has = [&](const std::string& s) { return std::find(got.begin(), got.end(), s) != got.end(); };
    EXPECT_TRUE(has("xdg_toplevel.set_title(Title)"));
    EXPECT_TRUE(has("xdg_toplevel.set_app_id(org.example.Test)"));
    EXPECT_TRUE(has("xdg_toplevel.set_min_size(400,300)"));
    EXPECT_TRUE(has("xdg_toplevel.set_max_size(400,300)"));
    EXPECT_FALSE(has("xdg_toplevel.set_fullscreen(nil)"));
    EXPECT_TRUE(has("xdg_surface.set_window_geometry(0,0,400,300)"));
    EXPECT_TRUE(has("wl_surface.attach(wl_buffer,0,0) format=0 size=400x300 alpha=255"));
}

TEST(Scripted, ConfigureWithoutSizeAndWithoutWindowSizeGives800By600) {
    ScriptedOptions o;
    o.configure_width = o.configure_height = 0;
    o.close_after_frames = 1;
    auto c = compositor(o);
    ASSERT_TRUE(c);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run_on(*c, TestApp{}));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(c->matching("xdg_surface.set_window_geometry").size(), 1u);
    EXPECT_EQ(c->matching("xdg_surface.set_window_geometry(0,0,800,600)").size(), 1u);
    EXPECT_EQ(c->matching("wl_surface.attach(wl_buffer,0,0) format=0 size=800x600").size(), 1u);
}

TEST(Scripted, MissingRequiredGlobalsFailStartUpOptionalOnesDoNot) {
    struct Case {
        const char* name;
        ScriptedOptions opts;
        std::optional<std::string> error;
    };
    ScriptedOptions no_shm;
    no_shm.shm = false;
    ScriptedOptions no_xdg;
    no_xdg.wm_base_version = 0;
    ScriptedOptions no_compositor;
    no_compositor.compositor_version = 0;
    ScriptedOptions bare; // no seat, no output, none of the optional protocols
    bare.output = false;
    bare.close_after_frames = 1;
    const std::vector<Case> cases = {
        {"no wl_shm", no_shm,
         "Wayland protocol `wl_shm` unavailable: the requested global was not found in the registry"},
        {"no xdg_wm_base", no_xdg,
         "Wayland protocol `xdg_wm_base` unavailable: the requested global was not found in the registry"},
        {"no wl_compositor", no_compositor,
         "Wayland protocol `wl_compositor` unavailable: the requested global was not found in the registry"},
        {"only the required globals", bare, std::nullopt},
    };
    for (const auto& k : cases) {
        auto c = compositor(k.opts);
        ASSERT_TRUE(c);
        testing::internal::CaptureStderr();
        auto r = run_on(*c, TestApp{});
        testing::internal::GetCapturedStderr();
        if (k.error) {
            ASSERT_FALSE(r) << k.name;
            EXPECT_EQ(r.error().text(), *k.error) << k.name;
        } else {
            EXPECT_TRUE(r) << k.name << ": " << r.error().text();
        }
    }
}

TEST(Scripted, OldCompositorVersionsGetTheRequestsTheyKnow) {
    struct Case {
        uint32_t version;
        bool scale_request, buffer_damage;
    };
    for (Case k : {Case{2, false, false}, Case{3, true, false}, Case{4, true, true}, Case{5, true, true}}) {
        ScriptedOptions o;
        o.compositor_version = k.version;
        o.close_after_frames = 1;
        auto c = compositor(o);
        ASSERT_TRUE(c);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(run_on(*c, TestApp{}));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(!c->matching("wl_surface.set_buffer_scale").empty(), k.scale_request) << k.version;
        EXPECT_EQ(!c->matching("wl_surface.damage_buffer").empty(), k.buffer_damage) << k.version;
        EXPECT_EQ(!c->matching("wl_surface.damage(0,0,320,240)").empty(), !k.buffer_damage) << k.version;
    }
}

TEST(Scripted, WithoutAb24BuffersAreArgb8888) {
    ScriptedOptions o;
    o.shm_ab24 = false;
    o.close_after_frames = 1;
    auto c = compositor(o);
    ASSERT_TRUE(c);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run_on(*c, TestApp{}));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(c->matching("wl_surface.attach"),
              std::vector<std::string>{"wl_surface.attach(wl_buffer,0,0) format=0 size=320x240 alpha=255"});
}

TEST(Scripted, ProtocolErrorEndsTheRunLikeALostConnection) {
    ScriptedOptions o;
    auto c = compositor(o);
    ASSERT_TRUE(c);
    std::thread poster([&] {
        c->wait_for("wl_surface.commit"); // the toplevel exists
        c->post_error_on_toplevel(3, "scripted failure");
    });
    testing::internal::CaptureStderr();
    auto r = run_on(*c, TestApp{});
    std::string err = testing::internal::GetCapturedStderr();
    poster.join();
    ASSERT_TRUE(r);
    EXPECT_NE(err.find("zem: wayland protocol error — interface=xdg_toplevel object_id="), std::string::npos) << err;
    EXPECT_NE(err.find(" code=3: scripted failure\n"), std::string::npos) << err;
}

TEST(Scripted, ConfigureOutOfRangeIsIgnored) {
    ScriptedOptions o;
    auto c = compositor(o);
    ASSERT_TRUE(c);
    std::thread driver([&] {
        c->wait_for("wl_surface.attach");
        c->configure_toplevel(20000, 20000);
        c->roundtrip(); // the configure has been looked at
        c->close_toplevel();
    });
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run_on(*c, TestApp{}));
    std::string err = testing::internal::GetCapturedStderr();
    driver.join();
    EXPECT_NE(err.find("[zem] on_configure: size 20000×20000 (physical 20000×20000) out of range — ignoring\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(c->matching("wl_surface.attach").size(), 1u) << "the surface keeps its first frame";
}

// Waits (with a deadline) until the log holds a request beginning with `prefix`.
bool wait_for_request(const ScriptedCompositor& c, const std::string& prefix, size_t n = 1) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (c.matching(prefix).size() >= n) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// A window with a title band lays its view out under the band: the
// application is told the size of that area, at each new size, so that
// what it sizes by the height fits what it is drawn in.
TEST(Scripted, TheApplicationIsToldTheAreaUnderItsTitleBand) {
    auto c = compositor(ScriptedOptions{});
    ASSERT_TRUE(c);
    std::vector<std::pair<uint32_t, uint32_t>> surface_resizes;
    TestApp app;
    app.config = zem::WindowConfig{"Band", "org.example.Test"};
    app.size = std::pair<uint32_t, uint32_t>{320, 240};
    app.surface_resizes = &surface_resizes;
    bool steps_ok = true;
    std::thread driver([&] {
        steps_ok = wait_for_request(*c, "wl_surface.attach");
        c->configure_toplevel(400, 300);
        steps_ok = steps_ok && wait_for_request(*c, "wl_surface.attach(wl_buffer,0,0) format=0 size=400x300");
        c->close_toplevel();
    });
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run_on(*c, app));
    testing::internal::GetCapturedStderr();
    driver.join();
    ASSERT_TRUE(steps_ok);
    EXPECT_EQ(surface_resizes, (std::vector<std::pair<uint32_t, uint32_t>>{{320, 204}, {400, 264}}));
}

TEST(Scripted, ConfigureOfTheSameSizeKeepsBuffersAndView) {
    auto c = compositor(ScriptedOptions{});
    ASSERT_TRUE(c);
    std::vector<std::pair<uint32_t, uint32_t>> resizes, surface_resizes;
    TestApp app;
    app.resizes = &resizes;
    app.surface_resizes = &surface_resizes;
    bool steps_ok = true;
    std::thread driver([&] {
        steps_ok = wait_for_request(*c, "wl_surface.attach");
        c->configure_toplevel(320, 240); // a state-only configure: same size
        steps_ok = steps_ok && wait_for_request(*c, "xdg_surface.ack_configure(2)");
        c->configure_toplevel(400, 300);
        steps_ok = steps_ok && wait_for_request(*c, "wl_surface.attach(wl_buffer,0,0) format=0 size=400x300");
        c->close_toplevel();
    });
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run_on(*c, app));
    testing::internal::GetCapturedStderr();
    driver.join();
    ASSERT_TRUE(steps_ok);
    // The same size neither told the application of a resize nor drew again.
    EXPECT_EQ(resizes, (std::vector<std::pair<uint32_t, uint32_t>>{{320, 240}, {400, 300}}));
    EXPECT_EQ(surface_resizes, (std::vector<std::pair<uint32_t, uint32_t>>{{320, 240}, {400, 300}}));
    auto attaches = c->matching("wl_surface.attach");
    ASSERT_EQ(attaches.size(), 2u);
    EXPECT_NE(attaches[0].find("size=320x240"), std::string::npos);
    // The acknowledged state-only configure is still committed.
    auto log = shell_requests(*c);
    auto ack = std::find(log.begin(), log.end(), "xdg_surface.ack_configure(2)");
    ASSERT_NE(ack, log.end());
    auto next_ack = std::find(ack, log.end(), "xdg_surface.ack_configure(3)");
    EXPECT_NE(std::find(ack, next_ack, "wl_surface.commit()"), next_ack);
}

TEST(Scripted, ActivationTokenIsTakenOutOfTheEnvironmentUnlessEmpty) {
    for (const char* value : {"token-123", ""}) {
        ScriptedOptions o;
        o.close_after_frames = 1;
        auto c = compositor(o);
        ASSERT_TRUE(c);
        setenv("XDG_ACTIVATION_TOKEN", value, 1);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(run_on(*c, TestApp{}));
        testing::internal::GetCapturedStderr();
        const char* left = std::getenv("XDG_ACTIVATION_TOKEN");
        if (value[0]) EXPECT_EQ(left, nullptr);
        else EXPECT_NE(left, nullptr);
        unsetenv("XDG_ACTIVATION_TOKEN");
    }
}

// The application hears of its first frame once, after it is out, like
// the toolkit's own work that waits for it.
TEST(Scripted, TheRunIsMarkedStartedOnceItsFirstFrameIsOutAndCleanAtItsEnd) {
    GsettingsStandIn gsettings;
    const std::string dir = state_home() + "/org.example.Test";
    // What an earlier run left. A crash of this run before its first frame
    // must find it as it was: the next start then decides as if this run
    // had never been.
    const std::string previous = R"({"version":1,"session_id":"s-0","clean_exit":true,"pid":0})";
    auto watcher_started = [&] { return gsettings.started(300ms); };
    struct Case {
        const char* name;
        bool configured; // false: closed before it ever gets a size
    };
    for (Case k : {Case{"a run that shows a frame", true}, Case{"a run closed before its first frame", false}}) {
        SCOPED_TRACE(k.name);
        gsettings.forget();
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/session.json", std::ios::trunc) << previous;
        ScriptedOptions o;
        o.first_configure = k.configured;
        auto c = compositor(o);
        ASSERT_TRUE(c);
        // The first frame is held in the application's first view.
        std::promise<void> open;
        std::shared_future<void> opened = open.get_future().share();
        auto reached = std::make_shared<std::atomic<bool>>(false);
        TestApp app;
        auto shown = app.frames_shown;
        app.view_hook = [opened, reached] {
            reached->store(true);
            opened.wait();
        };
        bool steps_ok = true, untouched_before = false, watcher_before = true, marked = false, watcher_after = false;
        int shown_before = -1;
        std::thread driver([&] {
            if (!k.configured) {
                open.set_value();
                steps_ok = c->wait_for("wl_surface.commit");
                c->close_toplevel();
                return;
            }
            steps_ok = wait_until([&] { return reached->load(); });
            untouched_before = read_file(dir + "/session.json") == previous;
            // Its absence takes the whole while.
            watcher_before = watcher_started();
            shown_before = shown->load();
            open.set_value();
            marked = wait_until([&] {
                auto f = zem::parse_session_file(read_file(dir + "/session.json"));
                return f && !f->clean_exit && f->pid == uint32_t(getpid()) && f->session_id == "s-0";
            });
            // Both of its starts, so that none comes after this case.
            watcher_after = gsettings.both_started();
            c->close_toplevel();
        });
        testing::internal::CaptureStderr();
        auto r = run_on(*c, app);
        testing::internal::GetCapturedStderr();
        driver.join();
        ASSERT_TRUE(r) << r.error().text();
        ASSERT_TRUE(steps_ok);
        if (k.configured) {
            EXPECT_TRUE(untouched_before) << "session.json was written before the first frame";
            EXPECT_FALSE(watcher_before) << "the text-scale watcher started before the first frame";
            EXPECT_TRUE(marked) << "the run was never marked started";
            EXPECT_TRUE(watcher_after) << "the text-scale watcher never started";
            EXPECT_EQ(shown_before, 0) << "the application heard of a frame not yet drawn";
            EXPECT_EQ(shown->load(), 1);
        } else {
            EXPECT_TRUE(c->matching("wl_surface.attach").empty());
            EXPECT_FALSE(watcher_started()) << "the text-scale watcher started without a frame";
            EXPECT_EQ(shown->load(), 0) << "the application heard of a frame never drawn";
        }
        // Either way the run ends as a clean exit, its id kept.
        auto end = zem::parse_session_file(read_file(dir + "/session.json"));
        ASSERT_TRUE(end) << end.error();
        EXPECT_TRUE(end->clean_exit);
        EXPECT_EQ(end->pid, uint32_t(getpid()));
        EXPECT_EQ(end->session_id, "s-0");
    }
}

TEST(Scripted, StartUpWorkWaitsUntilTheFirstFrameIsShown) {
    // Shown: a frame callback came after it. A window that goes full screen
    // gets its new size before that, and its frame at that size must not
    // wait behind the work. A compositor that never answers still gets the
    // work, a while later.
    struct Case {
        const char* name;
        bool answered;
    };
    for (Case k : {Case{"the callback comes", true}, Case{"no callback ever comes", false}}) {
        SCOPED_TRACE(k.name);
        ScriptedOptions o;
        o.frame_done = false;
        auto c = compositor(o);
        ASSERT_TRUE(c);
        TestApp app;
        auto shown = app.frames_shown;
        GsettingsStandIn gsettings;
        bool steps_ok = true, done = false;
        int shown_before = -1;
        run_until(*c, app, [&] {
            steps_ok = c->wait_for("wl_surface.attach") && c->roundtrip();
            shown_before = shown->load();
            if (k.answered) c->answer_frames();
            done = wait_until([&] { return shown->load() == 1; }, 10s) && gsettings.both_started();
        });
        ASSERT_TRUE(steps_ok);
        EXPECT_EQ(shown_before, 0) << "the start-up work ran before the first frame was shown";
        EXPECT_TRUE(done) << "the start-up work never ran";
    }
}

// The compositor's close of the main window asks the application first: one
// it answers itself (a question it shows) keeps the run, and its view is
// built again; the next, which it lets through, ends the run.
struct AnsweringApp : TestApp {
    std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> views = std::make_shared<std::atomic<int>>(0);
    bool close_requested() { return asked->fetch_add(1) > 0; }
};

TEST(Scripted, CloseTheApplicationAnswersKeepsTheRun) {
    auto c = compositor(ScriptedOptions{});
    ASSERT_TRUE(c);
    AnsweringApp app;
    auto asked = app.asked;
    auto views = app.views;
    app.view_hook = [views] { views->fetch_add(1); };
    bool kept = false, rebuilt = false;
    std::thread closer([&] {
        if (!c->wait_for("wl_surface.attach")) return;
        const int before = views->load();
        c->close_toplevel();
        kept = wait_until([&] { return asked->load() == 1; });
        rebuilt = kept && wait_until([&] { return views->load() > before; });
        c->close_toplevel();
    });
    testing::internal::CaptureStderr();
    auto r = run_on(*c, app);
    testing::internal::GetCapturedStderr();
    closer.join();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(kept) << "the close ended the run without asking";
    EXPECT_TRUE(rebuilt) << "the answer was never drawn";
    EXPECT_EQ(asked->load(), 2);
}

} // namespace

} // namespace scripted_test
