// Text on the software canvas: glyphs on the baseline at their coverage,
// the blend over any background with opacity and clip, culling before
// shaping, measuring, and the glyph cache when it fills.
#include "software_canvas_fixtures.hpp"

using namespace zem::software_canvas_fixtures;

namespace zem {

namespace software_text_test {

constexpr Color kWhite{1, 1, 1, 1};

// ---- text ----

class SoftwareText : public testing::Test {
protected:
    void SetUp() override { clear_shape_cache(); }
};

TEST_F(SoftwareText, GlyphsSitOnTheBaselineAtTheirCoverage) {
    SoftwareCanvas c = SoftwareCanvas::create(60, 40);
    c.draw_text("I", 10, 30, 20, kWhite);
    const Font& font = *c.state().primary_font.face;
    GlyphBitmap bm = font.rasterize(font.glyph_index('I'), 20);
    ASSERT_GT(bm.metrics.width, 0U);
    const int left = 10 + bm.metrics.xmin;
    const int top = 30 - (bm.metrics.ymin + int(bm.metrics.height)) + 1;
    for (int row = 0; row < int(bm.metrics.height); ++row) {
        for (int col = 0; col < int(bm.metrics.width); ++col) {
            std::uint8_t v = bm.coverage[std::size_t(row) * bm.metrics.width + col];
            ASSERT_EQ(c.pixel(left + col, top + row), (Px{v, v, v, v})) << col << "," << row;
        }
    }
    // The stem ends on the baseline: the row above it is covered, the baseline row is not.
    const std::uint32_t stem = std::uint32_t(left + int(bm.metrics.width) / 2);
    EXPECT_GT(c.pixel(stem, 29)[3], 200);
    EXPECT_EQ(c.pixel(stem, 30)[3], 0);
}

TEST_F(SoftwareText, TextBlendsWithOpacityAndClip) {
    SoftwareCanvas full = SoftwareCanvas::create(80, 40);
    full.draw_text("gg", 5, 25, 24, kRed);
    SoftwareCanvas half = SoftwareCanvas::create(80, 40);
    half.state().opacity = 0.5F;
    half.draw_text("gg", 5, 25, 24, kRed);
    SoftwareCanvas over = SoftwareCanvas::create(80, 40);
    over.draw_text("gg", 5, 25, 24, {1, 0, 0, 2}); // alpha above 1 blends as 1
    SoftwareCanvas clipped = SoftwareCanvas::create(80, 40);
    clipped.set_clip_rects(std::vector<Rect>{{0, 0, 80, 22.5F}});
    clipped.draw_text("gg", 5, 25, 24, kRed);
    bool saw_full = false;
    bool saw_below_clip = false;
    for (std::uint32_t y = 0; y < 40; ++y) {
        for (std::uint32_t x = 0; x < 80; ++x) {
            Px f = full.pixel(x, y);
            EXPECT_EQ(over.pixel(x, y), f) << x << "," << y;
            if (f[3] == 255) {
                saw_full = true;
                EXPECT_EQ(half.pixel(x, y), (Px{127, 0, 0, 127})) << x << "," << y;
            }
            if (y < 22) {
                EXPECT_EQ(clipped.pixel(x, y), f) << x << "," << y;
            } else {
                if (f[3] != 0) saw_below_clip = true;
                EXPECT_EQ(clipped.pixel(x, y), kClear) << x << "," << y;
            }
        }
    }
    EXPECT_TRUE(saw_full);
    EXPECT_TRUE(saw_below_clip);
}

// Text over a background of many different pixels, in colours and
// opacities drawn one after another on the same thread: each pixel under the
// glyph is the source-over of its coverage onto what was there, computed as
// the canvas defines it, whichever colour was blended before.
TEST_F(SoftwareText, GlyphBlendIsExactOverAnyBackground) {
    struct Case {
        Color color;
        float opacity;
    };
    const Case cases[] = {
        {{0.2F, 0.4F, 0.9F, 0.6F}, 1.0F}, {{0.2F, 0.4F, 0.9F, 0.6F}, 0.5F}, {{1, 1, 1, 1}, 1.0F}, {{0, 0, 0, 1}, 0.8F},
        {{0.2F, 0.4F, 0.9F, 0.6F}, 1.0F}, {{0.7F, 0.1F, 0.3F, 1}, 1.0F},
    };
    constexpr std::uint32_t W = 60, H = 50;
    // A background holding a different translucent or opaque pixel nearly everywhere.
    std::vector<std::uint8_t> bg(std::size_t(W) * H * 4);
    for (std::size_t p = 0; p < std::size_t(W) * H; ++p) {
        bg[p * 4] = static_cast<std::uint8_t>(p * 53 % 256);
        bg[p * 4 + 1] = static_cast<std::uint8_t>(p * 29 % 256);
        bg[p * 4 + 2] = static_cast<std::uint8_t>(p * 71 % 256);
        bg[p * 4 + 3] = static_cast<std::uint8_t>(p % 3 == 0 ? 255 : p * 11 % 256);
    }
    for (const Case& k : cases) {
        SoftwareCanvas c = SoftwareCanvas::create(W, H);
        c.draw_image_data(bg, W, H, {0, 0, float(W), float(H)}, 1);
        std::vector<Px> before(std::size_t(W) * H);
        for (std::uint32_t y = 0; y < H; ++y) {
            for (std::uint32_t x = 0; x < W; ++x) before[std::size_t(y) * W + x] = c.pixel(x, y);
        }
        c.state().opacity = k.opacity;
        c.draw_text("W", 10, 40, 30, k.color);

        const Font& font = *c.state().primary_font.face;
        GlyphBitmap bm = font.rasterize(font.glyph_index('W'), 30);
        ASSERT_GT(bm.metrics.width, 0U);
        const int left = 10 + bm.metrics.xmin;
        const int top = 40 - (bm.metrics.ymin + int(bm.metrics.height)) + 1;
        auto byte = [](float v) { return std::uint32_t(std::min(std::max(v * 255.0F, 0.0F), 255.0F)); };
        const std::uint32_t Cr = byte(k.color.r), Cg = byte(k.color.g), Cb = byte(k.color.b);
        const float A = k.color.a * k.opacity;
        for (int row = 0; row < int(bm.metrics.height); ++row) {
            for (int col = 0; col < int(bm.metrics.width); ++col) {
                const std::uint8_t v = bm.coverage[std::size_t(row) * bm.metrics.width + col];
                const std::uint32_t x = std::uint32_t(left + col), y = std::uint32_t(top + row);
                const Px d = before[std::size_t(y) * W + x];
                Px want = d;
                if (v > 0) {
                    const float a = A * float(v) / 255.0F;
                    auto ch = [](float f) { return static_cast<std::uint8_t>(std::min(f, 255.0F)); };
                    want = {ch(a * float(Cr) + (1 - a) * float(d[0])), ch(a * float(Cg) + (1 - a) * float(d[1])),
                            ch(a * float(Cb) + (1 - a) * float(d[2])),
                            ch((a + (1 - a) * float(d[3]) / 255.0F) * 255.0F)};
                }
                ASSERT_EQ(c.pixel(x, y), want) << "colour " << k.color.r << "," << k.color.a << " opacity " << k.opacity
                                               << " at " << col << "," << row << " over " << show(d);
            }
        }
    }
}

TEST_F(SoftwareText, CullingHappensBeforeShaping) {
    struct Case {
        const char* name;
        float x, baseline;
        std::vector<Rect> clip;
        bool shaped;
    };
    const Case cases[] = {
        {"above the pixmap", 0, -19, {}, false},
        {"just reaching the pixmap", 0, -17, {}, true},
        {"right of the pixmap", 61, 20, {}, false},
        {"below the pixmap", 0, 40 + 19, {}, false},
        {"clip far above the line", 0, 30, {{0, 0, 60, 5}}, false},
        {"clip below the line", 0, 10, {{0, 20, 60, 5}}, false},
        {"clip on the line", 0, 30, {{0, 25, 60, 5}}, true},
    };
    for (const Case& k : cases) {
        clear_shape_cache();
        SoftwareCanvas c = SoftwareCanvas::create(60, 40);
        if (!k.clip.empty()) c.set_clip_rects(k.clip);
        c.draw_text("Hg", k.x, k.baseline, 12, kRed);
        EXPECT_EQ(shape_cache_size(), k.shaped ? 1U : 0U) << k.name;
        if (!k.shaped) {
            EXPECT_TRUE(blank(c)) << k.name;
        }
    }
}

TEST_F(SoftwareText, MeasureMatchesShapedAdvancesAndScale) {
    SoftwareCanvas c = SoftwareCanvas::create(10, 10);
    const FontFace f = c.state().primary_font;
    const float w = c.measure_text("Hello", 16);
    EXPECT_FLOAT_EQ(w, run_width(shape_text("Hello", f.identity(), f, f, 16)));
    c.state().scale = 2;
    EXPECT_NEAR(c.measure_text("Hello", 16), 2 * w, 0.01);
    EXPECT_EQ(c.measure_text("", 16), 0);
}

TEST_F(SoftwareText, GlyphCacheHalvesWhenFull) {
    SoftwareCanvas c = SoftwareCanvas::create(40, 40);
    // Every size is a distinct cache key for the same glyph.
    for (std::size_t i = 0; i < GLYPH_CACHE_LIMIT; ++i) {
        c.draw_text("a", 2, 20, 8.0F + float(i) / 1024.0F, kWhite);
    }
    ASSERT_EQ(c.glyph_cache_size(), GLYPH_CACHE_LIMIT);
    c.draw_text("a", 2, 20, 30, kWhite);
    EXPECT_EQ(c.glyph_cache_size(), GLYPH_CACHE_LIMIT / 2 + 1);
}

TEST_F(SoftwareText, EvictionInsideAStringStillDrawsEveryGlyph) {
    SoftwareCanvas reference = SoftwareCanvas::create(80, 40);
    reference.draw_text("ab", 5, 30, 24, kWhite);
    SoftwareCanvas c = SoftwareCanvas::create(80, 40);
    for (std::size_t i = 0; i + 1 < GLYPH_CACHE_LIMIT; ++i) {
        c.draw_text("a", 2, 20, 8.0F + float(i) / 1024.0F, kWhite);
    }
    c.clear();
    ASSERT_EQ(c.glyph_cache_size(), GLYPH_CACHE_LIMIT - 1);
    c.draw_text("ab", 5, 30, 24, kWhite); // "b" finds the cache full after "a" went in
    for (std::uint32_t y = 0; y < 40; ++y) {
        for (std::uint32_t x = 0; x < 80; ++x) ASSERT_EQ(c.pixel(x, y), reference.pixel(x, y));
    }
}

TEST_F(SoftwareText, StringWithMoreDistinctGlyphsThanTheCacheHoldsFinishes) {
    // More distinct CJK ideographs than the cache's limit, each uncached: the
    // warming pass must not evict its own glyphs and start over.
    std::string text;
    const std::size_t n = GLYPH_CACHE_LIMIT + 900;
    for (char32_t cp = 0x4E00; cp < 0x4E00 + n; ++cp) {
        text += char(0xE0 | (cp >> 12));
        text += char(0x80 | ((cp >> 6) & 0x3F));
        text += char(0x80 | (cp & 0x3F));
    }
    SoftwareCanvas c = SoftwareCanvas::create(200, 40);
    for (std::size_t i = 0; i < 100; ++i) c.draw_text("a", 2, 20, 8.0F + float(i) / 1024.0F, kWhite);
    c.clear();
    c.draw_text(text, 0, 30, 4, kWhite);
    EXPECT_FALSE(blank(c));
    const std::size_t after = c.glyph_cache_size();
    EXPECT_GT(after, GLYPH_CACHE_LIMIT); // the whole string went in at once
    // The next miss trims the cache back below its limit.
    c.draw_text("a", 2, 20, 30, kWhite);
    EXPECT_LE(c.glyph_cache_size(), GLYPH_CACHE_LIMIT);
}

} // namespace

} // namespace zem
