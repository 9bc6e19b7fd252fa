// Pointer, touch and keyboard through a scripted compositor: the exact
// requests the toolkit answers them with, and what reaches the application.
#include "support/process.hpp"
#include "support/scripted_compositor.hpp"

#include <zem/input/cursor.hpp>
#include <zem/shell/app.hpp>
#include <zem/widgets/button.hpp>
#include <zem/widgets/column.hpp>
#include <zem/widgets/text_edit.hpp>
#include <zem/widgets/wiping_string.hpp>

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using zem::test::ScriptedCompositor;
using zem::test::ScriptedOptions;

// What the application saw, read by the driving thread.
struct Seen {
    std::mutex mutex;
    std::vector<int> updates;
    std::atomic<int> views{0};
    std::atomic<bool> closed{false};
    bool windowed = false;     // a window with our own title bar
    bool auto_repeat = false;  // the button repeats while held
    bool popup = false;        // a popup hangs from the button
    bool password = false;     // the field is a password field with an eye
    bool revealed = false;     // ... showing its text
    std::vector<std::string> texts;  // the field's text after each change
    // The button turns to a second page, which has the field where the
    // button was; the view says which page it shows.
    bool paged = false;
    int page = 0;
    // A page of staged changes: Discard and Apply while changes are staged,
    // then Continue alone, drawn where Discard was.
    bool staging = false;
    bool staged = true;
};

// Messages besides the button's 1.
constexpr int kFieldChanged = 2, kRevealToggled = 3;
constexpr int kDiscard = 4, kApply = 5, kContinue = 6;

// A button at (0, 0, 100, 40) and a field below it at (0, 40, 200, 40).
struct InputApp {
    using Msg = int;
    std::shared_ptr<Seen> seen;

    ~InputApp() {
        if (seen) seen->closed = true;
    }
    InputApp(std::shared_ptr<Seen> s) : seen(std::move(s)) {}
    InputApp(InputApp&& o) noexcept : seen(std::move(o.seen)) {}

    std::string app_id() { return "org.example.Input"; }
    std::optional<zem::WindowConfig> window_config() {
        if (!seen->windowed) return std::nullopt;
        return zem::WindowConfig{"Input", "org.example.Input"};
    }
    std::vector<int> poll() { return {}; }
    void update(int m) {
        std::lock_guard lock(seen->mutex);
        seen->updates.push_back(m);
        if (m == kRevealToggled) seen->revealed = !seen->revealed;
        if (m == 1 && seen->paged) seen->page = 1;
        if (m == kDiscard) seen->staged = false;
    }
    std::uint64_t view_identity() {
        std::lock_guard lock(seen->mutex);
        return static_cast<std::uint64_t>(seen->page);
    }
    std::vector<zem::OverlayDecl> overlays() {
        if (!seen->popup) return {};
        zem::OverlayDecl d;
        d.id = 9;
        d.width = zem::Length::px(0);  // the button's width
        d.height = zem::Length::px(50);
        d.anchor = "button";
        return {std::move(d)};
    }
    zem::Element view() {
        ++seen->views;
        if (seen->staging) return staging_view();
        zem::Button b;
        b.content = std::string("A");
        b.on_press = zem::Message(1);
        b.width = zem::Length::px(100);
        b.height = zem::Length::px(40);
        b.focusable = true;
        b.auto_repeat = seen->auto_repeat;
        b.key = "button";
        zem::TextEdit t;
        t.width = zem::Length::px(200);
        t.height = zem::Length::px(40);
        {
            std::lock_guard lock(seen->mutex);
            if (!seen->texts.empty()) t.value = zem::WipingString(seen->texts.back());
            if (seen->password) {
                t.password = true;
                t.reveal = zem::Reveal{seen->revealed, zem::Message(kRevealToggled)};
            }
        }
        t.on_change = std::make_shared<const std::function<std::optional<zem::Message>(const std::string&)>>(
            [seen = seen](const std::string& text) -> std::optional<zem::Message> {
                std::lock_guard lock(seen->mutex);
                seen->texts.push_back(text);
                return zem::Message(kFieldChanged);
            });
        zem::Column c;
        c.center_x = false;
        bool second_page = false;
        {
            std::lock_guard lock(seen->mutex);
            second_page = seen->page == 1;
        }
        c.children.push_back(second_page ? zem::Element(std::move(t)) : zem::Element(std::move(b)));
        c.children.push_back(second_page ? zem::Element(std::move(b)) : zem::Element(std::move(t)));
        return c;
    }
    bool is_animating() { return false; }

