// Animation frames, decided and painted without a compositor: a busy ring
// turning repaints its own rectangle and leaves every other pixel as the
// last frame left it; a view that changed more than its ring is drawn whole.
#include <zem/shell/draw_frame.hpp>

#include <zem/widgets/column.hpp>
#include <zem/widgets/spinner.hpp>
#include <zem/widgets/text.hpp>

#include <gtest/gtest.h>

namespace animation_frame_test {

using namespace zem;

namespace {

constexpr uint32_t W = 300, H = 400;

// A page like the install's progress: a ring over a title and a line of
// text, all in a vertical scroll, and a button below it. `ring_at` moves the
// ring down; `ringless` leaves it out.
struct Page {
    float phase = 0.0f;
    std::string line = "Copying files";
    float ring_at = 0.0f;
    bool ringless = false;
};

Element page(const Page& p) {
    Column content;
    content.spacing = Length::px(12);
    Spacer above;
    above.height = Length::px(16 + p.ring_at);
    content.children.push_back(above);
    if (!p.ringless) {
        Spinner ring;
        ring.color = Color{0.1f, 0.4f, 0.9f, 1};
        ring.size = 64;
        ring.stroke = 4;
        ring.phase = p.phase;
        content.children.push_back(ring);
    }
    Text title;
    title.text = "Installing";
    content.children.push_back(title);
    Text line;
    line.text = p.line;
    content.children.push_back(line);
    Column page;
    page.children.push_back(Scroll{{}, Box<Element>(Element(std::move(content))), ScrollAxis::Vertical});
    GestureArea cancel;
    cancel.on_tap = Message(1);
    cancel.focusable = true;
    Text label;
    label.text = "Cancel";
    cancel.child = Element(std::move(label));
    page.children.push_back(std::move(cancel));
    return page;
}

SurfaceState surface() {
    SurfaceState s = create_surface_state(SurfaceRole{}, "", 0);
    s.size = {W, H};
    return s;
}

FrameInputs inputs(const Element& scene) {
    FrameInputs in;
    in.root = &scene;
    in.background = {1, 1, 1, 1};
    return in;
}

std::vector<uint8_t> pixels(const SurfaceState& s) {
    std::vector<uint8_t> out(std::size_t{W} * H * 4);
    s.canvas->copy_to_buffer(out, false);
    return out;
}

bool inside(const std::vector<Rect>& areas, uint32_t x, uint32_t y) {
    for (const Rect& r : areas)
        if (float(x) >= r.x && float(x) < r.x + r.w && float(y) >= r.y && float(y) < r.y + r.h) return true;
    return false;
}

// The pixels of `after` that differ from `before`, as (outside the areas,
// inside them).
std::pair<std::size_t, std::size_t> changed(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                                            const std::vector<Rect>& areas) {
    std::size_t out = 0, in = 0;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            const std::size_t at = (std::size_t{y} * W + x) * 4;
            if (std::equal(before.begin() + at, before.begin() + at + 4, after.begin() + at)) continue;
            (inside(areas, x, y) ? in : out) += 1;
        }
    return {out, in};
}

// The page as a fresh surface draws it whole.
std::vector<uint8_t> drawn_whole(const Page& p) {
    const Element scene = page(p);
    SurfaceState s = surface();
    FramePlan plan = plan_frame(s);
    paint_frame(s, inputs(scene), plan);
    return pixels(s);
}

// Draws `before` whole, then `after` as the animation's next frame (the
// view built again because time passed); returns that frame's plan.
FramePlan tick(SurfaceState& s, const Page& before, const Page& after) {
    const Element first = page(before);
    FramePlan plan = plan_frame(s);
    EXPECT_EQ(plan.kind, FrameKind::Full);
    paint_frame(s, inputs(first), plan);
    const Element next = page(after);
    s.redraw = true;
    s.animation_tick = true;
    plan = plan_frame(s);
    if (plan.kind != FrameKind::Skipped) paint_frame(s, inputs(next), plan);
    return plan;
}

TEST(AnimationFrame, ATurnOfTheRingRepaintsItsRectangleAlone) {
    SurfaceState s = surface();
    const Element first = page({});
    FramePlan plan = plan_frame(s);
    paint_frame(s, inputs(first), plan);
    ASSERT_EQ(s.animated.size(), 1u) << "the ring's rectangle is recorded";
    const Rect ring = s.animated[0];
    const std::vector<uint8_t> before = pixels(s);

    const Element next = page({.phase = 0.3f});
    s.redraw = true;
    s.animation_tick = true;
    plan = plan_frame(s);
    ASSERT_EQ(plan.kind, FrameKind::Partial);
    // The ring with the pixel round it, nothing more: that is also what the
    // compositor is told changed.
    ASSERT_EQ(plan.damage.size(), 1u);
    const Rect& d = plan.damage[0];
    EXPECT_LE(d.x, ring.x);
    EXPECT_LE(d.y, ring.y);
    EXPECT_GE(d.x + d.w, ring.x + ring.w);
    EXPECT_GE(d.y + d.h, ring.y + ring.h);
    EXPECT_LE(d.w * d.h, (ring.w + 4) * (ring.h + 4));
    paint_frame(s, inputs(next), plan);

    const std::vector<uint8_t> after = pixels(s);
    const auto [outside, within] = changed(before, after, plan.damage);
    EXPECT_EQ(outside, 0u) << "pixels away from the ring changed";
    EXPECT_GT(within, 0u) << "the ring did not turn";
    EXPECT_TRUE(after == drawn_whole({.phase = 0.3f})) << "the repainted ring differs from the whole page's";
    EXPECT_FALSE(s.relayout);
}

TEST(AnimationFrame, AViewThatChangedMoreThanItsRingIsDrawnWhole) {
    struct Case {
        const char* name;
        Page after;
        FrameKind planned; // what the tick was planned as
    };
    const std::vector<Case> cases = {
        {"a text followed the time", {.phase = 0.3f, .line = "Copying files 2"}, FrameKind::Partial},
        {"the ring moved", {.phase = 0.3f, .ring_at = 40}, FrameKind::Partial},
        {"the page has no ring", {.ringless = true}, FrameKind::Full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceState s = surface();
        Page before;
        before.ringless = c.after.ringless;
        const std::size_t planned_damage = c.planned == FrameKind::Partial ? 1u : 0u;
        FramePlan plan = tick(s, before, c.after);
        EXPECT_EQ(plan.kind, FrameKind::Full) << "not drawn whole";
        EXPECT_TRUE(plan.damage.empty()) << "the compositor is not told the whole surface changed";
        EXPECT_TRUE(pixels(s) == drawn_whole(c.after)) << "the page differs from the one drawn whole";
        EXPECT_FALSE(s.relayout);
        // The next turn, from the layout just drawn, is a ring's alone again.
        if (c.after.ringless) continue;
        const Element next = page({.phase = 0.6f, .line = c.after.line, .ring_at = c.after.ring_at});
        s.redraw = s.animation_tick = true;
        plan = plan_frame(s);
        EXPECT_EQ(plan.kind, c.planned);
        EXPECT_EQ(plan.damage.size(), planned_damage);
    }
}

} // namespace

} // namespace animation_frame_test
