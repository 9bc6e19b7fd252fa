// Tooltips as the user sees them, under headless sway at output scales 1,
// 2 and 3: the pointer rests on each of the gallery's icon buttons
// (`zem-gallery --tooltips`) and the screenshot must show the whole text,
// light on the dark bubble, inside it, and the bubble inside the screen. The
// shots go to <build>/screens/tooltips/.
#include "gallery_page.hpp"
#include "support/compositors.hpp"
#include "support/process.hpp"
#include "support/screen.hpp"
#include "support/virtual_pointer.hpp"

#include <zem/canvas/canvas.hpp>
#include <zem/shell/draw_frame.hpp>
#include <zem/shell/hooks.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>

namespace tooltip_sway_test {

using namespace zem::test;

namespace {

// One phone-shaped output; at scale 3 it is 360 logical pixels wide, where
// a bubble's widest line (320) leaves little room.
constexpr uint32_t kW = 1080, kH = 1920;

std::string box(const zem::Rect& r) {
    return std::to_string(int(r.x)) + "," + std::to_string(int(r.y)) + " " + std::to_string(int(r.w)) + "x" +
           std::to_string(int(r.h));
}

TEST(TooltipUnderSway, BubbleHoldsItsWholeTextInsideTheScreenAtEveryScale) {
    ASSERT_TRUE(use_source_theme());
    const std::string shots = TAVIX_BINARY_DIR "/screens/tooltips";
    std::filesystem::create_directories(shots);
    for (int scale : {1, 2, 3}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const float F = float(scale);
        auto s = Sway::start(kW, kH, /*blank_cursor=*/true);
        if (!s) GTEST_SKIP() << "no headless sway: " << s.error();
        std::unique_ptr<Sway> sway = std::move(*s);
        auto [st, out] = sway->msg({"output", "HEADLESS-1", "scale", std::to_string(scale)});
        ASSERT_EQ(st, 0) << out;
        const std::string dir = make_temp_dir("zem-tooltip");

        // The page as it starts, and where its buttons are (buffer pixels).
        std::vector<zem::HitRegion> regions;
        zem::Canvas canvas = zem::Canvas::new_software(kW, kH);
        zem::render_offscreen(canvas, zem::gallery::tooltips_page(), zem::page_background(), {}, 0, scale, &regions);
        const Image first = render_scene(zem::gallery::tooltips_page(), kW, kH, scale, zem::page_background());

        // The pointer exists before the gallery does, resting where nothing is.
        auto p = VirtualPointer::connect(sway->display());
        ASSERT_TRUE(p.has_value()) << p.error();
        std::unique_ptr<VirtualPointer> pointer = std::move(*p);
        pointer->set_extent(kW / uint32_t(scale), kH / uint32_t(scale));
        const double rest_x = 4, rest_y = 4;
        ASSERT_TRUE(pointer->move_to(rest_x, rest_y)) << pointer->error();

        std::optional<Spawned> app = spawn({ZEM_GALLERY_EXE, "--tooltips"},
                                           {{"WAYLAND_DISPLAY", sway->display()},
                                            {"XDG_RUNTIME_DIR", sway->runtime_dir()},
                                            {"GSETTINGS_BACKEND", "memory"},
                                            {"ZEM_THEMES_DIR", TAVIX_SOURCE_DIR "/themes"}},
                                           dir, "gallery");
        ASSERT_TRUE(app.has_value());
        auto shot = [&]() -> std::optional<Image> {
            const std::string png = dir + "/shot.png";
            if (!sway->screenshot(png)) return std::nullopt;
            return load_png(png);
        };
        Image base;
        ASSERT_TRUE(wait_until([&] {
            auto img = shot();
            if (!img || differing_pixels(*img, first) != 0) return false;
            base = std::move(*img);
            return true;
        })) << "the page never showed; stderr: "
            << read_file(app->err_path);
        // Two moves inside the window: the first may be what enters it (an
        // enter carries the position, and a move to the same spot is no
        // motion), so every move after these is a motion.
        ASSERT_TRUE(pointer->move_to(rest_x + 2, rest_y + 2) && pointer->move_to(rest_x, rest_y)) << pointer->error();

        // Each button in the page's order is the text of the same place.
        int n = 0;
        for (const zem::HitRegion& r : regions) {
            if (!r.tooltip) continue;
            ASSERT_LT(n, 3);
            const std::string text = zem::gallery::kTooltips[n++];
            SCOPED_TRACE(text);
            ASSERT_EQ(*r.tooltip, text);
            ASSERT_TRUE(pointer->move_to((r.rect.x + r.rect.w / 2) / F, (r.rect.y + r.rect.h / 2) / F));
            std::optional<BubbleLook> look;
            Image img;
            // A shot taken while the bubble is being drawn in holds part of
            // its text: the bubble counts once two shots in a row agree.
            ASSERT_TRUE(wait_until([&] {
                auto got = shot();
                if (!got) return false;
                auto now = bubble_look(*got, base, uint32_t(8 * F));
                const bool settled = now && now->ink && look && look->ink && now->bubble == look->bubble &&
                                     *now->ink == *look->ink && now->ink_lines == look->ink_lines;
                look = std::move(now);
                img = std::move(*got);
                return settled;
            })) << "no tooltip";
            std::filesystem::copy_file(dir + "/shot.png",
                                       shots + "/scale-" + std::to_string(scale) + "-" + std::to_string(n) + ".png",
                                       std::filesystem::copy_options::overwrite_existing);
            const zem::Rect b = look->bubble, ink = *look->ink;
            // The bubble is inside the screen.
            EXPECT_TRUE(b.x >= 2 * F && b.y >= 2 * F && b.x + b.w <= kW - 2 * F && b.y + b.h <= kH - 2 * F)
                << "bubble at " << box(b);
            EXPECT_LE(b.w, 320 * F + 1) << box(b);
            // The text is inside the bubble, clear of its edges.
            EXPECT_TRUE(ink.x >= b.x + 6 * F && ink.x + ink.w <= b.x + b.w - 6 * F && ink.y >= b.y + 2 * F &&
                        ink.y + ink.h <= b.y + b.h - 2 * F)
                << "ink at " << box(ink) << " in a bubble at " << box(b);
            // The whole text: one line as wide as the text is, or, for the
            // text longer than a bubble's line, two.
            zem::Canvas probe = zem::Canvas::new_software(1, 1);
            probe.set_scale(F);
            const float whole = probe.measure_text(text, 13);
            if (whole + 32 * F <= 320 * F) {
                EXPECT_EQ(look->ink_lines, 1);
                EXPECT_GE(ink.w, whole - 4 * F) << "cut: ink " << box(ink) << " for a text " << whole << " wide";
            } else {
                EXPECT_EQ(look->ink_lines, 2) << "ink at " << box(ink);
            }
            // Resting on nothing takes it away again.
            ASSERT_TRUE(pointer->move_to(rest_x, rest_y));
            ASSERT_TRUE(wait_until([&] {
                auto got = shot();
                return got && !bubble_look(*got, base, 0);
            })) << "the tooltip stayed";
        }
        EXPECT_EQ(n, 3);
        pointer.reset();
        kill(app->pid, SIGKILL);
        waitpid(app->pid, nullptr, 0);
        sway.reset();
        remove_tree(dir);
    }
}

} // namespace

} // namespace tooltip_sway_test
