// Frames and the loop against the scripted compositor: animation with every
// buffer held, a new size at the next frame callback, an idle page, worker
// messages over several wake-ups, overlays and the poll timer.
#include "scripted_fixtures.hpp"

#include <zem/widgets/column.hpp>
#include <zem/widgets/image.hpp>

#include <condition_variable>
#include <link.h>

namespace zem::theme {
// The SVG renderer's opening state, private to the theme library (its
// header brings librsvg's).
bool svg_library_opening();
} // namespace zem::theme

namespace scripted_frames_test {

using namespace scripted_fixtures;

namespace {

TEST(Scripted, AnimationKeepsDrawingWhenTheCompositorHoldsEveryBuffer) {
    ScriptedOptions o;
    o.release_buffers = false;
    o.close_after_frames = 6;
    auto c = compositor(o);
    ASSERT_TRUE(c);
    TestApp app;
    app.animating = true;
    testing::internal::CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(run_on(*c, app));
    auto took = std::chrono::steady_clock::now() - start;
    testing::internal::GetCapturedStderr();
    // Every frame got a fresh buffer although none came back (the close may
    // arrive together with a due frame callback, which still draws).
    EXPECT_GE(c->matching("wl_surface.attach").size(), 6u);
    // Software frames are at least 33 ms apart.
    EXPECT_GE(took, 5 * 33ms);
}

TEST(Scripted, ANewSizeIsDrawnAtTheNextFrameCallbackWhileAnimating) {
    // Frame callbacks are answered only when the test says so: each answer
    // is one chance to draw, and the client asks for one frame per answer,
    // drawn or held back by the software renderer's 33 ms pacing. The new
    // size comes before the answer, or in the same read as the answer and
    // after it (as sway sends a window's first full-screen size).
    struct Way {
        const char* name;
        bool with_the_answer;
    };
    for (Way way : {Way{"configure, then the answer", false}, Way{"the answer and the configure together", true}}) {
        SCOPED_TRACE(way.name);
        ScriptedOptions o;
        o.frame_done = false;
        auto c = compositor(o);
        ASSERT_TRUE(c);
        TestApp app;
        app.animating = true;
        const std::vector<std::pair<int, int>> sizes = {{400, 300}, {360, 280}, {420, 310}};
        bool steps_ok = true;
        std::vector<bool> drawn_at_once;
        std::optional<bool> paced_after; // none: the machine was too slow to tell
        std::thread driver([&] {
            auto attaches = [&] { return c->matching("wl_surface.attach").size(); };
            auto frames = [&] { return c->matching("wl_surface.frame").size(); };
            auto answer = [&] {
                size_t before = frames();
                c->answer_frames();
                return c->wait_for("wl_surface.frame", before + 1);
            };
            steps_ok = c->wait_for("wl_surface.attach");
            std::chrono::steady_clock::time_point sent;
            // Each resize comes right after an animation frame was drawn, when
            // the pacing would hold the next one back. Drawing a frame may take
            // most of those 33 ms on a slow machine: the resize is tried more
            // than once.
            for (auto [w, h] : sizes) {
                for (size_t before = attaches(); steps_ok && attaches() == before;) steps_ok = answer();
                if (way.with_the_answer) {
                    size_t before = frames();
                    c->answer_frames_then_configure(w, h);
                    sent = std::chrono::steady_clock::now();
                    steps_ok = steps_ok && c->wait_for("wl_surface.frame", before + 1);
                } else {
                    c->configure_toplevel(w, h);
                    sent = std::chrono::steady_clock::now();
                    steps_ok = steps_ok && answer();
                }
                drawn_at_once.push_back(!c->matching("wl_surface.attach(wl_buffer,0,0) format=0 size=" +
                                                     std::to_string(w) + "x" + std::to_string(h))
                                             .empty());
            }
            // The frames after it are animation frames again, paced from it.
            size_t before = attaches();
            steps_ok = steps_ok && answer();
            if (std::chrono::steady_clock::now() - sent < 33ms) paced_after = attaches() == before;
            c->close_toplevel();
        });
        testing::internal::CaptureStderr();
        ASSERT_TRUE(run_on(*c, app));
        testing::internal::GetCapturedStderr();
        driver.join();
        ASSERT_TRUE(steps_ok);
        EXPECT_EQ(drawn_at_once, std::vector<bool>(sizes.size(), true))
            << "a new size waited for the animation's pacing";
        if (paced_after) {
            EXPECT_TRUE(*paced_after) << "an animation frame after a resize was not paced";
        }
    }
}

TEST(Scripted, AnIdlePageDrawsOneFrameAndThenNothing) {
    ScriptedOptions o;
    auto c = compositor(o);
    ASSERT_TRUE(c);
    // After the first frame the page is watched for a while: a second
    // frame is the fault, so only its absence takes the whole while.
    bool drew_again = true;
    std::thread closer([&] {
        c->wait_for("wl_surface.attach");
        drew_again = c->wait_for("wl_surface.attach", 2, 1500ms);
        c->close_toplevel();
    });
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run_on(*c, TestApp{}));
    testing::internal::GetCapturedStderr();
    closer.join();
    EXPECT_FALSE(drew_again);
    EXPECT_EQ(c->matching("wl_surface.attach").size(), 1u);
}

// The loader's list lock, held by a thread of the test from before the
// run starts until the first page is built: librsvg, which the run opens
// on a thread of its own from its start, cannot finish opening meanwhile
// (dlopen adds it to that list), so the first page is built while it opens,
// as a window's first page is when the opening is slow.
struct LoaderListHold {
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false, built = false;
    std::thread thread;

