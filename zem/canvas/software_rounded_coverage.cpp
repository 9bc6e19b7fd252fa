// The coverage of a rounded outline's rows, as Cairo's scan converter
// finds it for the same polygon.
#include "software_rounded_coverage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zem::software {

namespace {

// Coordinates beyond this many pixels are left to Cairo (its fixed point
// holds 2^23).
constexpr double kFixedLimit = 1 << 20;
// Cairo's sampling: 15 rows down each pixel, and curves flattened to within
// a tenth of a pixel (its default tolerance).
constexpr int kSubRows = 15;
constexpr double kTolerance = 0.1;

struct Pt {
    std::int32_t x, y;
};

std::int32_t to_fixed(double v) { return static_cast<std::int32_t>(std::nearbyint(v * kFixedOne)); }

// Cairo's curve flattening (de Casteljau halving in fixed point until the
// control points lie within the tolerance of the chord), so the polygon
// filled is the very one Cairo fills.
struct Knots {
    Pt a, b, c, d;
};

Pt half(Pt p, Pt q) { return {p.x + ((q.x - p.x) >> 1), p.y + ((q.y - p.y) >> 1)}; }

double error_squared(const Knots& k) {
    double bdx = (k.b.x - k.a.x) / double(kFixedOne), bdy = (k.b.y - k.a.y) / double(kFixedOne);
    double cdx = (k.c.x - k.a.x) / double(kFixedOne), cdy = (k.c.y - k.a.y) / double(kFixedOne);
    if (k.a.x != k.d.x || k.a.y != k.d.y) {
        const double dx = (k.d.x - k.a.x) / double(kFixedOne), dy = (k.d.y - k.a.y) / double(kFixedOne);
        const double v = dx * dx + dy * dy;
        auto towards_chord = [&](double& ex, double& ey) {
            const double u = ex * dx + ey * dy;
            if (u <= 0) return;
            if (u >= v) {
                ex -= dx;
                ey -= dy;
            } else {
                ex -= u / v * dx;
                ey -= u / v * dy;
            }
        };
        towards_chord(bdx, bdy);
        towards_chord(cdx, cdy);
    }
    return std::max(bdx * bdx + bdy * bdy, cdx * cdx + cdy * cdy);
}

void add_point(std::vector<Pt>& out, Pt p) {
    if (out.empty() || out.back().x != p.x || out.back().y != p.y) out.push_back(p);
}

void flatten(Knots s1, double tolerance_squared, std::vector<Pt>& out, int depth = 0) {
    if (depth > 24 || error_squared(s1) < tolerance_squared) {
        add_point(out, s1.a);
        return;
    }
    const Pt ab = half(s1.a, s1.b), bc = half(s1.b, s1.c), cd = half(s1.c, s1.d);
    const Pt abbc = half(ab, bc), bccd = half(bc, cd), mid = half(abbc, bccd);
    flatten({s1.a, ab, abbc, mid}, tolerance_squared, out, depth + 1);
    flatten({mid, bccd, cd, s1.d}, tolerance_squared, out, depth + 1);
}

// Cairo's sample row of a fixed-point y: rounded to the nearest, halves up.
std::int64_t sample_row(std::int32_t y) { return (std::int64_t{y} * kSubRows + kFixedOne / 2) >> 8; }

// One side of the outline from its top to its bottom, y never decreasing:
// the x where a sample row crosses it, found walking down as rows go down.
// As in Cairo, each edge serves the sample rows between its ends rounded
// to sample rows, and its x there is that of its line at the sample row's
// middle, rounded to a 1/256 of a pixel.
struct Chain {
    std::vector<Pt> pts;
    std::vector<std::int64_t> rows; // each point's sample row
    std::size_t at = 0;

    void start() {
        rows.clear();
        for (const Pt& p : pts) rows.push_back(sample_row(p.y));
        at = 0;
    }

