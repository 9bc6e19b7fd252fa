// Text fields as the shell edits them, without a compositor: hand-built
// regions on the main surface, keys through the editing handler.
#include "context_menu.hpp"
#include "fields_fixture.hpp"
#include "input_internal.hpp"
#include "text_fields.hpp"
#include <zem/widgets/text_edit.hpp>

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <memory>
#include <string>
#include <vector>

namespace text_fields_test {

namespace {

using zem::AppData;
using zem::HitAction;
using zem::HitRegion;
using zem::KeyStroke;
using zem::LayoutId;
using zem::SurfaceKey;

struct Fields : zem::test::FieldsFixture {
    // A field region with `id`, whose change messages are "<id>:<text>".
    void add_field(LayoutId id, std::string text, bool password = false, bool multiline = false,
                   bool caret_to_end = false, bool notify = true) {
        HitAction::TextEdit f;
        f.text = std::string_view(text);
        f.password = password;
        f.multiline = multiline;
        f.caret_to_end = caret_to_end;
        if (notify)
            f.on_change = zem::text_callback([id](const std::string& t) -> std::optional<zem::Message> {
                return zem::Message(std::to_string(id) + ":" + t);
            });
        HitRegion r;
        r.id = id;
        r.action = HitAction{std::move(f)};
        r.focusable = true;
        d.main_surface.regions.push_back(std::move(r));
    }
    void add_button(LayoutId id) {
        HitRegion r;
        r.id = id;
        r.action = HitAction{HitAction::Press{}};
        d.main_surface.regions.push_back(std::move(r));
    }
    bool key(std::uint32_t keysym, std::optional<std::string> text = std::nullopt, bool shift = false,
             bool ctrl = false) {
        d.keys.shift = shift;
        d.keys.ctrl = ctrl;
        return text_key(d, main, KeyStroke{keysym, 0, 0, std::move(text)});
    }
    std::size_t caret(LayoutId id) { return d.main_surface.kept.carets.at(id); }
    std::size_t anchor(LayoutId id) { return d.main_surface.kept.anchors.at(id); }
    std::string text(LayoutId id) { return std::string(zem::field_text(d.main_surface, id)); }
};

TEST_F(Fields, FocusWritesTheCaretAtTheEnd) {
    add_field(1, "abc");
    add_field(2, "xyz", false, false, /*caret_to_end=*/true);
    set_focus(d, main, 1);
    EXPECT_EQ(caret(1), 3u);
    EXPECT_EQ(anchor(1), 3u);
    // Typing goes to the end, not to offset 0.
    key(XKB_KEY_d, "d");
    EXPECT_EQ(messages(), (std::vector<std::string>{"1:abcd"}));
    // A caret-at-end field selects everything when focused, and typing
    // replaces it.
    set_focus(d, main, 2);
    EXPECT_EQ(caret(2), 3u);
    EXPECT_EQ(anchor(2), 0u);
    key(XKB_KEY_q, "q");
    EXPECT_EQ(messages(), (std::vector<std::string>{"2:q"}));
}

TEST_F(Fields, TypedTextSurvivesFramesThatDidNotReflectIt) {
    // Two keys before any draw rebuilt the regions: the second builds on
    // the first, and one message per key carries the whole text.
    add_field(1, "");
    set_focus(d, main, 1);
    key(XKB_KEY_a, "a");
    key(XKB_KEY_b, "b");
    EXPECT_EQ(messages(), (std::vector<std::string>{"1:a", "1:ab"}));
    // A draw of the view built before the edits keeps them; a draw of a
    // newer view drops them (the regions now carry the application's text).
    drop_reflected_edits(d, main);
    EXPECT_EQ(text(1), "ab");
    ++d.fields.view_generation;
    drop_reflected_edits(d, main);
    EXPECT_EQ(text(1), "");
}

TEST_F(Fields, EditsOfAFieldWithoutCallbackStayUntilFocusLeaves) {
    add_field(1, "x", false, false, false, /*notify=*/false);
    add_field(2, "");
    set_focus(d, main, 1);
    key(XKB_KEY_y, "y");
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(text(1), "xy");
    drop_reflected_edits(d, main);
    EXPECT_EQ(text(1), "xy");
    set_focus(d, main, 2);
    EXPECT_EQ(text(1), "x");
}

TEST_F(Fields, StaleCaretInsideACharacterIsFlooredBeforeEditing) {
    add_field(1, "\u00e9");
    set_focus(d, main, 1);
    d.main_surface.kept.carets[1] = 1; // measured on another text
    d.main_surface.kept.anchors[1] = 1;
    key(XKB_KEY_x, "x");
    EXPECT_EQ(messages(), (std::vector<std::string>{"1:x\u00e9"}));
}

TEST_F(Fields, EditingKeysTable) {
    struct Step {
        std::uint32_t keysym;
        const char* text;
        bool shift, ctrl;
    };
    struct Case {
        const char* name;
        std::string start;
        int flags; // 1 password, 2 multiline
        std::vector<Step> steps;
        std::vector<std::string> messages;
        std::string clipboard;
    };
    const Case cases[] = {
        {"backspace at end", "abc", 0, {{XKB_KEY_BackSpace, nullptr, 0, 0}}, {"1:ab"}, ""},
        {"shift+left then backspace",
         "abc",
         0,
         {{XKB_KEY_Left, nullptr, 1, 0}, {XKB_KEY_Left, nullptr, 1, 0}, {XKB_KEY_BackSpace, nullptr, 0, 0}},
         {"1:a"},
         ""},
        {"home then delete", "abc", 0, {{XKB_KEY_Home, nullptr, 0, 0}, {XKB_KEY_Delete, nullptr, 0, 0}}, {"1:bc"}, ""},
        {"delete at end does nothing", "abc", 0, {{XKB_KEY_Delete, nullptr, 0, 0}}, {}, ""},
        {"ctrl+a then type", "abc", 0, {{XKB_KEY_a, "a", 0, 1}, {XKB_KEY_x, "x", 0, 0}}, {"1:x"}, ""},
        {"ctrl+a ctrl+x", "abc", 0, {{XKB_KEY_a, "a", 0, 1}, {XKB_KEY_x, "x", 0, 1}}, {"1:"}, "abc"},
        {"ctrl+shift+c copies", "abc", 0, {{XKB_KEY_A, "A", 1, 1}, {XKB_KEY_C, "C", 1, 1}}, {}, "abc"},
        {"password copies plain text", "pw", 1, {{XKB_KEY_a, "a", 0, 1}, {XKB_KEY_c, "c", 0, 1}}, {}, "pw"},
        {"ctrl with another key types nothing", "abc", 0, {{XKB_KEY_z, "z", 0, 1}}, {}, ""},
        {"control character typed is refused", "abc", 0, {{XKB_KEY_z, "\t", 0, 0}}, {}, ""},
        {"backspace removes a combining mark alone", "e\u0301", 0, {{XKB_KEY_BackSpace, nullptr, 0, 0}}, {"1:e"}, ""},
        {"left steps over a flag",
         "\U0001F1E9\U0001F1EA",
         0,
         {{XKB_KEY_Left, nullptr, 0, 0}, {XKB_KEY_Delete, nullptr, 0, 0}},
         {"1:"},
         ""},
    };
    for (const auto& c : cases) {
        d.main_surface.regions.clear();
        d.main_surface.edited_texts.clear();
        d.main_surface.focus.reset();
        d.clipboard.clipboard_text.clear();
        add_field(1, c.start, c.flags & 1, c.flags & 2);
        set_focus(d, main, 1);
        for (const auto& s : c.steps)
            key(s.keysym, s.text ? std::optional<std::string>(s.text) : std::nullopt, s.shift, s.ctrl);
        EXPECT_EQ(messages(), c.messages) << c.name;
        EXPECT_EQ(d.clipboard.clipboard_text, c.clipboard) << c.name;
    }
}

TEST_F(Fields, PasteIsFilteredByTheFieldKind) {
    struct Case {
        const char* name;
        int flags;
        std::string clipboard;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"password refuses a line break", 1, "a\nb", {}},
        {"password refuses NUL", 1, std::string("a\0b", 3), {}},
        {"password takes plain text", 1, "pa ss", {"1:pa ss"}},
        {"single line turns breaks into spaces", 0, "a\r\nb\nc", {"1:a b c"}},
        {"multi line keeps them", 2, "a\nb", {"1:a\nb"}},
    };
    for (const auto& c : cases) {
        d.main_surface.regions.clear();
        d.main_surface.edited_texts.clear();
        d.main_surface.focus.reset();
        add_field(1, "", c.flags & 1, c.flags & 2);
        set_focus(d, main, 1);
        d.clipboard.clipboard_text = c.clipboard;
        key(XKB_KEY_v, "v", false, true);
        EXPECT_EQ(messages(), c.messages) << c.name;
    }
}

TEST_F(Fields, TypingIntoAFocusedButtonTypesNothing) {
    add_button(5);
    set_focus(d, main, 5);
    EXPECT_FALSE(key(XKB_KEY_a, "a"));
    EXPECT_FALSE(key(XKB_KEY_BackSpace));
    EXPECT_TRUE(d.main_surface.edited_texts.empty());
    EXPECT_TRUE(messages().empty());
}

// A compositor without the text-input protocol: focusing fields, one after
// another and again, writes nothing to standard error.
TEST_F(Fields, FocusWithoutATextInputManagerIsSilent) {
    add_field(1, "");
    add_field(2, "pw", true);
    add_button(5);
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    for (LayoutId id : {1, 2, 1, 5, 2}) set_focus(d, main, id);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(d.fields.text_input);
    testing::internal::CaptureStderr();
}

TEST_F(Fields, ContextMenuActsOnItsOwnFieldAfterFocusMoved) {
    d.main_surface.size = {400, 300};
    add_field(1, "abcd");
    add_field(2, "xyz");
    struct Case {
        const char* name;
        float row_y; // inside the menu, from its top
        std::vector<std::string> messages;
        std::string clipboard_after;
    };
    const Case cases[] = {
        {"delete", 150, {"1:ad"}, "clip"},
        {"cut", 60, {"1:ad"}, "bc"},
        {"paste", 100, {"1:aclipd"}, "clip"},
        {"copy", 10, {}, "bc"},
    };
    for (const auto& c : cases) {
        d.main_surface.edited_texts.clear();
        d.clipboard.clipboard_text = "clip";
        set_focus(d, main, 1);
        d.main_surface.kept.carets[1] = 3; // "bc" selected
        d.main_surface.kept.anchors[1] = 1;
        open_context_menu(d, main, 1, 50, 50);
        ASSERT_TRUE(d.main_surface.context_menu);
        set_focus(d, main, 2);
        const zem::Rect r = d.main_surface.context_menu->rect;
        EXPECT_TRUE(context_menu_action(d, main, r.x + 20, r.y + c.row_y)) << c.name;
        EXPECT_FALSE(d.main_surface.context_menu) << c.name;
        EXPECT_EQ(messages(), c.messages) << c.name;
        EXPECT_EQ(d.clipboard.clipboard_text, c.clipboard_after) << c.name;
        EXPECT_EQ(text(2), "xyz") << c.name;
    }
}

TEST_F(Fields, ContextMenuDisabledRowsKeepItOpen) {
    d.main_surface.size = {400, 300};
    add_field(1, "abc");
    set_focus(d, main, 1); // caret at the end: nothing selected
    open_context_menu(d, main, 1, 10, 10);
    const zem::Rect r = d.main_surface.context_menu->rect;
    EXPECT_FALSE(d.main_surface.context_menu->has_selection);
    EXPECT_FALSE(d.main_surface.context_menu->can_paste);
    for (float y : {10.0f, 60.0f, 100.0f, 150.0f}) {
        EXPECT_TRUE(context_menu_action(d, main, r.x + 20, r.y + y));
        EXPECT_TRUE(d.main_surface.context_menu);
    }
    // Outside: closes, and the press is still consumed.
    EXPECT_TRUE(context_menu_action(d, main, 399, 299));
    EXPECT_FALSE(d.main_surface.context_menu);
    EXPECT_FALSE(context_menu_action(d, main, 10, 10));
    EXPECT_TRUE(messages().empty());
}

TEST_F(Fields, PointerPlacesTheCaretExceptInCaretAtEndFields) {
    d.main_surface.canvas = zem::Canvas::new_software(400, 100);
    add_field(1, "hello world");
    add_field(2, "locked", false, false, /*caret_to_end=*/true);
    d.main_surface.regions[0].rect = zem::Rect{0, 0, 400, 48};
    d.main_surface.regions[1].rect = zem::Rect{0, 50, 400, 48};
    set_focus(d, main, 1);
    place_caret_at(d, main, 1, 0, 24); // left of the text
    EXPECT_EQ(caret(1), 0u);
    EXPECT_EQ(anchor(1), 0u);
    extend_selection_to(d, main, 1, 399, 24);
    EXPECT_EQ(caret(1), 11u);
    EXPECT_EQ(anchor(1), 0u);
    select_word_at(d, main, 1, 399, 24); // past the end: the last word
    EXPECT_EQ(anchor(1), 6u);
    EXPECT_EQ(caret(1), 11u);

    set_focus(d, main, 2);
    place_caret_at(d, main, 2, 0, 74);
    EXPECT_EQ(caret(2), 6u);
    EXPECT_EQ(anchor(2), 0u);
}

// Pressing in a field and dragging selects from the press to where the
// pointer or finger is now, both ways; the selection stays after the
// release. A field that keeps its caret at the end ignores the drag.
TEST_F(Fields, PressAndDragSelects) {
    d.main_surface.canvas = zem::Canvas::new_software(400, 100);
    d.main_surface.size = {400, 100};
    add_field(1, "hello world");
    add_field(2, "locked", false, false, /*caret_to_end=*/true);
    d.main_surface.regions[0].rect = zem::Rect{0, 0, 400, 48};
    d.main_surface.regions[1].rect = zem::Rect{0, 50, 400, 48};
    for (bool pointer : {true, false}) {
        SCOPED_TRACE(pointer ? "pointer" : "touch");
        d.pointing.clicks = {};
        zem::input_press(d, main, 0, 24, pointer);
        EXPECT_EQ(d.main_surface.focus, std::optional<LayoutId>(1));
        EXPECT_EQ(caret(1), 0u);
        zem::input_move(d, main, 399, 24);
        EXPECT_EQ(caret(1), 11u);
        EXPECT_EQ(anchor(1), 0u);
        zem::input_release(d, main, 399, 24);
        EXPECT_EQ(zem::selected_text_of(d, main, 1), std::optional<std::string>("hello world"));

        // From the end back to the start: the anchor is where the press was.
        d.pointing.clicks = {};
        zem::input_press(d, main, 399, 30, pointer);
        EXPECT_EQ(anchor(1), 11u);
        zem::input_move(d, main, 0, 30);
        zem::input_release(d, main, 0, 30);
        EXPECT_EQ(caret(1), 0u);
        EXPECT_EQ(anchor(1), 11u);

        d.pointing.clicks = {};
        zem::input_press(d, main, 0, 74, pointer);
        zem::input_move(d, main, 200, 74);
        zem::input_release(d, main, 200, 74);
        EXPECT_EQ(caret(2), 6u);
        EXPECT_EQ(anchor(2), 0u);
    }
    EXPECT_TRUE(messages().empty());
}

// A point over a password field maps to the character drawn there: plain
// text while revealed (scale 1 and 2), bullets while hidden.
TEST_F(Fields, PointerHitsAPasswordFieldAsItIsShown) {
    struct Case {
        const char* name;
        bool revealed;
        float scale;
    };
    for (const Case& c :
         {Case{"revealed", true, 1.0f}, Case{"revealed at scale 2", true, 2.0f}, Case{"hidden", false, 1.0f}}) {
        d.main_surface.regions.clear();
        d.main_surface.kept = {};
        d.main_surface.canvas = zem::Canvas::new_software(800, 200);
        d.main_surface.canvas->set_scale(c.scale);
        zem::TextEdit field;
        field.value = zem::WipingString(std::string("iiiiiiiiWWWW"));
        field.password = true;
        field.reveal = zem::Reveal{c.revealed, zem::Message(std::string("toggle"))};
        HitRegion r;
        r.id = 1;
        r.action = field.hit_action();
        r.focusable = true;
        r.rect = zem::Rect{0, 0, 800, 96};
        d.main_surface.regions.push_back(std::move(r));
        set_focus(d, main, 1);
        zem::Canvas& cv = *d.main_surface.canvas;
        const float fs = zem::text_edit_font_size(cv, std::nullopt);
        // Just past the eighth character as the field draws it.
        const std::string shown = zem::edit_display_text("iiiiiiii", !c.revealed);
        const float x = cv.px(zem::EDIT_INSET_X) + cv.measure_text(shown, fs) + 1.0f;
        place_caret_at(d, main, 1, x, 48);
        EXPECT_EQ(caret(1), 8u) << c.name;
    }
}

// The columns where two canvases of the same size differ.
std::pair<int, int> differing_columns(const zem::Canvas& a, const zem::Canvas& b) {
    int left = -1;
    int right = -1;
    for (std::uint32_t x = 0; x < a.width(); ++x)
        for (std::uint32_t y = 0; y < a.height(); ++y)
            if (a.software()->pixel(x, y) != b.software()->pixel(x, y)) {
                if (left < 0) left = static_cast<int>(x);
                right = static_cast<int>(x);
                break;
            }
    return {left, right};
}

// A press on the eye of a password field shows the text at every scale: the
// presses land across the eye as it is drawn (found by painting the
// empty field with and without it). A press a little left of the eye's slot
// is the text's: no toggle.
TEST_F(Fields, ThePasswordEyeTakesPressesWhereItIsDrawnAtEveryScale) {
    setenv("ZEM_THEMES_DIR", TAVIX_SOURCE_DIR "/themes", 1);
    for (float scale : {1.0f, 2.0f, 3.0f}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        const zem::Rect rect{0, 0, 300 * scale, 48 * scale};
        zem::TextEdit field;
        field.password = true;
        zem::TextEdit with_eye = field;
        with_eye.reveal = zem::Reveal{false, zem::Message(std::string("toggle"))};
        auto painted = [&](const zem::TextEdit& t) {
            zem::Canvas c =
                zem::Canvas::new_software(static_cast<std::uint32_t>(rect.w), static_cast<std::uint32_t>(rect.h));
            c.set_scale(scale);
            t.paint(c, rect, {});
            return c;
        };
        const auto [eye_left, eye_right] = differing_columns(painted(field), painted(with_eye));
        ASSERT_GE(eye_left, 0) << "no eye drawn";
        ASSERT_GT(eye_right, static_cast<int>(rect.w / 2)) << "the eye sits at the field's right end";

        d.main_surface.regions.clear();
        d.main_surface.kept = {};
        d.main_surface.canvas =
            zem::Canvas::new_software(static_cast<std::uint32_t>(rect.w), static_cast<std::uint32_t>(rect.h));
        d.main_surface.canvas->set_scale(scale);
        d.main_surface.size = {static_cast<std::uint32_t>(rect.w), static_cast<std::uint32_t>(rect.h)};
        HitRegion r;
        r.id = 1;
        r.action = with_eye.hit_action();
        r.focusable = true;
        r.rect = rect;
        d.main_surface.regions.push_back(std::move(r));

        for (bool pointer : {true, false}) {
            SCOPED_TRACE(pointer ? "pointer" : "touch");
            // Across the drawn eye: a quarter in, the middle, three quarters.
            for (float part : {0.25f, 0.5f, 0.75f}) {
                d.pointing.clicks = {};
                const float x = static_cast<float>(eye_left) + part * static_cast<float>(eye_right - eye_left);
                zem::input_press(d, main, x, rect.h / 2, pointer);
                zem::input_release(d, main, x, rect.h / 2);
                EXPECT_EQ(messages(), std::vector<std::string>{"toggle"}) << "press at x " << x;
            }

            // Left of the slot (the eye's width plus its margins), the
            // press is the text's.
            d.pointing.clicks = {};
            const float left = static_cast<float>(eye_left) - 14.0f * scale;
            zem::input_press(d, main, left, rect.h / 2, pointer);
            zem::input_release(d, main, left, rect.h / 2);
            EXPECT_TRUE(messages().empty()) << "press at x " << left;
        }
    }
}

// An application that says which page its view shows.
struct PagedApp {
    using Msg = int;
    std::shared_ptr<std::uint64_t> page;
    std::string app_id() { return "org.example.Pages"; }
    std::vector<int> poll() { return {}; }
    void update(int) {}
    zem::Element view() { return zem::Element{}; }
    std::uint64_t view_identity() { return *page; }
};

// The application's page turned once: to the same page again, which keeps
// what the surface holds by widget number, or to another, which drops it.
struct PageTurn {
    const char* name;
    std::uint64_t next_page;
    bool kept;
};
const std::vector<PageTurn> kPageTurns{{"the same page again", 1, true}, {"another page", 2, false}};

// A surface showing page 1 of a PagedApp, its view built.
struct PagedSurface {
    std::shared_ptr<std::uint64_t> page = std::make_shared<std::uint64_t>(1);
    AppData d{std::make_unique<zem::AppAdapter<PagedApp>>(PagedApp{page})};
    PagedSurface() {
        testing::internal::CaptureStderr();
        d.build_view();
    }
    ~PagedSurface() { testing::internal::GetCapturedStderr(); }
    void turn(const PageTurn& t) {
        *page = t.next_page;
        d.build_view();
    }
};

// What the surface keeps by widget number survives a view of the same page
// and goes with a view of another: the new page's widget at the same place
// is another widget.
TEST(ViewIdentity, AnotherPageDropsWhatWasKeptByWidgetNumber) {
    for (const PageTurn& c : kPageTurns) {
        PagedSurface surface;
        AppData& d = surface.d;
        HitAction::TextEdit f;
        f.text = std::string_view("secret");
        HitRegion r;
        r.id = 3;
        r.action = HitAction{std::move(f)};
        r.focusable = true;
        d.main_surface.regions.push_back(std::move(r));
        set_focus(d, SurfaceKey::main(), 3);
        insert_text(d, SurfaceKey::main(), "!");
        d.main_surface.kept.scroll_offsets[2] = {0.0f, 480.0f};
        d.main_surface.context_menu = zem::ContextMenu{};
        surface.turn(c);
        const zem::SurfaceState& s = d.main_surface;
        EXPECT_EQ(s.focus.has_value(), c.kept) << c.name;
        EXPECT_EQ(s.kept.carets.contains(3), c.kept) << c.name;
        EXPECT_EQ(s.kept.anchors.contains(3), c.kept) << c.name;
        EXPECT_EQ(s.edited_texts.contains(3), c.kept) << c.name;
        EXPECT_EQ(s.kept.scroll_offsets.contains(2), c.kept) << c.name;
        EXPECT_EQ(s.context_menu.has_value(), c.kept) << c.name;
        // Keys typed now go to the focused field only on the same page.
        d.messages.clear();
        insert_text(d, SurfaceKey::main(), "x");
        EXPECT_EQ(zem::field_text(d.main_surface, 3), c.kept ? "secret!x" : "secret") << c.name;
    }
}

// The hover and a press in progress belong to the page's widgets too. A
// page turned under a held press (by the application, a poll) leaves the
// next page's widget at the same number neither hovered nor pressed, and
// the release taps nothing; the same page again keeps both, and the
// release taps the button.
TEST(ViewIdentity, AnotherPageDropsHoverAndPress) {
    for (const PageTurn& c : kPageTurns) {
        PagedSurface surface;
        AppData& d = surface.d;
        HitRegion r;
        r.id = 3;
        r.rect = zem::Rect{0, 0, 100, 40};
        r.action = HitAction{HitAction::Press{false, zem::Message(7), {}, {}, {}, {}}};
        d.main_surface.regions.push_back(std::move(r));
        const SurfaceKey main = SurfaceKey::main();
        d.pointing.pointer_focus = main;
        d.pointing.pointer_position = {50.0f, 20.0f};
        zem::pointer_moved(d, main);
        zem::input_press(d, main, 50.0f, 20.0f, true);
        const zem::SurfaceState& s = d.main_surface;
        ASSERT_EQ(s.hover, LayoutId{3});
        ASSERT_EQ(s.pressed, LayoutId{3});
        // The next page draws its widget 3 where the button was.
        surface.turn(c);
        EXPECT_EQ(s.hover.has_value(), c.kept) << c.name;
        EXPECT_EQ(s.pressed.has_value(), c.kept) << c.name;
        d.messages.clear();
        zem::input_release(d, main, 50.0f, 20.0f);
        EXPECT_EQ(d.messages.size(), c.kept ? 1u : 0u) << c.name;
    }
}

TEST(RegionText, IsAWipingString) {
    static_assert(std::is_same_v<decltype(HitAction::TextEdit::text), zem::WipingString>);
}

} // namespace

} // namespace text_fields_test
