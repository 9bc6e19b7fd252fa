// A closing dialog and a keyboard user's focus: the control that opened the
// dialog gets it back; where that control is gone, or the dialog came with
// its page, a keyboard user's focus lands on the page it covered (the
// chosen row, else the list, else the first control), never on nothing. A
// pointer user's, and a page that came as the dialog went, get none. A key
// that answers the dialog on the button it focused itself says the keyboard
// leads, though no key moved the focus before (a program started over a
// dialog).
#include "fields_fixture.hpp"
#include "keyboard.hpp"
#include "text_fields.hpp"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdint>
#include <optional>
#include <string>

namespace modal_focus_test {

namespace {

using namespace zem;

HitRegion control(LayoutId id, float y, std::optional<std::uint32_t> group = std::nullopt, bool chosen = false) {
    HitRegion r;
    r.id = id;
    HitAction::Press p;
    p.on_press = Message(std::to_string(id));
    r.action = HitAction{std::move(p)};
    r.focusable = true;
    r.focus_group = group;
    if (group) r.selected = chosen;
    r.rect = Rect{0, y, 200, 40};
    return r;
}

// Back (1), a list of rows 10 and 20 (20 chosen or not), Apply (99); the
// dialog's one button is 200.
struct ModalFocus : test::FieldsFixture {
    void page(bool chosen, bool apply) {
        SurfaceState& s = d.main_surface;
        s.regions.clear();
        s.regions.push_back(control(1, 0));
        s.regions.push_back(control(10, 50, 7));
        s.regions.push_back(control(20, 100, 7, chosen));
        if (apply) s.regions.push_back(control(99, 200));
    }
    void dialog() {
        HitRegion close = control(200, 150);
        close.in_modal = true;
        d.main_surface.regions.push_back(close);
    }
    void frame() { follow_modal_focus(d, main); }
};

TEST_F(ModalFocus, AClosingDialogLeavesAKeyboardUsersFocusOnThePage) {
    enum class Before { TabbedToApply, PageCameWithDialog, PageCameUnderDialog, Tapped, NoKeyYet };
    struct Case {
        const char* name;
        Before before;
        bool chosen, apply_after, same_page;
        std::optional<LayoutId> focus;
        // The dialog's button, focused as it opened, is pressed by a key.
        std::optional<std::uint32_t> answer = std::nullopt;
    };
    const Case cases[] = {
        {"the control that opened it gets the focus back", Before::TabbedToApply, false, true, true, 99},
        {"the control that opened it is gone: the list's row", Before::TabbedToApply, false, false, true, 10},
        {"the control that opened it is gone: the chosen row", Before::TabbedToApply, true, false, true, 20},
        {"the dialog came with its page: the list's row", Before::PageCameWithDialog, false, true, true, 10},
        {"the dialog came with its page: the chosen row", Before::PageCameWithDialog, true, true, true, 20},
        {"the page came under the dialog: the list's row", Before::PageCameUnderDialog, false, true, true, 10},
        {"a page that came as the dialog went starts with nothing", Before::PageCameWithDialog, false, true, false,
         std::nullopt},
        {"a pointer user's focus stays on nothing", Before::Tapped, false, false, true, std::nullopt},
        {"no key yet, the dialog answered by Return: the list's row", Before::NoKeyYet, false, true, true, 10,
         XKB_KEY_Return},
        {"no key yet, the dialog answered by space: the chosen row", Before::NoKeyYet, true, true, true, 20,
         XKB_KEY_space},
        {"no key yet, the dialog closed otherwise: nothing", Before::NoKeyYet, false, true, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceState& s = d.main_surface;
        s.focus.reset();
        s.focus_keeper = {};
        d.view_identity = 1;
        page(c.chosen, true);
        frame();
        switch (c.before) {
        case Before::TabbedToApply:
            // Back, each of the list's rows, Apply.
            for (int i = 0; i < 4; ++i) press_key(d, KeyStroke{XKB_KEY_Tab, 0, 0, std::nullopt});
            ASSERT_EQ(s.focus, std::optional<LayoutId>(99));
            break;
        case Before::PageCameWithDialog:
            // Keys led on the page before; the new page starts unfocused.
            press_key(d, KeyStroke{XKB_KEY_Tab, 0, 0, std::nullopt});
            set_focus(d, main, std::nullopt);
            d.view_identity = 2;
            break;
        case Before::PageCameUnderDialog:
            // A question opened over the page Tab had reached, and its
            // answer came as another dialog over a new page.
            // Back, each of the list's rows, Apply.
            for (int i = 0; i < 4; ++i) press_key(d, KeyStroke{XKB_KEY_Tab, 0, 0, std::nullopt});
            dialog();
            frame();
            d.view_identity = 2;
            page(c.chosen, true);
            break;
        case Before::Tapped: s.focus_keeper.keys_lead = false; break;
        case Before::NoKeyYet: break;
        }
        const std::uint64_t page_under_dialog = *d.view_identity;
        dialog();
        frame();
        ASSERT_EQ(s.focus, std::optional<LayoutId>(200));
        if (c.answer) {
            d.messages.clear();
            press_key(d, KeyStroke{*c.answer, 0, 0, std::nullopt});
            ASSERT_EQ(d.messages.size(), 1u);
        }
        page(c.chosen, c.apply_after);
        if (!c.same_page) d.view_identity = page_under_dialog + 1;
        frame();
        EXPECT_EQ(s.focus, c.focus);
        if (c.focus) {
            EXPECT_TRUE(s.focus_keeper.focus_from_keys) << "the ring";
        }
    }
}

} // namespace

} // namespace modal_focus_test