    // Each button 100 × 40, one under the other from the top.
    zem::Element staging_view() {
        auto button = [](const char* label, int message) {
            zem::Button b;
            b.content = std::string(label);
            b.on_press = zem::Message(message);
            b.width = zem::Length::px(100);
            b.height = zem::Length::px(40);
            b.focusable = true;
            return b;
        };
        bool staged = false;
        {
            std::lock_guard lock(seen->mutex);
            staged = seen->staged;
        }
        zem::Column c;
        c.center_x = false;
        if (staged) {
            c.children.push_back(button("Discard", kDiscard));
            c.children.push_back(button("Apply", kApply));
        } else {
            c.children.push_back(button("Continue", kContinue));
        }
        return c;
    }
};

struct Session {
    std::unique_ptr<ScriptedCompositor> c;
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    // Session files of this run only, not the user's: the same app run by
    // a test beside this one would otherwise hold them and switch this
    // run's persistence off.
    std::string state = zem::test::make_temp_dir("zem-input-state");
    std::thread app;
    std::atomic<bool> done{false};
    std::string err;

    explicit Session(ScriptedOptions o, bool windowed = false, bool auto_repeat = false,
                     const std::function<void(Seen&)>& setup = {}) {
        seen->windowed = windowed;
        seen->auto_repeat = auto_repeat;
        if (setup) setup(*seen);
        o.seat = true;
        auto made = ScriptedCompositor::start(o);
        if (!made) {
            ADD_FAILURE() << made.error();
            return;
        }
        c = std::move(*made);
        setenv("WAYLAND_DISPLAY", c->socket().c_str(), 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("ZEM_THEMES_DIR", TAVIX_SOURCE_DIR "/themes", 1);
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        app = std::thread([this] {
            (void)zem::run_handle(std::make_unique<zem::AppAdapter<InputApp>>(InputApp(seen)));
            done = true;
        });
    }
    ~Session() {
        if (c && !done) c->close_toplevel();
        if (app.joinable()) app.join();
        zem::test::remove_tree(state);
    }
    // The first frame is on screen (so the regions exist).
    bool shown() {
        return zem::test::wait_until([&] { return !c->matching("wl_surface.attach(wl_buffer").empty(); });
    }
    size_t count(const std::string& prefix) { return c->matching(prefix).size(); }
    std::vector<int> updates() {
        std::lock_guard lock(seen->mutex);
        return seen->updates;
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(seen->mutex);
        return seen->texts;
    }
    bool pressed_button() {
        auto u = updates();
        return std::find(u.begin(), u.end(), 1) != u.end();
    }
    void tap(int32_t id, double x, double y) {
        c->touch_down(id, x, y);
        c->touch_up(id);
    }
    // Everything sent so far has been handled, and what the loop drew in
    // answer has reached the compositor: the second ping is answered in the
    // loop iteration after the one that drew.
    bool settled() { return c->roundtrip() && c->roundtrip(); }
    // Settled, and a whole settled round drew nothing more: a frame held
    // back for the callback of the one before it has reached the compositor
    // too, so whatever is drawn next answers what comes next.
    bool quiet() {
        return zem::test::wait_until([&] {
            const size_t drawn = count("wl_surface.attach(wl_buffer");
            return settled() && count("wl_surface.attach(wl_buffer") == drawn;
        });
    }
};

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
    s.c->pointer_enter(300, 200);  // empty space
    ASSERT_TRUE(zem::test::wait_until([&] { return s.count("wp_cursor_shape_device_v1.set_shape(") == 1; }));
    s.c->pointer_motion(50, 20);  // the button
    ASSERT_TRUE(zem::test::wait_until([&] { return s.count("wp_cursor_shape_device_v1.set_shape(") == 2; }));
    s.c->pointer_motion(51, 21);  // same button: nothing new
    s.c->pointer_motion(20, 60);  // the field
    ASSERT_TRUE(zem::test::wait_until([&] { return s.count("wp_cursor_shape_device_v1.set_shape(") == 3; }));
    s.c->pointer_enter(20, 60);   // a new entry sends the shape again
    ASSERT_TRUE(zem::test::wait_until([&] { return s.count("wp_cursor_shape_device_v1.set_shape(") == 4; }));
    std::vector<std::string> shapes;
    for (auto& l : s.c->matching("wp_cursor_shape_device_v1.set_shape(")) shapes.push_back(l.substr(l.find(',') + 1));
    EXPECT_EQ(shapes, (std::vector<std::string>{"1)", "4)", "9)", "9)"}));
    EXPECT_EQ(s.count("wl_pointer.set_cursor"), 0u);
}

