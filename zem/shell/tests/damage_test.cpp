#include <zem/shell/draw_frame.hpp>

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace damage_test {

using zem::HitRegion;
using zem::IdPair;
using zem::Rect;

namespace {

HitRegion region(zem::LayoutId id, Rect painted, bool slider = false) {
    HitRegion r;
    r.id = id;
    r.rect = painted;
    r.painted_rect = painted;
    if (slider) r.action.value = zem::HitAction::Slider{};
    else r.action.value = zem::HitAction::Press{};
    return r;
}

struct AddCase {
    const char* name;
    std::vector<HitRegion> regions;
    IdPair focus, hover, press;
    std::vector<Rect> want;
};

TEST(DamageAdd, ChangedInteractionStateDamagesPaintedRects) {
    const std::vector<AddCase> cases = {
        {"hover moves from A to B: both, snapped outward",
         {region(1, {10.5f, 10.2f, 20, 20}), region(2, {40, 40, 10.4f, 10})},
         {},
         {1, 2},
         {},
         {{10, 10, 21, 21}, {40, 40, 11, 10}}},
        {"unchanged ids add nothing", {region(1, {0, 0, 10, 10})}, {1, 1}, {1, 1}, {1, 1}, {}},
        {"a slider never adds damage, and the search stops at it",
         {region(3, {0, 0, 10, 10}, true), region(3, {50, 50, 10, 10})},
         {},
         {3, std::nullopt},
         {},
         {}},
        {"clamped to the surface; a rect wholly outside disappears",
         {region(1, {-5, -5, 20, 20}), region(2, {150, 150, 10, 10})},
         {std::nullopt, 1},
         {std::nullopt, 2},
         {},
         {{0, 0, 15, 15}}},
        {"order: focus, hover, press; last before current",
         {region(1, {0, 0, 1, 1}), region(2, {2, 0, 1, 1}), region(3, {4, 0, 1, 1})},
         {3, std::nullopt},
         {std::nullopt, 2},
         {1, std::nullopt},
         {{4, 0, 1, 1}, {2, 0, 1, 1}, {0, 0, 1, 1}}},
        {"an id without a region adds nothing", {region(1, {0, 0, 5, 5})}, {9, std::nullopt}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zem::damage_add(c.regions, c.focus, c.hover, c.press, 100, 100), c.want) << c.name;
    }
}

struct MergeCase {
    const char* name;
    std::vector<HitRegion> last, now;
    IdPair focus, hover, press;
    uint32_t W, H;
    std::vector<Rect> want;
};

TEST(DamageMerge, ReportsOnlyTheChangedRectsWhenTheLayoutStayedPut) {
    HitRegion a = region(1, {10, 10, 20, 20});
    HitRegion b = region(2, {50, 50, 10, 10});
    HitRegion moved_b = region(2, {51, 50, 10, 10});
    const Rect g{9, 9, 22, 22};
    const std::vector<MergeCase> cases = {
        {"A hovered in both frames: once per id occurrence and per list",
         {a, b},
         {a, b},
         {},
         {1, 1},
         {},
         100,
         100,
         {g, g, g, g}},
        {"lists of different length: whole surface", {a}, {a, b}, {}, {1, 1}, {}, 100, 100, {}},
        {"a region moved by more than half a pixel: whole surface", {a, b}, {a, moved_b}, {}, {1, 2}, {}, 100, 100, {}},
        {"nothing collected: whole surface", {a, b}, {a, b}, {}, {}, {}, 100, 100, {}},
        {"more than half the surface: whole surface", {a}, {a}, {1, 1}, {}, {}, 30, 30, {}},
        // A painted rect past the right edge would clamp to a negative width;
        // it is dropped rather than sent.
        {"rect beyond the right edge is dropped",
         {region(1, {120, 10, 10, 10}), b},
         {region(1, {120, 10, 10, 10}), b},
         {},
         {1, 2},
         {},
         100,
         100,
         {{49, 49, 12, 12}, {49, 49, 12, 12}}},
        {"only rects beyond the edges: whole surface",
         {region(1, {120, 10, 10, 10})},
         {region(1, {120, 10, 10, 10})},
         {},
         {1, 1},
         {},
         100,
         100,
         {}},
    };
    for (const auto& c : cases) {
        auto got = zem::damage_merge(c.last, c.now, c.focus, c.hover, c.press, c.W, c.H);
        EXPECT_EQ(got, c.want) << c.name;
        for (const Rect& r : got) EXPECT_TRUE(r.w > 0 && r.h > 0) << c.name;
    }
}

// The title bar's close button at scale 2 with a 36 px band (72 px drawn).
TEST(TitleBar, CloseButtonGeometryFollowsTheScale) {
    zem::Canvas canvas = zem::Canvas::new_software(400, 300);
    canvas.set_scale(2);
    zem::Rect r = zem::draw_title_bar(canvas, "t", 400, 72, 2);
    EXPECT_EQ(r, (Rect{400 - 72, 8, 56, 56}));
    EXPECT_EQ(zem::draw_title_bar(canvas, "t", 400, 0, 2), Rect{});
}

} // namespace

namespace {

TEST(GlDamageRects, SnapOutwardAndFlipToABottomLeftOrigin) {
    struct Case {
        Rect damage;
        uint32_t H;
        std::vector<int32_t> want;
    };
    const Case cases[] = {
        {{10.5f, 20.2f, 30, 40}, 200, {10, 140, 30, 40}},
        {{0, 0, 400, 500}, 500, {0, 0, 400, 500}},
        {{0, 190.5f, 10, 20}, 200, {0, 0, 10, 20}}, // running off the bottom stays at row 0
        {{5, 5, 0.2f, 0.2f}, 100, {5, 94, 1, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(zem::gl_damage_rects({c.damage}, c.H), c.want) << c.damage.x;
    EXPECT_EQ(zem::gl_damage_rects({{0, 0, 1, 1}, {2, 2, 3, 3}}, 10), (std::vector<int32_t>{0, 9, 1, 1, 2, 5, 3, 3}));
}

} // namespace

namespace {

// A window buffer drawn `age` frames ago lacks what every later frame
// changed: a partial present copies this frame's damage and theirs, and
// the whole surface whenever one of them was whole or is no longer known.
TEST(StaleAreas, ABufferGetsEveryChangeSinceItWasDrawn) {
    const Rect a{10, 10, 20, 20}, b{40, 10, 20, 20}, c{70, 10, 20, 20}, now{100, 10, 20, 20};
    auto partial = [](std::vector<Rect> d) { return zem::PresentedFrame{false, std::move(d)}; };
    const zem::PresentedFrame whole{};
    // Newest first: the frame before this one changed a, the one before it b, then c.
    const std::vector<zem::PresentedFrame> three = {partial({a}), partial({b}), partial({c})};
    struct Case {
        const char* name;
        int32_t age;
        std::vector<zem::PresentedFrame> presented;
        std::vector<Rect> damage;
        std::optional<std::vector<Rect>> want; // none: the whole surface
    };
    const Case cases[] = {
        {"unknown content", 0, three, {now}, std::nullopt},
        {"drawn by the last frame", 1, three, {now}, std::vector<Rect>{now}},
        {"two frames ago", 2, three, {now}, std::vector<Rect>{a, now}},
        {"four frames ago", 4, three, {now}, std::vector<Rect>{a, b, c, now}},
        {"older than what is kept", 5, three, {now}, std::nullopt},
        {"a whole frame since", 3, {partial({a}), whole, partial({c})}, {now}, std::nullopt},
        {"a whole frame before it was drawn", 2, {partial({a}), whole}, {now}, std::vector<Rect>{a, now}},
        {"this frame is whole", 1, three, {}, std::nullopt},
        {"no frame yet", 2, {whole, whole, whole}, {now}, std::nullopt},
    };
    std::vector<Rect> areas{Rect{1, 2, 3, 4}};
    for (const Case& k : cases) {
        const bool partial_copy = zem::stale_areas(k.age, k.presented, k.damage, areas);
        EXPECT_EQ(partial_copy, k.want.has_value()) << k.name;
        EXPECT_EQ(areas, k.want.value_or(std::vector<Rect>{})) << k.name;
    }
}

} // namespace

} // namespace damage_test