    LoaderListHold() {
        thread = std::thread([this] {
            dl_iterate_phdr(
                [](dl_phdr_info*, std::size_t, void* self) -> int {
                    auto& h = *static_cast<LoaderListHold*>(self);
                    std::unique_lock guard(h.lock);
                    h.holding = true;
                    h.changed.notify_all();
                    h.changed.wait_for(guard, 20s, [&] { return h.built; });
                    return 1;
                },
                this);
        });
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return holding; });
    }
    void release() {
        std::lock_guard guard(lock);
        built = true;
        changed.notify_all();
    }
    ~LoaderListHold() {
        release();
        thread.join();
    }
};

// A page with one picture from SVG and nothing else that would build it
// again: no message, no animation.
struct PictureApp : TestApp {
    LoaderListHold* hold = nullptr;
    std::shared_ptr<bool> first_put_off = std::make_shared<bool>(false);
    bool built = false;
    zem::Element view() {
        const bool first = !std::exchange(built, true);
        if (first) zem::test::wait_until([] { return zem::theme::svg_library_opening(); }, 10s);
        zem::Image red;
        red.image = zem::svg_image_data(
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><rect width="40" height="40" fill="#FF0000"/></svg>)",
            40);
        if (first) {
            *first_put_off = !red.image.pixels;
            hold->release();
        }
        red.width = red.height = zem::Length::px(40);
        red.opacity = 1.0f;
        zem::Column page;
        page.children.push_back(std::move(red));
        return page;
    }
};

// Ends the process of its own without running its destructors, so its
// session files go first.
[[noreturn]] void end_picture_check(int code) {
    std::error_code ec;
    std::filesystem::remove_all(state_home(), ec);
    std::_Exit(code);
}

// What the check below does in a process of its own: exits 0 when the
// first page went without its picture and a later frame drew it.
[[noreturn]] void picture_put_off_and_drawn() {
    ScriptedOptions o;
    o.keep_frames = true;
    auto c = compositor(o);
    if (!c) std::_Exit(3);
    auto has_red = [](const zem::test::CommittedFrame& f) {
        for (std::size_t i = 0; i + 3 < f.bytes.size(); i += 4) {
            // ARGB or ABGR words, little-endian: red is byte 2 or byte 0.
            const bool argb = f.bytes[i + 2] > 240 && f.bytes[i + 1] < 16 && f.bytes[i] < 16;
            const bool abgr = f.bytes[i] > 240 && f.bytes[i + 1] < 16 && f.bytes[i + 2] < 16;
            if ((argb || abgr) && f.bytes[i + 3] > 240) return true;
        }
        return false;
    };
    bool shown = false;
    std::thread closer([&] {
        shown = zem::test::wait_until(
            [&] {
                for (const auto& f : c->frames())
                    if (has_red(f)) return true;
                return false;
            },
            20s);
        c->close_toplevel();
    });
    auto put_off = std::make_shared<bool>(false);
    {
        LoaderListHold hold;
        PictureApp app;
        app.hold = &hold;
        app.first_put_off = put_off;
        if (!run_on(*c, std::move(app))) end_picture_check(4);
    }
    closer.join();
    if (!*put_off) {
        std::fputs("the first page waited for the SVG renderer\n", stderr);
        end_picture_check(1);
    }
    if (!shown) {
        std::fputs("the picture put off was never drawn\n", stderr);
        end_picture_check(2);
    }
    end_picture_check(0);
}