// The main window's borders show the resize shapes whether or not it draws
// a title band (a full-screen window has none).
TEST(ScriptedInput, EdgesShowResizeShapesWithAndWithoutATitleBand) {
    for (bool windowed : {false, true}) {
        SCOPED_TRACE(windowed ? "title band" : "full screen");
        ScriptedOptions o;
        o.seat_capabilities = 1;
        o.cursor_shape = true;
        Session s(o, windowed);
        ASSERT_TRUE(s.c);
        ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(1); }));
        ASSERT_TRUE(s.shown());
        auto sent = [&] { return s.count("wp_cursor_shape_device_v1.set_shape("); };
        s.c->pointer_enter(300, 200);  // empty space
        ASSERT_TRUE(zem::test::wait_until([&] { return sent() == 1; }));
        s.c->pointer_motion(318, 2);  // the top-right corner of 320 × 240
        ASSERT_TRUE(zem::test::wait_until([&] { return sent() == 2; }));
        s.c->pointer_motion(319, 1);  // the same corner: nothing new
        s.c->pointer_motion(160, 238);  // the bottom border
        ASSERT_TRUE(zem::test::wait_until([&] { return sent() == 3; }));
        s.c->pointer_motion(2, 120);  // the left border
        ASSERT_TRUE(zem::test::wait_until([&] { return sent() == 4; }));
        std::vector<std::string> shapes;
        for (auto& l : s.c->matching("wp_cursor_shape_device_v1.set_shape("))
            shapes.push_back(l.substr(l.find(',') + 1));
        using namespace zem::cursor;
        auto v = [](std::uint32_t shape) { return std::to_string(shape) + ")"; };
        EXPECT_EQ(shapes, (std::vector<std::string>{v(kDefault), v(kNeResize), v(kSResize), v(kWResize)}));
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
// them (our own shared-memory path picks ABGR8888, which this compositor
// offers; Mesa's window buffers are ARGB8888): the run is on GLES once a
// frame came through EGL.
bool drawn_through_egl(Session& s) {
    return zem::test::wait_until([&] {
        auto all = s.c->frames();
        return !all.empty() && all.back().format == 0u;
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
    // Our own shared-memory path would pick ABGR8888, which this compositor
    // offers; Mesa's window buffers are ARGB8888.
    ASSERT_EQ(before.format, 0u) << "not drawn through EGL";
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
        ASSERT_EQ(after.format, 0u);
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
        double y;  // of the tap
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
        bool click;  // on Discard; else Tab `tabs` times and space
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

TEST(ScriptedInput, ClickAndTapSendTheButtonsMessage) {
    ScriptedOptions o;
    o.seat_capabilities = 1 | 4;
    Session s(o);
    ASSERT_TRUE(s.c);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(1 | 4); }));
    ASSERT_TRUE(s.shown());
    s.c->pointer_enter(50, 20);
    s.c->pointer_button(BTN_LEFT, true);
    s.c->pointer_button(BTN_LEFT, false);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.updates().size() == 1; }));
    s.c->touch_down(7, 40, 10);
    s.c->touch_up(7);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.updates().size() == 2; }));
    // Released outside the button: no message.
    s.c->touch_down(8, 40, 10);
    s.c->touch_motion(8, 300, 200);
    s.c->touch_up(8);
    s.c->touch_down(9, 40, 10);
    s.c->touch_up(9);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.updates().size() >= 3; }));
    EXPECT_EQ(s.updates(), (std::vector<int>{1, 1, 1}));
}

TEST(ScriptedInput, LosingTouchMidGestureResetsIt) {
    ScriptedOptions o;
    o.seat_capabilities = 4;
    Session s(o);
    ASSERT_TRUE(s.c);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(4); }));
    ASSERT_TRUE(s.shown());
    testing::internal::CaptureStderr();
    s.c->touch_down(1, 40, 10);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.count("wl_surface.attach(wl_buffer") >= 2; }));  // pressed look
    s.c->set_capabilities(0);
    s.c->set_capabilities(4);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.count("wl_seat.get_touch(") == 2; }));
    // The new device's first touch starts afresh: the stale press sends nothing.
    s.c->touch_up(1);
    s.c->touch_down(2, 40, 10);
    s.c->touch_up(2);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.updates().size() >= 1; }));
    s.c->close_toplevel();
    ASSERT_TRUE(zem::test::wait_until([&] { return s.done.load(); }));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[zem] touch capability removed mid-gesture — reset stale touch state\n"), std::string::npos)
        << err;
    EXPECT_EQ(s.updates(), (std::vector<int>{1}));
}

