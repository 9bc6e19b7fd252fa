// Tooltips: the delay, where the bubble goes, and what it looks like at
// every scale; the shell's records alone, no compositor.
#include "app_data.hpp"
#include "input_internal.hpp"
#include "three_buttons_fixture.hpp"
#include "support/screen.hpp"
#include "tooltip.hpp"
#include <base/siphash.hpp>
#include <zem/canvas/canvas.hpp>
#include <zem/theme/active.hpp>
#include <zem/widgets/stack.hpp>
#include <zem/widgets/text.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace zem {
namespace tooltip_test {

using namespace std::chrono_literals;

struct TooltipFixture : test::ThreeButtons {
    TooltipFixture() : ThreeButtons(false) {}
};

// The bubble of "Hi" at scale 1: as wide as the text with 12 px on each
// side (and the 4 px a text keeps on each), at least 40; as high as its
// line with 6 px above and below.
std::pair<float, float> hi_bubble() {
    Canvas probe = Canvas::new_software(1, 1);
    Text line;
    line.text = "Hi";
    line.size = Length::px(13);
    return {std::max(std::ceil(probe.measure_text("Hi", 13) + 8 + 24), 40.0f),
            std::ceil(line.measure(probe, 1000).second + 12)};
}

// SipHash-1-3 with a zero key is what CPython 3.11 hashes bytes with when
// PYTHONHASHSEED=0; this value came from hash(b"zem-tooltip\xff") there.
TEST(Tooltip, OverlayIdIsTheLowHalfOfItsNamesHash) {
    const std::uint8_t bytes[] = {'z', 'e', 'm', '-', 't', 'o', 'o', 'l', 't', 'i', 'p', 0xff};
    EXPECT_EQ(base::siphash13(bytes), 0x3cbe27402090bb06ULL);
    EXPECT_EQ(tooltip_overlay_id(), OverlayId(0x2090bb06u));
}

TEST_F(TooltipFixture, TooltipShowsAfterTheRestAboveItsWidget) {
    d.main_surface.size = {800, 600};
    HitRegion r = button(1, 10);
    r.rect = {100, 100, 80, 40};
    r.tooltip = "Hi";
    hover_tooltip(d, SurfaceKey::main(), &r);
    EXPECT_EQ(d.tips.timeout(d.reactor), std::optional<event_loop::Duration>(600ms));
    hover_tooltip(d, SurfaceKey::main(), &r); // resting on it keeps the deadline
    t += 599ms;
    show_due_tooltip(d);
    EXPECT_FALSE(tooltip_overlay(d).has_value());
    t += 1ms;
    show_due_tooltip(d);
    auto decl = tooltip_overlay(d);
    ASSERT_TRUE(decl.has_value());
    EXPECT_EQ(decl->id, tooltip_overlay_id());
    EXPECT_EQ(decl->kind, OverlayKind::LayerOverlay);
    ASSERT_TRUE(decl->input_region.has_value());
    EXPECT_TRUE(decl->input_region->empty());
    const Stack* stack = decl->element.as<Stack>();
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->children.size(), 1u);
    // Centred over the widget, 6 px above it.
    const auto [w, h] = hi_bubble();
    EXPECT_EQ(stack->children[0].placement, std::optional<Rect>(Rect{140 - w / 2, 100 - 6 - h, w, h}));
    // Leaving for empty space hides it.
    d.overlays_dirty = false;
    hover_tooltip(d, SurfaceKey::main(), nullptr);
    EXPECT_FALSE(tooltip_overlay(d).has_value());
    EXPECT_TRUE(d.overlays_dirty);
}