    std::int32_t x_at(std::int64_t row) {
        while (at + 2 < pts.size() && row >= rows[at + 1]) ++at;
        const Pt p = pts[at], q = pts[at + 1];
        if (q.y == p.y) return q.x;
        const double y = double(2 * row + 1) * kFixedOne / (2 * kSubRows);
        return static_cast<std::int32_t>(std::floor(p.x + (y - p.y) * double(q.x - p.x) / double(q.y - p.y) + 0.5));
    }
};

struct Sides {
    std::vector<Pt> polygon;
    Chain left, right;
    std::vector<std::uint8_t> row;
};

// The coverage of pixel row `row`, columns [x0, x1), counted from x0; the
// shape spans sample rows [top, bottom) (counted from y = 0).
// Each sample row covers one span; a pixel's coverage is what the spans'
// right ends take in of it less what their left ends leave out. Only the
// pixels under some span's end need the sum: between them every span
// covers the whole pixel, outside them none.
RowSpan rasterise_row(Sides& s, int row, int x0, int x1, std::int64_t top, std::int64_t bottom, std::uint8_t* out) {
    const int n = x1 - x0;
    std::array<std::int32_t, kSubRows> from{}, to{};
    const std::int32_t lo = x0 * kFixedOne, hi = x1 * kFixedOne;
    int count = 0;
    std::int32_t from_min = n * kFixedOne, from_max = 0, to_min = n * kFixedOne, to_max = 0;
    for (int j = 0; j < kSubRows; ++j) {
        const std::int64_t sample = std::int64_t{row} * kSubRows + j;
        if (sample < top || sample >= bottom) continue;
        const std::int32_t a = std::clamp(s.left.x_at(sample), lo, hi) - lo;
        const std::int32_t b = std::clamp(s.right.x_at(sample), lo, hi) - lo;
        if (b <= a) continue;
        from[count] = a;
        to[count] = b;
        ++count;
        from_min = std::min(from_min, a);
        from_max = std::max(from_max, a);
        to_min = std::min(to_min, b);
        to_max = std::max(to_max, b);
    }
    if (count == 0) return {};
    constexpr std::int32_t full = kSubRows * kFixedOne;
    auto alpha = [](std::int32_t v) { return static_cast<std::uint8_t>((v * 255 + full / 2) / full); };
    auto sum = [&](int i) {
        const std::int32_t at = i * kFixedOne;
        std::int32_t v = 0;
        for (int j = 0; j < kSubRows; ++j) {
            v += std::clamp(to[j] - at, 0, kFixedOne) - std::clamp(from[j] - at, 0, kFixedOne);
        }
        return alpha(v);
    };
    const int left0 = from_min / kFixedOne, left1 = (from_max + kFixedOne - 1) / kFixedOne;
    const int right0 = to_min / kFixedOne, right1 = std::min((to_max + kFixedOne - 1) / kFixedOne, n);
    if (left1 >= right0) {
        for (int i = left0; i < right1; ++i) out[i] = sum(i);
        return {left0, right1, right1, right1, 0};
    }
    for (int i = left0; i < left1; ++i) out[i] = sum(i);
    for (int i = right0; i < right1; ++i) out[i] = sum(i);
    return {left0, left1, right0, right1, alpha(count * kFixedOne)};
}

} // namespace

bool fixed_outline(const RoundedRectPath& path, FixedOutline& out) {
    out.count = 0;
    bool first = true;
    for (const auto& seg : path.segments) {
        const int points = seg.kind == RoundedRectPath::Segment::Cubic   ? 3
                           : seg.kind == RoundedRectPath::Segment::Close ? 0
                                                                         : 1;
        out.words[out.count++] = seg.kind;
        for (int i = 0; i < 2 * points; i += 2) {
            if (!(std::abs(seg.pts[i]) < kFixedLimit) || !(std::abs(seg.pts[i + 1]) < kFixedLimit)) return false;
            const std::int32_t x = to_fixed(seg.pts[i]), y = to_fixed(seg.pts[i + 1]);
            out.words[out.count++] = x;
            out.words[out.count++] = y;
            if (first) {
                out.left = out.right = x;
                out.top = out.bottom = y;
                first = false;
            }
            out.left = std::min(out.left, x);
            out.right = std::max(out.right, x);
            out.top = std::min(out.top, y);
            out.bottom = std::max(out.bottom, y);
        }
    }
    out.origin_x = out.left >> 8;
    out.origin_y = out.top >> 8;
    for (std::size_t i = 0; i < out.count;) {
        const auto kind = static_cast<RoundedRectPath::Segment::Kind>(out.words[i++]);
        const int points = kind == RoundedRectPath::Segment::Cubic   ? 3
                           : kind == RoundedRectPath::Segment::Close ? 0
                                                                     : 1;
        for (int k = 0; k < points; ++k) {
            out.words[i++] -= out.origin_x * kFixedOne;
            out.words[i++] -= out.origin_y * kFixedOne;
        }
    }
    out.left -= out.origin_x * kFixedOne;
    out.right -= out.origin_x * kFixedOne;
    out.top -= out.origin_y * kFixedOne;
    out.bottom -= out.origin_y * kFixedOne;
    return true;
}

