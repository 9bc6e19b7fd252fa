// Rounded fills drawn by the canvas's own filler beside the same outline
// filled by bare Cairo: the pixels must agree as closely as the canvas
// bench asks (no more than 1 % of drawn pixels more than 8 apart).
#include "software_canvas_fixtures.hpp"

#include <cairo.h>

using namespace zem::software_canvas_fixtures;

namespace zem {

namespace {

constexpr int kNear = 8;

struct Shape {
    Rect rect;
    Radii radii;
    Color colour;
};

// The outline Cairo fills, as the canvas builds it, on a w x h surface
// under the clip (pixel boxes; none: unclipped).
std::vector<std::uint32_t> cairo_fill(int w, int h, const Shape& s, const std::vector<Rect>& clip) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    if (!clip.empty()) {
        for (const Rect& r : clip) cairo_rectangle(cr, r.x, r.y, r.w, r.h);
        cairo_clip(cr);
    }
    auto path = rounded_rect_path(s.rect.x, s.rect.y, s.rect.x + s.rect.w, s.rect.y + s.rect.h, s.radii);
    if (path) {
        for (const auto& g : path->segments) {
            switch (g.kind) {
            case RoundedRectPath::Segment::Move: cairo_move_to(cr, g.pts[0], g.pts[1]); break;
            case RoundedRectPath::Segment::Line: cairo_line_to(cr, g.pts[0], g.pts[1]); break;
            case RoundedRectPath::Segment::Cubic:
                cairo_curve_to(cr, g.pts[0], g.pts[1], g.pts[2], g.pts[3], g.pts[4], g.pts[5]);
                break;
            case RoundedRectPath::Segment::Close: cairo_close_path(cr); break;
            }
        }
        cairo_set_source_rgba(cr, s.colour.r, s.colour.g, s.colour.b, s.colour.a);
        cairo_fill(cr);
    }
    cairo_surface_flush(surface);
    const auto* data = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface));
    std::vector<std::uint32_t> out(data, data + static_cast<std::size_t>(w) * h);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return out;
}

struct Agreement {
    std::size_t drawn = 0, far = 0;
    int worst = 0;
};

Agreement compare(const SoftwareCanvas& c, const std::vector<std::uint32_t>& theirs) {
    Agreement a;
    for (std::uint32_t y = 0; y < c.height(); ++y) {
        for (std::uint32_t x = 0; x < c.width(); ++x) {
            const std::uint32_t q = theirs[std::size_t(y) * c.width() + x];
            const int want[4] = {int(q >> 16 & 0xFF), int(q >> 8 & 0xFF), int(q & 0xFF), int(q >> 24)};
            const Px got = c.pixel(x, y);
            int d = 0;
            bool any = false;
            for (int k = 0; k < 4; ++k) {
                d = std::max(d, std::abs(int(got[std::size_t(k)]) - want[k]));
                any = any || got[std::size_t(k)] != 0 || want[k] != 0;
            }
            if (!any) continue;
            ++a.drawn;
            if (d > kNear) ++a.far;
            a.worst = std::max(a.worst, d);
        }
    }
    return a;
}

} // namespace

