#pragma once
// The coverage of a filled rounded rectangle, row by row, found as Cairo
// finds it: the same outline in its 24.8 fixed point, the corners flattened
// as Cairo flattens curves, 15 sample rows down each pixel and exact
// coverage across. Pixels then agree with Cairo's own fill of the outline.

#include <array>
#include <cstdint>
#include <vector>

#include <zem/canvas/software_canvas.hpp>

namespace zem::software {

// Cairo's fixed point: 1/256 of a pixel.
inline constexpr int kFixedOne = 256;

// A rounded outline in fixed point, moved by whole pixels so that its
// top-left pixel is (0, 0): two outlines that differ by whole pixels have
// the same coverage, and compare equal.
struct FixedOutline {
    // Per segment of the outline its kind, then its points.
    std::array<std::int32_t, 70> words{};
    std::size_t count = 0;
    int origin_x = 0, origin_y = 0; // the whole pixels taken off
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The outline of `path` in fixed point; false when a coordinate lies beyond
// what the filler takes (far beyond any canvas).
bool fixed_outline(const RoundedRectPath& path, FixedOutline& out);

// What one pixel row's coverage looks like: bytes over [l0, l1) and
// [r0, r1), the same value `c` all over [l1, r0), nothing elsewhere.
struct RowSpan {
    int l0 = 0, l1 = 0, r0 = 0, r1 = 0;
    std::uint8_t c = 0;
    std::uint32_t at = 0; // where the row's bytes start in OutlineCoverage::bytes
    bool empty() const { return r1 <= l0; }
};

// The coverage of an outline's rows inside a window (pixels relative to the
// outline's origin). Rows from `mid0` to `mid1` cross only the straight
// sides and are covered alike: they keep one row, `middle`; the other rows
// of the window keep one each, in `rows`, top to bottom.
struct OutlineCoverage {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int mid0 = 0, mid1 = 0;
    RowSpan middle;
    std::vector<RowSpan> rows;
    std::vector<std::uint8_t> bytes;

    // The row of pixel row `y` (relative), outside [mid0, mid1).
    const RowSpan& row(int y) const {
        return rows[static_cast<std::size_t>(y < mid0 || mid0 >= mid1 ? y - y0 : y - y0 - (mid1 - mid0))];
    }
};

// Fills `out` with the coverage of `outline` inside the window.
void outline_coverage(const FixedOutline& outline, int x0, int y0, int x1, int y1, OutlineCoverage& out);

} // namespace zem::software
