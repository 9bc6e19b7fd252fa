// The keyboard over a long list of lazy rows: Shift+Tab comes into the list
// on its last row and the arrows step on, though the rows are stubs far from
// the viewport; the row the focus reaches is scrolled to, built and drawn with
// the focus kept on it. Each holds whether the frame records the list's
// far rows one by one or, their chosen row marked, as one record.
#include "fields_fixture.hpp"
#include "keyboard.hpp"
#include "text_fields.hpp"

#include <zem/shell/draw_frame.hpp>
#include <zem/theme/active.hpp>

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <set>
#include <string>
#include <vector>

namespace lazy_rows_focus_test {

namespace {

using namespace zem;

constexpr std::size_t ROWS = 3000, CHOSEN = 2500;
constexpr LayoutId IDS_PER_ROW = 3;

struct LazyFocus : test::FieldsFixture, ::testing::WithParamInterface<bool> {
    std::set<std::size_t> built;
    Element tree;

    void SetUp() override {
        test::FieldsFixture::SetUp();
        tree = list(0.0f);
        SurfaceState& s = d.main_surface;
        s.size = {300, 200};
        s.scale = 1;
    }

    // The list in its viewport, `padding` round its rows.
    Element list(float padding) {
        Column c;
        c.padding = Length::px(padding);
        LazyRows lazy;
        lazy.count = ROWS;
        lazy.ids_per_row = IDS_PER_ROW;
        lazy.build = [this](std::size_t i) {
            built.insert(i);
            Text label;
            label.text = "Row " + std::to_string(i);
            GestureArea area;
            area.child = Box<Element>(Element(std::move(label)));
            area.on_tap = Message(std::to_string(i));
            area.focusable = true;
            area.focus_group = 1;
            area.selected = i == CHOSEN;
            return Element(std::move(area));
        };
        lazy.stub = [](std::size_t i) {
            RowStub stub;
            stub.name = "Row " + std::to_string(i);
            stub.focusable = true;
            stub.focus_group = 1;
            stub.selected = i == CHOSEN;
            return stub;
        };
        if (GetParam()) lazy.marked = [] { return std::vector<std::size_t>{CHOSEN}; };
        c.lazy = std::move(lazy);
        return Scroll{{}, Box<Element>(Element(std::move(c))), ScrollAxis::Vertical};
    }

    // One frame as the frame step makes it: drawn, then the focus keeper
    // follows.
    void step() {
        SurfaceState& s = d.main_surface;
        s.relayout = true;
        FrameInputs in;
        in.root = &tree;
        in.background = {1, 1, 1, 1};
        FramePlan p = plan_frame(s);
        if (p.kind == FrameKind::Skipped) return;
        paint_frame(s, in, p);
        forget_replaced_controls(d, main);
        follow_revealed_focus(d, main);
    }

    void frame() {
        built.clear();
        SurfaceState& s = d.main_surface;
        s.relayout = true;
        FrameInputs in;
        in.root = &tree;
        in.background = {1, 1, 1, 1};
        FramePlan p = plan_frame(s);
        ASSERT_EQ(p.kind, FrameKind::Full);
        paint_frame(s, in, p);
    }

    static LayoutId id_of(std::size_t row) { return 1 + row * IDS_PER_ROW; }