// The window's first frame does not wait for the SVG renderer to open; a
// picture it went without is drawn once the renderer is open, though
// nothing else asks for the page again. In a fresh process (the binary
// started again for it), where nothing has opened the renderer yet.
TEST(Scripted, APicturePutOffAtStartIsDrawnWhenTheRendererIsOpen) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(picture_put_off_and_drawn(), testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(Scripted, WorkerMessagesAreAllAppliedInOrderOverSeveralWakeUps) {
    ScriptedOptions o;
    auto c = compositor(o);
    ASSERT_TRUE(c);
    std::vector<int> updates;
    std::vector<size_t> per_iteration;
    std::thread worker;
    TestApp app;
    app.post_from_worker = 2000;
    app.updates = &updates;
    app.updates_per_iteration = &per_iteration;
    app.worker = &worker;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run_on(*c, app));
    std::string err = testing::internal::GetCapturedStderr();
    if (worker.joinable()) worker.join();
    ASSERT_EQ(updates.size(), 2000u);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(updates[i], i);
    // No wake-up takes more than 1024 of them.
    size_t before = 0, growing = 0;
    for (size_t n : per_iteration) {
        EXPECT_LE(n - before, 1024u);
        if (n > before) ++growing;
        before = n;
    }
    EXPECT_GE(growing, 2u);
    EXPECT_NE(err.find("zem: SIGTERM received, exiting cleanly\n"), std::string::npos);
}

size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

zem::OverlayDecl popup(zem::OverlayId id, std::string anchor) {
    zem::OverlayDecl d;
    d.id = id;
    d.element = zem::Element{};
    d.width = zem::Length::px(0); // the anchor's width
    d.height = zem::Length::px(50);
    d.anchor = std::move(anchor);
    return d;
}

TEST(ScriptedOverlays, PopupHangsFromItsAnchorAndClearsToTransparent) {
    auto c = compositor(ScriptedOptions{});
    ASSERT_TRUE(c);
    TestApp app;
    app.overlay_fn = [] { return std::vector<zem::OverlayDecl>{popup(7, "button.primary")}; };
    std::string err = run_until(*c, app, [&] {
        c->wait_for("wl_surface.attach(wl_buffer,0,0) format=0 size=100x50"); // the popup drawn
    });
    // Before the first frame of the main surface nothing carries the key.
    EXPECT_GE(count(err, "zem: popup overlay OverlayId(7) could not find anchor widget id button.primary\n"), 1u)
        << err;
    auto log = shell_requests(*c);
    auto at = [&](const std::string& s) { return std::find(log.begin(), log.end(), s); };
    // Where the page puts its anchor at 320 × 240.
    zem::Canvas canvas = zem::Canvas::new_software(320, 240);
    std::vector<zem::HitRegion> regions;
    zem::render_offscreen(canvas, zem::gallery::page(true, 0.5f), zem::page_background(), "", 0, 1, &regions);
    auto anchor = std::find_if(regions.begin(), regions.end(),
                               [](const zem::HitRegion& r) { return r.key && *r.key == "button.primary"; });
    ASSERT_NE(anchor, regions.end());
    auto n = [](float v) { return std::to_string(static_cast<int>(std::round(v))); };
    const zem::Rect& a = anchor->rect;
    const std::vector<std::string> settings = {
        "xdg_positioner.set_size(" + n(a.w) + ",50)", // the anchor's width is the popup's
        "xdg_positioner.set_anchor_rect(" + n(a.x) + "," + n(a.y) + "," + n(a.w) + "," + n(a.h) + ")",
        "xdg_positioner.set_anchor(2)",
        "xdg_positioner.set_gravity(2)",
        "xdg_positioner.set_constraint_adjustment(9)",
    };
    auto pos = at(settings[0]);
    ASSERT_NE(pos, log.end()) << settings[0];
    ASSERT_GE(size_t(log.end() - pos), settings.size());
    EXPECT_EQ(std::vector<std::string>(pos, pos + settings.size()), settings);
    EXPECT_NE(at("xdg_surface.get_popup(new,xdg_surface,xdg_positioner)"), log.end());
    // One popup only: once created it is updated, not created again.
    EXPECT_EQ(c->matching("xdg_surface.get_popup").size(), 1u);
    EXPECT_EQ(c->matching("wl_surface.attach(wl_buffer,0,0) format=0 size=100x50 alpha=0").size(), 1u)
        << "the popup clears to transparent";
}

