#pragma once
// The small pieces of pixel arithmetic the software canvas's files share:
// checks of finite geometry and the bytes of Cairo's premultiplied words.

#include <cmath>
#include <cstdint>

#include <zem/core/geometry.hpp>

namespace zem::software {

inline bool finite(float v) { return std::isfinite(v); }

// Nearest integer, halves away from zero.
inline int rnd(float v) { return static_cast<int>(std::lround(v)); }

// A colour byte from a 0..1 component: trunc(v x 255), 0 for negatives and NaN, at most 255.
inline std::uint8_t colour_byte(float v) {
    float b = v * 255.0F;
    if (!(b > 0)) return 0;
    if (b >= 255.0F) return 255;
    return static_cast<std::uint8_t>(b);
}

// One native Cairo ARGB32 word: premultiplied, alpha in the top byte.
inline std::uint32_t argb(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(r) << 16) |
           (static_cast<std::uint32_t>(g) << 8) | b;
}

// Whether a rectangle can be built: finite, non-negative extent.
inline bool valid_rect(const Rect& r) {
    return finite(r.x) && finite(r.y) && finite(r.w) && finite(r.h) && r.w >= 0 && r.h >= 0 && finite(r.x + r.w) &&
           finite(r.y + r.h);
}

} // namespace zem::software