    // The row holding the focus was built this frame and shows, focused.
    void expect_shown(std::size_t row) {
        const SurfaceState& s = d.main_surface;
        ASSERT_EQ(s.focus, std::optional<LayoutId>(id_of(row)));
        EXPECT_TRUE(built.contains(row)) << "row " << row;
        const HitRegion* shown = nullptr;
        for (const HitRegion& r : s.regions)
            if (r.id == id_of(row)) shown = &r;
        ASSERT_NE(shown, nullptr) << "row " << row << " is not in view";
        EXPECT_GE(shown->rect.y, 0.0f);
        EXPECT_LE(shown->rect.y + shown->rect.h, 200.0f);
        EXPECT_EQ(shown->selected, std::optional<bool>(row == CHOSEN));
        EXPECT_LT(built.size(), 40u);
    }
};

TEST_P(LazyFocus, TheKeysReachAFarRowWhichIsThenBuiltAndShown) {
    theme::set_active(theme::fallback_theme());
    frame();
    constexpr std::size_t LAST = ROWS - 1;
    ASSERT_FALSE(built.contains(LAST));
    press_key(d, KeyStroke{XKB_KEY_ISO_Left_Tab, 0, 0, std::nullopt});
    frame();
    expect_shown(LAST);
    frame();
    expect_shown(LAST);
    press_key(d, KeyStroke{XKB_KEY_Up, 0, 0, std::nullopt});
    frame();
    expect_shown(LAST - 1);
    // Back up past the rows built when the focus came, a frame a step.
    for (std::size_t k = 1; k <= 20; ++k) {
        press_key(d, KeyStroke{XKB_KEY_Up, 0, 0, std::nullopt});
        frame();
        expect_shown(LAST - 1 - k);
    }
}

// A row far down the list, reached by keys, when the window takes a new size
// that numbers the page anew (a title comes in above the list) and leaves
// the list at its top, where that row is a stub and not the chosen one: the
// focus, with its ring, stays on the row, which is scrolled back into view.
TEST_P(LazyFocus, AFocusedFarRowKeepsTheFocusAcrossANewSizeThatNumbersItAnew) {
    theme::set_active(theme::fallback_theme());
    constexpr std::size_t ROW = 100;
    const std::string name = "Row " + std::to_string(ROW);
    SurfaceState& s = d.main_surface;
    ASSERT_TRUE(configure_surface(s, nullptr, 300, 200));
    step();
    set_focus(d, main, id_of(ROW));
    s.focus_keeper.focus_from_keys = true;
    reveal_focus(d, main);
    for (int i = 0; i < 3; ++i) step();
    expect_shown(ROW);

    Column page;
    Text title;
    title.text = "Disks";
    page.children.push_back(Element(std::move(title)));
    Expanded list;
    list.child = std::move(tree);
    page.children.push_back(Element(std::move(list)));
    tree = Element(std::move(page));
    ASSERT_TRUE(configure_surface(s, nullptr, 300, 150));
    for (int i = 0; i < 4; ++i) step();

    ASSERT_TRUE(s.focus);
    const HitRegion* focused = region_with_id(s.regions, *s.focus);
    ASSERT_NE(focused, nullptr) << "the focused row is not in view";
    EXPECT_EQ(focused->text ? *focused->text : focused->inner_text.value_or(""), name);
    EXPECT_GE(focused->rect.y, -0.5f);
    EXPECT_LE(focused->rect.y + focused->rect.h, 150.5f);
    EXPECT_TRUE(s.focus_keeper.focus_from_keys) << "the focus ring";
}

// The keys bringing the focus to the list's first row scroll the list to
// its very top, its padding in view as when the page opened, not to the
// row's top alone: a view stopped short of the start looks as if more lay
// above.
TEST_P(LazyFocus, TheFirstRowReachedByKeysShowsTheListFromItsTop) {
    theme::set_active(theme::fallback_theme());
    constexpr std::uint32_t BACK = XKB_KEY_ISO_Left_Tab, HOME = XKB_KEY_Home, DOWN = XKB_KEY_Down, UP = XKB_KEY_Up;
    struct Case {
        const char* name;
        std::vector<std::uint32_t> keys;
    };
    const Case cases[] = {
        {"Home from the last row far down", {BACK, HOME}},
        {"Up back to the first row", {BACK, HOME, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN,
                                      DOWN, UP,   UP,   UP,   UP,   UP,   UP,   UP,   UP,   UP,   UP,   UP,   UP}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceState& s = d.main_surface;
        s.focus.reset();
        s.focus_keeper = {};
        s.kept.scroll_offsets.clear();
        tree = list(16.0f);
        (void)configure_surface(s, nullptr, 300, 200);
        step();
        for (std::uint32_t key : c.keys) {
            press_key(d, KeyStroke{key, 0, 0, std::nullopt});
            for (int i = 0; i < 4; ++i) step();
        }
        ASSERT_EQ(s.focus, std::optional<LayoutId>(id_of(0)));
        ASSERT_EQ(s.scroll_regions.size(), 1u);
        EXPECT_EQ(s.kept.scroll_offsets[s.scroll_regions.front().id].second, 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(FarRows, LazyFocus, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "OneRecord" : "OneByOne"; });

} // namespace

} // namespace lazy_rows_focus_test
