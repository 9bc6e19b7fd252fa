// Taps, touch and keys through a scripted compositor: what reaches the
// application when a finger lifts, is lost mid-gesture or presses a menu row,
// and keys that repeat until released or until the keyboard is lost.
#include "input_scripted_fixtures.hpp"

namespace input_scripted_touch_keys_test {

using namespace input_scripted_fixtures;

namespace {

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
    ASSERT_TRUE(zem::test::wait_until([&] { return s.count("wl_surface.attach(wl_buffer") >= 2; })); // pressed look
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
    s.c->repeat_info(25, 100); // the first repeat after 100 ms, then every 120 ms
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

TEST(ScriptedInput, KeyboardLossStopsARepeatingKey) {
    ScriptedOptions o;
    o.seat_capabilities = 2;
    Session s(o);
    ASSERT_TRUE(s.c);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(2); }));
    ASSERT_TRUE(s.shown());
    s.c->keyboard_enter();
    s.c->repeat_info(100, 50);
    for (int i = 0; i < 2; ++i) { // focus the field
        s.c->key(KEY_TAB, true);
        s.c->key(KEY_TAB, false);
    }
    s.c->key(KEY_A, true);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.updates().size() >= 3; })); // it repeats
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

// A window the compositor does not show (covered, or a screen turned off)
// gets no frame callback after its first frame. What happens to it still
// takes effect at once, only drawing waits: Return turns the page, and the
// new page is laid out without being shown, so the next keys act on it.
// Laid out, it has nothing focused: a second Return presses nothing, and
// Tab reaches the new page's field, where the button was.
TEST(ScriptedInput, AWindowTheCompositorDoesNotShowFollowsTheApplication) {
    ScriptedOptions o;
    o.seat_capabilities = 2;
    o.frame_done = false;
    Session s(o, false, false, [](Seen& seen) { seen.paged = true; });
    ASSERT_TRUE(s.c);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(2); }));
    ASSERT_TRUE(s.shown());
    s.c->keyboard_enter();
    auto key = [&](uint32_t k) {
        s.c->key(k, true);
        s.c->key(k, false);
        return s.settled();
    };
    ASSERT_TRUE(key(KEY_TAB));
    ASSERT_TRUE(key(KEY_ENTER));
    ASSERT_EQ(s.updates(), std::vector<int>{1});
    EXPECT_TRUE(zem::test::wait_until([&] { return s.seen->views.load() >= 2; }, 5s))
        << "the new page was not laid out while no frame was shown";
    ASSERT_TRUE(key(KEY_ENTER));
    ASSERT_TRUE(key(KEY_TAB));
    ASSERT_TRUE(key(KEY_X));
    EXPECT_EQ(s.updates(), (std::vector<int>{1, kFieldChanged}));
    EXPECT_EQ(s.texts(), std::vector<std::string>{"x"});
    EXPECT_EQ(s.count("wl_surface.attach(wl_buffer"), 1u) << "drew without a frame callback";
}

// Covered while it animates: between two drawn frames the loop asks for a
// callback with a bare commit (the next frame is not due yet), and that is
// the callback a covered window never gets. The window still follows the
// application: Return turns the page and the new page is laid out unshown.
TEST(ScriptedInput, AWindowCoveredWhileItAnimatesFollowsTheApplication) {
    ScriptedOptions o;
    o.seat_capabilities = 2;
    o.frame_done = false;
    Session s(o, false, false, [](Seen& seen) {
        seen.paged = true;
        seen.animating = true;
    });
    ASSERT_TRUE(s.c);
    ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(2); }));
    ASSERT_TRUE(s.shown());
    // Frames answered until the last thing the surface did is such a bare
    // request: a commit, then a frame callback and a commit.
    auto asked_between_frames = [&] {
        const auto lines = s.c->matching("wl_surface.");
        const size_t n = lines.size();
        return n >= 3 && lines[n - 1].starts_with("wl_surface.commit") &&
               lines[n - 2].starts_with("wl_surface.frame") && lines[n - 3].starts_with("wl_surface.commit");
    };
    ASSERT_TRUE(zem::test::wait_until([&] {
        s.c->answer_frames();
        return s.settled() && asked_between_frames();
    }));
    const size_t drawn = s.count("wl_surface.attach(wl_buffer");
    const int views = s.seen->views.load();
    s.c->keyboard_enter();
    auto key = [&](uint32_t k) {
        s.c->key(k, true);
        s.c->key(k, false);
        return s.settled();
    };
    ASSERT_TRUE(key(KEY_TAB));
    ASSERT_TRUE(key(KEY_ENTER));
    ASSERT_EQ(s.updates(), std::vector<int>{1});
    EXPECT_TRUE(zem::test::wait_until([&] { return s.seen->views.load() > views; }, 5s))
        << "the new page was not laid out while no frame was shown";
    ASSERT_TRUE(key(KEY_TAB));
    ASSERT_TRUE(key(KEY_X));
    EXPECT_EQ(s.updates(), (std::vector<int>{1, kFieldChanged}));
    EXPECT_EQ(s.count("wl_surface.attach(wl_buffer"), drawn) << "drew without a frame callback";
}

