// Pointer input through a scripted compositor: cursor shapes and the
// window's edges, hover, focus frames and where focus goes, the title bar;
// the exact requests the toolkit answers them with. Taps, touch and keys are
// in input_scripted_touch_keys_test.cpp.
#include "input_scripted_fixtures.hpp"

namespace input_scripted_pointer_test {

using namespace input_scripted_fixtures;

namespace {

// Each settled step: the compositor answers a round of requests; waiting on
// a request we expect is the deadline.
TEST(ScriptedInput, CursorShapesAreProtocolValues) {
    ScriptedOptions o;
    o.seat_capabilities = 1;
    o.cursor_shape = true;
    Session s(o);
    ASSERT_TRUE(s.c);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(1); }));
    ASSERT_TRUE(s.shown());
    s.c->pointer_enter(300, 200); // empty space
    ASSERT_TRUE(zem::test::wait_until([&] { return s.count("wp_cursor_shape_device_v1.set_shape(") == 1; }));
    s.c->pointer_motion(50, 20); // the button
    ASSERT_TRUE(zem::test::wait_until([&] { return s.count("wp_cursor_shape_device_v1.set_shape(") == 2; }));
    s.c->pointer_motion(51, 21); // same button: nothing new
    s.c->pointer_motion(20, 60); // the field
    ASSERT_TRUE(zem::test::wait_until([&] { return s.count("wp_cursor_shape_device_v1.set_shape(") == 3; }));
    s.c->pointer_enter(20, 60); // a new entry sends the shape again
    ASSERT_TRUE(zem::test::wait_until([&] { return s.count("wp_cursor_shape_device_v1.set_shape(") == 4; }));
    std::vector<std::string> shapes;
    for (auto& l : s.c->matching("wp_cursor_shape_device_v1.set_shape(")) shapes.push_back(l.substr(l.find(',') + 1));
    EXPECT_EQ(shapes, (std::vector<std::string>{"1)", "4)", "9)", "9)"}));
    EXPECT_EQ(s.count("wl_pointer.set_cursor"), 0u);
}

// The main window's borders show the resize shapes whether or not it draws
// a title band (one that asked for full screen and was not given it has
// none).
TEST(ScriptedInput, EdgesShowResizeShapesWithAndWithoutATitleBand) {
    for (bool windowed : {false, true}) {
        SCOPED_TRACE(windowed ? "title band" : "no title band");
        ScriptedOptions o;
        o.seat_capabilities = 1;
        o.cursor_shape = true;
        Session s(o, windowed);
        ASSERT_TRUE(s.c);
        ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(1); }));
        ASSERT_TRUE(s.shown());
        auto sent = [&] { return s.count("wp_cursor_shape_device_v1.set_shape("); };
        s.c->pointer_enter(300, 200); // empty space
        ASSERT_TRUE(zem::test::wait_until([&] { return sent() == 1; }));
        s.c->pointer_motion(318, 2); // the top-right corner of 320 × 240
        ASSERT_TRUE(zem::test::wait_until([&] { return sent() == 2; }));
        s.c->pointer_motion(319, 1);   // the same corner: nothing new
        s.c->pointer_motion(160, 238); // the bottom border
        ASSERT_TRUE(zem::test::wait_until([&] { return sent() == 3; }));
        s.c->pointer_motion(2, 120); // the left border
        ASSERT_TRUE(zem::test::wait_until([&] { return sent() == 4; }));
        std::vector<std::string> shapes;
        for (auto& l : s.c->matching("wp_cursor_shape_device_v1.set_shape("))
            shapes.push_back(l.substr(l.find(',') + 1));
        using namespace zem::cursor;
        auto v = [](std::uint32_t shape) { return std::to_string(shape) + ")"; };
        EXPECT_EQ(shapes, (std::vector<std::string>{v(kDefault), v(kNeResize), v(kSResize), v(kWResize)}));
    }
}

