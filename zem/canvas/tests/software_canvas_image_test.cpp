// The software canvas's pictures pixel by pixel: straight RGBA turned
// premultiplied and scaled, each image its own bytes whatever came before,
// the clip, and data that does not match its declared size.
#include "software_canvas_fixtures.hpp"

#include <cairo.h>
#include <optional>
#include <span>
#include <vector>

using namespace zem::software_canvas_fixtures;

namespace zem {

namespace software_canvas_image_test {

TEST(SoftwareCanvas, ImageDataIsPremultipliedAndScaled) {
    SoftwareCanvas c = SoftwareCanvas::create(8, 4);
    const std::vector<std::uint8_t> one = {255, 128, 0, 128};
    c.draw_image_data(one, 1, 1, {0, 0, 1, 1}, 1);
    EXPECT_EQ(c.pixel(0, 0), (Px{128, 64, 0, 128}));
    c.draw_image_data(one, 1, 1, {1, 0, 1, 1}, 0.5F);
    EXPECT_EQ(c.pixel(1, 0), (Px{64, 32, 0, 64}));
    // Opacities outside 0..1 are held there, so pixels stay valid premultiplied colour.
    c.draw_image_data(one, 1, 1, {2, 0, 1, 1}, 3.0F);
    EXPECT_EQ(c.pixel(2, 0), (Px{128, 64, 0, 128}));
    c.draw_image_data(one, 1, 1, {3, 0, 1, 1}, -1.0F);
    c.draw_image_data(one, 1, 1, {3, 0, 1, 1}, kNaN);
    EXPECT_EQ(c.pixel(3, 0), kClear);

    // Black and white, opaque, doubled in width: bilinear in between, edges padded.
    const std::vector<std::uint8_t> bw = {0, 0, 0, 255, 255, 255, 255, 255};
    c.draw_image_data(bw, 2, 1, {0, 2, 4, 1}, 1);
    const int expected[] = {0, 64, 191, 255};
    for (int x = 0; x < 4; ++x) {
        Px p = c.pixel(static_cast<std::uint32_t>(x), 2);
        EXPECT_NEAR(p[0], expected[x], 2) << x;
        EXPECT_EQ(p[3], 255) << x;
    }
    // Position and size are rounded.
    c.draw_image_data(std::vector<std::uint8_t>{255, 0, 0, 255}, 1, 1, {5.5F, 2.4F, 1.6F, 0.6F}, 1);
    EXPECT_EQ(c.pixel(6, 2), kOpaqueRed);
    EXPECT_EQ(c.pixel(7, 2), kOpaqueRed);
    EXPECT_EQ(c.pixel(5, 2), kClear);
    EXPECT_EQ(c.pixel(6, 3), kClear);
}

// The straight-to-premultiplied conversion, as the canvas defines it.
Px premultiplied(const std::uint8_t* rgba, float opacity) {
    const float f = static_cast<float>(rgba[3]) / 255.0F * opacity;
    auto c = [f](std::uint8_t v) { return static_cast<std::uint8_t>(std::min(static_cast<float>(v) * f, 255.0F)); };
    return {c(rgba[0]), c(rgba[1]), c(rgba[2]), static_cast<std::uint8_t>(std::min(f * 255.0F, 255.0F))};
}

// Images of one size and of another, drawn one after the other at their own
// size: every pixel is its conversion exactly, whatever was drawn before it
// (each image's own bytes, never an earlier image's), at each opacity.
TEST(SoftwareCanvas, ImagePixelsAreTheirExactConversion) {
    auto image = [](std::uint32_t w, std::uint32_t h, int seed) {
        std::vector<std::uint8_t> d(std::size_t(w) * h * 4);
        for (std::size_t i = 0; i < d.size(); ++i)
            d[i] = static_cast<std::uint8_t>((i * 37 + std::size_t(seed) * 101 + i / 4 * 13) % 256);
        // Every alpha value appears, with empty and opaque pixels among them.
        for (std::size_t p = 0; p < d.size() / 4; ++p)
            d[p * 4 + 3] = static_cast<std::uint8_t>((p * 7 + std::size_t(seed)) % 256);
        return d;
    };
    struct Draw {
        std::uint32_t w, h;
        int seed;
        float opacity;
        float canvas_opacity;
    };
    const Draw draws[] = {
        {16, 16, 1, 1.0F, 1.0F}, {16, 16, 2, 1.0F, 1.0F}, {16, 16, 1, 0.5F, 1.0F},
        {9, 5, 3, 1.0F, 1.0F},   {16, 16, 4, 0.3F, 1.0F}, {16, 16, 5, 1.0F, 0.7F},
        {16, 16, 5, 0.9F, 0.7F}, {33, 17, 6, 1.0F, 1.0F}, {16, 16, 2, 1.0F, 1.0F},
    };
    for (const Draw& d : draws) {
        SoftwareCanvas c = SoftwareCanvas::create(40, 20);
        c.state().opacity = d.canvas_opacity;
        const std::vector<std::uint8_t> data = image(d.w, d.h, d.seed);
        c.draw_image_data(data, d.w, d.h, {2, 1, float(d.w), float(d.h)}, d.opacity);
        for (std::uint32_t y = 0; y < d.h; ++y) {
            for (std::uint32_t x = 0; x < d.w; ++x) {
                const Px want = premultiplied(&data[(std::size_t(y) * d.w + x) * 4], d.opacity * d.canvas_opacity);
                ASSERT_EQ(c.pixel(2 + x, 1 + y), want)
                    << d.w << "x" << d.h << " seed " << d.seed << " opacity " << d.opacity << " at " << x << "," << y;
            }
        }
    }
}

// A picture drawn again is the caller's bytes as they are now: rewritten in
// place, drawn at another opacity or from another buffer holding other
// bytes, each draw shows its own conversion, never one kept from before.
TEST(SoftwareCanvas, RedrawnImageShowsItsCurrentBytes) {
    constexpr std::uint32_t kSide = 8;
    auto fill = [](std::vector<std::uint8_t>& d, std::uint8_t r, std::uint8_t a) {
        for (std::size_t p = 0; p < d.size() / 4; ++p) {
            d[p * 4] = r;
            d[p * 4 + 1] = static_cast<std::uint8_t>(p * 3);
            d[p * 4 + 2] = 200;
            d[p * 4 + 3] = a;
        }
    };
    std::vector<std::uint8_t> held(kSide * kSide * 4), other(kSide * kSide * 4);
    struct Step {
        const char* what;
        std::vector<std::uint8_t>* buffer;
        std::uint8_t r, a;
        float opacity;
    };
    const Step steps[] = {
        {"first draw", &held, 10, 255, 1.0F},
        {"same bytes again", &held, 10, 255, 1.0F},
        {"rewritten in place", &held, 250, 128, 1.0F},
        {"one byte changed", &held, 250, 127, 1.0F},
        {"another opacity", &held, 250, 127, 0.4F},
        {"another buffer", &other, 90, 255, 1.0F},
        {"back to the first buffer", &held, 33, 255, 1.0F},
    };
    SoftwareCanvas c = SoftwareCanvas::create(kSide, kSide);
    for (const Step& step : steps) {
        fill(*step.buffer, step.r, step.a);
        c.clear();
        c.draw_image_data(*step.buffer, kSide, kSide, {0, 0, float(kSide), float(kSide)}, step.opacity);
        for (std::uint32_t y = 0; y < kSide; ++y) {
            for (std::uint32_t x = 0; x < kSide; ++x) {
                const Px want = premultiplied(&(*step.buffer)[(std::size_t(y) * kSide + x) * 4], step.opacity);
                ASSERT_EQ(c.pixel(x, y), want) << step.what << " at " << x << "," << y;
            }
        }
    }
}

// A picture outside the clip leaves the pixels as they are; one across its
// edge is drawn inside it only.
TEST(SoftwareCanvas, ImageIsDrawnThroughTheClip) {
    SoftwareCanvas c = SoftwareCanvas::create(8, 4);
    const std::vector<std::uint8_t> red(4 * 4 * 4, 255);
    std::vector<std::uint8_t> opaque = red;
    for (std::size_t p = 0; p < opaque.size(); p += 4) opaque[p + 1] = opaque[p + 2] = 0;
    const Rect clip[] = {{4, 0, 4, 4}};
    c.set_clip_rects(clip);
    c.draw_image_data(opaque, 4, 4, {0, 0, 4, 4}, 1);
    EXPECT_TRUE(blank(c));
    c.draw_image_data(opaque, 4, 4, {2, 0, 4, 4}, 1);
    for (std::uint32_t x = 0; x < 8; ++x) {
        EXPECT_EQ(c.pixel(x, 1), (x >= 4 && x < 6) ? kOpaqueRed : kClear) << x;
    }
}

TEST(SoftwareCanvas, MalformedImageDataIsRefused) {
    struct Case {
        std::uint32_t w, h;
        std::size_t bytes;
        std::string message;
    };
    const Case cases[] = {
        {2, 2, 15,
         "[zem] SoftwareCanvas::draw_image_data: refusing draw \u2014 2\u00d72 declared, 15 bytes provided, expected 16\n"},
        {0, 2, 0,
         "[zem] SoftwareCanvas::draw_image_data: refusing draw \u2014 0\u00d72 declared, 0 bytes provided, expected 0\n"},
        {0xFFFFFFFF, 0xFFFFFFFF, 4,
         "[zem] SoftwareCanvas::draw_image_data: refusing draw \u2014 4294967295\u00d74294967295 declared, 4 bytes provided, expected 18446744073709551615\n"},
    };
    for (const Case& k : cases) {
        SoftwareCanvas c = SoftwareCanvas::create(4, 4);
        std::vector<std::uint8_t> data(k.bytes, 255);
        testing::internal::CaptureStderr();
        c.draw_image_data(data, k.w, k.h, {0, 0, 4, 4}, 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), k.message);
        EXPECT_TRUE(blank(c));
    }
    // A destination that rounds to nothing draws nothing and breaks nothing.
    SoftwareCanvas c = SoftwareCanvas::create(4, 4);
    c.draw_image_data(std::vector<std::uint8_t>{255, 0, 0, 255}, 1, 1, {0, 0, 0.2F, 4}, 1);
    EXPECT_TRUE(blank(c));
    c.fill_rounded_rect({0, 0, 1, 1}, kRed, {});
    EXPECT_EQ(c.pixel(0, 0), kOpaqueRed);
}

// A picture drawn again at a size it was drawn at before comes from the
// copy scaled then: wherever it lands, through a clip or not, at exact and
// inexact scales, each pixel is the one Cairo's bilinear, edge-padded
// scaling of the premultiplied picture gives over the same background.
TEST(SoftwareCanvas, RedrawnPictureMatchesScalingInPlace) {
    constexpr std::uint32_t W = 64, H = 48, w = 12, h = 8;
    // Opaque, transparent and translucent pixels side by side.
    std::vector<std::uint8_t> icon(std::size_t(w) * h * 4);
    for (std::size_t p = 0; p < std::size_t(w) * h; ++p) {
        icon[p * 4] = static_cast<std::uint8_t>(p * 37 % 256);
        icon[p * 4 + 1] = static_cast<std::uint8_t>(p * 91 % 256);
        icon[p * 4 + 2] = static_cast<std::uint8_t>(p * 13 % 256);
        icon[p * 4 + 3] = static_cast<std::uint8_t>(p % 4 == 0 ? 0 : p % 4 == 1 ? 255 : p * 57 % 256);
    }
    std::vector<std::uint8_t> bg(std::size_t(W) * H * 4);
    for (std::size_t p = 0; p < std::size_t(W) * H; ++p) {
        bg[p * 4] = static_cast<std::uint8_t>(p * 7 % 256);
        bg[p * 4 + 1] = static_cast<std::uint8_t>(p * 3 % 256);
        bg[p * 4 + 2] = static_cast<std::uint8_t>(p * 11 % 256);
        bg[p * 4 + 3] = static_cast<std::uint8_t>(p % 5 == 0 ? 255 : 128 + p % 128);
    }
    struct Case {
        Rect dst;
        float opacity;
        std::optional<Rect> clip;
    };
    const Case cases[] = {
        {{3, 5, 24, 16}, 1, {}},                  // twice the size
        {{10.4F, 7.6F, 24, 16}, 0.5F, {}},        // rounded position, half opacity
        {{2, 3, 12, 8}, 1, {}},                   // its own size
        {{5, 9, 6, 4}, 1, {}},                    // half the size
        {{4, 4, 48, 32}, 1, Rect{10, 6, 20, 13}}, // four times, through a clip
        {{7, 2, 17, 11}, 1, {}},                  // a scale pixman cannot hold exactly
        {{-5, 30, 36, 24}, 1, {}},                // three times, partly off the canvas
    };
    for (const Case& k : cases) {
        // The first draw at this size, elsewhere, makes the scaled copy.
        SoftwareCanvas first = SoftwareCanvas::create(W, H);
        first.draw_image_data(icon, w, h, {0, 0, k.dst.w, k.dst.h}, k.opacity);

        SoftwareCanvas c = SoftwareCanvas::create(W, H);
        c.draw_image_data(bg, W, H, {0, 0, float(W), float(H)}, 1);
        std::vector<std::uint32_t> want(std::size_t(W) * H);
        for (std::uint32_t y = 0; y < H; ++y) {
            for (std::uint32_t x = 0; x < W; ++x) {
                const Px p = c.pixel(x, y);
                want[std::size_t(y) * W + x] =
                    (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
            }
        }
        if (k.clip) c.set_clip_rects(std::span<const Rect>(&*k.clip, 1));
        c.draw_image_data(icon, w, h, k.dst, k.opacity);

        // The same drawing scaled in place with bare Cairo.
        std::vector<std::uint32_t> premultiplied(std::size_t(w) * h);
        for (std::size_t p = 0; p < premultiplied.size(); ++p) {
            const float f = float(icon[p * 4 + 3]) / 255.0F * k.opacity;
            auto ch = [f](std::uint8_t v) { return std::min(std::uint32_t(float(v) * f), 255U); };
            premultiplied[p] =
                (ch(255) << 24) | (ch(icon[p * 4]) << 16) | (ch(icon[p * 4 + 1]) << 8) | ch(icon[p * 4 + 2]);
        }
        cairo_surface_t* src = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(premultiplied.data()), CAIRO_FORMAT_ARGB32, w, h, w * 4);
        cairo_surface_t* ref = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(want.data()),
                                                                   CAIRO_FORMAT_ARGB32, W, H, W * 4);
        cairo_t* cr = cairo_create(ref);
        if (k.clip) {
            cairo_rectangle(cr, k.clip->x, k.clip->y, k.clip->w, k.clip->h);
            cairo_clip(cr);
        }
        const double dw = std::lround(k.dst.w), dh = std::lround(k.dst.h);
        cairo_translate(cr, std::lround(k.dst.x), std::lround(k.dst.y));
        cairo_scale(cr, dw / w, dh / h);
        cairo_set_source_surface(cr, src, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(ref);
        cairo_surface_destroy(src);

        for (std::uint32_t y = 0; y < H; ++y) {
            for (std::uint32_t x = 0; x < W; ++x) {
                const std::uint32_t q = want[std::size_t(y) * W + x];
                const Px expected{std::uint8_t(q >> 16), std::uint8_t(q >> 8), std::uint8_t(q), std::uint8_t(q >> 24)};
                ASSERT_EQ(c.pixel(x, y), expected) << "drawn at " << k.dst.x << "," << k.dst.y << " size " << k.dst.w
                                                   << "x" << k.dst.h << ", pixel " << x << "," << y;
            }
        }
    }
}

} // namespace software_canvas_image_test

} // namespace zem