TEST_F(TooltipFixture, TooltipNearTheTopGoesBelow) {
    d.main_surface.size = {800, 600};
    HitRegion r = button(1, 10);
    r.rect = {0, 10, 80, 40};
    r.tooltip = "A longer tooltip text";
    hover_tooltip(d, SurfaceKey::main(), &r);
    t += 600ms;
    show_due_tooltip(d);
    auto decl = tooltip_overlay(d);
    ASSERT_TRUE(decl.has_value());
    const Rect p = *decl->element.as<Stack>()->children[0].placement;
    EXPECT_GT(p.w, 80);                // wider than the widget
    EXPECT_FLOAT_EQ(p.x, 4);           // kept on screen
    EXPECT_FLOAT_EQ(p.y, 10 + 40 + 6); // below the widget
}

// The bubble as drawn at scales 1, 2 and 3 holds its whole text inside it,
// clear of its edges, and stays on the screen: one line as wide as the text
// (Cyrillic as Latin), or, past 320 px or the screen's width less 8, lines
// wrapped to that width.
TEST_F(TooltipFixture, TooltipBubbleHoldsItsWholeTextAtEveryScale) {
    ASSERT_TRUE(zem::test::use_source_theme());
    struct {
        std::string text;
        uint32_t w;
        int lines;
    } rows[] = {
        {"Hi", 800, 1},
        {"Delete partition 1 on Loop loop0", 360, 1},
        {"\xd0\xa0\xd0\xb0\xd0\xb7\xd0\xbc\xd0\xb5\xd1\x80\xd1\x8b", 360, 1}, // "Размеры"
        {"Resize partition 2 on Loop loop1 to make room for the system you install", 360, 2},
        {"Delete partition 1 on Loop loop0", 240, 2},
        {std::string(200, 'a'), 800, 1}, // one word: shortened, never past the bubble
    };
    for (int scale : {1, 2, 3}) {
        const float F = float(scale);
        for (const auto& row : rows) {
            SCOPED_TRACE(row.text + " on " + std::to_string(row.w) + " at scale " + std::to_string(scale));
            d.main_surface.size = {row.w, 600};
            d.main_surface.scale = scale;
            HitRegion r = button(1, 10);
            r.rect = Rect{(float(row.w) / 2 - 40) * F, 300 * F, 80 * F, 40 * F};
            r.tooltip = row.text;
            drop_tooltips(d);
            hover_tooltip(d, SurfaceKey::main(), &r);
            t += 600ms;
            show_due_tooltip(d);
            auto decl = tooltip_overlay(d);
            ASSERT_TRUE(decl.has_value());
            const Rect p = *decl->element.as<Stack>()->children[0].placement;
            EXPECT_LE(p.w, std::min(320.0f, float(row.w) - 8) * F);
            EXPECT_TRUE(p.x >= 4 * F && p.x + p.w <= (float(row.w) - 4) * F) << p.x << "+" << p.w;

            const uint32_t W = row.w * uint32_t(scale), H = 600 * uint32_t(scale);
            const auto bg = theme::palette_bg_page();
            const auto look =
                zem::test::bubble_look(zem::test::render_scene(decl->element, W, H, scale, bg),
                                       zem::test::render_scene(Stack{}, W, H, scale, bg), uint32_t(8 * F));
            ASSERT_TRUE(look && look->ink);
            const Rect b = look->bubble, ink = *look->ink;
            EXPECT_TRUE(std::abs(b.x - p.x) <= 1 && std::abs(b.y - p.y) <= 1 && std::abs(b.w - p.w) <= 1 &&
                        std::abs(b.h - p.h) <= 1)
                << "drawn " << b.x << "," << b.y << " " << b.w << "x" << b.h;
            EXPECT_TRUE(ink.x >= b.x + 6 * F && ink.x + ink.w <= b.x + b.w - 6 * F && ink.y >= b.y + 2 * F &&
                        ink.y + ink.h <= b.y + b.h - 2 * F)
                << "ink " << ink.x << "," << ink.y << " " << ink.w << "x" << ink.h;
            EXPECT_EQ(look->ink_lines, row.lines);
            Canvas probe = Canvas::new_software(1, 1);
            probe.set_scale(F);
            if (row.lines == 1 && row.text.size() < 100) {
                EXPECT_GE(ink.w, probe.measure_text(row.text, 13) - 4 * F);
            }
        }
    }
}

