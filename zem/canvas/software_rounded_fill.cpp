// Filled rounded rectangles without Cairo's general filler. Cairo turns
// every fill into edges, sorts them, walks an active-edge list per row and
// blends each row through a coverage mask of its own; a rounded rectangle
// needs little of that: it is convex, its sides are straight (every row
// between the corners is covered alike) and its middle is solid. So the
// rows with corners in them go through a coverage mask, the rest is one
// solid blend for the middle plus two edge columns, and the coverage of a
// shape drawn again (the same outline, moved by whole pixels) is kept.
#include "software_rounded_fill.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <pixman.h>
#include <vector>

#include "software_rounded_coverage.hpp"

namespace zem::software {

namespace {

// Mask rows blended per call: bounds the mask to a row of the target times
// this (about 270 KB at a phone's width).
constexpr int kBandRows = 64;

// The coverage a canvas keeps: 512 shapes (a page's worth, a few times
// over), each at most 4 KB (corners up to a radius of about 70 pixels), so
// at most 2 MB and typically a few hundred KB. Eight ways per set, the
// oldest replaced.
constexpr std::size_t kCacheSets = 64;
constexpr std::size_t kCacheWays = 8;
constexpr std::size_t kEntryBytes = 4096;

struct CacheEntry {
    FixedOutline outline;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    OutlineCoverage coverage;
    std::uint64_t used = 0; // 0: empty
};

bool same_shape(const CacheEntry& e, const FixedOutline& o, int x0, int y0, int x1, int y1) {
    return e.used != 0 && e.x0 == x0 && e.y0 == y0 && e.x1 == x1 && e.y1 == y1 && e.outline.count == o.count &&
           std::memcmp(e.outline.words.data(), o.words.data(), o.count * sizeof(o.words[0])) == 0;
}

std::size_t shape_hash(const FixedOutline& o, int x0, int y0, int x1, int y1) {
    std::uint64_t h = 1469598103934665603ULL;
    auto mix = [&h](std::int32_t v) { h = (h ^ static_cast<std::uint32_t>(v)) * 1099511628211ULL; };
    for (std::size_t i = 0; i < o.count; ++i) mix(o.words[i]);
    for (int v : {x0, y0, x1, y1}) mix(v);
    return static_cast<std::size_t>(h ^ (h >> 29));
}

} // namespace

namespace {

// What a canvas keeps between fills, so a fill allocates nothing once warm
// (per canvas, not per thread: a thread's object with a destructor is
// registered under the dynamic loader's lock at its first use, and a first
// frame must never wait on a library another thread is loading):
// the mask, and pixman images over the target, the colours and the mask.
struct Scratch {
    std::vector<std::uint8_t> mask;
    int mask_stride = 0;
    pixman_image_t* mask_image = nullptr;
    // pixman blends a solid colour fastest from a solid image; like Cairo,
    // the last 16 colours are kept (a page draws with a handful).
    struct Solid {
        std::uint32_t colour = 0;
        pixman_image_t* image = nullptr;
    };
    std::array<Solid, 16> solids{};
    std::size_t next_solid = 0;
    pixman_image_t* target_image = nullptr;
    const std::uint32_t* target_pixels = nullptr;
    int target_width = 0, target_height = 0;

    Scratch() = default;
    ~Scratch() {
        for (pixman_image_t* i : {mask_image, target_image}) {
            if (i != nullptr) pixman_image_unref(i);
        }
        for (const Solid& k : solids) {
            if (k.image != nullptr) pixman_image_unref(k.image);
        }
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    pixman_image_t* target(const PixelTarget& t) {
        if (target_image == nullptr || target_pixels != t.pixels || target_width != t.width ||
            target_height != t.height) {
            if (target_image != nullptr) pixman_image_unref(target_image);
            target_image = pixman_image_create_bits(PIXMAN_a8r8g8b8, t.width, t.height, t.pixels, t.width * 4);
            target_pixels = t.pixels;
            target_width = t.width;
            target_height = t.height;
        }
        return target_image;
    }

    pixman_image_t* solid(std::uint32_t colour) {
        for (const Solid& k : solids) {
            if (k.image != nullptr && k.colour == colour) return k.image;
        }
        Solid& k = solids[next_solid];
        next_solid = (next_solid + 1) % solids.size();
        if (k.image != nullptr) pixman_image_unref(k.image);
        auto wide = [colour](int shift) { return static_cast<std::uint16_t>((colour >> shift & 0xFF) * 257); };
        const pixman_color_t c{wide(16), wide(8), wide(0), wide(24)};
        k = {colour, pixman_image_create_solid_fill(&c)};
        return k.image;
    }

    // A mask at least `width` wide, kBandRows high.
    pixman_image_t* mask_for(int width) {
        if (mask_image == nullptr || mask_stride < width) {
            if (mask_image != nullptr) pixman_image_unref(mask_image);
            mask_stride = (std::max(width, 64) + 3) / 4 * 4;
            mask.assign(static_cast<std::size_t>(mask_stride) * kBandRows, 0);
            mask_image = pixman_image_create_bits(PIXMAN_a8, mask_stride, kBandRows,
                                                  reinterpret_cast<std::uint32_t*>(mask.data()), mask_stride);
        }
        return mask_image;
    }
};

} // namespace

// Kept per canvas, as its glyphs are: a new canvas starts without.
struct RoundedFillCache {
    Scratch scratch;
    std::vector<CacheEntry> entries = std::vector<CacheEntry>(kCacheSets * kCacheWays);
    std::uint64_t clock = 0;
    CacheEntry uncached;

