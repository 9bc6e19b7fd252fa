#pragma once
// Filled rounded rectangles written straight into the software canvas's
// pixels, without Cairo's general path filler. Each row's coverage is found
// as Cairo finds it (the same outline, the curves flattened as Cairo
// flattens them, 15 samples down each pixel and exact coverage across), so
// the pixels agree with Cairo's own fill; the straight middle of the shape
// is blended in one go.

#include <cstdint>
#include <memory>
#include <span>

#include <zem/canvas/software_canvas.hpp>

namespace zem::software {

// The pixels drawn on: premultiplied ARGB words, `width` to a row.
struct PixelTarget {
    std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
};

// The coverage of shapes a canvas filled, kept for its next frames.
struct RoundedFillCache;
std::unique_ptr<RoundedFillCache, void (*)(RoundedFillCache*)> make_rounded_fill_cache();

// Blends `outline` (a closed rounded rectangle from `rounded_rect_path`)
// filled with the premultiplied `colour` over `target`, source-over, inside
// `boxes` (whole pixels; the whole target when empty). False, with nothing
// drawn, when the filler does not take the fill (coordinates beyond the
// range Cairo's fixed point holds, boxes that overlap): Cairo draws it then.
bool fill_rounded_outline(RoundedFillCache& cache, const PixelTarget& target,
                          std::span<const SoftwareCanvas::Box> boxes, const RoundedRectPath& outline,
                          std::uint32_t colour);

// Cairo's premultiplied word for a colour source of straight components in
// 0..1 (rounded to 16 bits and truncated to 8, as Cairo does).
std::uint32_t cairo_premultiplied(double r, double g, double b, double a);

} // namespace zem::software