// A shown tooltip stays while the pointer moves about inside its widget;
// leaving the widget for another hides it.
TEST_F(TooltipFixture, TooltipStaysWhileThePointerMovesInsideItsWidget) {
    d.main_surface.size = {800, 600};
    d.main_surface.regions[0].tooltip = "Delete";
    d.pointing.pointer_position = {110, 10}; // the first button, (100, 0, 80, 40)
    pointer_moved(d, SurfaceKey::main());
    t += 600ms;
    show_due_tooltip(d);
    ASSERT_TRUE(tooltip_overlay(d).has_value());
    d.overlays_dirty = false;
    for (float x : {120.0f, 140.0f, 179.0f}) {
        d.pointing.pointer_position = {x, 20};
        pointer_moved(d, SurfaceKey::main());
        EXPECT_TRUE(tooltip_overlay(d).has_value()) << x;
    }
    EXPECT_FALSE(d.overlays_dirty);
    EXPECT_FALSE(d.tips.timeout(d.reactor).has_value()) << "no second tooltip on its way";
    d.pointing.pointer_position = {250, 20}; // the next button, which has none
    pointer_moved(d, SurfaceKey::main());
    d.pointing.pointer_position = {500, 300}; // empty space
    pointer_moved(d, SurfaceKey::main());
    EXPECT_FALSE(tooltip_overlay(d).has_value());
    EXPECT_TRUE(d.overlays_dirty);
}

// A widget on a layer overlay along the bottom of an 800 × 600 window: its
// tooltip goes above it there, not at the overlay's own origin.
TEST_F(TooltipFixture, TooltipOnABottomSheetSitsOverItsWidget) {
    d.main_surface.size = {800, 600};
    const OverlayId sheet = 5;
    LayerParams params;
    params.width = 800;
    params.height = 200;
    params.anchor = 2 | 4 | 8; // bottom, left, right
    d.overlays.overlay_surfaces.emplace(sheet, create_surface_state(SurfaceRole(PendingLayerRole{params}), "", 0));
    EXPECT_EQ(overlay_offset(d, SurfaceKey::overlay(sheet)), (std::pair<float, float>{0, 400}));
    HitRegion r = button(1, 10);
    r.rect = {100, 10, 80, 40};
    r.tooltip = "Hi";
    hover_tooltip(d, SurfaceKey::overlay(sheet), &r);
    t += 600ms;
    show_due_tooltip(d);
    auto decl = tooltip_overlay(d);
    ASSERT_TRUE(decl.has_value());
    const auto [w, h] = hi_bubble();
    EXPECT_EQ(decl->element.as<Stack>()->children[0].placement,
              std::optional<Rect>(Rect{140 - w / 2, 410 - 6 - h, w, h}));
    d.overlays.overlay_surfaces.erase(sheet);
}

// A new buffer scale drops the shown and the pending tooltip: both were
// measured at the old one.
TEST_F(TooltipFixture, ScaleChangeDropsTooltips) {
    d.main_surface.size = {800, 600};
    HitRegion r = button(1, 10);
    r.tooltip = "Hi";
    hover_tooltip(d, SurfaceKey::main(), &r);
    t += 600ms;
    show_due_tooltip(d);
    HitRegion other = button(2, 20);
    other.tooltip = "There";
    hover_tooltip(d, SurfaceKey::main(), &other); // pending again, the first hidden
    ASSERT_TRUE(d.tips.pending_tooltip.has_value());
    d.tips.shown_tooltip = zem::Tooltips::ShownTooltip{"Hi", SurfaceKey::main(), r.rect};
    scale_changed(d, SurfaceKey::main(), 2);
    EXPECT_FALSE(tooltip_overlay(d).has_value());
    EXPECT_FALSE(d.tips.timeout(d.reactor).has_value());
    EXPECT_TRUE(d.overlays_dirty);
}

} // namespace
} // namespace zem
