// Controls in a focus group are one Tab stop, as a list is: Tab comes in
// once (on the chosen member, else the first, or where the focus already
// is), the arrows move between the members in page order and stop at the
// ends, and Tab goes on past the group. A member scrolled out of view is
// still reached by the arrows.
#include "fields_fixture.hpp"
#include "keyboard.hpp"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <optional>
#include <string>
#include <vector>

namespace focus_group_test {

namespace {

using zem::HitAction;
using zem::HitRegion;
using zem::KeyStroke;
using zem::LayoutId;

// Button 1; group 7 of rows 2, 4 and 5 with row 4's button 3 between them
// in page order (3 before 4 here, as an icon drawn inside its row is
// numbered after it in a real frame; order is by number); button 6.
struct Group : zem::test::FieldsFixture {
    void build(std::optional<LayoutId> chosen, bool last_out_of_view = false) {
        auto add = [&](LayoutId id, std::optional<std::uint32_t> group) {
            HitRegion r;
            r.id = id;
            HitAction::Press p;
            p.on_press = zem::Message(std::to_string(id));
            r.action = HitAction{std::move(p)};
            r.focusable = true;
            r.focus_group = group;
            if (group) r.selected = chosen == id;
            if (last_out_of_view && id == 5) d.main_surface.out_of_view.push_back(std::move(r));
            else d.main_surface.regions.push_back(std::move(r));
        };
        add(1, std::nullopt);
        add(2, 7);
        add(3, 7);
        add(4, 7);
        add(5, 7);
        add(6, std::nullopt);
    }
    std::optional<LayoutId> after(std::vector<std::uint32_t> keysyms) {
        for (std::uint32_t k : keysyms) zem::press_key(d, KeyStroke{k, 0, 0, std::nullopt});
        return d.main_surface.focus;
    }
};

TEST_F(Group, IsOneTabStopThatTheArrowsWalk) {
    constexpr std::uint32_t TAB = XKB_KEY_Tab, BACK = XKB_KEY_ISO_Left_Tab, UP = XKB_KEY_Up, DOWN = XKB_KEY_Down,
                            LEFT = XKB_KEY_Left, RIGHT = XKB_KEY_Right;
    struct Case {
        const char* name;
        std::optional<LayoutId> chosen;
        bool last_out_of_view;
        std::vector<std::uint32_t> keys;
        std::optional<LayoutId> focus;
    };
    const Case cases[] = {
        {"Tab comes in on the first member", std::nullopt, false, {TAB, TAB}, 2},
        {"Tab goes on past the group", std::nullopt, false, {TAB, TAB, TAB}, 6},
        {"Tab comes in on the chosen member", 4, false, {TAB, TAB}, 4},
        {"Shift+Tab comes in on the chosen member", 4, false, {BACK, BACK}, 4},
        {"Down moves to the next member", std::nullopt, false, {TAB, TAB, DOWN}, 3},
        {"Right does too", std::nullopt, false, {TAB, TAB, RIGHT, RIGHT}, 4},
        {"Up and Left move back", 5, false, {TAB, TAB, UP, LEFT}, 3},
        {"the arrows stop at the end", std::nullopt, false, {TAB, TAB, DOWN, DOWN, DOWN, DOWN, DOWN}, 5},
        {"the arrows stop at the start", std::nullopt, false, {TAB, TAB, UP}, 2},
        {"Tab leaves from the member the arrows reached", std::nullopt, false, {TAB, TAB, DOWN, DOWN, TAB}, 6},
        {"Shift+Tab leaves backwards from any member", std::nullopt, false, {TAB, TAB, DOWN, DOWN, BACK}, 1},
        {"the arrows reach a member out of view", std::nullopt, true, {TAB, TAB, DOWN, DOWN, DOWN}, 5},
        {"the arrows do nothing outside a group", std::nullopt, false, {TAB, DOWN}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        d.main_surface.regions.clear();
        d.main_surface.out_of_view.clear();
        d.main_surface.focus.reset();
        build(c.chosen, c.last_out_of_view);
        EXPECT_EQ(after(c.keys), c.focus);
    }
}

} // namespace

} // namespace focus_group_test