void outline_coverage(const FixedOutline& outline, int x0, int y0, int x1, int y1, OutlineCoverage& out) {
    // Made anew for each shape the canvas's cache lacks (a thread's own
    // would be registered under the dynamic loader's lock at its first use).
    Sides s;
    // Cleared rather than replaced: the vectors keep their memory.
    out.x0 = x0;
    out.y0 = y0;
    out.x1 = x1;
    out.y1 = out.mid0 = out.mid1 = y1;
    out.middle = {};
    out.rows.clear();
    out.bytes.clear();
    // The closed polygon, in path order: along the top to the right, down
    // the right side, back along the bottom and up the left side.
    s.polygon.clear();
    Pt current{0, 0};
    for (std::size_t i = 0; i < outline.count;) {
        const auto kind = static_cast<RoundedRectPath::Segment::Kind>(outline.words[i++]);
        if (kind == RoundedRectPath::Segment::Close) continue;
        const Pt p{outline.words[i], outline.words[i + 1]};
        i += 2;
        if (kind != RoundedRectPath::Segment::Cubic) {
            add_point(s.polygon, p);
            current = p;
            continue;
        }
        const Pt c2{outline.words[i], outline.words[i + 1]}, end{outline.words[i + 2], outline.words[i + 3]};
        i += 4;
        flatten({current, p, c2, end}, kTolerance * kTolerance, s.polygon);
        add_point(s.polygon, end);
        current = end;
    }
    if (s.polygon.size() > 1 && s.polygon.back().x == s.polygon.front().x &&
        s.polygon.back().y == s.polygon.front().y) {
        s.polygon.pop_back();
    }
    const std::size_t n = s.polygon.size();
    const std::int32_t top = outline.top, bottom = outline.bottom, left = outline.left, right = outline.right;
    if (n < 3 || top >= bottom || left >= right || x0 >= x1 || y0 >= y1) {
        out.mid0 = out.mid1 = out.y1 = out.y0;
        return;
    }
    // The right side runs forward from the end of the top edge, the left
    // side backward from its start, each down to the bottom edge.
    s.right.pts.clear();
    s.left.pts.clear();
    std::size_t i = 0;
    while (i + 1 < n && s.polygon[i + 1].y == top) ++i;
    for (; i < n; ++i) {
        s.right.pts.push_back(s.polygon[i]);
        if (s.polygon[i].y == bottom) break;
    }
    for (std::size_t k = 0; k <= n; ++k) {
        const Pt p = s.polygon[(n - k) % n];
        if (p.y == top && k + 1 <= n && s.polygon[(2 * n - k - 1) % n].y == top) continue;
        s.left.pts.push_back(p);
        if (p.y == bottom) break;
    }
    s.right.start();
    s.left.start();
    // Rows whose every sample row crosses both straight sides are covered
    // alike: from the lower of the sides' tops to the higher of their ends.
    auto side_span = [](const std::vector<Pt>& pts, std::int32_t x, std::int32_t& from, std::int32_t& to) {
        from = std::numeric_limits<std::int32_t>::max();
        to = std::numeric_limits<std::int32_t>::min();
        for (const Pt& p : pts) {
            if (p.x != x) continue;
            from = std::min(from, p.y);
            to = std::max(to, p.y);
        }
    };
    std::int32_t rf = 0, rt = 0, lf = 0, lt = 0;
    side_span(s.right.pts, right, rf, rt);
    side_span(s.left.pts, left, lf, lt);
    const int mid0 = std::max(static_cast<int>((std::max(rf, lf) + kFixedOne - 1) >> 8), y0);
    const int mid1 = std::min(static_cast<int>(std::min(rt, lt) >> 8), y1);
    if (mid0 < mid1) {
        out.mid0 = mid0;
        out.mid1 = mid1;
    }
    // Cairo rounds the outline's top and bottom to its sample rows (halves
    // up): a sample row counts when its index lies in [top, bottom).
    const std::int64_t top_row = sample_row(top), bottom_row = sample_row(bottom);
    const int width = x1 - x0;
    std::vector<std::uint8_t>& row = s.row;
    if (row.size() < static_cast<std::size_t>(width)) row.resize(static_cast<std::size_t>(width));
    auto keep = [&](int y) {
        RowSpan r = rasterise_row(s, y, x0, x1, top_row, bottom_row, row.data());
        r.at = static_cast<std::uint32_t>(out.bytes.size());
        out.bytes.insert(out.bytes.end(), row.begin() + r.l0, row.begin() + r.l1);
        out.bytes.insert(out.bytes.end(), row.begin() + r.r0, row.begin() + r.r1);
        return r;
    };
    for (int y = y0; y < out.mid0; ++y) out.rows.push_back(keep(y));
    if (out.mid0 < out.mid1) out.middle = keep(out.mid0);
    for (int y = out.mid1; y < y1; ++y) out.rows.push_back(keep(y));
}

} // namespace zem::software
