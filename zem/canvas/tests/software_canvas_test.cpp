// The software canvas pixel by pixel: fills, strokes and lines, the clip,
// clears, the copy into a buffer, sub-canvases and blits. Its pictures are
// in software_canvas_image_test.cpp, its text in software_text_test.cpp.
#include "software_canvas_fixtures.hpp"

using namespace zem::software_canvas_fixtures;

namespace zem {

namespace software_canvas_test {

bool near(const Px& a, const Px& b, int tol) {
    for (int i = 0; i < 4; ++i) {
        if (std::abs(int(a[i]) - int(b[i])) > tol) return false;
    }
    return true;
}

struct Probe {
    std::uint32_t x, y;
    Px expected;
    int tolerance;
};

struct FillCase {
    const char* name;
    std::function<void(SoftwareCanvas&)> draw;
    std::vector<Probe> probes;
};

TEST(SoftwareCanvas, FillsStrokesAndLinesHitTheExpectedPixels) {
    const Px half_red{128, 0, 0, 128};
    const FillCase cases[] = {
        {"culled left of the pixmap",
         [](auto& c) {
             c.fill_rounded_rect({-30, 0, 20, 10}, kRed, {});
         },
         {{0, 0, kClear, 0}, {5, 5, kClear, 0}}},
        {"partly left of the pixmap",
         [](auto& c) {
             c.fill_rounded_rect({-5, 0, 20, 10}, kRed, {});
         },
         {{0, 0, kOpaqueRed, 0}, {14, 9, kOpaqueRed, 0}, {15, 0, kClear, 0}, {0, 10, kClear, 0}}},
        {"half-covered edge pixels",
         [](auto& c) {
             c.fill_rounded_rect({0.5F, 0, 2, 1}, kRed, {});
         },
         {{0, 0, half_red, 1}, {1, 0, kOpaqueRed, 0}, {2, 0, half_red, 1}, {3, 0, kClear, 0}}},
        {"alpha above 1 paints black",
         [](auto& c) {
             c.fill_rounded_rect({0, 0, 4, 4}, {1, 0, 0, 1.2F}, {});
         },
         {{1, 1, {0, 0, 0, 255}, 0}}},
        {"NaN component paints black",
         [](auto& c) {
             c.fill_rounded_rect({0, 0, 4, 4}, {kNaN, 0, 0, 1}, {});
         },
         {{1, 1, {0, 0, 0, 255}, 0}}},
        {"negative component paints black",
         [](auto& c) {
             c.fill_rounded_rect({0, 0, 4, 4}, {-0.1F, 0, 0, 1}, {});
         },
         {{1, 1, {0, 0, 0, 255}, 0}}},
        {"translucent colour",
         [](auto& c) {
             c.fill_rounded_rect({0, 0, 4, 4}, {1, 0, 0, 0.5F}, {});
         },
         {{1, 1, half_red, 1}}},
        {"canvas opacity",
         [](auto& c) {
             c.state().opacity = 0.5F;
             c.fill_rounded_rect({0, 0, 4, 4}, kRed, {});
         },
         {{1, 1, half_red, 1}}},
        {"opacity pushing alpha past 1 paints black",
         [](auto& c) {
             c.state().opacity = 2.0F;
             c.fill_rounded_rect({0, 0, 4, 4}, {1, 0, 0, 0.6F}, {});
         },
         {{1, 1, {0, 0, 0, 255}, 0}}},
        {"negative width draws nothing",
         [](auto& c) {
             c.fill_rounded_rect({10, 0, -4, 4}, kRed, {});
         },
         {{8, 1, kClear, 0}, {10, 1, kClear, 0}}},
        {"NaN position draws nothing",
         [](auto& c) {
             c.fill_rounded_rect({kNaN, 0, 4, 4}, kRed, {});
         },
         {{1, 1, kClear, 0}}},
        {"infinite size draws nothing",
         [](auto& c) {
             c.fill_rounded_rect({0, 0, std::numeric_limits<float>::infinity(), 4}, kRed, {});
         },
         {{1, 1, kClear, 0}}},
        {"zero radii are a plain rectangle",
         [](auto& c) {
             c.fill_rounded_rect({0, 0, 20, 10}, kRed, Radii{0, 0, 0, 0});
         },
         {{0, 0, kOpaqueRed, 0}, {19, 9, kOpaqueRed, 0}}},
        {"negative radii are a plain rectangle",
         [](auto& c) {
             c.fill_rounded_rect({0, 0, 20, 10}, kRed, Radii::all(-3));
         },
         {{0, 0, kOpaqueRed, 0}}},
        {"oversized radius clamped to half the shorter side",
         [](auto& c) {
             c.fill_rounded_rect({0, 0, 20, 10}, kRed, Radii{50, 0, 0, 0});
         },
         // Radius 5: (2, 2) lies inside the curve; radius 10 would leave it outside.
         {{2, 2, kOpaqueRed, 2}, {19, 0, kOpaqueRed, 0}, {0, 9, kOpaqueRed, 0}, {0, 0, kClear, 40}}},
        {"stroke centred on the edge",
         [](auto& c) {
             c.stroke_rounded_rect({5, 5, 10, 10}, kRed, {}, 2);
         },
         {{4, 10, kOpaqueRed, 0},
          {5, 10, kOpaqueRed, 0},
          {3, 10, kClear, 0},
          {6, 10, kClear, 0},
          {10, 10, kClear, 0},
          {4, 4, kOpaqueRed, 0}}},
        {"stroke of width 0 draws nothing",
         [](auto& c) {
             c.stroke_rounded_rect({5, 5, 10, 10}, kRed, {}, 0);
         },
         {{5, 10, kClear, 0}}},
        {"line with flat ends",
         [](auto& c) { c.draw_line(kRed, 2, 5.5F, 12, 5.5F, 1); },
         {{2, 5, kOpaqueRed, 0}, {11, 5, kOpaqueRed, 0}, {1, 5, kClear, 0}, {12, 5, kClear, 0}, {5, 4, kClear, 0}}},
        {"NaN line draws nothing", [](auto& c) { c.draw_line(kRed, 2, kNaN, 12, 5.5F, 1); }, {{5, 5, kClear, 0}}},
    };
    for (const FillCase& fc : cases) {
        SoftwareCanvas c = SoftwareCanvas::create(40, 20);
        fc.draw(c);
        for (const Probe& p : fc.probes) {
            Px got = c.pixel(p.x, p.y);
            EXPECT_TRUE(near(got, p.expected, p.tolerance))
                << fc.name << " at (" << p.x << "," << p.y << "): " << show(got) << " expected " << show(p.expected);
        }
        // Drawing after a refused shape still works.
        c.state().opacity = 1;
        c.fill_rounded_rect({39, 19, 1, 1}, kRed, {});
        EXPECT_EQ(c.pixel(39, 19), kOpaqueRed) << fc.name;
    }
}

TEST(SoftwareCanvas, ClipMasksFollowPixelCentres) {
    struct Case {
        const char* name;
        std::vector<Rect> rects;
        int x0, y0, x1, y1; // the expected inside box, right and bottom exclusive (empty: nothing)
    };
    const Case cases[] = {
        {"whole pixels", {{10, 10, 20, 20}}, 10, 10, 30, 30},
        {"entirely outside", {{-10, -10, 5, 5}}, 0, 0, 0, 0},
        {"partly outside", {{-10, -10, 15, 12}}, 0, 0, 5, 2},
        {"fractional edges", {{10.5F, 10.25F, 5, 5}}, 10, 10, 15, 15},
        {"zero size", {{5, 5, 0, 10}}, 0, 0, 0, 0},
        {"NaN rect", {{kNaN, 0, 10, 10}}, 0, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SoftwareCanvas c = SoftwareCanvas::create(40, 40);
        c.set_clip_rects(k.rects);
        // The list comes back exactly as passed (byte for byte, so NaN too).
        ASSERT_EQ(c.clip_rects().size(), k.rects.size()) << k.name;
        EXPECT_EQ(std::memcmp(c.clip_rects().data(), k.rects.data(), k.rects.size() * sizeof(Rect)), 0) << k.name;
        c.fill_rounded_rect({0, 0, 40, 40}, kRed, {});
        for (std::uint32_t y = 0; y < 40; ++y) {
            for (std::uint32_t x = 0; x < 40; ++x) {
                bool inside = int(x) >= k.x0 && int(x) < k.x1 && int(y) >= k.y0 && int(y) < k.y1;
                ASSERT_EQ(c.clip_mask_at(x, y), inside ? 255 : 0) << k.name << " mask " << x << "," << y;
                ASSERT_EQ(c.pixel(x, y), inside ? kOpaqueRed : kClear) << k.name << " " << x << "," << y;
            }
        }
    }
}

// Shapes wholly away from the clip are not drawn at all; those whose
// stroke, line width or edge blending reaches into it must still draw
// there exactly as they would unclipped.
TEST(SoftwareCanvas, ShapesReachingIntoTheClipDrawAsUnclipped) {
    struct Case {
        const char* name;
        std::function<void(SoftwareCanvas&)> draw;
    };
    const Rect clip{10, 10, 10, 10};
    const std::vector<Case> cases = {
        {"fill whose blended edge enters",
         [](auto& c) {
             c.fill_rounded_rect({2, 12, 8.4F, 4}, kRed, {});
         }},
        {"stroke around a rect beside it",
         [](auto& c) {
             c.stroke_rounded_rect({2, 2, 7.5F, 7.5F}, kRed, {}, 3);
         }},
        {"rounded stroke at its corner",
         [](auto& c) {
             c.stroke_rounded_rect({1, 1, 8, 8}, kRed, {3, 3, 3, 3}, 4);
         }},
        {"wide line beside it", [](auto& c) { c.draw_line(kRed, 9.2F, 12, 9.2F, 18, 2); }},
        {"fill far away",
         [](auto& c) {
             c.fill_rounded_rect({25, 25, 10, 10}, kRed, {});
         }},
    };
    for (const Case& k : cases) {
        SoftwareCanvas whole = SoftwareCanvas::create(40, 40), clipped = SoftwareCanvas::create(40, 40);
        k.draw(whole);
        clipped.set_clip_rects(std::vector<Rect>{clip});
        k.draw(clipped);
        for (std::uint32_t y = 0; y < 40; ++y) {
            for (std::uint32_t x = 0; x < 40; ++x) {
                const bool inside = x >= 10 && x < 20 && y >= 10 && y < 20;
                ASSERT_EQ(clipped.pixel(x, y), inside ? whole.pixel(x, y) : kClear) << k.name << " " << x << "," << y;
            }
        }
    }
}

TEST(SoftwareCanvas, ClipUnionEmptyListAndReset) {
    SoftwareCanvas c = SoftwareCanvas::create(20, 10);
    std::vector<Rect> two = {{0, 0, 5, 5}, {3, 3, 5, 5}};
    c.set_clip_rects(two);
    c.fill_rounded_rect({0, 0, 20, 10}, kRed, {});
    EXPECT_EQ(c.pixel(4, 4), kOpaqueRed); // overlap painted once
    EXPECT_EQ(c.pixel(7, 7), kOpaqueRed);
    EXPECT_EQ(c.pixel(7, 1), kClear);
    c.set_clip_rects(std::vector<Rect>{});
    EXPECT_TRUE(c.clip_rects().empty());
    c.fill_rounded_rect({0, 0, 20, 10}, kRed, {});
    EXPECT_EQ(c.pixel(7, 1), kOpaqueRed);
    c.set_clip_rects(std::vector<Rect>{{-50, -50, 10, 10}});
    c.clear_color({0, 0, 1, 1});
    EXPECT_EQ(c.pixel(0, 0), kOpaqueRed);
    c.reset_clip();
    c.clear_color({0, 0, 1, 1});
    EXPECT_EQ(c.pixel(0, 0), (Px{0, 0, 255, 255}));
}

TEST(SoftwareCanvas, ClearsIgnoreOpacityAndClipAsStated) {
    SoftwareCanvas c = SoftwareCanvas::create(10, 10);
    c.state().opacity = 0.25F;
    c.clear_color(kRed);
    EXPECT_EQ(c.pixel(5, 5), kOpaqueRed); // opacity does not apply to clears
    // Unclipped, a translucent colour replaces the pixels.
    c.clear_color({0, 0, 1, 0.5F});
    EXPECT_TRUE(near(c.pixel(5, 5), Px{0, 0, 128, 128}, 1)) << show(c.pixel(5, 5));
    // Clipped, it blends over what is there.
    c.clear_color(kRed);
    c.set_clip_rects(std::vector<Rect>{{0, 0, 5, 10}});
    c.clear_color({0, 0, 1, 0.5F});
    EXPECT_TRUE(near(c.pixel(2, 2), Px{127, 0, 128, 255}, 1)) << show(c.pixel(2, 2));
    EXPECT_EQ(c.pixel(7, 2), kOpaqueRed);
    // clear_rects ignores the clip and rounds outwards.
    c.clear_rects(std::vector<Rect>{{6.5F, 0.5F, 1, 1}, {-3, 8, 100, 100}, {kNaN, 0, 3, 3}});
    EXPECT_EQ(c.pixel(6, 0), kClear);
    EXPECT_EQ(c.pixel(7, 1), kClear);
    EXPECT_EQ(c.pixel(8, 1), kOpaqueRed);
    EXPECT_EQ(c.pixel(6, 2), kOpaqueRed);
    EXPECT_EQ(c.pixel(0, 8), kClear);
    EXPECT_EQ(c.pixel(9, 9), kClear);
    EXPECT_EQ(c.pixel(0, 7), (Px{127, 0, 128, 255}));
    c.clear();
    EXPECT_TRUE(blank(c));
    // Neither clear lets go of the clip.
    c.state().opacity = 1.0F;
    c.fill_rounded_rect({0, 0, 10, 10}, kRed, {});
    EXPECT_EQ(c.pixel(2, 2), kOpaqueRed);
    EXPECT_EQ(c.pixel(7, 2), kClear);
}

TEST(SoftwareCanvas, CopyToBufferByteOrder) {
    SoftwareCanvas c = SoftwareCanvas::create(3, 1);
    c.fill_rounded_rect({0, 0, 1, 1}, {1, 0.5F, 0, 1}, {});
    c.fill_rounded_rect({1, 0, 1, 1}, {0, 0, 1, 0.5F}, {});
    const Px p0 = c.pixel(0, 0);
    ASSERT_TRUE(near(p0, Px{255, 128, 0, 255}, 1)) << show(p0);
    const Px p1 = c.pixel(1, 0);
    ASSERT_TRUE(near(p1, Px{0, 0, 128, 128}, 1)) << show(p1);

    struct Case {
        const char* name;
        std::size_t size;
        bool swap;
        std::vector<std::uint8_t> expected;
    };
    const std::uint8_t s = 0xAA; // untouched bytes
    const Case cases[] = {
        {"RGBA", 12, false, {p0[0], p0[1], p0[2], p0[3], p1[0], p1[1], p1[2], p1[3], 0, 0, 0, 0}},
        {"BGRA", 12, true, {p0[2], p0[1], p0[0], p0[3], p1[2], p1[1], p1[0], p1[3], 0, 0, 0, 0}},
        {"short BGRA leaves the partial pixel",
         10,
         true,
         {p0[2], p0[1], p0[0], p0[3], p1[2], p1[1], p1[0], p1[3], s, s}},
        {"short RGBA copies the partial bytes", 6, false, {p0[0], p0[1], p0[2], p0[3], p1[0], p1[1]}},
        {"longer buffer keeps its tail",
         14,
         false,
         {p0[0], p0[1], p0[2], p0[3], p1[0], p1[1], p1[2], p1[3], 0, 0, 0, 0, s, s}},
    };
    for (const Case& k : cases) {
        std::vector<std::uint8_t> buf(k.size, s);
        c.copy_to_buffer(buf, k.swap);
        EXPECT_EQ(buf, k.expected) << k.name;
    }
}

// Rows long enough for the copy's many-pixels-at-once path, with lengths
// and a start that leave a few pixels over, each pixel of its own colour.
TEST(SoftwareCanvas, CopiesEveryPixelOfLongRowsInEitherOrder) {
    constexpr std::uint32_t W = 45, H = 3;
    SoftwareCanvas c = SoftwareCanvas::create(W, H);
    std::vector<std::uint8_t> image(W * H * 4);
    for (std::size_t i = 0; i < W * H; ++i) {
        image[4 * i] = static_cast<std::uint8_t>(i * 7);
        image[4 * i + 1] = static_cast<std::uint8_t>(i * 13 + 5);
        image[4 * i + 2] = static_cast<std::uint8_t>(255 - i);
        image[4 * i + 3] = 255;
    }
    c.draw_image_data(image, W, H, {0, 0, W, H}, 1);
    auto expect_pixel = [&](const std::vector<std::uint8_t>& buf, std::uint32_t x, std::uint32_t y, bool swap,
                            const char* what) {
        const Px p = c.pixel(x, y);
        const std::uint8_t* b = buf.data() + 4 * (y * W + x);
        const Px got{b[0], b[1], b[2], b[3]};
        const Px want = swap ? Px{p[2], p[1], p[0], p[3]} : p;
        EXPECT_EQ(got, want) << what << " at " << x << "," << y;
    };
    const std::uint8_t untouched = 0xAA;
    for (bool swap : {false, true}) {
        std::vector<std::uint8_t> whole(W * H * 4, untouched);
        c.copy_to_buffer(whole, swap);
        for (std::uint32_t y = 0; y < H; ++y)
            for (std::uint32_t x = 0; x < W; ++x) expect_pixel(whole, x, y, swap, "whole");

        // Columns 3 to 39 of the middle row: only those pixels are written.
        std::vector<std::uint8_t> part(W * H * 4, untouched);
        const Rect rect{3, 1, 37, 1};
        c.copy_rects_to_buffer(part, std::span<const Rect>(&rect, 1), swap);
        for (std::uint32_t y = 0; y < H; ++y) {
            for (std::uint32_t x = 0; x < W; ++x) {
                if (y == 1 && x >= 3 && x < 40) {
                    expect_pixel(part, x, y, swap, "rect");
                } else {
                    const std::uint8_t* b = part.data() + 4 * (y * W + x);
                    EXPECT_EQ((Px{b[0], b[1], b[2], b[3]}), (Px{untouched, untouched, untouched, untouched}))
                        << "outside at " << x << "," << y;
                }
            }
        }
    }
}

// ---- target ----

TEST(SoftwareCanvas, SubCanvasAndBlit) {
    SoftwareCanvas parent = SoftwareCanvas::create(20, 20);
    parent.state().scale = 2;
    parent.state().unit_scale = 1.5F;
    parent.set_clip_rects(std::vector<Rect>{{0, 0, 10, 10}});
    SoftwareCanvas sub = parent.sub_canvas(4, 4);
    EXPECT_EQ(sub.state().viewport, (SizeF{20, 20}));
    EXPECT_EQ(sub.state().scale, 2);
    EXPECT_EQ(sub.state().unit_scale, 1.5F);
    EXPECT_TRUE(sub.clip_rects().empty());
    EXPECT_EQ(sub.glyph_cache_size(), 0U);
    parent.state().viewport = SizeF{100, 50};
    EXPECT_EQ(parent.sub_canvas(2, 2).state().viewport, (SizeF{100, 50}));

    sub.fill_rounded_rect({0, 0, 4, 4}, kRed, {});
    parent.blit(sub, 8, 8); // the clip keeps only (8..9, 8..9)
    EXPECT_EQ(parent.pixel(8, 8), kOpaqueRed);
    EXPECT_EQ(parent.pixel(9, 9), kOpaqueRed);
    EXPECT_EQ(parent.pixel(10, 9), kClear);
    parent.reset_clip();
    // The sub-canvas drew with the opacity already; blitting does not apply it twice.
    parent.state().opacity = 0.5F;
    SoftwareCanvas faded = parent.sub_canvas(2, 2);
    faded.fill_rounded_rect({0, 0, 2, 2}, kRed, {});
    parent.blit(faded, 0, 12);
    EXPECT_TRUE(near(parent.pixel(1, 13), Px{128, 0, 0, 128}, 1)) << show(parent.pixel(1, 13));
}

TEST(SoftwareCanvas, BlitFadesTheBottomEdge) {
    SoftwareCanvas c = SoftwareCanvas::create(4, 20);
    SoftwareCanvas sub = c.sub_canvas(4, 20);
    sub.fill_rounded_rect({0, 0, 4, 20}, kRed, {});
    c.blit(sub, 0, 0, 10);
    EXPECT_EQ(c.pixel(1, 5)[3], 255);
    EXPECT_LT(c.pixel(1, 19)[3], 20);
    EXPECT_GT(c.pixel(1, 15)[3], c.pixel(1, 18)[3]);
}

TEST(SoftwareCanvas, ResizeKeepsStateAndClearsPixels) {
    SoftwareCanvas c = SoftwareCanvas::create(10, 10);
    c.state().scale = 3;
    c.state().opacity = 0.5F;
    c.set_clip_rects(std::vector<Rect>{{0, 0, 15, 15}});
    c.clear_color(kRed);
    c.resize(30, 20);
    EXPECT_EQ(c.width(), 30U);
    EXPECT_EQ(c.height(), 20U);
    EXPECT_TRUE(blank(c));
    EXPECT_EQ(c.state().scale, 3);
    EXPECT_EQ(c.state().opacity, 0.5F);
    EXPECT_EQ(c.clip_rects(), (std::vector<Rect>{{0, 0, 15, 15}}));
    c.clear_color(kRed);
    EXPECT_EQ(c.pixel(14, 14), kOpaqueRed);
    EXPECT_EQ(c.pixel(15, 14), kClear);
}

TEST(SoftwareCanvasDeath, SizesThatCannotExistStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(SoftwareCanvas::create(0, 10), "pixmap");
    EXPECT_DEATH(SoftwareCanvas::create(10, 0), "pixmap");
    EXPECT_DEATH(SoftwareCanvas::create(100000, 100000), "pixmap");
    EXPECT_DEATH(
        {
            SoftwareCanvas c = SoftwareCanvas::create(10, 10);
            c.resize(0, 5);
        },
        "pixmap");
}

TEST(RoundedRectPath, CornersUseTheCurveConstant) {
    auto p = rounded_rect_path(0, 0, 20, 10, Radii{50, 0, 0, 0});
    ASSERT_TRUE(p);
    using S = RoundedRectPath::Segment;
    // Move, line, line, line, line, curve (top-left), close.
    ASSERT_EQ(p->segments.size(), 7U);
    EXPECT_EQ(p->segments[0].kind, S::Move);
    EXPECT_FLOAT_EQ(p->segments[0].pts[0], 5);
    const S& curve = p->segments[5];
    ASSERT_EQ(curve.kind, S::Cubic);
    EXPECT_FLOAT_EQ(curve.pts[1], 5 - 0.5523F * 5);
    EXPECT_FLOAT_EQ(curve.pts[2], 5 - 0.5523F * 5);
    EXPECT_FLOAT_EQ(curve.pts[4], 5);
    EXPECT_FALSE(rounded_rect_path(0, 0, kNaN, 10, Radii::all(2)));
    EXPECT_FALSE(rounded_rect_path(10, 0, 5, 10, Radii::all(2)));
}

} // namespace

} // namespace zem