// The border takes a press for resizing exactly where the window can be
// resized, title band or not; a full-screen or maximized window, sized by
// the compositor, and one of the application's fixed size show the widget's
// shape there, and the press goes to the widget. The point is the left
// border over the button (0, band, 100, 40).
TEST(ScriptedInput, BorderResizesOnlyAWindowThatCanBeResized) {
    constexpr uint32_t kMaximized = 1, kFullscreen = 2; // xdg_toplevel states
    struct {
        const char* name;
        bool windowed;
        std::vector<uint32_t> states;
        bool fixed;
        bool resizes;
    } cases[] = {
        {"no title band", false, {}, false, true},
        {"title band", true, {}, false, true},
        {"full screen", false, {kFullscreen}, false, false},
        {"maximized", true, {kMaximized}, false, false},
        {"fixed size", true, {}, true, false},
    };
    using namespace zem::cursor;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedOptions o;
        o.seat_capabilities = 1;
        o.cursor_shape = true;
        o.toplevel_states = c.states;
        Session s(o, c.windowed, false, [&](Seen& seen) {
            if (c.fixed) seen.fixed_size = std::pair<uint32_t, uint32_t>{320, 240};
        });
        ASSERT_TRUE(s.c);
        ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(1); }));
        ASSERT_TRUE(s.shown());
        const double band = c.windowed ? 36 : 0;
        auto shapes = [&] {
            std::vector<std::string> out;
            for (auto& l : s.c->matching("wp_cursor_shape_device_v1.set_shape("))
                out.push_back(l.substr(l.find(',') + 1));
            return out;
        };
        s.c->pointer_enter(300, 200);
        s.c->pointer_motion(50, band + 20); // the button's middle
        ASSERT_TRUE(s.settled());
        ASSERT_EQ(shapes().size(), 2u);
        const std::string button_shape = shapes().back();
        s.c->pointer_motion(2, band + 20);
        s.c->pointer_button(BTN_LEFT, true);
        s.c->pointer_button(BTN_LEFT, false);
        ASSERT_TRUE(s.settled());
        EXPECT_EQ(shapes().back(), c.resizes ? std::to_string(kWResize) + ")" : button_shape);
        auto resizes = s.c->matching("xdg_toplevel.resize(wl_seat,");
        if (c.resizes) {
            EXPECT_EQ(resizes.size(), 1u);
            if (!resizes.empty()) {
                EXPECT_EQ(resizes[0].substr(resizes[0].rfind(',')), ",4)"); // left
            }
            EXPECT_FALSE(s.pressed_button());
        } else {
            EXPECT_TRUE(resizes.empty());
            EXPECT_TRUE(s.pressed_button());
        }
    }
}

TEST(ScriptedInput, HoverRedrawsWithoutANewView) {
    ScriptedOptions o;
    o.seat_capabilities = 1;
    Session s(o);
    ASSERT_TRUE(s.c);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(1); }));
    ASSERT_TRUE(s.shown());
    ASSERT_TRUE(zem::test::wait_until([&] { return s.count("wl_surface.frame(") >= 1; }));
    int views = s.seen->views;
    size_t attaches = s.count("wl_surface.attach(wl_buffer");
    s.c->pointer_enter(300, 200);
    s.c->pointer_motion(50, 20);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.count("wl_surface.attach(wl_buffer") == attaches + 1; }));
    EXPECT_EQ(s.seen->views, views);
}

// A partial frame through the GLES renderer into a real EGL window (Mesa's
// software rasteriser, which hands the compositor shared-memory buffers):
// Tab focuses the button, its focus ring is drawn under the button's clip,
// and the whole buffers the compositor receives differ from the frame
// before only around the button.
// A variable of the environment set for one test and put back after it.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(const char* n, const char* v) : name(n) {
        if (const char* o = getenv(n)) old = o;
        setenv(n, v, 1);
    }
    ~ScopedEnv() {
        if (old) setenv(name.c_str(), old->c_str(), 1);
        else unsetenv(name.c_str());
    }
};

// The first frames may be drawn in software while EGL is set up beside
// them (our own shared-memory path keeps its pool across frames; each of
// Mesa's window buffers comes from a pool it drops at once): the run is on
// GLES once a frame came through EGL.
bool drawn_through_egl(Session& s) {
    return zem::test::wait_until([&] {
        auto all = s.c->frames();
        return !all.empty() && !all.back().pool_kept;
    });
}