TEST(ScriptedOverlays, WindowOverlayOfZeroSizeGetsTheDefaultSizeAndThePageBackground) {
    ScriptedOptions o;
    o.configure_width = o.configure_height = 0;
    auto c = compositor(o);
    ASSERT_TRUE(c);
    TestApp app;
    app.overlay_fn = [] {
        zem::OverlayDecl d;
        d.id = 3;
        d.element = zem::Element{};
        d.kind = zem::OverlayKind::Window;
        return std::vector<zem::OverlayDecl>{d};
    };
    // Waits for the frame a sound overlay draws; only a faulty one waits out
    // the deadline.
    run_until(*c, app, [&] { c->wait_for("wl_surface.attach(wl_buffer,0,0) format=0 size=480x320"); });
    EXPECT_EQ(c->matching("xdg_toplevel.set_min_size(480,320)").size(), 1u);
    EXPECT_EQ(c->matching("xdg_toplevel.set_max_size(480,320)").size(), 1u);
    EXPECT_EQ(c->matching("xdg_toplevel.set_title(org.example.Test)").size(), 1u);
    // The overlay's configure carries no size and it declared none: it gets
    // the default size, not 1 × 1.
    EXPECT_EQ(c->matching("wl_surface.attach(wl_buffer,0,0) format=0 size=1x1").size(), 0u);
    EXPECT_EQ(c->matching("wl_surface.attach(wl_buffer,0,0) format=0 size=480x320 alpha=255").size(), 1u);
}

TEST(ScriptedOverlays, LayerOverlayWithoutLayerShellIsSkippedWithALineEachIteration) {
    auto c = compositor(ScriptedOptions{});
    ASSERT_TRUE(c);
    TestApp app;
    app.overlay_fn = [] {
        zem::OverlayDecl d;
        d.id = 5;
        d.element = zem::Element{};
        d.kind = zem::OverlayKind::LayerTop;
        return std::vector<zem::OverlayDecl>{d};
    };
    std::string err = run_until(*c, app, [&] {
        c->wait_for("wl_surface.attach");
        c->roundtrip();
    });
    EXPECT_GE(count(err, "zem: ignoring layer-shell overlay OverlayId(5) — wlr-layer-shell not available\n"), 1u)
        << err;
}

TEST(ScriptedOverlays, AnOverlayThatDisappearsAndReappearsGetsNewObjects) {
    auto c = compositor(ScriptedOptions{});
    ASSERT_TRUE(c);
    auto shown = std::make_shared<std::atomic<int>>(1);
    TestApp app;
    app.overlay_fn = [shown] {
        if (shown->load() == 0) return std::vector<zem::OverlayDecl>{};
        return std::vector<zem::OverlayDecl>{popup(9, "button.secondary")};
    };
    // The loop only runs when something wakes it: each step below sends a
    // configure of a new size, which also makes the application ask for its
    // overlays again (a configure of the same size changes nothing).
    std::thread driver([&] {
        c->wait_for("xdg_surface.get_popup");
        shown->store(0);
        c->configure_toplevel(321, 240);
        c->wait_for("xdg_popup.destroy");
        shown->store(1);
        c->configure_toplevel(320, 240);
        c->wait_for("xdg_surface.get_popup", 2);
        c->close_toplevel();
    });
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run_on(*c, app));
    testing::internal::GetCapturedStderr();
    driver.join();
    EXPECT_EQ(c->matching("xdg_surface.get_popup").size(), 2u);
    EXPECT_EQ(c->matching("xdg_popup.destroy").size(), 1u);
}

