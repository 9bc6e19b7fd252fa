#include <cstdint>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <zem/theme/active.hpp>
#include <zem/theme/assets.hpp>

#include "theme_test_util.hpp"

namespace assets_test {

using namespace zem::theme;
using theme_test::svg_rect;
using theme_test::TempDir;
using theme_test::write_file;

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> gzip(const std::string& s) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> out(compressBound(s.size()) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
    z.avail_in = static_cast<uInt>(s.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Installs a theme whose directory is dir.
void install_theme_at(const std::filesystem::path& dir) {
    Theme t = fallback_theme();
    t.id = "assets";
    t.dir = dir;
    set_active(std::move(t));
}

} // namespace

TEST(ThemeAssets, RasterisedSizeFollowsTheLargerSide) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> svg;
        std::uint32_t size;
        std::uint32_t w, h; // 0 × 0: refused
    };
    const std::string viewbox_only =
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 10"><rect width="20" height="10"/></svg>)";
    const std::string no_size = R"(<svg xmlns="http://www.w3.org/2000/svg"><rect width="5" height="5"/></svg>)";
    const std::vector<Case> cases = {
        {"wide", bytes_of(svg_rect(200, 100)), 48, 48, 24},
        {"tall", bytes_of(svg_rect(100, 300)), 48, 16, 48},
        {"rounding up", bytes_of(svg_rect(30, 20)), 16, 16, 11},
        {"viewBox only", bytes_of(viewbox_only), 40, 40, 20},
        {"no size at all", bytes_of(no_size), 32, 32, 32},
        {"gzip", gzip(svg_rect(200, 100)), 48, 48, 24},
        {"thin line keeps one row", bytes_of(svg_rect(1000, 1)), 100, 100, 1},
        {"size zero", bytes_of(svg_rect(10, 10)), 0, 0, 0},
        {"not svg", bytes_of("plain text"), 48, 0, 0},
        {"empty", {}, 48, 0, 0},
        // The buffer, not the size, is bounded: 4097 × 4097 × 4 bytes is above
        // 64 MiB, 8000 × 80 × 4 is far below.
        {"buffer above bound", bytes_of(svg_rect(10, 10)), 4097, 0, 0},
        {"long thin icon", bytes_of(svg_rect(100, 1)), 8000, 8000, 80},
    };
    for (const Case& c : cases) {
        zem::PicturePtr p = rasterize_svg(c.svg, c.size);
        if (c.w == 0) {
            EXPECT_EQ(p, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(p->width, c.w) << c.name;
        EXPECT_EQ(p->height, c.h) << c.name;
        EXPECT_EQ(p->rgba.size(), std::size_t{c.w} * c.h * 4) << c.name;
    }
}

TEST(ThemeAssets, RasterisedPixelsAreStraightRgba) {
    // Half-transparent red: premultiplied it would read (128, 0, 0, 128).
    auto p = rasterize_svg(bytes_of(svg_rect(4, 4, "#ff0000", "0.5")), 4);
    ASSERT_NE(p, nullptr);
    const std::uint8_t* px = &p->rgba[(1 * 4 + 1) * 4];
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(px[2], 0);
    EXPECT_NEAR(px[3], 128, 1);

    // Opaque and clear pixels, each channel told apart: a square in the
    // left half of a 4 × 2 document, the right half left empty.
    const std::string half =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="2"><rect width="2" height="2" fill="#123456"/></svg>)";
    auto opaque = rasterize_svg(bytes_of(half), 8);
    ASSERT_NE(opaque, nullptr);
    ASSERT_EQ(opaque->width, 8u);
    const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        const auto at = opaque->rgba.begin() + (y * opaque->width + x) * 4;
        return std::vector<std::uint8_t>(at, at + 4);
    };
    EXPECT_EQ(pixel(1, 1), (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 255}));
    EXPECT_EQ(pixel(6, 2), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

// librsvg and the fourteen libraries it brings are not mapped with the
// program: they load with the first picture drawn from SVG (the shell's
// start warms it on a thread of its own, beside the window's start). The
// check runs in a fresh process (the binary started again for it), never in
// a fork of this one, which an earlier test may have drawn a picture in.
TEST(ThemeAssets, LibrsvgLoadsWithTheFirstPictureNotWithTheProgram) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto loaded = [] { return dlopen("librsvg-2.so.2", RTLD_NOW | RTLD_NOLOAD) != nullptr; };
            if (loaded()) {
                std::fputs("librsvg was loaded with the program\n", stderr);
                std::_Exit(1);
            }
            auto p = rasterize_svg(bytes_of(svg_rect(4, 4, "#123456")), 4);
            if (p == nullptr || p->rgba[3] != 255 || !loaded()) {
                std::fputs("the first picture was not drawn through librsvg\n", stderr);
                std::_Exit(2);
            }
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace assets_test

namespace zem::theme {
// The renderer's opening state, private to the library (svg_library.hpp
// brings librsvg's headers with it).
bool svg_library_opening();
} // namespace zem::theme

namespace assets_test {

// The window's first frame does not wait for librsvg: while another thread
// opens it, a picture asked for is put off at once, and that is told once,
// so the shell builds the view again when the renderer is open. To hold the
// opening open for as long as the check takes, the check runs inside
// dl_iterate_phdr, which holds the loader's list lock that dlopen needs to
// finish. In a fresh process, as above.
// What the check's fresh process does; it exits with the first fault's
// number.
[[noreturn]] void put_off_while_opening() {
    static const std::string doc = svg_rect(4, 4, "#123456");
    std::thread opener([] { (void)rasterize_svg(bytes_of(svg_rect(1, 1)), 1); });
    // A picture that waits for the opening waits for ever here: the opening
    // waits for the lock this thread holds.
    std::signal(SIGALRM, [](int) {
        static constexpr char why[] = "a picture waited for the opening\n";
        (void)!write(2, why, sizeof why - 1);
        _exit(2);
    });
    alarm(30);
    int seen = 0;
    dl_iterate_phdr(
        [](dl_phdr_info*, std::size_t, void* out) -> int {
            int& got = *static_cast<int*>(out);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!svg_library_opening() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            if (!svg_library_opening()) got = 1;
            else if (svg_picture(doc, 4) != nullptr) got = 2;
            else if (!take_pictures_put_off() || take_pictures_put_off()) got = 3;
            else got = 4;
            return 1;
        },
        &seen);
    alarm(0);
    opener.join();
    const char* why[] = {"", "the renderer's opening was never seen", "a picture waited for the opening",
                         "the put-off picture was not told exactly once"};
    if (seen != 4) {
        std::fprintf(stderr, "%s\n", why[seen]);
        std::_Exit(seen);
    }
    auto p = svg_picture(doc, 4);
    if (p == nullptr || p->rgba[3] != 255 || take_pictures_put_off()) {
        std::fputs("the picture was not drawn once the renderer was open\n", stderr);
        std::_Exit(5);
    }
    std::_Exit(0);
}

TEST(ThemeAssets, APictureAskedWhileTheRendererOpensIsPutOffNotWaitedFor) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(put_off_while_opening(), testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(ThemeAssets, TintKeepsOnlyTheSourceAlpha) {
    struct Case {
        std::vector<std::uint8_t> in;
        zem::Color tint;
        std::vector<std::uint8_t> want;
    };
    const std::vector<Case> cases = {
        {{9, 9, 9, 255}, {1, 0, 0, 0.5f}, {255, 0, 0, 127}},
        {{0, 0, 0, 128}, {2, -1, 0.5f, 1}, {255, 0, 127, 128}},
        {{1, 2, 3, 255, 4, 5, 6}, {0, 1, 0, 1}, {0, 255, 0, 255}},
        {{0, 0, 0, 0, 50, 50, 50, 51}, {1, 1, 1, 3}, {255, 255, 255, 0, 255, 255, 255, 51}},
        {{}, {1, 1, 1, 1}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(tint_rgba(c.in, c.tint), c.want);
}

TEST(ThemeAssets, IconLookupPrefersFilledAndReachesSubfolders) {
    TempDir tmp;
    write_file(tmp / "icons/catalogue/filled/both.svg", svg_rect(10, 10));
    write_file(tmp / "icons/catalogue/line/both.svg", svg_rect(20, 10));
    write_file(tmp / "icons/catalogue/line/only-line.svg", svg_rect(10, 10));
    write_file(tmp / "icons/catalogue/filled/actions/add.svg", svg_rect(10, 10));
    std::filesystem::create_directories(tmp / "icons/catalogue/filled/dir.svg");
    install_theme_at(tmp.path());

    EXPECT_EQ(icon_path("both"), tmp / "icons/catalogue/filled/both.svg");
    EXPECT_EQ(icon_path("only-line"), tmp / "icons/catalogue/line/only-line.svg");
    EXPECT_EQ(icon_path("actions/add"), tmp / "icons/catalogue/filled/actions/add.svg");
    EXPECT_EQ(icon_path("dir"), std::nullopt);
    EXPECT_EQ(icon_path("absent"), std::nullopt);

    // The filled icon is square, the line one is not.
    auto both = icon("both", 24);
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->height, 24u);

    set_active(fallback_theme());
    EXPECT_EQ(icon_path("both"), std::nullopt);
    EXPECT_EQ(icon("both", 24), nullptr);
}

TEST(ThemeAssets, IconsAreCachedPerSizeUntilTheThemeChanges) {
    TempDir tmp;
    write_file(tmp / "icons/catalogue/filled/a.svg", svg_rect(10, 10));
    write_file(tmp / "icons/catalogue/filled/broken.svg", "not an svg");
    install_theme_at(tmp.path());

    auto a24 = icon("a", 24);
    auto a48 = icon("a", 48);
    ASSERT_NE(a24, nullptr);
    ASSERT_NE(a48, nullptr);
    EXPECT_EQ(a24->width, 24u);
    EXPECT_EQ(a48->width, 48u);
    EXPECT_EQ(icon("a", 24), a24); // shared, not rendered again
    EXPECT_EQ(icon("a", 48), a48);

    // Failures are not cached and leave the cache as it was.
    EXPECT_EQ(icon("a", 0), nullptr);
    EXPECT_EQ(icon("broken", 24), nullptr);
    EXPECT_EQ(icon("a", 24), a24);

    // A mode switch keeps the cache; installing a theme empties it.
    set_dark_mode(true);
    EXPECT_EQ(icon("a", 24), a24);
    set_dark_mode(false);
    install_theme_at(tmp.path());
    auto again = icon("a", 24);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, a24);
    EXPECT_NE(icon("a", 48), a48);

    // A file fixed after a failure is picked up on the next call.
    write_file(tmp / "icons/catalogue/filled/broken.svg", svg_rect(10, 10));
    EXPECT_NE(icon("broken", 24), nullptr);
}

// Views ask for every icon of every row each time they are built: a kept
// answer, found or absent, is given without looking at the theme's files
// again, until the theme changes.
TEST(ThemeAssets, KeptIconsAnswerWithoutTheirFiles) {
    TempDir tmp;
    write_file(tmp / "icons/catalogue/filled/a.svg", svg_rect(10, 10));
    install_theme_at(tmp.path());

    auto a24 = icon("a", 24);
    ASSERT_NE(a24, nullptr);
    EXPECT_EQ(icon("later", 24), nullptr);
    std::filesystem::remove(tmp / "icons/catalogue/filled/a.svg");
    write_file(tmp / "icons/catalogue/filled/later.svg", svg_rect(10, 10));
    EXPECT_EQ(icon("a", 24), a24);
    EXPECT_EQ(icon("later", 24), nullptr);

    install_theme_at(tmp.path());
    EXPECT_EQ(icon("a", 24), nullptr);
    EXPECT_NE(icon("later", 24), nullptr);
}

TEST(ThemeAssets, BrandingPrefersTheCurrentModeThenTheOtherThenShared) {
    TempDir tmp;
    write_file(tmp / "branding/logo/logo.svg", svg_rect(10, 10));
    write_file(tmp / "branding/light/logo/square.svg", svg_rect(10, 10));
    write_file(tmp / "branding/light/wall.png", "x");
    write_file(tmp / "branding/dark/wall.png", "x");
    install_theme_at(tmp.path());

    struct Case {
        bool dark;
        std::optional<std::filesystem::path> logo, square, wall;
    };
    const std::vector<Case> cases = {
        {false, tmp / "branding/logo/logo.svg", tmp / "branding/light/logo/square.svg",
         tmp / "branding/light/wall.png"},
        {true, tmp / "branding/logo/logo.svg", tmp / "branding/light/logo/square.svg", tmp / "branding/dark/wall.png"},
    };
    for (const Case& c : cases) {
        set_dark_mode(c.dark);
        EXPECT_EQ(logo_path(), c.logo);
        EXPECT_EQ(logo_square_path(), c.square);
        EXPECT_EQ(branding_asset("wall", "png"), c.wall);
        EXPECT_EQ(branding_asset("wall", "jpg"), std::nullopt);
    }
    set_dark_mode(false);
    set_active(fallback_theme());
    EXPECT_EQ(logo_path(), std::nullopt);
}

} // namespace assets_test