// A filled field whose text Tab selects for the next key to replace: a tap
// or a click puts the caret where it lands instead, and a key typed then
// goes there; one Backspace never empties it.
TEST(ScriptedInput, ATapPutsTheCaretWhereItLandsAndTabSelectsAll) {
    struct Case {
        const char* name;
        std::function<void(Session&)> reach;
        uint32_t key;
        std::string text;
    };
    const auto tab_twice = [](Session& s) {
        for (int i = 0; i < 2; ++i) {
            s.c->key(KEY_TAB, true);
            s.c->key(KEY_TAB, false);
        }
    };
    const Case cases[] = {
        {"tap before the first letter", [](Session& s) { s.tap(1, 21, 60); }, KEY_X, "xtavix"},
        {"click before the first letter",
         [](Session& s) {
             s.c->pointer_enter(21, 60);
             s.c->pointer_button(BTN_LEFT, true);
             s.c->pointer_button(BTN_LEFT, false);
         },
         KEY_X, "xtavix"},
        {"tap past the end, then Backspace", [](Session& s) { s.tap(1, 190, 60); }, KEY_BACKSPACE, "tavi"},
        {"Tab", tab_twice, KEY_X, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedOptions o;
        o.seat_capabilities = 1 | 2 | 4;
        Session s(o, false, false, [](Seen& seen) {
            seen.tab_selects_all = true;
            seen.texts = {"tavix"};
        });
        ASSERT_TRUE(s.c);
        ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(1 | 2 | 4); }));
        ASSERT_TRUE(s.shown());
        s.c->keyboard_enter();
        c.reach(s);
        ASSERT_TRUE(s.settled());
        s.c->key(c.key, true);
        s.c->key(c.key, false);
        ASSERT_TRUE(s.settled());
        EXPECT_EQ(s.texts().back(), c.text);
    }
}

// A field measures its text against the window's size. After a first
// frame painted straight into its buffer the kept canvas holds a single
// pixel until the next frame grows it: a tap in that time lands on the
// same letter as one after the second frame, so the caret does not depend
// on which frame the compositor last answered.
TEST(ScriptedInput, ATapLandsOnTheSameLetterBeforeAndAfterTheSecondFrame) {
    const auto typed_after_tap = [](bool second_frame) -> std::string {
        ScriptedOptions o;
        o.seat_capabilities = 2 | 4;
        o.frame_done = second_frame; // unanswered, the first frame stays the only one
        // Large enough that the field's text is bigger than at its smallest.
        o.configure_width = 800;
        o.configure_height = 600;
        Session s(o, false, false, [](Seen& seen) { seen.texts = {"abcdefghijklmnopqrstuvwxyz"}; });
        if (!s.c || !zem::test::wait_until([&] { return s.c->has_devices(2 | 4); }) || !s.shown()) return "no window";
        s.c->keyboard_enter();
        if (second_frame &&
            !(zem::test::wait_until([&] { return s.count("wl_surface.attach(wl_buffer") >= 2; }) && s.quiet()))
            return "no second frame";
        s.tap(1, 120, 60);
        if (!s.settled()) return "not settled";
        s.c->key(KEY_X, true);
        s.c->key(KEY_X, false);
        if (!s.settled() || s.texts().size() < 2) return "nothing typed";
        return s.texts().back();
    };
    const std::string after = typed_after_tap(true);
    ASSERT_NE(after.find('x'), std::string::npos) << after;
    ASSERT_NE(after.find('x'), 0u) << "the tap was not inside the text";
    EXPECT_EQ(typed_after_tap(false), after);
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
        s.tap(1, 110, 114); // Paste
        return s.settled() && !s.texts().empty();
    })) << "Paste did nothing";
    EXPECT_EQ(s.texts(), std::vector<std::string>{"world"});
    EXPECT_FALSE(s.pressed_button());
    // Copy needs a selection: disabled, and over the button.
    open_menu();
    s.tap(2, 50, 20);
    ASSERT_TRUE(s.settled());
    EXPECT_FALSE(s.pressed_button()) << "the touch went through the menu";
    s.tap(3, 110, 114); // the menu is still open: Paste again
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
    const std::string popup_frame = "wl_surface.attach(wl_buffer,0,0) format=0 size=100x50";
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