TEST(ScriptedInput, EscapeEndsTheLoopNormally) {
    ScriptedOptions o;
    o.seat_capabilities = 2;
    Session s(o);
    ASSERT_TRUE(s.c);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(2); }));
    ASSERT_TRUE(s.shown());
    s.c->keyboard_enter();
    s.c->key(KEY_ESC, true);
    // run() returns and the application is torn down in order; the test
    // process (which hosts it) is still here to see it.
    ASSERT_TRUE(zem::test::wait_until([&] { return s.done.load(); }));
    EXPECT_TRUE(s.seen->closed);
}

TEST(ScriptedInput, HeldAutoRepeatButtonRepeatsUntilReleased) {
    ScriptedOptions o;
    o.seat_capabilities = 2 | 4;
    Session s(o, false, true);
    ASSERT_TRUE(s.c);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(2 | 4); }));
    ASSERT_TRUE(s.shown());
    s.c->keyboard_enter();
    s.c->repeat_info(25, 100);  // the first repeat after 100 ms, then every 120 ms
    s.c->touch_down(1, 40, 10);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.updates().size() >= 3; }));
    s.c->touch_up(1);
    size_t at_release = 0;
    // Nothing more after the release (another would be due within 120 ms).
    EXPECT_FALSE(zem::test::wait_until(
        [&] {
            if (at_release == 0) at_release = s.updates().size();
            return s.updates().size() > at_release + 1;
        },
        400ms));
    // No tap on release either: the press already sent it.
    for (int u : s.updates()) EXPECT_EQ(u, 1);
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
    s.c->pointer_motion(316, 120);  // the right border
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

TEST(ScriptedInput, KeyboardLossStopsARepeatingKey) {
    ScriptedOptions o;
    o.seat_capabilities = 2;
    Session s(o);
    ASSERT_TRUE(s.c);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(2); }));
    ASSERT_TRUE(s.shown());
    s.c->keyboard_enter();
    s.c->repeat_info(100, 50);
    s.c->key(KEY_TAB, true);  // focus the button
    s.c->key(KEY_TAB, false);
    s.c->key(KEY_ENTER, true);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.updates().size() >= 3; }));  // it repeats
    s.c->set_capabilities(0);
    size_t after = 0;
    // Give a running repeat time to show itself: it fires every 10 ms.
    EXPECT_FALSE(zem::test::wait_until(
        [&] {
            if (after == 0) after = s.updates().size();
            return s.updates().size() > after + 1;
        },
        300ms));
}


// The text context menu by touch. A 320 × 180 window: the menu opened on
// the field at (20, 60) is pushed up to (20, 4), so its Copy row lies over
// the button. Paste inserts what the compositor's clipboard holds; a touch
// on a disabled row is the menu's too and keeps it open; once the menu has
// closed, the same touch presses the button again.
TEST(ScriptedInput, TouchOnTheContextMenuPicksItsRow) {
    ScriptedOptions o;
    o.seat_capabilities = 1 | 4;
    o.data_device_manager_version = 3;
    o.configure_height = 180;
    Session s(o);
    ASSERT_TRUE(s.c);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(1 | 4); }));
    ASSERT_TRUE(s.shown());
    ASSERT_TRUE(s.c->wait_for("wl_data_device_manager.get_data_device("));
    ASSERT_TRUE(s.settled());
    s.c->new_selection({"text/plain;charset=utf-8"});
    int fd = s.c->take_received(std::chrono::seconds(10));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "world", 5), 5);
    close(fd);
    s.c->pointer_enter(20, 60);
    const auto open_menu = [&] {
        s.c->pointer_motion(20, 60);
        s.c->pointer_button(BTN_RIGHT, true);
        s.c->pointer_button(BTN_RIGHT, false);
    };
    // The clipboard is read on the loop: until it is, Paste is disabled and
    // the touch leaves the menu open for the next try.
    ASSERT_TRUE(zem::test::wait_until([&] {
        open_menu();
        s.tap(1, 110, 114);  // Paste
        return s.settled() && !s.texts().empty();
    })) << "Paste did nothing";
    EXPECT_EQ(s.texts(), std::vector<std::string>{"world"});
    EXPECT_FALSE(s.pressed_button());
    // Copy needs a selection: disabled, and over the button.
    open_menu();
    s.tap(2, 50, 20);
    ASSERT_TRUE(s.settled());
    EXPECT_FALSE(s.pressed_button()) << "the touch went through the menu";
    s.tap(3, 110, 114);  // the menu is still open: Paste again
    ASSERT_TRUE(zem::test::wait_until([&] { return s.texts().size() == 2; }));
    EXPECT_EQ(s.texts().back().size(), 10u);
    EXPECT_FALSE(s.pressed_button());
    // Closed: the button takes the touch.
    s.tap(4, 50, 20);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.pressed_button(); }));
    EXPECT_EQ(s.texts().size(), 2u);
    EXPECT_EQ(s.c->matching("wl_data_source").size(), 0u) << "nothing was copied";
}

