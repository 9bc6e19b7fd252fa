// A vertical scroll over a long column: only the rows in and near the
// viewport are measured and drawn, rows keep their measured height until
// their content or width changes, the rows away from the viewport stay in
// the accessibility record and keep their widget numbers, and scrolling
// through rows never measured moves what is shown by exactly the scroll.
#include "frame_fixtures.hpp"

#include <cstdio>

#include <zem/text/shaping.hpp>

using namespace zem::frame_fixtures;

namespace zem {

namespace frame_scroll_rows_test {

std::string row_name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "Row %04d", i);
    return name;
}

Text label(std::string text) {
    Text t;
    t.text = std::move(text);
    return t;
}

Column rows_of_text(int n) {
    Column content;
    for (int i = 0; i < n; ++i) content.children.push_back(label(row_name(i)));
    return content;
}

Element vertical(Element content) { return Scroll{{}, Box<Element>(std::move(content)), ScrollAxis::Vertical}; }

// Bytes of text shaped (measured or drawn) by one frame of `e`.
std::size_t shaped_by_frame(const Element& e, Canvas& canvas, const Rect& rect, FrameLayout& layout) {
    layout.access_nodes.clear();
    layout.regions.clear();
    layout.scroll_areas.clear();
    const std::size_t before = shape_text_bytes();
    layout_and_draw(e, canvas, rect, layout, 0);
    return shape_text_bytes() - before;
}

const AccessNode* node_named(const FrameLayout& layout, const std::string& text) {
    for (const AccessNode& n : layout.access_nodes)
        if (n.text == text) return &n;
    return nullptr;
}

TEST_F(Frame, AScrollWithAThousandRowsMeasuresOnlyTheRowsNearItsViewport) {
    const Rect viewport{0, 0, 400, 200};
    // What measuring and drawing every one of fifty rows costs: a scroll
    // over a container draws its whole content, as every scroll did.
    FrameLayout whole;
    const std::size_t fifty_rows =
        shaped_by_frame(vertical(Container(Element(rows_of_text(50)))), canvas, viewport, whole);

    const Element list = vertical(rows_of_text(1000));
    struct Case {
        const char* name;
        float offset;
    };
    for (const Case& c :
         {Case{"at the top", 0.0f}, Case{"scrolled to the middle", 9000.0f}, Case{"scrolled past the end", 1.0e9f}}) {
        FrameLayout l;
        l.scroll_offsets[0] = {0.0f, c.offset};
        EXPECT_LT(shaped_by_frame(list, canvas, viewport, l), fifty_rows) << c.name;
        // Every row is still there for a reader, in order, with the number
        // it would have with all rows drawn.
        ASSERT_EQ(l.access_nodes.size(), 1000u) << c.name;
        for (int i = 0; i < 1000; ++i) {
            EXPECT_EQ(l.access_nodes[i].text, row_name(i)) << c.name;
            EXPECT_EQ(l.access_nodes[i].id, LayoutId(i + 1)) << c.name;
        }
    }
}

TEST_F(Frame, AFrameAtThreeThousandRowsKeysAndDrawsOnlyTheRowsNearItsViewport) {
    // Rows like a long list's cards: a tappable, focusable area around a
    // text, so every row has a region, a node and a key to make.
    Column content;
    for (int i = 0; i < 3000; ++i) {
        GestureArea area;
        area.child = Box<Element>(Element(label(row_name(i))));
        area.on_tap = Message(i);
        area.focusable = true;
        content.children.push_back(std::move(area));
    }
    const Element list = vertical(std::move(content));
    const Rect viewport{0, 0, 400, 200};
    struct Case {
        const char* name;
        float offset;
    };
    for (const Case& c : {Case{"at the top", 0.0f}, Case{"in the middle", 30000.0f}, Case{"past the end", 1.0e9f}}) {
        layout.scroll_offsets[0] = {0.0f, c.offset};
        // The first frame there and a steady one after it alike.
        for (int frame = 0; frame < 2; ++frame) {
            layout.out_of_view.clear();
            shaped_by_frame(list, canvas, viewport, layout);
            EXPECT_GT(layout.row_counts.drawn, 0u) << c.name;
            EXPECT_LT(layout.row_counts.drawn, 40u) << c.name << ", frame " << frame;
            EXPECT_LT(layout.row_counts.keyed, 40u) << c.name << ", frame " << frame;
            // The rows away from the viewport are still numbered, listed for
            // a reader and reachable by the keyboard.
            ASSERT_EQ(layout.access_nodes.size(), 3000u) << c.name;
            EXPECT_EQ(layout.access_nodes.back().id, LayoutId(2 * 3000)) << c.name;
            EXPECT_EQ(layout.regions.size() + layout.out_of_view.size(), 3000u) << c.name;
        }
    }
}

