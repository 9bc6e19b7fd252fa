// A vertical scroll over a column of lazy rows: a frame builds only the rows
// in and near its viewport, wherever it is scrolled; the others stand as
// stubs, so every row keeps its widget numbers, its stop for the keyboard
// and its name for a reader; a lazy column anywhere else is built in full.
#include "frame_fixtures.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

using namespace zem::frame_fixtures;

namespace zem {

namespace lazy_rows_test {

namespace {

constexpr std::size_t ROWS = 3000;
constexpr LayoutId IDS_PER_ROW = 4;

std::string row_name(std::size_t i) {
    char name[16];
    std::snprintf(name, sizeof name, "Row %04zu", i);
    return name;
}

// Rows like a disk's partitions: a focusable area in a group around a text.
struct Rows {
    std::set<std::size_t> built;
    // Stubs the view was asked to make.
    std::size_t stubbed = 0;
    // Whether the stubs leave their names to be made when read, and the
    // names so made.
    bool named_later = false;
    std::size_t named = 0;
    std::optional<std::size_t> chosen;
    // Whether the rows say which are marked (the chosen one), so that the
    // far rows are one record.
    bool marks = false;

    Column column() {
        Column c;
        LazyRows lazy;
        lazy.count = ROWS;
        lazy.ids_per_row = IDS_PER_ROW;
        lazy.build = [this](std::size_t i) {
            built.insert(i);
            Text label;
            label.text = row_name(i);
            GestureArea area;
            area.child = Box<Element>(Element(std::move(label)));
            area.on_tap = Message(static_cast<int>(i));
            area.focusable = true;
            area.focus_group = 1;
            return Element(std::move(area));
        };
        lazy.stub = [this](std::size_t i) {
            ++stubbed;
            RowStub stub;
            if (named_later) stub.named_later = true;
            else stub.name = row_name(i);
            stub.focusable = true;
            stub.focus_group = 1;
            stub.selected = chosen == i;
            return stub;
        };
        lazy.name = [this](std::size_t i) {
            ++named;
            return std::optional<std::string>(row_name(i));
        };
        if (marks)
            lazy.marked = [this] { return chosen ? std::vector<std::size_t>{*chosen} : std::vector<std::size_t>{}; };
        c.lazy = std::move(lazy);
        return c;
    }
};

Element vertical(Element content) { return Scroll{{}, Box<Element>(std::move(content)), ScrollAxis::Vertical}; }

TEST_F(Frame, AFrameOverThreeThousandLazyRowsBuildsOnlyTheRowsNearItsViewport) {
    Rows rows;
    const Element list = vertical(rows.column());
    const Rect viewport{0, 0, 400, 200};
    struct Case {
        const char* name;
        float offset;
        std::size_t near; // a row that must be built there
    };
    for (const Case& c :
         {Case{"at the top", 0.0f, 0}, Case{"in the middle", 30000.0f, 0}, Case{"past the end", 1.0e9f, ROWS - 1}}) {
        // The first frame there and a steady one after it alike.
        for (int frame = 0; frame < 2; ++frame) {
            rows.built.clear();
            rows.stubbed = 0;
            layout.access_nodes.clear();
            layout.regions.clear();
            layout.out_of_view.clear();
            layout.scroll_areas.clear();
            layout.scroll_offsets[0] = {0.0f, c.offset};
            const LayoutId next = layout_and_draw(list, canvas, viewport, layout, 0);
            const std::string where = std::string(c.name) + ", frame " + std::to_string(frame);
            EXPECT_GT(rows.built.size(), 0u) << where;
            EXPECT_LT(rows.built.size(), 40u) << where;
            EXPECT_EQ(layout.row_counts.built, rows.built.size()) << where;
            EXPECT_LT(layout.row_counts.drawn, 40u) << where;
            // The far rows' stubs were made by the very first frame: the
            // others, wherever they are scrolled, make none again.
            if (c.offset > 0.0f || frame > 0) {
                EXPECT_LT(rows.stubbed, 40u) << where;
            }
            if (c.near > 0) {
                EXPECT_TRUE(rows.built.contains(c.near)) << where;
            }
            // Every row has its block of numbers, its stop and its name.
            EXPECT_EQ(next, 1 + ROWS * IDS_PER_ROW) << where;
            EXPECT_EQ(layout.regions.size() + layout.out_of_view.size(), ROWS) << where;
            ASSERT_EQ(layout.access_nodes.size(), ROWS) << where;
            for (std::size_t i = 0; i < ROWS; i += 499) {
                EXPECT_EQ(layout.access_nodes[i].text, row_name(i)) << where;
                EXPECT_EQ(layout.access_nodes[i].id, 1 + i * IDS_PER_ROW + 1) << where;
            }
        }
    }
    // The middle is shown: the rows there were built, those at the top not.
    layout.scroll_offsets[0] = {0.0f, 30000.0f};
    rows.built.clear();
    layout.regions.clear();
    layout.out_of_view.clear();
    layout_and_draw(list, canvas, viewport, layout, 0);
    const float offset = layout.scroll_offsets[0].second;
    ASSERT_GT(offset, 1000.0f);
    EXPECT_FALSE(rows.built.contains(0));
    for (const HitRegion& r : layout.regions) {
        const std::size_t i = (r.id - 1) / IDS_PER_ROW;
        EXPECT_TRUE(rows.built.contains(i)) << "row " << i << " shown but not built";
    }
}

// A page turn to a long list starts from the short records of the page
// before: its far rows' stops and names are written once into room made for
// them, not moved again each time the lists grow.
TEST_F(Frame, TheFirstFrameOverLazyRowsMakesRoomForTheirRecordsOnce) {
    Rows rows;
    const Element list = vertical(rows.column());
    layout.out_of_view = {};
    layout.access_nodes = {};
    layout_and_draw(list, canvas, Rect{0, 0, 400, 200}, layout, 0);
    ASSERT_GT(layout.out_of_view.size(), ROWS - 40);
    EXPECT_LE(layout.out_of_view.capacity(), ROWS);
    ASSERT_EQ(layout.access_nodes.size(), ROWS);
    EXPECT_LE(layout.access_nodes.capacity(), ROWS + 40);
}

// Rows whose names are made when read: the first frame over them, the one
// a page turn to a long list draws, makes the name of no row it does not
// show, yet each row's node gives its name, at its number, once read.
TEST_F(Frame, TheFirstFrameOverLazyRowsNamedWhenReadMakesNoFarRowsName) {
    Rows rows;
    rows.named_later = true;
    const Element list = vertical(rows.column());
    layout_and_draw(list, canvas, Rect{0, 0, 400, 200}, layout, 0);
    EXPECT_EQ(rows.named, 0u);
    ASSERT_EQ(layout.access_nodes.size(), ROWS);
    std::vector<AccessNode> nodes = layout.access_nodes;
    name_rows(nodes);
    for (std::size_t i = 0; i < ROWS; ++i) {
        ASSERT_EQ(nodes[i].text, row_name(i)) << "row " << i;
        EXPECT_EQ(nodes[i].id, 1 + i * IDS_PER_ROW + 1) << "row " << i;
        EXPECT_FALSE(nodes[i].row_names) << "row " << i;
    }
    // Each far row named once, when read; a frame after it names none.
    EXPECT_EQ(rows.named, ROWS - rows.built.size());
    rows.named = 0;
    layout.access_nodes.clear();
    layout.out_of_view.clear();
    layout_and_draw(list, canvas, Rect{0, 0, 400, 200}, layout, 0);
    EXPECT_EQ(rows.named, 0u);
}

// The far rows a new window size looks for by name, the chosen one and the
// one the shell seeks, carry their names on their stops whichever way the
// names are made; no other far row is named for it.
TEST_F(Frame, AChosenOrSoughtFarRowIsNamedOnItsStop) {
    constexpr std::size_t FAR = 2000;
    const std::string sought = row_name(FAR);
    struct Case {
        const char* name;
        bool named_later, chosen, seek;
    };
    for (const Case& c : {Case{"chosen", false, true, false}, Case{"chosen, named later", true, true, false},
                          Case{"sought", false, false, true}, Case{"sought, named later", true, false, true}}) {
        Rows rows;
        rows.named_later = c.named_later;
        if (c.chosen) rows.chosen = FAR;
        const Element list = vertical(rows.column());
        FrameLayout fresh;
        if (c.seek) fresh.sought_name = &sought;
        layout_and_draw(list, canvas, Rect{0, 0, 400, 200}, fresh, 0);
        std::size_t texts = 0;
        for (const HitRegion& r : fresh.out_of_view) {
            if (!r.text) continue;
            ++texts;
            EXPECT_EQ(r.id, 1 + FAR * IDS_PER_ROW) << c.name;
            EXPECT_EQ(*r.text, sought) << c.name;
        }
        EXPECT_EQ(texts, 1u) << c.name;
        if (c.named_later && c.chosen) {
            EXPECT_EQ(rows.named, 1u) << c.name;
        }
    }
}

// Rows that mark their chosen one: a page turn to them and forty wheel
// steps down them record only the rows they build and the chosen row's stop,
// making no other far row's stub; the far rows, once opened, are the stops
// and names a frame recording them one by one gives, in the same order.
TEST_F(Frame, FramesOverMarkedLazyRowsRecordOnlyTheRowsTheyBuild) {
    constexpr std::size_t CHOSEN = 2000;
    const Rect viewport{0, 0, 400, 200};
    Rows marked, plain;
    for (Rows* r : {&marked, &plain}) {
        r->named_later = true;
        r->chosen = CHOSEN;
    }
    marked.marks = true;
    const Element list = vertical(marked.column());
    const Element reference = vertical(plain.column());
    FrameLayout steps;
    for (int frame = 0; frame < 40; ++frame) {
        marked.built.clear();
        marked.stubbed = 0;
        steps.regions.clear();
        steps.out_of_view.clear();
        steps.access_nodes.clear();
        steps.far_rows.clear();
        steps.scroll_offsets[0] = {0.0f, 120.0f * static_cast<float>(frame)};
        const LayoutId next = layout_and_draw(list, canvas, viewport, steps, 0);
        const std::string where = "frame " + std::to_string(frame);
        EXPECT_EQ(next, 1 + ROWS * IDS_PER_ROW) << where;
        ASSERT_GT(marked.built.size(), 0u) << where;
        EXPECT_LT(marked.built.size(), 40u) << where;
        EXPECT_LE(marked.stubbed, 1u) << where;
        EXPECT_LE(marked.named, 1u) << where;
        const std::size_t records = steps.regions.size() + steps.out_of_view.size() + steps.access_nodes.size();
        EXPECT_LE(records, 2 * marked.built.size() + 1) << where;
        // The chosen row's stop is there at once, named, for Tab's way in.
        const auto chosen = std::find_if(steps.out_of_view.begin(), steps.out_of_view.end(),
                                         [](const HitRegion& r) { return r.id == 1 + CHOSEN * IDS_PER_ROW; });
        ASSERT_NE(chosen, steps.out_of_view.end()) << where;
        EXPECT_EQ(chosen->text, row_name(CHOSEN)) << where;
    }
    for (const float offset : {0.0f, 30000.0f}) {
        FrameLayout one, each;
        one.scroll_offsets[0] = each.scroll_offsets[0] = {0.0f, offset};
        layout_and_draw(list, canvas, viewport, one, 0);
        layout_and_draw(reference, canvas, viewport, each, 0);
        ASSERT_FALSE(one.far_rows.empty());
        open_far_rows(one);
        EXPECT_TRUE(one.far_rows.empty());
        name_rows(one.access_nodes);
        name_rows(each.access_nodes);
        auto stops = [](std::vector<HitRegion> v) {
            std::sort(v.begin(), v.end(), [](const HitRegion& a, const HitRegion& b) { return a.id < b.id; });
            return v;
        };
        const std::vector<HitRegion> got = stops(one.out_of_view), want = stops(each.out_of_view);
        ASSERT_EQ(got.size(), want.size()) << offset;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].id, want[i].id) << offset;
            EXPECT_EQ(got[i].rect, want[i].rect) << offset << " row " << got[i].id;
            EXPECT_EQ(got[i].scroll, want[i].scroll) << offset;
            EXPECT_EQ(got[i].selected, want[i].selected) << offset;
            EXPECT_EQ(got[i].focus_group, want[i].focus_group) << offset;
            EXPECT_EQ(got[i].text, want[i].text) << offset;
        }
        ASSERT_EQ(one.access_nodes.size(), each.access_nodes.size()) << offset;
        for (std::size_t i = 0; i < one.access_nodes.size(); ++i) {
            EXPECT_EQ(one.access_nodes[i].id, each.access_nodes[i].id) << offset << " node " << i;
            EXPECT_EQ(one.access_nodes[i].text, each.access_nodes[i].text) << offset << " node " << i;
            EXPECT_EQ(one.access_nodes[i].rect, each.access_nodes[i].rect) << offset << " node " << i;
        }
    }
}

TEST_F(Frame, ALazyColumnOutsideAScrollIsBuiltInFull) {
    Rows rows;
    Column few = rows.column();
    few.lazy->count = 3;
    const LayoutId next = layout_and_draw(Element(std::move(few)), canvas, Rect{0, 0, 400, 600}, layout, 0);
    EXPECT_EQ(rows.built.size(), 3u);
    EXPECT_EQ(region_ids(layout), (std::vector<LayoutId>{0, 2, 4}));
    EXPECT_EQ(next, 6u);
}

} // namespace

} // namespace lazy_rows_test

} // namespace zem
