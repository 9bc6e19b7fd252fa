#include "gles_helpers.hpp"

#include <base/siphash.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zem {

std::uint64_t image_content_hash(std::span<const std::uint8_t> bytes) {
    base::SipHash13 s;
    const std::uint64_t len = bytes.size();
    s.write_u64(len);
    if (len <= 16384) {
        s.write_u64(len);
        s.write(bytes);
    } else {
        for (std::uint64_t k = 0; k < 8; ++k) {
            const std::uint64_t at = std::min(k * (len / 8), len - 512);
            s.write_u64(512);
            s.write(bytes.subspan(at, 512));
        }
    }
    return s.finish();
}

std::array<float, 16> ortho_rect(float x, float y, float w, float h, float W, float H) {
    std::array<float, 16> m{};
    m[0] = 2 * w / W;
    m[5] = 2 * h / H;
    m[10] = 1;
    m[12] = 2 * x / W - 1;
    m[13] = 1 - 2 * y / H - 2 * h / H;
    m[15] = 1;
    return m;
}

std::optional<RoundedSplit> split_rounded_quad(float x, float y, float w, float h, std::array<float, 4> radii,
                                               float pad, float depth) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h) || !std::isfinite(pad) ||
        !std::isfinite(depth) || !(w > 0) || !(h > 0) || pad < 0 || depth < 0)
        return std::nullopt;
    // The program clamps each radius to half the shorter side; the largest
    // clamped radius bounds the corners' reach into the shape.
    float reach = 0;
    for (float r : radii) {
        if (!std::isfinite(r) || r < 0) return std::nullopt;
        reach = std::max(reach, std::min(r, std::min(w, h) / 2));
    }
    // Far coordinates would not survive the trip to int; such quads draw whole.
    constexpr float LIMIT = 1 << 24;
    if (std::fabs(x) + w + pad > LIMIT || std::fabs(y) + h + pad > LIMIT) return std::nullopt;
    auto lo = [](float v) { return static_cast<int>(std::ceil(v)); };
    auto hi = [](float v) { return static_cast<int>(std::floor(v)); };
    RoundedSplit s;
    s.outer = PixelBox{static_cast<int>(std::floor(x - pad)), static_cast<int>(std::floor(y - pad)),
                       static_cast<int>(std::ceil(x + w + pad)), static_cast<int>(std::ceil(y + h + pad))};
    // A point of the column is at least `depth` from the straight edges and
    // beside no corner; a point of the row likewise, so its distance to the
    // outline is at least `depth` whatever the radii.
    PixelBox column{lo(x + reach + depth), lo(y + depth), hi(x + w - reach - depth), hi(y + h - depth)};
    PixelBox row{lo(x + depth), lo(y + reach + depth), hi(x + w - depth), hi(y + h - reach - depth)};
    if (column.empty() && row.empty()) return std::nullopt;
    if (row.empty()) row = PixelBox{column.x0, column.y0, column.x1, column.y0};
    if (column.empty()) column = PixelBox{row.x0, row.y0, row.x0, row.y1};
    // Too thin a cross saves less than the extra draws cost.
    const auto area = [](const PixelBox& b) { return b.empty() ? 0L : long(b.x1 - b.x0) * (b.y1 - b.y0); };
    if (area(column) + area(row) < 64) return std::nullopt;
    s.inside.add(column);
    s.inside.add(PixelBox{row.x0, row.y0, column.x0, row.y1});
    s.inside.add(PixelBox{column.x1, row.y0, row.x1, row.y1});
    const PixelBox& o = s.outer;
    // The rest of the outer box, in horizontal bands from the top.
    s.edge.add(PixelBox{o.x0, o.y0, o.x1, column.y0});
    s.edge.add(PixelBox{o.x0, column.y0, column.x0, row.y0});
    s.edge.add(PixelBox{column.x1, column.y0, o.x1, row.y0});
    s.edge.add(PixelBox{o.x0, row.y0, row.x0, row.y1});
    s.edge.add(PixelBox{row.x1, row.y0, o.x1, row.y1});
    s.edge.add(PixelBox{o.x0, row.y1, column.x0, column.y1});
    s.edge.add(PixelBox{column.x1, row.y1, o.x1, column.y1});
    s.edge.add(PixelBox{o.x0, column.y1, o.x1, o.y1});
    return s;
}

namespace {

template <std::size_t N>
void narrow(RoundedSplit::Boxes<N>& boxes, const PixelBox& c) {
    RoundedSplit::Boxes<N> kept;
    for (const PixelBox& b : boxes.view())
        kept.add(PixelBox{std::max(b.x0, c.x0), std::max(b.y0, c.y0), std::min(b.x1, c.x1), std::min(b.y1, c.y1)});
    boxes = kept;
}

} // namespace

bool narrow_split(RoundedSplit& s, const std::optional<PixelBox>& clip) {
    if (clip) {
        narrow(s.inside, *clip);
        narrow(s.edge, *clip);
    }
    return s.inside.count > 0;
}

void add_covering_box(std::vector<PixelBox>& boxes, const PixelBox& b) {
    if (b.empty()) return;
    const auto covers = [](const PixelBox& outer, const PixelBox& inner) {
        return outer.x0 <= inner.x0 && outer.y0 <= inner.y0 && outer.x1 >= inner.x1 && outer.y1 >= inner.y1;
    };
    for (const PixelBox& kept : boxes)
        if (covers(kept, b)) return;
    std::erase_if(boxes, [&](const PixelBox& kept) { return covers(b, kept); });
    boxes.push_back(b);
}

std::optional<AtlasPacker::Spot> AtlasPacker::place(std::uint32_t w, std::uint32_t h) {
    if (w + 1 > SIDE || h + 1 > SIDE) return std::nullopt;
    if (pen_x_ + w + 1 > SIDE) {
        pen_y_ += row_h_;
        pen_x_ = 0;
        row_h_ = 0;
    }
    if (pen_y_ + h + 1 > SIDE) return std::nullopt;
    Spot s{pen_x_, pen_y_};
    pen_x_ += w + 1;
    row_h_ = std::max(row_h_, h + 1);
    return s;
}

} // namespace zem