// A touch lifts where the finger last was, not where it went down.
TEST(ScriptedInput, TouchReleasesWhereTheFingerLifts) {
    ScriptedOptions o;
    o.seat_capabilities = 4;
    Session s(o, false, false, [](Seen& seen) { seen.popup = true; });
    ASSERT_TRUE(s.c);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(4); }));
    ASSERT_TRUE(s.shown());
    const std::string popup_frame = "wl_surface.attach(wl_buffer,0,0) format=875708993 size=100x50";
    ASSERT_TRUE(s.c->wait_for(popup_frame));
    // Sliding 8 px off the button's bottom edge onto the field: no press.
    s.c->touch_down(1, 40, 36);
    s.c->touch_motion(1, 40, 44);
    s.c->touch_up(1);
    ASSERT_TRUE(s.settled());
    EXPECT_EQ(s.updates(), std::vector<int>{});
    // A second finger that goes down elsewhere does not move the first:
    // lifted, the first still taps the button.
    s.c->touch_down(3, 40, 10);
    s.c->touch_down(4, 300, 200);
    s.c->touch_up(3);
    s.c->touch_up(4);
    ASSERT_TRUE(zem::test::wait_until([&] { return !s.updates().empty(); }));
    ASSERT_TRUE(s.settled());
    EXPECT_EQ(s.updates(), std::vector<int>{1});
    // A swipe up over 0.6 of the 240 px height from empty space: every
    // surface is drawn afresh, the popup too. The finger's moves redraw the
    // popup already, one frame after the other, so the count is taken once
    // the last of those is in.
    s.c->touch_down(2, 300, 230);
    s.c->touch_motion(2, 300, 150);
    s.c->touch_motion(2, 300, 60);
    ASSERT_TRUE(s.quiet());
    const size_t before = s.count(popup_frame);
    const int views = s.seen->views;
    s.c->touch_up(2);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.seen->views > views && s.count(popup_frame) > before; }))
        << "the swipe was not recognised: " << s.seen->views << " views (" << views << " before), "
        << s.count(popup_frame) << " popup frames (" << before << " before)";
    EXPECT_EQ(s.updates(), std::vector<int>{1});
}

// A touch on the eye at the end of a password field shows its text; the
// field keeps the caret where typing left it.
TEST(ScriptedInput, TouchOnThePasswordEyeRevealsIt) {
    ScriptedOptions o;
    o.seat_capabilities = 4;
    Session s(o, false, false, [](Seen& seen) { seen.password = true; });
    ASSERT_TRUE(s.c);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(4); }));
    ASSERT_TRUE(s.shown());
    s.tap(1, 195, 60);
    ASSERT_TRUE(zem::test::wait_until([&] { return !s.updates().empty(); }));
    ASSERT_TRUE(s.settled());
    EXPECT_EQ(s.updates(), std::vector<int>{kRevealToggled});
    // Left of the eye, a touch is the caret's again.
    s.tap(2, 150, 60);
    ASSERT_TRUE(s.settled());
    EXPECT_EQ(s.updates(), std::vector<int>{kRevealToggled});
}

}  // namespace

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
    s.c->pointer_enter(300, 200);  // empty space
    ASSERT_TRUE(drawn_through_egl(s)) << "no frame drawn through EGL";
    ASSERT_TRUE(s.settled());
    const zem::test::CommittedFrame before = s.c->frames().back();
    ASSERT_EQ(before.format, 0u) << "not drawn through EGL";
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
        for (size_t i = 0; i + 4 <= after.bytes.size(); i += 4) differing += std::memcmp(&after.bytes[i], &before.bytes[i], 4) != 0;
        EXPECT_EQ(differing, 0u) << "round " << round;
    }
}

}  // namespace