TEST(ScriptedInput, GlesFocusFrameChangesOnlyTheButton) {
    ScopedEnv gles("ZEM_FORCE_SOFTWARE", "0"), llvmpipe("LIBGL_ALWAYS_SOFTWARE", "1"), through("ZEM_FORCE_GLES", "1");
    ScriptedOptions o;
    o.seat_capabilities = 2;
    o.keep_frames = true;
    Session s(o);
    ASSERT_TRUE(s.c);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(2); }));
    ASSERT_TRUE(s.shown());
    ASSERT_TRUE(drawn_through_egl(s)) << "no frame drawn through EGL";
    // Keyboard entry redraws the whole page; the frame after it is the one
    // the focus frame is compared with.
    const size_t entered = s.c->frames().size();
    s.c->keyboard_enter();
    ASSERT_TRUE(zem::test::wait_until([&] { return s.c->frames().size() > entered; }));
    ASSERT_TRUE(s.c->roundtrip());
    const int views = s.seen->views;
    const size_t shown = s.c->frames().size();
    const zem::test::CommittedFrame before = s.c->frames().back();
    ASSERT_FALSE(before.pool_kept) << "not drawn through EGL";
    s.c->key(KEY_TAB, true);
    s.c->key(KEY_TAB, false);
    // The frames drawn since, up to the first that shows the focus.
    std::vector<zem::test::CommittedFrame> frames;
    ASSERT_TRUE(zem::test::wait_until([&] {
        auto all = s.c->frames();
        frames.assign(all.begin() + std::ptrdiff_t(shown), all.end());
        return !frames.empty() && frames.back().bytes != before.bytes;
    })) << "no frame shows the focus";
    EXPECT_EQ(s.seen->views, views) << "a focus change is a partial frame, not a new view";
    uint32_t x0 = before.width, y0 = before.height, x1 = 0, y1 = 0;
    for (const auto& after : frames) {
        ASSERT_FALSE(after.pool_kept);
        ASSERT_EQ(after.width, before.width);
        ASSERT_EQ(after.height, before.height);
        for (uint32_t y = 0; y < after.height; ++y)
            for (uint32_t x = 0; x < after.width; ++x) {
                const size_t i = (size_t(y) * after.width + x) * 4;
                if (std::memcmp(&before.bytes[i], &after.bytes[i], 4) == 0) continue;
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
            }
    }
    // The button is (0, 0, 100, 40); its ring reaches 7.5 beyond it.
    EXPECT_LE(x1, 108u) << "changed " << x0 << "," << y0 << " to " << x1 << "," << y1;
    EXPECT_LE(y1, 48u) << "changed " << x0 << "," << y0 << " to " << x1 << "," << y1;
    EXPECT_GE(x1 - x0, 90u) << "the ring runs along the whole button";
}

// Widgets are numbered by their place in the tree. A tap on the button that
// turns the page leaves no focus behind on the new page, though its field
// sits where the button was: keys typed then reach no field. A tap on the
// field, whose every key draws the same page again, keeps it focused.
TEST(ScriptedInput, APageOfItsOwnStartsWithNothingFocused) {
    struct Case {
        const char* name;
        double y; // of the tap
        std::vector<std::string> texts;
    };
    for (const Case& c : std::vector<Case>{{"tap on the button that turns the page", 20, {}},
                                           {"tap on the field of the same page", 60, {"x", "xy"}}}) {
        ScriptedOptions o;
        o.seat_capabilities = 2 | 4;
        Session s(o, false, false, [](Seen& seen) { seen.paged = true; });
        ASSERT_TRUE(s.c);
        ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(2 | 4); }));
        ASSERT_TRUE(s.shown());
        s.c->keyboard_enter();
        s.tap(1, 50, c.y);
        ASSERT_TRUE(s.settled());
        for (uint32_t k : {KEY_X, KEY_Y}) {
            s.c->key(k, true);
            s.c->key(k, false);
            ASSERT_TRUE(s.settled());
        }
        EXPECT_EQ(s.texts(), c.texts) << c.name;
    }
}

// Widgets are numbered by their place in the tree. Pressing Discard takes
// it off the page and Continue takes its number: the focus Discard held
// goes with it, so the next space presses nothing. A control that stays
// keeps its focus through the page drawn again.
TEST(ScriptedInput, AControlThatGoesHandsItsFocusToNoOtherControl) {
    struct Case {
        const char* name;
        bool click; // on Discard; else Tab `tabs` times and space
        int tabs;
        std::vector<int> updates;
    };
    for (const Case& c : std::vector<Case>{{"Discard clicked", true, 0, {kDiscard}},
                                           {"Discard reached with Tab", false, 1, {kDiscard}},
                                           {"Apply reached with Tab", false, 2, {kApply, kApply, kApply}}}) {
        ScriptedOptions o;
        o.seat_capabilities = 1 | 2;
        Session s(o, false, false, [](Seen& seen) { seen.staging = true; });
        ASSERT_TRUE(s.c);
        ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(1 | 2); }));
        ASSERT_TRUE(s.shown());
        s.c->keyboard_enter();
        auto key = [&](uint32_t k) {
            s.c->key(k, true);
            s.c->key(k, false);
            ASSERT_TRUE(s.settled());
        };
        if (c.click) {
            s.c->pointer_enter(50, 20);
            s.c->pointer_button(BTN_LEFT, true);
            s.c->pointer_button(BTN_LEFT, false);
            ASSERT_TRUE(s.settled());
        } else {
            for (int i = 0; i < c.tabs; ++i) key(KEY_TAB);
        }
        for (int i = 0; i < (c.click ? 2 : 3); ++i) key(KEY_SPACE);
        EXPECT_EQ(s.updates(), c.updates) << c.name;
    }
}

