// Controls in a focus group are the rows of a list: Tab stops on every
// member in page order, as on any control, the arrows move between the
// members and stop at the ends. A member scrolled out of view is still
// reached by the arrows.
#include "fields_fixture.hpp"
#include "keyboard.hpp"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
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

TEST_F(Group, TabStopsOnEveryMemberAndTheArrowsWalkThem) {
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
        {"Tab goes on to the next member", std::nullopt, false, {TAB, TAB, TAB}, 3},
        {"Tab goes on past the group from its last member", std::nullopt, false, {TAB, TAB, TAB, TAB, TAB, TAB}, 6},
        {"Tab comes in on the first member, whichever is chosen", 4, false, {TAB, TAB}, 2},
        {"Shift+Tab comes in on the last member", 4, false, {BACK, BACK}, 5},
        {"Tab reaches a member out of view", std::nullopt, true, {TAB, TAB, TAB, TAB, TAB}, 5},
        {"Down moves to the next member", std::nullopt, false, {TAB, TAB, DOWN}, 3},
        {"Right does too", std::nullopt, false, {TAB, TAB, RIGHT, RIGHT}, 4},
        {"Up and Left move back", 5, false, {TAB, TAB, TAB, TAB, TAB, UP, LEFT}, 3},
        {"the arrows stop at the end", std::nullopt, false, {TAB, TAB, DOWN, DOWN, DOWN, DOWN, DOWN}, 5},
        {"the arrows stop at the start", std::nullopt, false, {TAB, TAB, UP}, 2},
        {"Tab goes on from the member the arrows reached", std::nullopt, false, {TAB, TAB, DOWN, DOWN, TAB}, 5},
        {"Shift+Tab goes back from the member the arrows reached",
         std::nullopt,
         false,
         {TAB, TAB, DOWN, DOWN, BACK},
         3},
        {"the arrows reach a member out of view", std::nullopt, true, {TAB, TAB, DOWN, DOWN, DOWN}, 5},
        {"the arrows do nothing outside a group", std::nullopt, false, {TAB, DOWN}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        d.main_surface.regions.clear();
        d.main_surface.out_of_view.clear();
        d.main_surface.focus.reset();
        d.main_surface.focus_keeper = {};
        build(c.chosen, c.last_out_of_view);
        EXPECT_EQ(after(c.keys), c.focus);
    }
}

// A list of rows with buttons of their own, as a disk's partitions are:
// button 1; group 7 of rows 10, 20, ... 60, 50 px high in a viewport 120 px
// high, each row followed by its two buttons (11, 12, 21, 22, ...); the last
// two rows far out of view (no buttons built); button 99.
struct ListRows : zem::test::FieldsFixture {
    // The page as first shown: no focus, nothing the keys left behind.
    void fresh() {
        d.main_surface.regions.clear();
        d.main_surface.out_of_view.clear();
        d.main_surface.scroll_regions.clear();
        d.main_surface.focus.reset();
        d.main_surface.focus_keeper = {};
        build();
    }
    void build() {
        auto add = [&](LayoutId id, std::optional<std::uint32_t> group, float y, bool far = false) {
            HitRegion r;
            r.id = id;
            HitAction::Press p;
            p.on_press = zem::Message(std::to_string(id));
            r.action = HitAction{std::move(p)};
            r.focusable = true;
            r.focus_group = group;
            r.rect = zem::Rect{0, y, 300, 50};
            if (group) r.scroll = 500;
            (far ? d.main_surface.out_of_view : d.main_surface.regions).push_back(std::move(r));
        };
        add(1, std::nullopt, 0);
        for (LayoutId row = 10; row <= 60; row += 10) {
            const float y = static_cast<float>(row / 10 - 1) * 50.0f;
            const bool far = row >= 50;
            add(row, 7, y, far);
            if (far) continue;
            add(row + 1, zem::row_control(7), y);
            add(row + 2, zem::row_control(7), y);
        }
        add(99, std::nullopt, 400);
        d.main_surface.scroll_regions.push_back(zem::ScrollArea{zem::Rect{0, 0, 300, 120}, 500});
    }
    std::optional<LayoutId> after(std::vector<std::uint32_t> keysyms) {
        for (std::uint32_t k : keysyms) zem::press_key(d, KeyStroke{k, 0, 0, std::nullopt});
        return d.main_surface.focus;
    }
};

