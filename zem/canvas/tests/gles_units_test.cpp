// The EGL set-up's failure texts, checked without a context, and the pure
// pieces of the GLES canvas (its matrices, the cut of a rounded quad, the
// covering boxes, the atlas packer and the image hash).
#include "gles_fixtures.hpp"

using namespace zem::gles_fixtures;

namespace zem {

namespace gles_units_test {

// ---- EGL set-up, no context needed -------------------------------------

TEST(Egl, ErrorCodesOutsideTheTableAreNamedInHex) {
    const std::pair<EGLint, const char*> cases[] = {
        {0x3001, "NotInitialized"},
        {0x3009, "BadMatch"},
        {0x300E, "ContextLost"},
        {0x3000, "unknown EGL error 0x3000"},
        {0x3010, "unknown EGL error 0x3010"},
        {0x12345, "unknown EGL error 0x12345"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(egl_error_text(code), text) << code;
}

TEST(Egl, SwapWithDamagePrefersKhrByPlainSubstring) {
    const std::pair<const char*, SwapWithDamage> cases[] = {
        {"EGL_KHR_swap_buffers_with_damage", SwapWithDamage::Khr},
        {"EGL_A EGL_EXT_swap_buffers_with_damage EGL_B", SwapWithDamage::Ext},
        {"EGL_EXT_swap_buffers_with_damage EGL_KHR_swap_buffers_with_damage", SwapWithDamage::Khr},
        {"EGL_KHR_swap_buffers_with_damage_foo", SwapWithDamage::Khr},
        {"EGL_KHR_surfaceless_context", SwapWithDamage::None},
        {"", SwapWithDamage::None},
    };
    for (const auto& [list, kind] : cases) EXPECT_EQ(swap_with_damage_kind(list), kind) << list;
}

TEST(Egl, MissingGlEntryPointIsAReasonNotACrash) {
    auto fn = load_gl_functions(true, "libc.so.6");
    ASSERT_FALSE(fn.has_value());
    EXPECT_EQ(fn.error().rfind("load libGLESv2: missing gl", 0), 0U) << fn.error();
    auto none = load_gl_functions(true, "libzem-no-such-gles.so");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().rfind("load libGLESv2: ", 0), 0U);
}

// The only GL of many machines that run these tests is Mesa's software
// rasteriser, which the toolkit leaves for its software canvas unless told
// otherwise: every GLES test here is told, so that none goes quietly
// untested.
const bool kGlesForced = setenv("ZEM_FORCE_GLES", "1", 1) == 0;

TEST(Egl, SoftwareRasterizersAreToldByTheirRendererName) {
    const std::pair<std::string_view, bool> cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"swrast", true},
        {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"virgl (Intel(R) UHD Graphics 620)", false},
        {"", false},
    };
    for (const auto& [renderer, software] : cases) EXPECT_EQ(software_rasterizer(renderer), software) << renderer;
}

// Without ZEM_FORCE_GLES a context on a software rasteriser is refused with
// a reason that names the renderer; with it, the same driver gives a context.
TEST(Egl, ASoftwareRasterizerIsLeftUnlessForced) {
    ASSERT_TRUE(kGlesForced);
    EnvGuard software("ZEM_FORCE_SOFTWARE"), gles("ZEM_FORCE_GLES");
    unsetenv("ZEM_FORCE_SOFTWARE");
    unsetenv("ZEM_FORCE_GLES");
    auto unforced = EglContext::create(EglOptions{.surfaceless = true, .announce = false});
    setenv("ZEM_FORCE_GLES", "1", 1);
    auto forced = EglContext::create(EglOptions{.surfaceless = true, .announce = false});
    if (!forced) GTEST_SKIP() << "no EGL here: " << forced.error();
    ASSERT_TRUE((*forced)->make_current(EGL_NO_SURFACE));
    const auto* name = reinterpret_cast<const char*>((*forced)->gl()->fn().glGetString(GL_RENDERER));
    ASSERT_NE(name, nullptr);
    const std::string renderer = name;
    if (software_rasterizer(renderer)) {
        ASSERT_FALSE(unforced.has_value()) << renderer;
        EXPECT_EQ(unforced.error(), "GL renderer " + renderer + " draws on the CPU; ZEM_FORCE_GLES=1 uses it");
    } else {
        EXPECT_TRUE(unforced.has_value()) << renderer << ": " << unforced.error();
    }
    for (const char* value : {"0", "\xff"}) {
        setenv("ZEM_FORCE_GLES", value, 1);
        EXPECT_FALSE(gles_forced()) << value;
    }
    for (const char* value : {"1", "", "yes"}) {
        setenv("ZEM_FORCE_GLES", value, 1);
        EXPECT_TRUE(gles_forced()) << value;
    }
}

TEST(Egl, FailuresBecomeReasons) {
    EnvGuard guard("ZEM_FORCE_SOFTWARE");
    unsetenv("ZEM_FORCE_SOFTWARE");
    EglOptions bad_egl{.surfaceless = true, .egl_library = "libzem-no-such-egl.so", .announce = false};
    auto a = EglContext::create(bad_egl);
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().rfind("load libEGL: ", 0), 0U) << a.error();