    const OutlineCoverage& coverage(const FixedOutline& o, int x0, int y0, int x1, int y1) {
        ++clock;
        const std::size_t set = shape_hash(o, x0, y0, x1, y1) % kCacheSets * kCacheWays;
        CacheEntry* oldest = &entries[set];
        for (std::size_t w = 0; w < kCacheWays; ++w) {
            CacheEntry& e = entries[set + w];
            if (same_shape(e, o, x0, y0, x1, y1)) {
                e.used = clock;
                return e.coverage;
            }
            if (e.used < oldest->used) oldest = &e;
        }
        outline_coverage(o, x0, y0, x1, y1, uncached.coverage);
        const std::size_t bytes = uncached.coverage.bytes.size() + uncached.coverage.rows.size() * sizeof(RowSpan);
        if (bytes > kEntryBytes) return uncached.coverage;
        oldest->outline = o;
        oldest->x0 = x0;
        oldest->y0 = y0;
        oldest->x1 = x1;
        oldest->y1 = y1;
        std::swap(oldest->coverage, uncached.coverage);
        oldest->used = clock;
        return oldest->coverage;
    }
};

namespace {

std::uint32_t mul(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t t = a * b + 0x80;
    return (t + (t >> 8)) >> 8;
}

// Source-over of `colour` at coverage `m` on one pixel, as pixman blends a
// solid colour through an a8 mask.
std::uint32_t blend(std::uint32_t colour, std::uint32_t m, std::uint32_t d) {
    std::uint32_t out = 0;
    const std::uint32_t sa = mul(colour >> 24, m);
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t s = mul(colour >> shift & 0xFF, m);
        out |= std::min<std::uint32_t>(s + mul(d >> shift & 0xFF, 255 - sa), 255) << shift;
    }
    return out;
}

struct Area {
    int x0, y0, x1, y1;
};

bool intersect(Area& a, const SoftwareCanvas::Box& b) {
    a = {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
    return a.x0 < a.x1 && a.y0 < a.y1;
}

} // namespace

std::uint32_t cairo_premultiplied(double r, double g, double b, double a) {
    auto short_of = [](double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, 1.0) * 65535.0 + 0.5); };
    return (short_of(a) >> 8) << 24 | (short_of(r * a) >> 8) << 16 | (short_of(g * a) >> 8) << 8 | short_of(b * a) >> 8;
}

std::unique_ptr<RoundedFillCache, void (*)(RoundedFillCache*)> make_rounded_fill_cache() {
    return {new RoundedFillCache(), [](RoundedFillCache* c) { delete c; }};
}