TEST(ScriptedPoll, ThePeriodAskedAtStartDecidesWhetherAPollTimerExists) {
    // poll_interval is asked once at start, then at every tick of the timer.
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> first, later;
        size_t asked;                       // asks to wait for
        std::chrono::milliseconds quiet;    // then no further ask for this long
        std::chrono::milliseconds last_gap; // at least this between the later asks
    };
    const std::vector<Case> cases = {
        {"none at start, a duration later: never a timer", std::nullopt, 50ms, 1, 1300ms, 0ms},
        // The timer's own period after a tick that names none: a second
        // (a little less allowed for when the timer was armed).
        {"50 ms at start, none later: the timer ticks once a second", 50ms, std::nullopt, 3, 500ms, 900ms},
    };
    for (const auto& k : cases) {
        auto c = compositor(ScriptedOptions{});
        ASSERT_TRUE(c);
        struct Asks {
            std::mutex m;
            std::vector<std::chrono::steady_clock::time_point> at;
            size_t size() {
                std::lock_guard l(m);
                return at.size();
            }
        };
        auto asks = std::make_shared<Asks>();
        TestApp app;
        app.poll_interval_fn = [asks, k]() {
            std::lock_guard l(asks->m);
            asks->at.push_back(std::chrono::steady_clock::now());
            return asks->at.size() == 1 ? k.first : k.later;
        };
        bool reached = false;
        run_until(*c, app, [&] {
            reached = wait_until([&] { return asks->size() >= k.asked; });
            (void)wait_until([&] { return asks->size() > k.asked; }, k.quiet);
        });
        EXPECT_TRUE(reached) << k.name;
        ASSERT_GE(asks->size(), k.asked) << k.name;
        // Times are counted from the first ask, made right before the timer
        // is armed, so they are due times: on a loaded machine this thread
        // may see an ask late, and the loop may run a tick late, but the
        // next tick stays due on time, so a gap counted from a late one
        // would come out short. Every ask inside the quiet while after the
        // last awaited one's due time has been seen, since the watch began
        // at that ask or later.
        const auto due = k.asked >= 2 ? k.first.value_or(0ms) + int(k.asked - 2) * k.last_gap : 0ms;
        if (k.asked >= 2) {
            EXPECT_GE(asks->at[k.asked - 1] - asks->at[0], due) << k.name;
        }
        if (asks->size() > k.asked) {
            EXPECT_GE(asks->at[k.asked] - asks->at[0], due + k.quiet)
                << k.name << ": asked " << asks->size() << " times";
        }
    }
}

TEST(PollIntervalWarning, OnlyWithPerformanceWarningsAndUnder100Ms) {
    // The variable is read once per process and kept: each case runs in a
    // fresh process (the binary started again for it), never in a fork of
    // this one, which may have read it already in an earlier test.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* env; // nullptr: unset
        int period_ms;
        const char* want;
    };
    const std::vector<Case> cases = {
        {"1", 50,
         "^\\[zem\\]\\[perf\\] poll_interval\\(\\) of 50ms defeats the event-driven idle model [^\n]* wake the loop "
         "from your worker with set_channel_sender instead of polling\\.\n$"},
        {"1", 100, "^$"},
        {"0", 50, "^$"},
        {"", 50, "^$"},
        {nullptr, 50, "^$"},
    };
    for (const auto& k : cases) {
        EXPECT_EXIT(
            {
                if (k.env) setenv("ZEM_PERF_WARN", k.env, 1);
                else unsetenv("ZEM_PERF_WARN");
                zem::PerfGuard g;
                g.warn_poll_interval(std::chrono::milliseconds(k.period_ms));
                g.warn_poll_interval(std::chrono::milliseconds(k.period_ms)); // given once only
                std::exit(0);
            },
            testing::ExitedWithCode(0), k.want)
            << (k.env ? k.env : "unset") << " " << k.period_ms;
    }
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace

} // namespace scripted_frames_test
