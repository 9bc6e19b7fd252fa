// The keyboard's focus ring in a scroll's rows: drawn whole over the rows
// around the focused one, and kept inside the viewport's edges where the
// focused control shows whole at them.
#include "frame_fixtures.hpp"

#include <zem/theme/active.hpp>

using namespace zem::frame_fixtures;

namespace zem {

namespace frame_focus_ring_test {

constexpr float ROW_H = 50.0f;
const Rect PANE{20, 30, 300, 200};

// A row as a list draws it: a pressable area over an opaque card, so a
// row drawn after a ring would hide the part of it that reaches over.
Element card_row(float width) {
    Spacer fill;
    fill.width = Length::px(width);
    fill.height = Length::px(ROW_H);
    Container card{Element(fill)};
    card.fill = Paint{Color{0.9f, 0.9f, 1.0f, 1.0f}};
    GestureArea g;
    g.on_tap = Message(1);
    g.focusable = true;
    g.child = Element(std::move(card));
    return g;
}

Element outlined_button(float width) {
    Button b;
    b.content = std::string("x");
    b.style = ButtonStyle::Outlined;
    b.focusable = true;
    b.width = Length::px(width);
    b.height = Length::px(ROW_H);
    b.on_press = Message(1);
    return b;
}

// Rows as wide as the viewport leaves them.
Element list(Element (*row)(float), int rows, float padding) {
    Column content;
    content.padding = Length::px(padding);
    for (int i = 0; i < rows; ++i) content.children.push_back(row(PANE.w - 2.0f * padding));
    return Scroll{{}, Box<Element>(Element(std::move(content))), ScrollAxis::Vertical};
}

// Whether the ring's colour lies on the line through (x, y), a point on the
// box's edge, within `reach` pixels either way along (dx, dy), looking only
// inside the pane.
bool ring_crosses(const Canvas& canvas, float x, float y, float dx, float dy, float reach = 6.0f) {
    for (float t = -reach; t <= reach; t += 1.0f) {
        const float px = x + dx * t, py = y + dy * t;
        if (px < PANE.x || py < PANE.y || px >= PANE.x + PANE.w || py >= PANE.y + PANE.h) continue;
        if (testing::is_colour(canvas, px, py, theme::palette_accent(), 8)) return true;
    }
    return false;
}

// Which sides of the ring around `box` are missing somewhere along their
// straight middle part ("" when the ring is whole).
std::string missing_sides(const Canvas& canvas, const Rect& box) {
    std::string missing;
    for (float f : {0.35f, 0.5f, 0.65f}) {
        const float x = box.x + box.w * f, y = box.y + box.h * f;
        if (!ring_crosses(canvas, x, box.y, 0, 1) && missing.find("top") == std::string::npos) missing += "top ";
        if (!ring_crosses(canvas, x, box.y + box.h - 1, 0, 1) && missing.find("bottom") == std::string::npos)
            missing += "bottom ";
        if (!ring_crosses(canvas, box.x, y, 1, 0) && missing.find("left") == std::string::npos) missing += "left ";
        if (!ring_crosses(canvas, box.x + box.w - 1, y, 1, 0) && missing.find("right") == std::string::npos)
            missing += "right ";
    }
    return missing;
}

const HitRegion* focusable_region(const FrameLayout& layout, std::size_t k) {
    for (const HitRegion& r : layout.regions)
        if (r.focusable && k-- == 0) return &r;
    return nullptr;
}

// The focused row or button of a list keeps all four sides of its ring:
// with rows drawn after it, at the viewport's top, bottom and sides, and
// after a frame that repaints only the row below it (as a hover does).
TEST_F(Frame, TheFocusRingIsWholeOverTheRowsAroundItAndAtTheViewportsEdges) {
    struct Case {
        const char* name;
        Element (*row)(float);
        float padding;  // around the rows, inside the viewport
        float offset;   // the viewport's scroll offset
        std::size_t at; // the focused row, among those shown
        bool hover_below = false;
    };
    const Case cases[] = {
        {"a row follows it", card_row, 12, 0, 1},
        {"a row follows it, the row below repainted alone", card_row, 12, 0, 1, true},
        {"at the viewport's top and sides", card_row, 0, 0, 0},
        {"at the viewport's bottom", card_row, 0, 1e6f, 3},
        {"a button at the viewport's top and sides", outlined_button, 0, 0, 0},
        {"a button followed by another", outlined_button, 12, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        canvas = phone_canvas();
        layout = FrameLayout{};
        const Element page = list(c.row, 8, c.padding);
        layout.scroll_offsets[0] = {0.0f, c.offset};
        layout_and_draw(page, canvas, PANE, layout, 0);
        const HitRegion* focused = focusable_region(layout, c.at);
        ASSERT_NE(focused, nullptr);
        layout.focused = focused->id;
        layout.previous_regions = std::exchange(layout.regions, {});
        layout.scroll_areas.clear();
        layout_and_draw(page, canvas, PANE, layout, 0);
        const HitRegion* now = focusable_region(layout, c.at);
        ASSERT_NE(now, nullptr);
        ASSERT_EQ(now->id, focused->id);
        const Rect box = now->rect;
        ASSERT_GE(box.y, PANE.y - 0.5f) << "the row shows whole";
        ASSERT_LE(box.y + box.h, PANE.y + PANE.h + 0.5f) << "the row shows whole";
        if (c.hover_below) {
            const HitRegion* below = focusable_region(layout, c.at + 1);
            ASSERT_NE(below, nullptr);
            layout.hovered = below->id;
            const Rect damage = below->painted_rect;
            layout.previous_regions = std::exchange(layout.regions, {});
            layout.scroll_areas.clear();
            canvas.set_clip_rects(std::vector<Rect>{damage});
            canvas.clear_rects(std::vector<Rect>{damage});
            layout_and_draw(page, canvas, PANE, layout, 0);
            canvas.reset_clip();
        }
        EXPECT_EQ(missing_sides(canvas, box), "");
    }
}

// A layer laid over the page (a dialog's backdrop) still covers the ring
// of the page's focused control, which is drawn under it.
TEST_F(Frame, ALayerOverThePageCoversItsRing) {
    Stack stack;
    stack.push(outlined_button(200), Align::Center, Align::Center, 0.0f);
    Container backdrop{Element(Spacer{})};
    backdrop.fill = Paint{Color{0.2f, 0.2f, 0.2f, 1.0f}};
    stack.push(Element(std::move(backdrop)), Align::Stretch, Align::Stretch, 0.0f);
    const Element page(std::move(stack));
    layout_and_draw(page, canvas, PANE, layout, 0);
    ASSERT_EQ(layout.regions.size(), 1u);
    layout.focused = layout.regions.front().id;
    const Rect box = layout.regions.front().rect;
    layout.previous_regions = std::exchange(layout.regions, {});
    layout_and_draw(page, canvas, PANE, layout, 0);
    EXPECT_EQ(missing_sides(canvas, box), "top bottom left right ");
}

} // namespace frame_focus_ring_test

} // namespace zem