TEST_F(ListRows, UpAndDownGoRowToRowAndTabLeavesAndComesBack) {
    constexpr std::uint32_t TAB = XKB_KEY_Tab, BACK = XKB_KEY_ISO_Left_Tab, UP = XKB_KEY_Up, DOWN = XKB_KEY_Down,
                            RIGHT = XKB_KEY_Right, HOME = XKB_KEY_Home, END = XKB_KEY_End, PGUP = XKB_KEY_Page_Up,
                            PGDN = XKB_KEY_Page_Down;
    struct Case {
        const char* name;
        std::vector<std::uint32_t> keys;
        std::optional<LayoutId> focus;
    };
    const Case cases[] = {
        {"Down passes over a row's buttons", {TAB, TAB, DOWN}, 20},
        {"Down goes on row by row", {TAB, TAB, DOWN, DOWN}, 30},
        {"Up goes back row by row", {TAB, TAB, DOWN, DOWN, UP}, 20},
        {"Tab from a row reaches its own buttons", {TAB, TAB, DOWN, TAB}, 21},
        {"then the next row", {TAB, TAB, DOWN, TAB, TAB, TAB}, 30},
        {"Shift+Tab from a row reaches the buttons of the row above", {TAB, TAB, DOWN, BACK}, 12},
        {"Tab from the first row reaches its buttons, not the next row", {TAB, TAB, TAB}, 11},
        {"Up from a row's button goes to the row above", {TAB, TAB, DOWN, TAB, UP}, 10},
        {"Down from a row's button goes to the row below", {TAB, TAB, DOWN, TAB, DOWN}, 30},
        {"Right still walks the rows' buttons", {TAB, TAB, RIGHT}, 11},
        {"End goes to the last row, far out of view", {TAB, TAB, END}, 60},
        {"Home goes to the first row", {TAB, TAB, DOWN, DOWN, HOME}, 10},
        {"Page Down moves by a viewful", {TAB, TAB, PGDN}, 30},
        {"Page Down reaches rows out of view", {TAB, TAB, PGDN, PGDN}, 50},
        {"Page Up moves back by a viewful", {TAB, TAB, END, PGUP}, 40},
        {"Down stops at the last row", {TAB, TAB, END, DOWN}, 60},
        {"Tab passes every row and button, far rows too, then leaves the list", std::vector<std::uint32_t>(16, TAB),
         99},
        {"Shift+Tab from past the list comes back on the last row", {TAB, TAB, END, TAB, BACK}, 60},
        {"Tab round the page comes in on the first row", {TAB, TAB, END, TAB, TAB, TAB}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        EXPECT_EQ(after(c.keys), c.focus);
    }
}

// Shift+Tab retraces Tab stop by stop: from past the list back to the
// button before it, the stops are those Tab met forwards, in reverse, every
// row and its own buttons included, wherever the arrows left the focus.
TEST_F(ListRows, ShiftTabRetracesTabExactly) {
    constexpr std::uint32_t TAB = XKB_KEY_Tab, BACK = XKB_KEY_ISO_Left_Tab, DOWN = XKB_KEY_Down, HOME = XKB_KEY_Home;
    struct Case {
        const char* name;
        std::vector<std::uint32_t> to_first_button;
    };
    const Case cases[] = {
        {"the list on its first row", {TAB}},
        {"the list on the row the arrows left", {TAB, TAB, DOWN, DOWN, HOME, BACK}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        ASSERT_EQ(after(c.to_first_button), std::optional<LayoutId>(1));
        std::vector<std::optional<LayoutId>> forwards{1};
        while (forwards.back() != std::optional<LayoutId>(99) && forwards.size() < 20) forwards.push_back(after({TAB}));
        std::vector<std::optional<LayoutId>> backwards{99};
        while (backwards.back() != std::optional<LayoutId>(1) && backwards.size() < 20)
            backwards.push_back(after({BACK}));
        std::reverse(backwards.begin(), backwards.end());
        EXPECT_EQ(backwards, forwards);
        EXPECT_GT(forwards.size(), 3u) << "the row's own buttons are stops";
    }
}

} // namespace

} // namespace focus_group_test
