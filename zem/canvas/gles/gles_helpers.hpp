#pragma once
// Pure pieces of the GLES canvas, kept apart so they can be checked without GL.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zem {

// The cache key of an image's pixels: whole below 16 KiB, eight 512-byte
// samples above.
std::uint64_t image_content_hash(std::span<const std::uint8_t> bytes);

// The column-major matrix taking the unit quad to the pixel rectangle
// (x, y, w, h) of a W × H target, y down.
std::array<float, 16> ortho_rect(float x, float y, float w, float h, float W, float H);

// A box of whole pixels, y down: [x0, x1) × [y0, y1).
struct PixelBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// A rounded rectangle's quad cut in two: `inside` holds pixels whose centres
// lie at least `depth` inside the outline for every radius the shape may
// have (a cross: the middle column and the two side pieces of the middle
// row, none overlapping), `edge` the rest of `outer` (the quad's box widened
// to whole pixels). The two together cover `outer` once. The distance-field
// program gives the inside a constant coverage, so it can be drawn with a
// cheaper one or left out; `edge` keeps every pixel whose coverage varies.
struct RoundedSplit {
    // At most `N` boxes, kept in place: a frame allocates nothing for them.
    template <std::size_t N>
    struct Boxes {
        std::array<PixelBox, N> box{};
        std::size_t count = 0;
        void add(const PixelBox& b) {
            if (!b.empty()) box[count++] = b;
        }
        std::span<const PixelBox> view() const { return {box.data(), count}; }
    };
    PixelBox outer;
    Boxes<3> inside;
    Boxes<8> edge;
};
// None when the shape has no inside worth the cut (too small, a radius
// that is negative or not finite).
std::optional<RoundedSplit> split_rounded_quad(float x, float y, float w, float h, std::array<float, 4> radii,
                                               float pad, float depth);

// Narrows both lists of `s` to `clip` (when there is one), dropping boxes
// left empty; false when no inside is left, where the cut would only add
// draws (each box is one).
bool narrow_split(RoundedSplit& s, const std::optional<PixelBox>& clip);

// Adds `b` to `boxes` unless one of them already covers it, and drops the
// boxes `b` covers: the list keeps the same union with no box inside
// another, so a copy through each box copies no pixel twice over (a window
// buffer two frames old lacks the same hover rectangles twice). An empty
// box adds nothing.
void add_covering_box(std::vector<PixelBox>& boxes, const PixelBox& b);

// A shelf packer over a square atlas; a one-pixel gutter follows every glyph.
class AtlasPacker {
public:
    static constexpr std::uint32_t SIDE = 2048;
    struct Spot {
        std::uint32_t x, y;
    };
    // Where a w × h glyph goes, or none when it is too big or the atlas is full.
    std::optional<Spot> place(std::uint32_t w, std::uint32_t h);
    void clear() { pen_x_ = pen_y_ = row_h_ = 0; }

private:
    std::uint32_t pen_x_ = 0, pen_y_ = 0, row_h_ = 0;
};

} // namespace zem
