// The shell's input side without a compositor: listener slots, window
// overlay sizes, keymaps from layout names, and the key handling of one
// surface driven with a clock of our own.
#include "accessibility.hpp"
#include "app_data.hpp"
#include "input_internal.hpp"
#include "keyboard.hpp"
#include "text_fields.hpp"
#include "three_buttons_fixture.hpp"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zem {
namespace input_test {

using namespace std::chrono_literals;

// libwayland calls each event of the bound version through the listener's
// slot of that number; a listener shorter than the interface (or with a
// null slot) aborts the client the first time the compositor sends it.
TEST(Listeners, EverySlotOfTheInterfaceIsThere) {
    auto table = listener_table();
    ASSERT_FALSE(table.empty());
    for (const ListenerSlots& row : table) {
        EXPECT_EQ(row.slots, std::size_t(row.interface->event_count)) << row.name;
        EXPECT_EQ(row.filled, row.slots) << row.name;
    }
}

TEST(Listeners, ShortListenerIsCaught) {
    struct Two {
        void (*a)();
        void (*b)();
    } two{[] {}, nullptr};
    ListenerSlots row = listener_slots("two", &wl_surface_interface, two);
    EXPECT_EQ(row.slots, 2u);
    EXPECT_EQ(row.filled, 1u);
}

TEST(WindowOverlay, SizeIsLogicalWithADefault) {
    struct {
        int32_t pending_w, pending_h;
        uint32_t declared_w, declared_h;
        std::pair<uint32_t, uint32_t> size;
    } rows[] = {
        {0, 0, 0, 0, {480, 320}},   {0, 0, 300, 200, {300, 200}}, {640, 480, 300, 200, {640, 480}},
        {0, 0, 0, 200, {480, 200}}, {500, 0, 0, 0, {500, 320}},
    };
    for (auto& r : rows)
        EXPECT_EQ(window_overlay_size(r.pending_w, r.pending_h, r.declared_w, r.declared_h), r.size)
            << r.declared_w << "x" << r.declared_h;
}

// Layout names as a user picks them; the keycodes are evdev's.
TEST(Keymaps, LayoutsFromNames) {
    setenv("LC_ALL", "en_US.UTF-8", 1);
    struct {
        const char* layout;
        uint32_t code;
        const char* text;
    } rows[] = {
        {"us", KEY_Z, "z"},         {"us", KEY_Q, "q"}, {"de", KEY_Z, "y"}, {"de", KEY_Y, "z"},
        {"de", KEY_SEMICOLON, "ö"}, {"fr", KEY_Q, "a"}, {"fr", KEY_A, "q"}, {"fr", KEY_2, "é"},
    };
    for (auto& r : rows) {
        KeyTranslator t;
        ASSERT_TRUE(t.load_names(r.layout)) << r.layout;
        KeyStroke s = t.translate(r.code, 0, true);
        EXPECT_EQ(s.text, std::optional<std::string>(r.text)) << r.layout << " " << r.code;
        EXPECT_EQ(t.translate(r.code, 0, false).text, std::nullopt) << "releases carry no text";
    }
}

TEST(Keymaps, FrenchDeadCircumflexComposes) {
    setenv("LC_ALL", "en_US.UTF-8", 1);
    KeyTranslator t;
    ASSERT_TRUE(t.load_names("fr"));
    KeyStroke dead = t.translate(KEY_LEFTBRACE, 0, true);
    EXPECT_EQ(dead.keysym, uint32_t(XKB_KEY_dead_circumflex));
    EXPECT_EQ(dead.text, std::nullopt);
    EXPECT_EQ(t.translate(KEY_E, 0, true).text, std::optional<std::string>("ê"));
    EXPECT_EQ(t.translate(KEY_E, 0, true).text, std::optional<std::string>("e"));
}

TEST(Keymaps, ShiftTabIsIsoLeftTab) {
    for (const char* layout : {"us", "de", "fr"}) {
        KeyTranslator t;
        ASSERT_TRUE(t.load_names(layout));
        EXPECT_EQ(t.keysym(KEY_TAB), uint32_t(XKB_KEY_Tab));
        t.set_modifiers(t.mask(XKB_MOD_NAME_SHIFT), 0, 0, 0);
        EXPECT_TRUE(t.active(XKB_MOD_NAME_SHIFT));
        EXPECT_EQ(t.keysym(KEY_TAB), uint32_t(XKB_KEY_ISO_Left_Tab)) << layout;
        t.forget_modifiers();
        EXPECT_FALSE(t.active(XKB_MOD_NAME_SHIFT));
    }
}

// The compositor sends its keymap whole, so a system without the keyboard
// descriptions (no xkb-data: a minimal installed image) must still type.
TEST(Keymaps, TheCompositorsKeymapNeedsNoDescriptionsOnDisk) {
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    ASSERT_NE(ctx, nullptr);
    xkb_rule_names names{"evdev", "pc105", "us", nullptr, nullptr};
    xkb_keymap* keymap = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ASSERT_NE(keymap, nullptr);
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    xkb_keymap_unref(keymap);
    xkb_context_unref(ctx);
    ASSERT_NE(text, nullptr);

    // Every place xkbcommon looks for descriptions points nowhere.
    const std::vector<std::string> vars = {"XKB_CONFIG_ROOT", "XKB_CONFIG_EXTRA_PATH", "HOME", "XDG_CONFIG_HOME"};
    std::vector<std::optional<std::string>> saved;
    for (const auto& v : vars) {
        const char* old = std::getenv(v.c_str());
        saved.push_back(old ? std::optional<std::string>(old) : std::nullopt);
        setenv(v.c_str(), "/nonexistent/zem-no-xkb", 1);
    }
    {
        KeyTranslator t;
        EXPECT_TRUE(t.load_text(text));
        EXPECT_TRUE(t.ready());
        EXPECT_EQ(t.keysym(KEY_TAB), uint32_t(XKB_KEY_Tab));
        EXPECT_EQ(t.translate(KEY_A, 0, true).text, std::optional<std::string>("a"));
        EXPECT_FALSE(t.load_names("us")) << "names need the descriptions";
    }
    for (std::size_t i = 0; i < vars.size(); ++i) {
        if (saved[i]) setenv(vars[i].c_str(), saved[i]->c_str(), 1);
        else unsetenv(vars[i].c_str());
    }
    std::free(text);
}

// The three buttons take the keyboard focus; the keyboard clock is the
// reactor's, which runs key repeat.
struct KeyFixture : test::ThreeButtons {
    KeyFixture() : ThreeButtons(true) {}