    EglOptions bad_gl{.surfaceless = true, .gles_library = "libc.so.6", .announce = false};
    auto b = EglContext::create(bad_gl);
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().rfind("load libGLESv2: missing ", 0), 0U) << b.error();
}

TEST(Egl, ForceSoftwareValues) {
    EnvGuard guard("ZEM_FORCE_SOFTWARE");
    const std::pair<const char*, bool> cases[] = {{"1", true},  {"yes", true},   {"", true},
                                                  {"0", false}, {"\xff", false}, {nullptr, false}};
    for (const auto& [value, forced] : cases) {
        if (value != nullptr) setenv("ZEM_FORCE_SOFTWARE", value, 1);
        else unsetenv("ZEM_FORCE_SOFTWARE");
        auto ctx = EglContext::create(
            EglOptions{.surfaceless = true, .egl_library = "libzem-no-such-egl.so", .announce = false});
        ASSERT_FALSE(ctx.has_value());
        EXPECT_EQ(ctx.error() == "ZEM_FORCE_SOFTWARE=1", forced) << (value ? value : "unset") << ": " << ctx.error();
    }
}

TEST(Egl, OneAnnouncementPerProcess) {
    EXPECT_EXIT(
        {
            announce_backend("GLES3");
            announce_backend("SOFTWARE (late)");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^\\[zem\\] render backend: GLES3\n$");
}

// The first canvas's framebuffer, made ahead with the programs: a canvas of
// that size takes it (cleared, as its own would be), one of another size
// makes its own and leaves it.
TEST(Egl, FirstCanvasTakesTheTargetMadeAhead) {
    EnvGuard software("ZEM_FORCE_SOFTWARE");
    unsetenv("ZEM_FORCE_SOFTWARE");
    auto ctx = EglContext::create(EglOptions{.surfaceless = true, .announce = false});
    if (!ctx) GTEST_SKIP() << "no EGL here: " << ctx.error();
    (*ctx)->prepare_programs(48, 20);
    ASSERT_TRUE((*ctx)->make_current(EGL_NO_SURFACE));
    const std::shared_ptr<GlDevice>& dev = (*ctx)->gl();
    const bool gles3 = (*ctx)->gles3();
    struct Case {
        const char* name;
        std::uint32_t w, h;
        bool spare_left;
    };
    const std::vector<Case> cases = {{"another size", 20, 48, true}, {"its size", 48, 20, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas = Canvas::new_gles(dev, c.w, c.h, gles3);
        const std::vector<std::uint8_t> pixels = canvas.gles()->read_pixels();
        EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), static_cast<std::ptrdiff_t>(c.w * c.h * 4));
        auto spare = dev->take_spare_target(48, 20);
        EXPECT_EQ(spare.has_value(), c.spare_left);
        if (spare) dev->keep_spare_target(*spare);
    }
}

TEST(GlesHelpers, OrthoRectMapsTheUnitQuadBottomLeftToTheRectsBottom) {
    auto m = ortho_rect(10, 20, 30, 40, 100, 200);
    // a_pos (0, 0) lands at pixel (10, 60) → NDC (-0.8, 0.4).
    EXPECT_FLOAT_EQ(m[12], -0.8F);
    EXPECT_FLOAT_EQ(m[13], 0.4F);
    EXPECT_FLOAT_EQ(m[0], 0.6F);
    EXPECT_FLOAT_EQ(m[5], 0.4F);
}

// The distance the rect program computes, in double: the cut's inside
// must lie at least its depth inside the outline whichever corner is near.
double rounded_distance(double cx, double cy, double hx, double hy, const std::array<float, 4>& radii) {
    // The program's quadrants: y grows upwards there, so a top corner has
    // cy < 0 here; the largest radius bounds every corner either way.
    const double corner = cy < 0 ? (cx < 0 ? radii[0] : radii[1]) : (cx < 0 ? radii[3] : radii[2]);
    const double r = std::min(corner, std::min(hx, hy));
    const double qx = std::fabs(cx) - (hx - r), qy = std::fabs(cy) - (hy - r);
    return std::min(std::max(qx, qy), 0.0) + std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) - r;
}