TEST(SoftwareRoundedFill, AgreesWithCairoFillingTheSameOutline) {
    const Color blue{0.1F, 0.3F, 0.9F, 1}, glass{0.9F, 0.5F, 0.2F, 0.55F}, faint{0.2F, 0.8F, 0.4F, 0.12F};
    struct Case {
        const char* name;
        Shape shape;
        std::vector<Rect> clip;
    };
    const std::vector<Case> cases = {
        {"square corners", {{10.3F, 8.6F, 60.5F, 30.2F}, Radii::all(0), blue}, {}},
        {"radius 1", {{10.3F, 8.6F, 60.5F, 30.2F}, Radii::all(1), blue}, {}},
        {"radius 2.5", {{10.7F, 8.2F, 60.5F, 30.2F}, Radii::all(2.5F), glass}, {}},
        {"radius 8 on whole pixels", {{12, 9, 60, 30}, Radii::all(8), blue}, {}},
        {"radius 8 at fractions", {{12.37F, 9.81F, 59.26F, 30.55F}, Radii::all(8), glass}, {}},
        {"radius 20", {{5.5F, 4.25F, 80, 60.75F}, Radii::all(20), glass}, {}},
        {"radius past half the side", {{20.6F, 10.4F, 40.3F, 30.9F}, Radii::all(50), blue}, {}},
        {"a circle", {{30.2F, 20.7F, 41, 41}, Radii::all(20.5F), faint}, {}},
        {"corners of their own", {{6.4F, 7.7F, 70.2F, 50.1F}, Radii{0, 12.5F, 3, 25}, glass}, {}},
        {"thinner than a pixel", {{10.2F, 20.3F, 70.4F, 0.6F}, Radii::all(4), blue}, {}},
        {"narrower than a pixel", {{40.4F, 5.3F, 0.7F, 50}, Radii::all(4), blue}, {}},
        {"cut at the top left", {{-20.3F, -15.6F, 60.2F, 40.1F}, Radii::all(18), glass}, {}},
        {"cut at the bottom right", {{70.6F, 40.3F, 60, 50}, Radii::all(14), blue}, {}},
        {"corners taller than a mask band", {{3.5F, -2.2F, 95, 160}, Radii::all(70), faint}, {}},
        {"through two clip boxes",
         {{8.3F, 6.6F, 70.1F, 50.2F}, Radii::all(16), glass},
         {{0, 0, 30, 20}, {40, 30, 60, 40}}},
    };
    for (const Case& k : cases) {
        const std::vector<std::uint32_t> theirs = cairo_fill(100, 80, k.shape, k.clip);
        // Drawn twice: first worked out, then from what the first kept.
        for (int pass = 0; pass < 2; ++pass) {
            SoftwareCanvas c = SoftwareCanvas::create(100, 80);
            if (!k.clip.empty()) c.set_clip_rects(k.clip);
            c.fill_rounded_rect(k.shape.rect, k.shape.colour, k.shape.radii);
            const Agreement a = compare(c, theirs);
            EXPECT_GT(a.drawn, 0U) << k.name;
            EXPECT_LE(a.far * 100, a.drawn) << k.name << " pass " << pass << ": " << a.far << " of " << a.drawn
                                            << " pixels more than " << kNear << " apart, worst " << a.worst;
            EXPECT_LE(a.worst, 2 * kNear) << k.name << " pass " << pass;
        }
    }
}

// The kept coverage belongs to the outline's place within a pixel: the
// same shape moved by whole pixels draws the same pixels moved, and moved
// by a fraction it is worked out anew.
TEST(SoftwareRoundedFill, AShapeMovedDrawsWhereItWasMoved) {
    const Shape first{{10.4F, 10.7F, 30.2F, 20.1F}, Radii::all(6.5F), {0.9F, 0.2F, 0.1F, 0.8F}};
    for (const auto& [dx, dy] : {std::pair{7.0F, 5.0F}, {-3.0F, 2.0F}, {0.5F, 0.25F}, {6.3F, 0.0F}}) {
        Shape moved = first;
        moved.rect.x += dx;
        moved.rect.y += dy;
        SoftwareCanvas c = SoftwareCanvas::create(60, 50);
        c.fill_rounded_rect(first.rect, first.colour, first.radii);
        c.clear();
        c.fill_rounded_rect(moved.rect, moved.colour, moved.radii);
        const Agreement a = compare(c, cairo_fill(60, 50, moved, {}));
        EXPECT_LE(a.far * 100, a.drawn) << "moved by " << dx << "," << dy << ": worst " << a.worst;
        EXPECT_LE(a.worst, 2 * kNear) << "moved by " << dx << "," << dy;
    }
}

// Clip boxes that overlap must not blend a pixel twice.
TEST(SoftwareRoundedFill, OverlappingClipBoxesBlendOnce) {
    const Shape s{{4.5F, 4.5F, 40, 30}, Radii::all(6), {0.2F, 0.4F, 0.9F, 0.5F}};
    const std::vector<Rect> clip = {{0, 0, 30, 30}, {20, 10, 30, 30}};
    SoftwareCanvas c = SoftwareCanvas::create(60, 50);
    c.set_clip_rects(clip);
    c.fill_rounded_rect(s.rect, s.colour, s.radii);
    const Agreement a = compare(c, cairo_fill(60, 50, s, clip));
    EXPECT_EQ(a.far, 0U) << "worst " << a.worst;
}

} // namespace zem