bool fill_rounded_outline(RoundedFillCache& cache, const PixelTarget& target,
                          std::span<const SoftwareCanvas::Box> boxes, const RoundedRectPath& outline,
                          std::uint32_t colour) {
    // Each box is blended on its own: a pixel in two would be blended twice.
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            Area a{boxes[i].x0, boxes[i].y0, boxes[i].x1, boxes[i].y1};
            if (intersect(a, boxes[j])) return false;
        }
    }
    FixedOutline o;
    if (!fixed_outline(outline, o)) return false;
    if (o.left >= o.right || o.top >= o.bottom) return true;
    // The pixels the shape touches on the target, relative to its origin.
    const int ox = o.origin_x, oy = o.origin_y;
    const int x0 = std::max(0, -ox), y0 = std::max(0, -oy);
    const int x1 = std::min((o.right + kFixedOne - 1) >> 8, target.width - ox);
    const int y1 = std::min((o.bottom + kFixedOne - 1) >> 8, target.height - oy);
    if (x0 >= x1 || y0 >= y1) return true;
    Scratch& s = cache.scratch;
    const OutlineCoverage& cov = cache.coverage(o, x0, y0, x1, y1);
    const int width = x1 - x0;
    pixman_image_t* dst = s.target(target);
    pixman_image_t* mask = s.mask_for(width);
    pixman_image_t* solid = s.solid(colour);
    const SoftwareCanvas::Box everything{0, 0, target.width, target.height};
    const std::span<const SoftwareCanvas::Box> clip =
        boxes.empty() ? std::span<const SoftwareCanvas::Box>(&everything, 1) : boxes;
    // Columns and rows below count from the window's top-left pixel.
    const int ax = ox + x0, ay = oy + y0;
    auto composite = [&](pixman_image_t* m, Area area, int mask_y0) {
        area = {area.x0 + ax, area.y0 + ay, area.x1 + ax, area.y1 + ay};
        for (const SoftwareCanvas::Box& c : clip) {
            Area a = area;
            if (!intersect(a, c)) continue;
            pixman_image_composite32(PIXMAN_OP_OVER, solid, m, dst, 0, 0, a.x0 - ax, a.y0 - ay - mask_y0, a.x0, a.y0,
                                     a.x1 - a.x0, a.y1 - a.y0);
        }
    };
    auto mask_row = [&](int k) { return s.mask.data() + static_cast<std::size_t>(k) * s.mask_stride; };

    // Rows with a corner or the top or bottom edge in them, a mask band at a
    // time: the corners through the mask, the run between them (alike down
    // a column) solid where it is wholly covered.
    std::array<RowSpan, kBandRows> spans;
    auto band = [&](int from, int to) {
        for (int b0 = from; b0 < to; b0 += kBandRows) {
            const int b1 = std::min(b0 + kBandRows, to);
            int lo = width, corner_l = 0, corner_r = width, hi = 0;
            for (int y = b0; y < b1; ++y) {
                const RowSpan& r = spans[static_cast<std::size_t>(y - b0)] = cov.row(y + y0);
                if (r.empty()) continue;
                std::uint8_t* m = mask_row(y - b0);
                const std::uint8_t* bytes = cov.bytes.data() + r.at;
                std::copy(bytes, bytes + (r.l1 - r.l0), m + r.l0);
                std::copy(bytes + (r.l1 - r.l0), bytes + (r.l1 - r.l0) + (r.r1 - r.r0), m + r.r0);
                lo = std::min(lo, r.l0);
                corner_l = std::max(corner_l, r.l1);
                corner_r = std::min(corner_r, r.r0);
                hi = std::max(hi, r.r1);
            }
            if (lo >= hi) continue;
            const bool split = corner_l < corner_r;
            for (int y = b0; y < b1; ++y) {
                RowSpan& r = spans[static_cast<std::size_t>(y - b0)];
                std::uint8_t* m = mask_row(y - b0);
                if (r.empty())
                    r = split ? RowSpan{corner_l, corner_l, corner_r, corner_r, 0, 0} : RowSpan{lo, lo, lo, lo, 0, 0};
                std::fill(m + lo, m + r.l0, 0);
                std::fill(m + r.r1, m + hi, 0);
                if (split) {
                    std::fill(m + r.l1, m + corner_l, r.c);
                    std::fill(m + corner_r, m + r.r0, r.c);
                } else {
                    std::fill(m + r.l1, m + r.r0, r.c);
                }
            }
            if (!split) {
                composite(mask, {lo, b0, hi, b1}, b0);
                continue;
            }
            composite(mask, {lo, b0, corner_l, b1}, b0);
            composite(mask, {corner_r, b0, hi, b1}, b0);
            for (int y = b0; y < b1;) {
                const std::uint8_t c = spans[static_cast<std::size_t>(y - b0)].c;
                int end = y + 1;
                while (end < b1 && spans[static_cast<std::size_t>(end - b0)].c == c) ++end;
                if (c == 255) {
                    composite(nullptr, {corner_l, y, corner_r, end}, 0);
                } else if (c != 0) {
                    for (int k = y; k < end; ++k)
                        std::fill(mask_row(k - b0) + corner_l, mask_row(k - b0) + corner_r, c);
                    composite(mask, {corner_l, y, corner_r, end}, b0);
                }
                y = end;
            }
        }
    };
    // Relative to the window from here on.
    band(0, cov.mid0 - y0);
    if (cov.mid0 < cov.mid1) {
        // The middle: one row's coverage holds for all of its rows; its
        // solid run in one blend, its edge pixels one by one.
        const RowSpan& r = cov.middle;
        std::uint8_t* row = mask_row(0);
        std::fill(row, row + width, 0);
        const std::uint8_t* bytes = cov.bytes.data() + r.at;
        std::copy(bytes, bytes + (r.l1 - r.l0), row + r.l0);
        std::copy(bytes + (r.l1 - r.l0), bytes + (r.l1 - r.l0) + (r.r1 - r.r0), row + r.r0);
        std::fill(row + r.l1, row + r.r0, r.c);
        int solid0 = 0;
        while (solid0 < width && row[solid0] != 255) ++solid0;
        int solid1 = width;
        while (solid1 > solid0 && row[solid1 - 1] != 255) --solid1;
        const int m0 = cov.mid0 - y0, m1 = cov.mid1 - y0;
        composite(nullptr, {solid0, m0, solid1, m1}, 0);
        for (const SoftwareCanvas::Box& c : clip) {
            for (int k = 0; k < width; ++k) {
                if (k == solid0) k = std::max(solid1, solid0);
                if (k >= width || row[k] == 0) continue;
                Area e{ax + k, ay + m0, ax + k + 1, ay + m1};
                if (!intersect(e, c)) continue;
                for (int y = e.y0; y < e.y1; ++y) {
                    std::uint32_t& d = target.pixels[static_cast<std::size_t>(y) * target.width + e.x0];
                    d = blend(colour, row[k], d);
                }
            }
        }
    }
    band(cov.mid1 - y0, y1 - y0);
    return true;
}

} // namespace zem::software
