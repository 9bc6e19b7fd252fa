#pragma once
// One gallery page under headless sway, as the shell's sway tests drive it:
// the page laid out offscreen, a keyboard held by an idle wtype, the gallery
// started and waited for, and a virtual pointer of ours where asked for.
#include "gallery_page.hpp"
#include "support/compositors.hpp"
#include "support/process.hpp"
#include "support/screen.hpp"
#include "support/virtual_pointer.hpp"

#include <zem/shell/draw_frame.hpp>
#include <zem/shell/hooks.hpp>
#include <zem/widgets/text.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace gallery_sway {

using namespace zem::test;

// Portrait, as the installer runs on phones: the page's controls at the top
// and a list below them that scrolls far past the bottom of the screen.
constexpr uint32_t kW = 720, kH = 1280;

// Where two same-sized images differ: "x,y wxh" of the smallest rectangle
// holding every differing pixel.
inline std::string differing_box(const Image& a, const Image& b) {
    uint32_t x0 = a.width, y0 = a.height, x1 = 0, y1 = 0;
    for (uint32_t y = 0; y < a.height && y < b.height; ++y)
        for (uint32_t x = 0; x < a.width && x < b.width; ++x) {
            size_t i = (size_t(y) * a.width + x) * 4, j = (size_t(y) * b.width + x) * 4;
            for (int k = 0; k < 3; ++k)
                if (std::abs(int(a.rgba[i + k]) - int(b.rgba[j + k])) > 2) {
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                    break;
                }
        }
    if (x1 < x0) return "nothing";
    return std::to_string(x0) + "," + std::to_string(y0) + " " + std::to_string(x1 - x0 + 1) + "x" +
           std::to_string(y1 - y0 + 1);
}

// One gallery page under headless sway: the page laid out offscreen (its
// pixels and where each control is), one idle wtype holding a keyboard, the
// gallery started and waited for until the screen shows the page, and,
// where the test drives a pointer, a virtual pointer of ours.
class GalleryUnderSway : public ::testing::Test {
protected:
    struct Page {
        const char* flag; // the gallery's option that shows it
        std::function<zem::Element()> build;
        const char* tag; // of the test's directory
        bool pointer;
    };
    explicit GalleryUnderSway(Page page) : page_(std::move(page)) {}

    void SetUp() override {
        // The offscreen pages of this process use the theme the gallery uses.
        ASSERT_TRUE(use_source_theme());
        if (access("/usr/bin/wtype", X_OK) != 0) GTEST_SKIP() << "wtype is not installed";
        auto s = Sway::start(kW, kH, /*blank_cursor=*/true);
        if (!s) GTEST_SKIP() << "no headless sway: " << s.error();
        sway = std::move(*s);
        dir = make_temp_dir(page_.tag);

        zem::Canvas canvas = zem::Canvas::new_software(kW, kH);
        zem::render_offscreen(canvas, page_.build(), zem::page_background(), {}, 0, 1, &regions);
        const Image first = render_scene(page_.build(), kW, kH, 1, zem::page_background());

        // The devices exist before the gallery does. sway's seat has no
        // keyboard or pointer of its own here, so a device that came later
        // would add the capability while the page is up, and what it sends
        // before the gallery has made its wl_keyboard or wl_pointer would be
        // lost. One idle wtype holds a keyboard for the whole test; each
        // wtype that types is then a second keyboard on a seat that has one.
        keeper = spawn({"wtype", "-s", "3600000"},
                       {{"WAYLAND_DISPLAY", sway->display()}, {"XDG_RUNTIME_DIR", sway->runtime_dir()}}, dir, "keeper");
        ASSERT_TRUE(keeper.has_value());
        ASSERT_TRUE(wait_until([&] {
            auto [st, out] = sway->msg({"-t", "get_inputs"});
            return st == 0 && out.find("\"keyboard\"") != std::string::npos;
        })) << "wtype's keyboard never showed up";
        if (page_.pointer) {
            auto p = VirtualPointer::connect(sway->display());
            ASSERT_TRUE(p.has_value()) << p.error();
            pointer = std::move(*p);
            ASSERT_EQ(pointer->extent(), (std::pair<uint32_t, uint32_t>{kW, kH}));
            // Where it hovers nothing.
            ASSERT_TRUE(pointer->move_to(kW - 4, 4)) << pointer->error();
        }

        app = spawn({ZEM_GALLERY_EXE, page_.flag, "--print-messages"},
                    {{"WAYLAND_DISPLAY", sway->display()},
                     {"XDG_RUNTIME_DIR", sway->runtime_dir()},
                     {"GSETTINGS_BACKEND", "memory"},
                     {"ZEM_THEMES_DIR", TAVIX_SOURCE_DIR "/themes"}},
                    dir, "gallery");
        ASSERT_TRUE(app.has_value());
        size_t diff = 0;
        std::string where;
        ASSERT_TRUE(wait_until([&] {
            auto img = shot();
            diff = img ? differing_pixels(*img, first) : size_t(-1);
            if (img) where = differing_box(*img, first);
            if (img && diff == 0) base = std::move(*img);
            return diff == 0;
        })) << diff
            << " pixels differ from the page, within " << where << "; stderr: " << read_file(app->err_path);
        if (pointer) {
            // Two moves inside the window: the first may be what enters it
            // (an enter carries the position, and a move to the same spot is
            // no motion), so every move of a test after these is a motion.
            ASSERT_TRUE(pointer->move_to(kW - 4, 6) && pointer->move_to(kW - 6, 8)) << pointer->error();
        }
    }
    void TearDown() override {
        pointer.reset();
        for (auto* p : {&app, &keeper})
            if (*p && (*p)->pid > 0) {
                kill((*p)->pid, SIGKILL);
                waitpid((*p)->pid, nullptr, 0);
            }
        sway.reset();
        if (!dir.empty()) remove_tree(dir);
    }

    std::optional<Image> shot() {
        std::string png = dir + "/shot.png";
        if (!sway->screenshot(png)) return std::nullopt;
        return load_png(png);
    }
    static Image area(const Image& img, zem::Rect r) {
        return crop(img, uint32_t(r.x), uint32_t(r.y), uint32_t(r.w), uint32_t(r.h));
    }
    // The messages the gallery printed so far.
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        std::string all = read_file(app->out_path);
        for (size_t p = 0; p < all.size();) {
            size_t e = all.find('\n', p);
            if (e == std::string::npos) break;
            if (all.compare(p, 8, "message ") == 0) out.push_back(all.substr(p + 8, e - p - 8));
            p = e + 1;
        }
        return out;
    }
    // Keys through wtype's virtual keyboard, to the focused window.
    ::testing::AssertionResult type(std::vector<std::string> args) {
        args.insert(args.begin(), "wtype");
        auto [st, out] =
            run_capture(args, {{"WAYLAND_DISPLAY", sway->display()}, {"XDG_RUNTIME_DIR", sway->runtime_dir()}});
        if (st == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "wtype ended with " << st;
    }
    ::testing::AssertionResult key(const std::string& name) { return type({"-k", name}); }

    std::unique_ptr<Sway> sway;
    std::string dir;
    std::optional<Spawned> app, keeper;
    std::vector<zem::HitRegion> regions;
    Image base; // the screen as the page started
    std::unique_ptr<VirtualPointer> pointer;

private:
    Page page_;
};

} // namespace gallery_sway