TEST(GlesHelpers, RoundedSplitCoversTheQuadOnceAndKeepsItsInsideDeep) {
    struct Case {
        const char* name;
        float x, y, w, h;
        std::array<float, 4> radii;
        float pad, depth;
    };
    const Case cases[] = {
        {"square corners", 10, 20, 200, 100, {0, 0, 0, 0}, 1, 1.5F},
        {"pill wider than tall", 457.464F, 127.44F, 165.072F, 72, {100, 100, 100, 100}, 1, 1.5F},
        {"pill taller than wide", 3.3F, 4.7F, 40, 160, {20, 20, 20, 20}, 1, 1.5F},
        {"mixed radii", 8, 8, 100, 90, {4, 20, 0, 30}, 1, 1.5F},
        {"stroke depth", 0.5F, 0.25F, 120, 80, {12, 12, 12, 12}, 4, 4.5F},
        {"fractional card", 24, 111.44F, 1032, 264, {16, 16, 16, 16}, 1, 1.5F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = split_rounded_quad(c.x, c.y, c.w, c.h, c.radii, c.pad, c.depth);
        ASSERT_TRUE(s.has_value());
        ASSERT_GT(s->inside.count, 0U);
        const PixelBox& o = s->outer;
        EXPECT_LE(o.x0, std::floor(c.x - c.pad));
        EXPECT_GE(o.x1, std::ceil(c.x + c.w + c.pad));
        std::vector<int> hits(static_cast<std::size_t>(o.x1 - o.x0) * (o.y1 - o.y0), 0);
        auto count = [&](const PixelBox& b) {
            ASSERT_TRUE(b.x0 >= o.x0 && b.y0 >= o.y0 && b.x1 <= o.x1 && b.y1 <= o.y1);
            for (int y = b.y0; y < b.y1; ++y)
                for (int x = b.x0; x < b.x1; ++x)
                    ++hits[static_cast<std::size_t>(y - o.y0) * (o.x1 - o.x0) + (x - o.x0)];
        };
        for (const PixelBox& b : s->edge.view()) count(b);
        double deepest_miss = -1e9;
        for (const PixelBox& b : s->inside.view()) {
            count(b);
            for (int y = b.y0; y < b.y1; ++y)
                for (int x = b.x0; x < b.x1; ++x) {
                    const double d = rounded_distance(x + 0.5 - c.x - c.w / 2.0, y + 0.5 - c.y - c.h / 2.0, c.w / 2.0,
                                                      c.h / 2.0, c.radii);
                    deepest_miss = std::max(deepest_miss, d + c.depth);
                }
        }
        EXPECT_LE(deepest_miss, 0.0) << "an inside pixel lies closer to the outline than the depth";
        EXPECT_TRUE(std::all_of(hits.begin(), hits.end(), [](int h) { return h == 1; }))
            << "every pixel of the quad's box belongs to exactly one box";
    }
}

TEST(GlesHelpers, RoundedSplitRefusesShapesWithoutAnInside) {
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        float w, h;
        std::array<float, 4> radii;
    };
    const Case cases[] = {
        {"hairline", 400, 1.5F, {0, 0, 0, 0}},        {"small dot", 6, 6, {3, 3, 3, 3}},
        {"negative radius", 100, 100, {-4, 0, 0, 0}}, {"radius not a number", 100, 100, {nan, 0, 0, 0}},
        {"no width", 0, 100, {0, 0, 0, 0}},           {"width not a number", nan, 100, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(split_rounded_quad(10, 10, c.w, c.h, c.radii, 1, 1.5F).has_value()) << c.name;
}

TEST(GlesHelpers, NarrowedSplitKeepsOnlyWhatTheClipShows) {
    auto s = split_rounded_quad(0, 0, 200, 100, {10, 10, 10, 10}, 1, 1.5F);
    ASSERT_TRUE(s.has_value());
    auto edge_only = *s;
    // A clip over the top edge alone: no inside shows, so no cut.
    EXPECT_FALSE(narrow_split(edge_only, PixelBox{50, -5, 150, 1}));
    auto middle = *s;
    const PixelBox clip{90, 40, 110, 60};
    ASSERT_TRUE(narrow_split(middle, clip));
    for (const PixelBox& b : middle.inside.view())
        EXPECT_TRUE(b.x0 >= clip.x0 && b.y0 >= clip.y0 && b.x1 <= clip.x1 && b.y1 <= clip.y1);
    EXPECT_EQ(middle.edge.count, 0U);
}

TEST(GlesHelpers, CoveringBoxesKeepTheUnionWithoutNestedBoxes) {
    // A hover moving between two buttons: a window buffer two frames old
    // lacks both buttons' rectangles once from each frame.
    const PixelBox a{430, 199, 650, 287}, b{449, 119, 631, 207};
    struct Case {
        const char* name;
        std::vector<PixelBox> added, kept;
    };
    const Case cases[] = {
        {"repeated boxes are copied once", {a, b, b, a}, {a, b}},
        {"a box inside a kept one adds nothing", {a, {440, 200, 600, 280}}, {a}},
        {"a box covering kept ones replaces them", {{440, 200, 600, 280}, b, {0, 0, 1080, 400}}, {{0, 0, 1080, 400}}},
        {"overlapping boxes both stay", {a, b}, {a, b}},
        {"empty boxes add nothing", {{5, 5, 5, 9}, a, {7, 9, 3, 12}}, {a}},
    };
    for (const Case& c : cases) {
        std::vector<PixelBox> boxes;
        for (const PixelBox& box : c.added) add_covering_box(boxes, box);
        EXPECT_EQ(boxes, c.kept) << c.name;
    }
}

TEST(GlesHelpers, AtlasShelvesAndOverflow) {
    AtlasPacker p;
    EXPECT_EQ(p.place(30, 40)->x, 0U);
    EXPECT_EQ(p.place(30, 40)->x, 31U);
    EXPECT_EQ(p.place(30, 40)->x, 62U);
    EXPECT_FALSE(p.place(2048, 10).has_value());
    AtlasPacker q;
    q.place(2000, 40);
    auto next = q.place(100, 10);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->x, 0U);
    EXPECT_EQ(next->y, 41U);
}

TEST(GlesHelpers, ImageHashSamplesLargeImages) {
    // SipHash-1-3 with zero keys of the empty message.
    std::vector<std::uint8_t> small(16384, 7), small2 = small;
    small2[9000] = 8;
    EXPECT_NE(image_content_hash(small), image_content_hash(small2));
    std::vector<std::uint8_t> big(16388, 7), big2 = big;
    big2[1000] = 8; // outside every 512-byte sample
    EXPECT_EQ(image_content_hash(big), image_content_hash(big2));
    big2[0] = 8;
    EXPECT_NE(image_content_hash(big), image_content_hash(big2));
}

TEST(EglContextDeath, GlBeforeMakeCurrentStops) {
    EXPECT_DEATH(
        {
            unsetenv("ZEM_FORCE_SOFTWARE");
            auto ctx = EglContext::create(EglOptions{.surfaceless = true, .announce = false});
            if (!ctx) std::exit(0); // no EGL here: nothing to check
            (void)(*ctx)->gl();
        },
        "called before make_current");
}

} // namespace

} // namespace zem