// A 320 × 240 window with a 36 px title band; its close button sits at
// (284, 4, 28, 28), maximise at (248, 4), minimise at (212, 4).
TEST(ScriptedInput, TitleBarMovesResizesAndCloses) {
    ScriptedOptions o;
    o.seat_capabilities = 1;
    Session s(o, true);
    ASSERT_TRUE(s.c);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(1); }));
    ASSERT_TRUE(s.shown());
    s.c->pointer_enter(3, 3);
    s.c->pointer_button(BTN_LEFT, true);
    s.c->pointer_button(BTN_LEFT, false);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.count("xdg_toplevel.resize(wl_seat,") == 1; }));
    s.c->pointer_motion(150, 20);
    s.c->pointer_button(BTN_LEFT, true);
    s.c->pointer_button(BTN_LEFT, false);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.count("xdg_toplevel.move(wl_seat,") == 1; }));
    s.c->pointer_motion(316, 120); // the right border
    s.c->pointer_button(BTN_LEFT, true);
    s.c->pointer_button(BTN_LEFT, false);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.count("xdg_toplevel.resize(wl_seat,") == 2; }));
    auto resizes = s.c->matching("xdg_toplevel.resize(wl_seat,");
    EXPECT_EQ(resizes[0].substr(resizes[0].rfind(',')), ",5)");
    EXPECT_EQ(resizes[1].substr(resizes[1].rfind(',')), ",8)");
    // Maximise and minimise sit 36 px apart to the close button's left.
    s.c->pointer_motion(262, 18);
    s.c->pointer_button(BTN_LEFT, true);
    s.c->pointer_button(BTN_LEFT, false);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.count("xdg_toplevel.set_maximized(") == 1; }));
    s.c->pointer_motion(226, 18);
    s.c->pointer_button(BTN_LEFT, true);
    s.c->pointer_button(BTN_LEFT, false);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.count("xdg_toplevel.set_minimized(") == 1; }));
    s.c->pointer_motion(298, 18);
    s.c->pointer_button(BTN_LEFT, true);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.done.load(); }));
    EXPECT_TRUE(s.seen->closed);
}

} // namespace

namespace {

// Hover frames through GLES move the highlight from the button to the field
// and off again, round after round: the window's buffers take turns, and
// each must get what changed since it was last drawn, so the page left
// without hover is the page first shown, pixel for pixel.
TEST(ScriptedInput, GlesHoverFramesLeaveNoStaleHighlight) {
    ScopedEnv gles("ZEM_FORCE_SOFTWARE", "0"), llvmpipe("LIBGL_ALWAYS_SOFTWARE", "1"), through("ZEM_FORCE_GLES", "1");
    ScriptedOptions o;
    o.seat_capabilities = 1;
    o.keep_frames = true;
    Session s(o);
    ASSERT_TRUE(s.c);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(1); }));
    ASSERT_TRUE(s.shown());
    s.c->pointer_enter(300, 200); // empty space
    ASSERT_TRUE(drawn_through_egl(s)) << "no frame drawn through EGL";
    ASSERT_TRUE(s.settled());
    const zem::test::CommittedFrame before = s.c->frames().back();
    ASSERT_FALSE(before.pool_kept) << "not drawn through EGL";
    // Each step waits for the frame it causes.
    auto step = [&](double x, double y) {
        const size_t n = s.c->frames().size();
        s.c->pointer_motion(x, y);
        return zem::test::wait_until([&] { return s.c->frames().size() > n; }) && s.settled();
    };
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(step(50, 20)) << "no frame for the button's hover";
        ASSERT_TRUE(step(20, 60)) << "no frame for the field's hover";
        ASSERT_TRUE(step(300, 200)) << "no frame for leaving them";
        const zem::test::CommittedFrame after = s.c->frames().back();
        ASSERT_EQ(after.width, before.width);
        ASSERT_EQ(after.height, before.height);
        size_t differing = 0;
        for (size_t i = 0; i + 4 <= after.bytes.size(); i += 4)
            differing += std::memcmp(&after.bytes[i], &before.bytes[i], 4) != 0;
        EXPECT_EQ(differing, 0u) << "round " << round;
    }
}