// The eye shows or hides the text and nothing else: typed text is never
// selected by it for the next key to replace, nor is the caret moved, by
// finger or pointer, whether the field had the focus or takes it with the
// tap, nor when the finger or pointer slips a little before it lifts. The
// button at the top takes the focus where a step asks.
TEST(ScriptedInput, TheEyeLeavesTheTextAndTheCaretAsTheyWere) {
    struct Step {
        const char* name;
        bool pointer;      // clicked, else tapped
        int slip;          // how far left the finger or pointer moves before it lifts
        bool focus_button; // the focus on the button before the eye is pressed
        uint32_t key;      // typed after the eye
        std::string caret; // the text, "|" where a key typed now lands
    };
    struct Row {
        bool caret_to_end;
        std::vector<Step> steps;
    };
    // "xsecret12" typed; the field without a caret at the end has its caret
    // moved two back before the eye (Left, Left).
    const Row rows[] = {
        {true,
         {{"tap", false, 0, false, KEY_K, "xsecret12k|"},
          {"click", true, 0, false, KEY_M, "xsecret12km|"},
          {"tap from the button", false, 0, true, KEY_N, "xsecret12kmn|"}}},
        {false,
         {{"tap", false, 0, false, KEY_K, "xsecretk|12"},
          {"click", true, 0, false, KEY_M, "xsecretkm|12"},
          {"tap that slips", false, 4, false, KEY_N, "xsecretkmn|12"},
          {"click that slips", true, 4, false, KEY_O, "xsecretkmno|12"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.caret_to_end ? "caret at the end" : "free caret");
        ScriptedOptions o;
        o.seat_capabilities = 1 | 2 | 4;
        Session s(o, false, false, [&](Seen& seen) {
            seen.password = true;
            seen.caret_to_end = row.caret_to_end;
        });
        ASSERT_TRUE(s.c);
        ASSERT_TRUE(zem::test::wait_until([&] { return s.c->has_devices(1 | 2 | 4); }));
        ASSERT_TRUE(s.shown());
        s.c->keyboard_enter();
        s.c->pointer_enter(10, 10);
        const auto type = [&](uint32_t code) {
            s.c->key(code, true);
            s.c->key(code, false);
        };
        s.tap(1, 50, 60); // the field, away from its eye
        ASSERT_TRUE(s.settled());
        for (uint32_t k : {KEY_X, KEY_S, KEY_E, KEY_C, KEY_R, KEY_E, KEY_T, KEY_1, KEY_2}) type(k);
        ASSERT_TRUE(zem::test::wait_until([&] { return !s.texts().empty() && s.texts().back() == "xsecret12"; }));
        if (!row.caret_to_end) {
            type(KEY_LEFT);
            type(KEY_LEFT);
        }
        int toggles = 0;
        for (const Step& step : row.steps) {
            SCOPED_TRACE(step.name);
            if (step.focus_button) {
                // From the field on past its eye, round to the button.
                type(KEY_TAB);
                type(KEY_TAB);
                ASSERT_TRUE(s.settled());
            }
            if (step.pointer) {
                s.c->pointer_motion(195, 60);
                s.c->pointer_button(BTN_LEFT, true);
                if (step.slip) s.c->pointer_motion(195 - step.slip, 60);
                s.c->pointer_button(BTN_LEFT, false);
            } else {
                s.c->touch_down(2, 195, 60);
                if (step.slip) s.c->touch_motion(2, 195 - step.slip, 60);
                s.c->touch_up(2);
            }
            ++toggles;
            ASSERT_TRUE(zem::test::wait_until([&] {
                auto u = s.updates();
                return std::count(u.begin(), u.end(), kRevealToggled) == toggles;
            }));
            ASSERT_TRUE(s.quiet()); // the view shows the new state before the key
            type(step.key);
            std::string want = step.caret;
            want.erase(want.find('|'), 1);
            EXPECT_TRUE(zem::test::wait_until([&] { return s.texts().back() == want; }))
                << "after the eye and one key: \"" << s.texts().back() << "\", not \"" << want << "\"";
            std::lock_guard lock(s.seen->mutex);
            EXPECT_EQ(s.seen->revealed, toggles % 2 == 1);
        }
        EXPECT_FALSE(s.pressed_button());
    }
}

} // namespace

} // namespace input_scripted_touch_keys_test