    KeyStroke key(uint32_t keysym) { return KeyStroke{keysym, 0, 0, std::nullopt}; }
    void advance(std::chrono::milliseconds ms) {
        t += ms;
        ASSERT_TRUE(reactor->dispatch(0ms));
    }
    std::vector<int> queued() {
        std::vector<int> out;
        for (auto& m : d.messages) out.push_back(*m.get<int>());
        d.messages.clear();
        return out;
    }
    // A slider at (400, 0) whose every step, as any key moves it, sends
    // `message`: a key that repeats on it is heard at each repeat.
    HitRegion slider(LayoutId id, int message) const {
        HitRegion r;
        r.id = id;
        r.rect = {float(id) * 100, 0, 80, 40};
        r.focusable = true;
        HitAction::Slider a;
        a.value = 0.5f;
        a.step = 0.05f;
        a.on_change = value_callback([message](float) { return std::optional<Message>(Message(message)); });
        r.action.value = std::move(a);
        return r;
    }
};

TEST_F(KeyFixture, TabCyclesAndShiftTabGoesBack) {
    std::vector<std::optional<LayoutId>> seen;
    for (int i = 0; i < 4; ++i) {
        press_key(d, key(XKB_KEY_Tab));
        release_key(d, key(XKB_KEY_Tab));
        seen.push_back(d.main_surface.focus);
    }
    EXPECT_EQ(seen, (std::vector<std::optional<LayoutId>>{1, 2, 3, 1}));
    press_key(d, key(XKB_KEY_ISO_Left_Tab));
    EXPECT_EQ(d.main_surface.focus, std::optional<LayoutId>(3));
    d.keys.shift = true;
    press_key(d, key(XKB_KEY_Tab));
    EXPECT_EQ(d.main_surface.focus, std::optional<LayoutId>(2));
    // Tab never repeats.
    advance(2000ms);
    EXPECT_EQ(d.main_surface.focus, std::optional<LayoutId>(2));
}

TEST_F(KeyFixture, ReturnActivatesFocusThenHover) {
    d.main_surface.hover = 3;
    press_key(d, key(XKB_KEY_Return));
    press_key(d, key(XKB_KEY_KP_Enter));
    d.main_surface.focus = 2;
    press_key(d, key(XKB_KEY_Return));
    press_key(d, key(XKB_KEY_space));
    EXPECT_EQ(queued(), (std::vector<int>{30, 30, 20, 20}));
}

// A focused slider takes the keys that size things: each key sends the value
// through the slider's own message, as a drag to that value would, and a key
// at an end holds the value there. Unfocused, the same keys leave it alone.
TEST_F(KeyFixture, KeysMoveAFocusedSlider) {
    HitRegion slider;
    slider.id = 4;
    slider.rect = {400, 0, 300, 40};
    slider.focusable = true;
    auto region = [&](float value) {
        HitRegion r = slider;
        HitAction::Slider a;
        a.value = value;
        a.step = 0.05f;
        a.on_change =
            value_callback([](float v) { return std::optional<Message>(Message(int(std::lround(v * 1000)))); });
        r.action.value = std::move(a);
        return r;
    };
    struct Row {
        uint32_t keysym;
        float from;
        int sent; // the value times 1000
    };
    const Row rows[] = {
        {XKB_KEY_Right, 0.5f, 550},     {XKB_KEY_Up, 0.5f, 550},        {XKB_KEY_Left, 0.5f, 450},
        {XKB_KEY_Down, 0.5f, 450},      {XKB_KEY_KP_Left, 0.5f, 450},   {XKB_KEY_Page_Up, 0.5f, 600},
        {XKB_KEY_Page_Down, 0.5f, 400}, {XKB_KEY_Home, 0.5f, 0},        {XKB_KEY_End, 0.5f, 1000},
        {XKB_KEY_Right, 0.98f, 1000},   {XKB_KEY_Page_Up, 0.95f, 1000}, {XKB_KEY_Left, 0.02f, 0},
        {XKB_KEY_Page_Down, 0.0f, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "key " << std::hex << row.keysym << " from " << row.from);
        d.main_surface.regions = {button(1, 10), region(row.from)};
        d.main_surface.focus = 4;
        press_key(d, key(row.keysym));
        release_key(d, key(row.keysym));
        EXPECT_EQ(queued(), std::vector<int>{row.sent});
    }
    // The focus on a button: the slider hears nothing.
    d.main_surface.regions = {button(1, 10), region(0.5f)};
    d.main_surface.focus = 1;
    for (uint32_t k : {XKB_KEY_Right, XKB_KEY_Page_Up, XKB_KEY_End}) {
        press_key(d, key(k));
        release_key(d, key(k));
    }
    EXPECT_TRUE(queued().empty());
}

TEST_F(KeyFixture, RepeatFollowsRateAndDelay) {
    d.keys.repeat = keys::RepeatInfo{25, 600};
    d.main_surface.regions.push_back(slider(4, 40));
    d.main_surface.focus = 4;
    press_key(d, key(XKB_KEY_Right));
    EXPECT_EQ(queued().size(), 1u);
    advance(599ms);
    EXPECT_EQ(queued().size(), 0u);
    advance(1ms);
    EXPECT_EQ(queued().size(), 1u);
    advance(39ms);
    EXPECT_EQ(queued().size(), 0u);
    advance(1ms);
    EXPECT_EQ(queued().size(), 1u);
    release_key(d, key(XKB_KEY_Right));
    advance(1000ms);
    EXPECT_EQ(queued().size(), 0u);
}

TEST_F(KeyFixture, RateZeroMeansNoRepeat) {
    d.keys.repeat = keys::RepeatInfo{0, 0};
    d.main_surface.focus = 1;
    press_key(d, key(XKB_KEY_Return));
    EXPECT_FALSE(d.keys.key_repeat.has_value());
    advance(5000ms);
    EXPECT_EQ(queued().size(), 1u);
}

TEST_F(KeyFixture, LosingTheKeyboardStopsRepeatAndModifiers) {
    d.main_surface.regions.push_back(slider(4, 40));
    d.main_surface.focus = 4;
    d.keys.ctrl = d.keys.shift = true;
    press_key(d, key(XKB_KEY_Right));
    ASSERT_TRUE(d.keys.key_repeat.has_value());
    d.keys.lost(d.reactor);
    EXPECT_FALSE(d.keys.key_repeat.has_value());
    EXPECT_FALSE(d.keys.ctrl);
    EXPECT_FALSE(d.keys.shift);
    advance(5000ms);
    EXPECT_EQ(queued().size(), 1u);
}

// A key held past the repeat delay acts again only where it was pressed.
// Return, the keypad's Enter and space act once: a Return that opens a
// dialog must not confirm the dialog's focused button. Any other key's
// repeat ends when the focus moves, the keyboard goes to another surface or
// the view becomes another page; and while a screen reader holds the key's
// release, the key is up and must not repeat, however long the reader takes
// to answer.
TEST_F(KeyFixture, AHeldKeyRepeatsOnlyWhereItWasPressed) {
    struct Case {
        const char* name;
        uint32_t keysym;
        std::function<void(KeyFixture&)> meanwhile; // after the press
        std::vector<int> heard;
    };
    const Case cases[] = {
        {"Return on a button", XKB_KEY_Return, {}, {10}},
        {"the keypad's Enter on a button", XKB_KEY_KP_Enter, {}, {10}},
        {"space on a button", XKB_KEY_space, {}, {10}},
        {"an arrow on a slider, focus kept", XKB_KEY_Right, {}, {40, 40, 40, 40, 40}},
        {"an arrow, then the focus on another slider",
         XKB_KEY_Right,
         [](KeyFixture& f) { set_focus(f.d, SurfaceKey::main(), LayoutId{5}); },
         {40}},
        {"an arrow, then the keys to a popup",
         XKB_KEY_Right,
         [](KeyFixture& f) { f.d.keys.keyboard_focus = SurfaceKey::overlay(7); },
         {40}},
        {"an arrow, then another page", XKB_KEY_Right, [](KeyFixture& f) { f.d.view_identity = 2; }, {40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        d.keys.repeat = keys::RepeatInfo{10, 300};
        d.view_identity = 1;
        d.keys.keyboard_focus = SurfaceKey::main();
        d.main_surface.regions = {button(1, 10), slider(4, 40), slider(5, 50)};
        d.main_surface.focus = c.keysym == XKB_KEY_Right ? 4 : 1;
        press_key(d, key(c.keysym));
        if (c.meanwhile) c.meanwhile(*this);
        // The delay, then three intervals.
        for (int i = 0; i < 6; ++i) advance(100ms);
        release_key(d, key(c.keysym));
        d.keys.keyboard_focus = SurfaceKey::main();
        advance(1000ms);
        EXPECT_EQ(queued(), c.heard);
        d.keys.stop_key_repeat(d.reactor);
    }
}

TEST_F(KeyFixture, AKeyWhoseReleaseTheScreenReaderHoldsDoesNotRepeat) {
    ASSERT_TRUE(setup_accessibility(d, *reactor, false));
    d.a11y.accessibility->activate();
    ASSERT_TRUE(reactor->dispatch(0ms));
    apply_accessibility_actions(d);
    d.a11y.key_answer_deadline = 10s; // the reader is slow to answer the release
    d.keys.repeat = keys::RepeatInfo{10, 300};
    d.main_surface.regions = {button(1, 10), slider(4, 40)};
    d.main_surface.focus = 4;
    ASSERT_TRUE(a11y_key(d, key(XKB_KEY_Right), true));
    std::vector<access::KeyEvent> sent = d.a11y.accessibility->take_keys();
    ASSERT_EQ(sent.size(), 1u);
    // The press is passed on at once; its release comes and waits.
    d.a11y.accessibility->request(access::ActionRequest{access::A11yAction::KeyAnswer, sent[0].serial, {}, 0.0});
    ASSERT_TRUE(reactor->dispatch(0ms));
    apply_accessibility_actions(d);
    EXPECT_EQ(queued(), std::vector<int>{40});
    advance(50ms);
    ASSERT_TRUE(a11y_key(d, key(XKB_KEY_Right), false));
    for (int i = 0; i < 10; ++i) {
        advance(100ms);
        apply_accessibility_actions(d);
    }
    EXPECT_TRUE(queued().empty()) << "the key repeated while its release was held";
    d.a11y.accessibility.reset();
}

TEST_F(KeyFixture, EscapeDismissesBeforeItEnds) {
    // An open menu closes first.
    d.main_surface.context_menu = ContextMenu{};
    press_key(d, key(XKB_KEY_Escape));
    EXPECT_FALSE(d.main_surface.context_menu.has_value());
    EXPECT_FALSE(d.exit);
    // A region that handles Escape gets it.
    HitRegion g;
    g.id = 9;
    HitAction::Press p;
    p.on_escape = Message(99);
    g.action.value = std::move(p);
    d.main_surface.regions.push_back(std::move(g));
    press_key(d, key(XKB_KEY_Escape));
    EXPECT_EQ(queued(), (std::vector<int>{99}));
    EXPECT_FALSE(d.exit);
    // Nothing left: the loop is asked to end; the process goes on.
    d.main_surface.regions.pop_back();
    d.main_surface.focus = 2;
    press_key(d, key(XKB_KEY_Escape));
    EXPECT_TRUE(d.exit);
    EXPECT_FALSE(d.main_surface.focus.has_value());
    EXPECT_FALSE(d.keys.key_repeat.has_value());
}

TEST_F(KeyFixture, LongPressFiresOnceAtHalfASecond) {
    HitRegion l;
    l.id = 7;
    l.rect = {0, 100, 100, 40};
    HitAction::Press p;
    p.on_long_press = Message(70);
    l.action.value = std::move(p);
    d.main_surface.regions.push_back(std::move(l));
    EXPECT_EQ(long_press_timeout(d), std::nullopt);
    d.main_surface.gesture.hit_test(d.main_surface.regions, {}, 50, 120, t);
    EXPECT_EQ(long_press_timeout(d), std::optional<event_loop::Duration>(500ms));
    t += 499ms;
    fire_long_press(d);
    EXPECT_EQ(queued(), std::vector<int>{});
    EXPECT_EQ(long_press_timeout(d), std::optional<event_loop::Duration>(1ms));
    t += 1ms;
    fire_long_press(d);
    EXPECT_EQ(queued(), std::vector<int>{70});
    EXPECT_EQ(long_press_timeout(d), std::nullopt);
    t += 400ms;
    fire_long_press(d);
    EXPECT_EQ(queued(), std::vector<int>{});
}

// A drag that begins on an overlay which the application then removes (a
// sheet that closes as its handle is dragged away): the main surface
// carries the drag on, the next moves still move it, and the release ends
// it everywhere. Both ways a drag starts: pointer travel past 24 px, and a
// finger held for the long press.
TEST_F(KeyFixture, DragOutlivesTheOverlayItBeganOn) {
    for (bool pointer : {true, false}) {
        SCOPED_TRACE(pointer ? "pointer" : "touch");
        const OverlayId sheet = 5;
        const SurfaceKey ov = SurfaceKey::overlay(sheet);
        d.main_surface.size = {800, 600};
        d.main_surface.gesture = {};
        d.main_surface.primary_touch.reset();
        SurfaceState& o = d.overlays.overlay_surfaces[sheet];
        o.size = {400, 300};
        HitRegion handle = button(1, 10);
        handle.rect = {0, 0, 80, 40};
        HitAction::Press grip;
        grip.on_drag = Message(11);
        handle.action.value = std::move(grip);
        o.regions = {std::move(handle)};
        if (pointer) {
            d.pointing.pointer_focus = ov;
            input_press(d, ov, 10, 10, true);
            d.pointing.pointer_position = {40, 10}; // 30 px of travel
            pointer_moved(d, ov);
        } else {
            d.touching.touches[3] = ov;
            o.primary_touch = 3;
            input_press(d, ov, 10, 10, false);
            t += 500ms;
            fire_long_press(d);
        }
        ASSERT_TRUE(d.overlays.overlay_surfaces.at(sheet).gesture.drag_active);
        queued();

        d.remove_overlay(sheet);
        EXPECT_TRUE(d.main_surface.gesture.drag_active);
        EXPECT_EQ(d.main_surface.gesture.press_origin, (std::pair<float, float>{10, 10}));
        EXPECT_EQ(d.main_surface.primary_touch, pointer ? std::nullopt : std::optional<int32_t>(3));
        if (pointer) {
            EXPECT_EQ(d.pointing.pointer_focus, SurfaceKey::main());
        } else {
            EXPECT_EQ(d.touching.touches.at(3), SurfaceKey::main());
        }

        // A move on the main surface is a drag move: the view is rebuilt.
        d.view_dirty = false;
        if (pointer) {
            d.pointing.pointer_position = {200, 200};
            pointer_moved(d, SurfaceKey::main());
        } else {
            input_move(d, SurfaceKey::main(), 200, 200);
        }
        EXPECT_TRUE(d.view_dirty);
        input_release(d, SurfaceKey::main(), 200, 200);
        EXPECT_FALSE(d.main_surface.gesture.drag_active);
        EXPECT_EQ(queued(), std::vector<int>{});

        // Over: plain moves afterwards rebuild nothing.
        d.view_dirty = false;
        d.pointing.pointer_position = {300, 300};
        pointer_moved(d, SurfaceKey::main());
        EXPECT_FALSE(d.view_dirty);
        d.touching.touches.clear();
        d.main_surface.primary_touch.reset();
    }
}

// A new buffer scale lays the page out again: the widget hovered may no
// longer be under the pointer, so its highlight goes (a redraw due), and
// the pointer's place in buffer pixels follows the scale, so the next move
// or press finds what is under it now.
TEST_F(KeyFixture, ScaleChangeDropsTheHoverAndKeepsThePointersPlace) {
    d.main_surface.size = {800, 600};
    d.pointing.pointer_position = {150, 20}; // the first button, (100, 0, 80, 40)
    pointer_moved(d, SurfaceKey::main());
    ASSERT_EQ(d.main_surface.hover, std::optional<LayoutId>(1));
    d.main_surface.redraw = false;
    scale_changed(d, SurfaceKey::main(), 2);
    EXPECT_FALSE(d.main_surface.hover.has_value());
    EXPECT_TRUE(d.main_surface.redraw);
    EXPECT_EQ(d.pointing.pointer_position, (std::pair<float, float>{300, 40}));
}

// Tab reaches the controls a scroll holds out of view, in the page's
// order, and brings the one it focuses into view; a control outside any
// scroll (a header's, a footer's) moves nothing.
TEST_F(KeyFixture, TabReachesControlsOutOfViewAndScrollsThemIn) {
    SurfaceState& s = d.main_surface;
    s.scroll_regions = {ScrollArea{Rect{0, 0, 400, 200}, 7, ScrollAxis::Vertical}};
    s.kept.scroll_offsets[7] = {0, 400};
    auto at = [&](LayoutId id, float y, bool scrolled) {
        HitRegion r = button(id, int(id) * 10);
        r.rect.y = y;
        if (scrolled) r.scroll = 7;
        return r;
    };
    // 1: a header's; 2 scrolled past above, 3 in view, 4 below; 5: a footer's.
    s.regions = {at(1, -60, false), at(3, 50, true), at(5, 250, false)};
    s.out_of_view = {at(2, -300, true), at(4, 500, true)};
    struct Step {
        LayoutId focus;
        float offset;
    };
    const std::vector<Step> want = {{1, 400}, {2, 100}, {3, 100}, {4, 440}, {5, 440}, {1, 440}};
    for (const Step& step : want) {
        press_key(d, key(XKB_KEY_Tab));
        release_key(d, key(XKB_KEY_Tab));
        EXPECT_EQ(s.focus, std::optional<LayoutId>(step.focus));
        EXPECT_FLOAT_EQ(s.kept.scroll_offsets[7].second, step.offset) << "focus on " << step.focus;
    }
    // Backwards too: Shift+Tab from 1 wraps to 5, then reaches 4.
    press_key(d, key(XKB_KEY_ISO_Left_Tab));
    press_key(d, key(XKB_KEY_ISO_Left_Tab));
    EXPECT_EQ(s.focus, std::optional<LayoutId>(4));
}

// A control that asks for the focus (the row a dialog's change made) takes
// it once per request, only from a user who moves the focus by keys, and
// never behind an open dialog: there it waits until the dialog is gone.
TEST_F(KeyFixture, AControlAsksForTheFocusOncePerRequest) {
    SurfaceState& s = d.main_surface;
    auto ask = [&](LayoutId id, std::uint32_t number) {
        for (HitRegion& r : s.regions) r.take_focus.reset();
        for (HitRegion& r : s.regions)
            if (r.id == id) r.take_focus = number;
    };
    auto after_frame = [&] { follow_focus_request(d, SurfaceKey::main()); };
    ask(3, 1);
    after_frame();
    EXPECT_FALSE(s.focus.has_value()) << "a pointer user's focus was moved";
    press_key(d, key(XKB_KEY_Tab));
    ASSERT_EQ(s.focus, std::optional<LayoutId>(1));
    after_frame();
    EXPECT_EQ(s.focus, std::optional<LayoutId>(1)) << "a request already met was followed again";
    ask(3, 2);
    after_frame();
    EXPECT_EQ(s.focus, std::optional<LayoutId>(3));
    EXPECT_TRUE(s.focus_keeper.focus_from_keys);
    press_key(d, key(XKB_KEY_Tab));
    after_frame();
    EXPECT_EQ(s.focus, std::optional<LayoutId>(1));
    // A dialog over the page: the request waits for it to close.
    ask(2, 3);
    HitRegion dialog_button = button(4, 40);
    dialog_button.in_modal = true;
    s.regions.push_back(dialog_button);
    after_frame();
    EXPECT_EQ(s.focus, std::optional<LayoutId>(1));
    s.regions.pop_back();
    after_frame();
    EXPECT_EQ(s.focus, std::optional<LayoutId>(2));
}

} // namespace
} // namespace zem