// In software the first frame is painted in the buffer it is shown in, at
// the output's scale, and the frames after it in a canvas kept for partial
// frames: the whole page drawn again there is the first frame, pixel for
// pixel, and the canvas holds the whole page, not only what a focus change
// repaints, so every frame of the focus going round the button and the
// field shows the first frame's page below them, in each of the buffers
// taking turns.
TEST(ScriptedInput, SoftwareFramesAfterTheFirstKeepTheWholePage) {
    ScopedEnv software("ZEM_FORCE_SOFTWARE", "1");
    ScriptedOptions o;
    o.seat_capabilities = 2;
    o.keep_frames = true;
    o.output_scale = 3;
    Session s(o);
    ASSERT_TRUE(s.c);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(2); }));
    ASSERT_TRUE(s.shown());
    // Keyboard entry redraws the whole page; each Tab after it moves the
    // focus ring in a partial frame.
    const size_t shown = s.c->frames().size();
    s.c->keyboard_enter();
    ASSERT_TRUE(zem::test::wait_until([&] { return s.c->frames().size() > shown; }));
    ASSERT_TRUE(s.quiet());
    for (int round = 0; round < 4; ++round) {
        const size_t n = s.c->frames().size();
        s.c->key(KEY_TAB, true);
        s.c->key(KEY_TAB, false);
        ASSERT_TRUE(zem::test::wait_until([&] { return s.c->frames().size() > n; })) << "no frame for Tab " << round;
        ASSERT_TRUE(s.quiet());
    }
    const std::vector<zem::test::CommittedFrame> frames = s.c->frames();
    ASSERT_GE(frames.size(), 4u);
    const zem::test::CommittedFrame& first = frames.front();
    ASSERT_TRUE(first.pool_kept) << "not drawn in software";
    // The whole page drawn again in the kept canvas is the first frame.
    EXPECT_TRUE(frames.at(shown).bytes == first.bytes) << "the first frame is not the page the canvas draws";
    // The button is (0, 0, 100, 40) and the field (0, 40, 200, 40); their
    // rings end above this row, in buffer pixels at scale 3.
    constexpr uint32_t below = 3 * 120;
    ASSERT_GT(first.height, below);
    for (size_t k = 1; k < frames.size(); ++k) {
        const zem::test::CommittedFrame& f = frames[k];
        ASSERT_EQ(f.width, first.width);
        ASSERT_EQ(f.height, first.height);
        size_t differing = 0;
        for (size_t i = size_t(below) * f.width * 4; i + 4 <= f.bytes.size(); i += 4)
            differing += std::memcmp(&f.bytes[i], &first.bytes[i], 4) != 0;
        EXPECT_EQ(differing, 0u) << "frame " << k << " of " << frames.size();
    }
}

// At scale 3 a list follows the finger one to one in the window's own
// (logical) pixels, on the touch screen and on a touchpad: scrolled by 60,
// a tap 18 px from the top lands on row 1 (content at 78) and one 22 px
// from it on row 2 (content at 82). Scrolled by a third of that, they
// land on rows 0 and 1; by three times, on rows 4 and 5.
TEST(ScriptedInput, ScrollingFollowsTheFingerAtScaleThree) {
    struct Row {
        const char* name;
        bool touch;                     // a finger on the screen, else the pointer's axis
        std::optional<uint32_t> source; // the axis source
    };
    const Row rows[] = {
        {"touch", true, std::nullopt},
        {"touchpad", false, WL_POINTER_AXIS_SOURCE_FINGER},
        {"continuous", false, WL_POINTER_AXIS_SOURCE_CONTINUOUS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedOptions o;
        o.seat_capabilities = 1 | 4;
        o.output_scale = 3;
        Session s(o, false, false, [](Seen& seen) { seen.scrolling = true; });
        ASSERT_TRUE(s.c);
        ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(1 | 4); }));
        ASSERT_TRUE(s.c->wait_for("wl_surface.set_buffer_scale(3)"));
        ASSERT_TRUE(s.quiet());
        if (row.touch) {
            s.c->touch_down(1, 150, 200);
            for (int y = 190; y >= 140; y -= 10) s.c->touch_motion(1, 150, y);
            s.c->touch_up(1);
        } else {
            s.c->pointer_enter(50, 120);
            s.c->pointer_axis(WL_POINTER_AXIS_VERTICAL_SCROLL, 60, row.source);
        }
        ASSERT_TRUE(s.quiet());
        s.tap(2, 50, 18);
        s.tap(3, 50, 22);
        ASSERT_TRUE(zem::test::wait_until([&] { return s.updates().size() == 2; }));
        EXPECT_EQ(s.updates(), (std::vector<int>{kFirstRow + 1, kFirstRow + 2}));
    }
}

} // namespace

} // namespace input_scripted_pointer_test
