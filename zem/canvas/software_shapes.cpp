// The software canvas's shapes: rounded rectangles, filled or stroked, and
// lines, as Cairo paths; filled rounded rectangles through a filler of our
// own (software_rounded_fill.cpp).
#include <zem/canvas/software_canvas.hpp>

#include <algorithm>
#include <cairo.h>
#include <cmath>

#include "software_pixels.hpp"
#include "software_rounded_fill.hpp"

namespace zem {

using software::finite;
using software::valid_rect;

namespace {

void add_path(cairo_t* cr, const RoundedRectPath& path) {
    for (const auto& s : path.segments) {
        switch (s.kind) {
        case RoundedRectPath::Segment::Move: cairo_move_to(cr, s.pts[0], s.pts[1]); break;
        case RoundedRectPath::Segment::Line: cairo_line_to(cr, s.pts[0], s.pts[1]); break;
        case RoundedRectPath::Segment::Cubic:
            cairo_curve_to(cr, s.pts[0], s.pts[1], s.pts[2], s.pts[3], s.pts[4], s.pts[5]);
            break;
        case RoundedRectPath::Segment::Close: cairo_close_path(cr); break;
        }
    }
}

bool all_square(const Radii& r) { return !(r.tl > 0) && !(r.tr > 0) && !(r.br > 0) && !(r.bl > 0); }

} // namespace

std::optional<RoundedRectPath> rounded_rect_path(float left, float top, float right, float bottom, const Radii& radii) {
    if (!finite(left) || !finite(top) || !finite(right) || !finite(bottom) || right < left || bottom < top ||
        (right == left && bottom == top)) {
        return std::nullopt;
    }
    constexpr float k = 0.5523F;
    const float m = std::max(std::min(right - left, bottom - top) * 0.5F, 0.0F);
    auto clampr = [m](float r) { return std::isnan(r) ? 0.0F : std::max(std::min(r, m), 0.0F); };
    const float tl = clampr(radii.tl);
    const float tr = clampr(radii.tr);
    const float br = clampr(radii.br);
    const float bl = clampr(radii.bl);
    using S = RoundedRectPath::Segment;
    RoundedRectPath p;
    p.segments.push_back({S::Move, {left + tl, top}});
    p.segments.push_back({S::Line, {right - tr, top}});
    if (tr > 0) {
        p.segments.push_back({S::Cubic, {right - tr + k * tr, top, right, top + tr - k * tr, right, top + tr}});
    }
    p.segments.push_back({S::Line, {right, bottom - br}});
    if (br > 0) {
        p.segments.push_back(
            {S::Cubic, {right, bottom - br + k * br, right - br + k * br, bottom, right - br, bottom}});
    }
    p.segments.push_back({S::Line, {left + bl, bottom}});
    if (bl > 0) {
        p.segments.push_back({S::Cubic, {left + bl - k * bl, bottom, left, bottom - bl + k * bl, left, bottom - bl}});
    }
    p.segments.push_back({S::Line, {left, top + tl}});
    if (tl > 0) {
        p.segments.push_back({S::Cubic, {left, top + tl - k * tl, left + tl - k * tl, top, left + tl, top}});
    }
    p.segments.push_back({S::Close, {}});
    return p;
}

namespace {

// Makes the rectangle, with its corners rounded by `radii`, the current path;
// false when the rounded outline cannot be built.
bool set_rounded_rect_path(cairo_t* cr, const Rect& rect, const Radii& radii) {
    cairo_new_path(cr);
    if (all_square(radii)) {
        cairo_rectangle(cr, rect.x, rect.y, rect.w, rect.h);
        return true;
    }
    auto path = rounded_rect_path(rect.x, rect.y, rect.x + rect.w, rect.y + rect.h, radii);
    if (!path) return false;
    add_path(cr, *path);
    return true;
}

} // namespace

void SoftwareCanvas::fill_rounded_rect(const Rect& rect, const Color& color, const Radii& radii) {
    const float W = static_cast<float>(state_.width);
    const float H = static_cast<float>(state_.height);
    if (rect.x > W || rect.x + rect.w < 0 || rect.y > H || rect.y + rect.h < 0) return;
    if (!valid_rect(rect)) return;
    // A partial frame (a hover) clips to a few small areas and walks the
    // whole page: most shapes fall outside, and Cairo would still build and
    // rasterise each one's path before its clip threw the pixels away.
    if (clipped_away(rect.x, rect.y, rect.x + rect.w, rect.y + rect.h, 1.0F)) return;
    check_context();
    // Rounded corners are filled by our own filler, which matches Cairo's
    // pixels at a fraction of its cost; plain rectangles are Cairo's box
    // fill, as fast as it gets.
    if (!all_square(radii)) {
        auto path = rounded_rect_path(rect.x, rect.y, rect.x + rect.w, rect.y + rect.h, radii);
        if (!path) return;
        if (!clip_rects_.empty() && clip_boxes_.empty()) return;
        const float a = color.a * state_.opacity;
        auto ok = [](float v) { return v >= 0.0F && v <= 1.0F; }; // false for NaN
        const std::uint32_t colour = ok(color.r) && ok(color.g) && ok(color.b) && ok(a)
                                         ? software::cairo_premultiplied(color.r, color.g, color.b, a)
                                         : 0xFF000000U;
        if (colour == 0) return;
        cairo_surface_flush(surface_);
        const software::PixelTarget target{reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface_)),
                                           static_cast<int>(state_.width), static_cast<int>(state_.height)};
        if (!fill_cache_) fill_cache_ = software::make_rounded_fill_cache();
        const bool drawn = software::fill_rounded_outline(*fill_cache_, target, clip_boxes_, *path, colour);
        cairo_surface_mark_dirty(surface_);
        if (drawn) return;
    }
    if (!set_rounded_rect_path(cr_, rect, radii)) return;
    set_paint(color);
    cairo_fill(cr_);
}

void SoftwareCanvas::stroke_rounded_rect(const Rect& rect, const Color& color, const Radii& radii, float width) {
    if (!valid_rect(rect) || !finite(width) || !(width > 0)) return;
    if (clipped_away(rect.x, rect.y, rect.x + rect.w, rect.y + rect.h, width + 1.0F)) return;
    check_context();
    if (!set_rounded_rect_path(cr_, rect, radii)) return;
    set_paint(color);
    cairo_set_line_width(cr_, width);
    cairo_stroke(cr_);
}

void SoftwareCanvas::draw_line(const Color& color, float x0, float y0, float x1, float y1, float width) {
    if (!finite(x0) || !finite(y0) || !finite(x1) || !finite(y1) || !finite(width) || !(width > 0)) {
        return;
    }
    if (clipped_away(x0, y0, x1, y1, width + 1.0F)) return;
    check_context();
    cairo_new_path(cr_);
    cairo_move_to(cr_, x0, y0);
    cairo_line_to(cr_, x1, y1);
    set_paint(color);
    cairo_set_line_width(cr_, width);
    cairo_stroke(cr_);
}

} // namespace zem