TEST_F(Frame, WidgetsAfterALongScrollKeepTheirNumbersAndFarListItemsTheirSpans) {
    Column content;
    for (int i = 0; i < 300; ++i) {
        ListItem item;
        item.title = row_name(i);
        item.on_tap = Message(i);
        content.children.push_back(item);
    }
    Column page;
    page.children.push_back(vertical(std::move(content)));
    page.children.push_back(button("After", 1));
    layout_and_draw(page, canvas, Rect{0, 0, 400, 300}, layout, 0);
    // The scroll takes 0, its items 1 to 300: the button comes next.
    ASSERT_FALSE(layout.regions.empty());
    EXPECT_EQ(layout.regions.back().id, 301u);
    ASSERT_EQ(layout.list_items.count(0), 1u);
    const auto& spans = layout.list_items[0];
    ASSERT_EQ(spans.size(), 300u);
    // Uniform items: the far ones stand where the near ones say they are.
    for (std::size_t i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(spans[i].id, i + 1);
        EXPECT_FLOAT_EQ(spans[i].top, spans[0].height * float(i));
    }
}

TEST_F(Frame, TheRowsOfOneTallCardAwayFromTheViewportAreNotPainted) {
    // One row of the scroll taller than many viewports: its own rows far
    // from the viewport are placed and listed, not painted (no text drawn).
    Column card = rows_of_text(400);
    layout.scroll_offsets[0] = {0.0f, 3000.0f};
    Column outer;
    outer.children.push_back(Element(Container(Element(std::move(card)))));
    layout_and_draw(vertical(std::move(outer)), canvas, Rect{0, 0, 400, 200}, layout, 0);
    ASSERT_EQ(layout.access_nodes.size(), 400u);
    for (const AccessNode& n : layout.access_nodes) {
        const bool near = n.rect.y + n.rect.h > -50.0f && n.rect.y < 250.0f;
        EXPECT_EQ(n.text_rect.has_value(), near) << *n.text << " at " << n.rect.y;
    }
}

TEST_F(Frame, ScrollRowsKeepTheirHeightUntilTheirContentOrWidthChanges) {
    const Rect wide{0, 0, 400, 200};
    const Element list = vertical(rows_of_text(1000));
    const std::size_t first = shaped_by_frame(list, canvas, wide, layout);
    // The same rows again: only what is drawn is shaped, nothing measured.
    EXPECT_LT(shaped_by_frame(list, canvas, wide, layout), first);

    // A row whose text now wraps over three lines is measured again, as are
    // all rows at another width.
    auto first_row_height = [&](const Column& rows, const Rect& rect) {
        shaped_by_frame(vertical(rows), canvas, rect, layout);
        const AccessNode* n = node_named(layout, std::get<Text>(rows.children[0].node).text);
        return n ? n->rect.h : -1.0f;
    };
    Column rows = rows_of_text(1000);
    const float one_line = first_row_height(rows, wide);
    ASSERT_GT(one_line, 0.0f);
    Text& t = std::get<Text>(rows.children[0].node);
    t.text = "a row that says much more than the others, over several lines";
    t.wrap = true;
    const float wrapped = first_row_height(rows, wide);
    EXPECT_GT(wrapped, 1.5f * one_line);
    EXPECT_GT(first_row_height(rows, Rect{0, 0, 120, 200}), wrapped);
    t.text = row_name(0);
    EXPECT_FLOAT_EQ(first_row_height(rows, wide), one_line);
}

TEST_F(Frame, ScrollingUpThroughRowsNeverMeasuredMovesTheRowsByTheScrollAlone) {
    // Rows of many heights, so the size the far rows stand at until they
    // are measured is wrong for most of them.
    Column content;
    for (int i = 0; i < 400; ++i) {
        Column row;
        CustomPaint block;
        block.width = 10;
        block.height = float(10 + (i * 37) % 90);
        row.children.push_back(block);
        row.children.push_back(label(row_name(i)));
        content.children.push_back(row);
    }
    const Element list = vertical(std::move(content));
    const Rect viewport{0, 0, 400, 300};
    layout.scroll_offsets[0] = {0.0f, 20000.0f};
    shaped_by_frame(list, canvas, viewport, layout);
    const float start = layout.scroll_offsets[0].second;
    // Whichever row shows at the viewport's top is followed upwards.
    std::string followed;
    for (const AccessNode& n : layout.access_nodes)
        if (n.rect.y >= 0.0f) {
            followed = *n.text;
            break;
        }
    ASSERT_FALSE(followed.empty());
    float y = node_named(layout, followed)->rect.y;
    for (int step = 1; step <= 30 && y + 10.0f < viewport.h; ++step) {
        layout.scroll_offsets[0].second -= 10.0f;
        shaped_by_frame(list, canvas, viewport, layout);
        const AccessNode* n = node_named(layout, followed);
        ASSERT_NE(n, nullptr);
        EXPECT_NEAR(n->rect.y, y + 10.0f, 0.01f) << "step " << step;
        y = n->rect.y;
    }
    EXPECT_LT(layout.scroll_offsets[0].second, start);
}

} // namespace

} // namespace zem
