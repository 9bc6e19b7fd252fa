// The software canvas's pixels read out: whole or by damaged areas into a
// window's buffer, and one at a time.
#include <zem/canvas/software_canvas.hpp>

#include <algorithm>
#include <bit>
#include <cairo.h>
#include <cmath>
#include <cstring>

#include "software_pixels.hpp"

namespace zem {

using software::finite;

namespace {

// Cairo's words as R, G, B, A bytes on a little-endian machine: each word
// with its R and B bytes exchanged. A frame's copy runs over millions of
// pixels: the words go sixteen at a time through the compiler's vector
// types (SSE2 or NEON, whichever the target has), which the loop alone was
// not made into, and the rest one at a time.
void rgba_from_words(std::uint8_t* out, const std::uint32_t* in, std::size_t n) {
    using Words = std::uint32_t __attribute__((vector_size(16)));
    constexpr std::size_t kLanes = sizeof(Words) / 4;
    constexpr std::size_t kStep = 4 * kLanes;
    std::size_t i = 0;
    for (; i + kStep <= n; i += kStep) {
        Words v[4];
        std::memcpy(v, in + i, sizeof v);
        for (Words& p : v) p = (p & 0xFF00FF00U) | ((p >> 16) & 0xFFU) | ((p & 0xFFU) << 16);
        std::memcpy(out + 4 * i, v, sizeof v);
    }
    for (; i < n; ++i) {
        const std::uint32_t p = in[i];
        const std::uint32_t q = (p & 0xFF00FF00U) | ((p >> 16) & 0xFFU) | ((p & 0xFFU) << 16);
        std::memcpy(out + 4 * i, &q, 4);
    }
}

} // namespace

void SoftwareCanvas::copy_to_buffer(std::span<std::uint8_t> dst, bool swap_rb) const {
    cairo_surface_flush(surface_);
    const std::size_t total = static_cast<std::size_t>(state_.width) * state_.height * 4;
    const std::size_t n = std::min(total, dst.size());
    const auto* px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface_));
    const std::size_t whole = n / 4;
    std::uint8_t* out = dst.data();
    if (swap_rb) {
        // B, G, R, A: Cairo's own word read as little-endian bytes.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out, px, whole * 4);
        } else {
            for (std::size_t i = 0; i < whole; ++i) {
                std::uint32_t p = px[i];
                out[4 * i] = static_cast<std::uint8_t>(p);
                out[4 * i + 1] = static_cast<std::uint8_t>(p >> 8);
                out[4 * i + 2] = static_cast<std::uint8_t>(p >> 16);
                out[4 * i + 3] = static_cast<std::uint8_t>(p >> 24);
            }
        }
        return;
    }
    if constexpr (std::endian::native == std::endian::little) {
        rgba_from_words(out, px, whole);
    } else {
        for (std::size_t i = 0; i < whole; ++i) {
            std::uint32_t p = px[i];
            out[4 * i] = static_cast<std::uint8_t>(p >> 16);
            out[4 * i + 1] = static_cast<std::uint8_t>(p >> 8);
            out[4 * i + 2] = static_cast<std::uint8_t>(p);
            out[4 * i + 3] = static_cast<std::uint8_t>(p >> 24);
        }
    }
    if (n % 4 != 0) {
        // The bytes of a trailing partial pixel, in R, G, B, A order.
        std::uint32_t p = px[whole];
        const std::uint8_t rgba[4] = {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                      static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 24)};
        std::memcpy(out + whole * 4, rgba, n % 4);
    }
}

void SoftwareCanvas::copy_rects_to_buffer(std::span<std::uint8_t> dst, std::span<const Rect> rects,
                                          bool swap_rb) const {
    cairo_surface_flush(surface_);
    const auto* px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface_));
    const std::size_t W = state_.width;
    const std::size_t H = state_.height;
    if (dst.size() < W * H * 4) return;
    for (const Rect& r : rects) {
        // Whole pixels covering the rectangle, inside the canvas.
        if (!finite(r.x) || !finite(r.y) || !finite(r.w) || !finite(r.h)) continue;
        const auto clampi = [](float v, std::size_t hi) {
            return static_cast<std::size_t>(std::clamp(v, 0.0F, static_cast<float>(hi)));
        };
        const std::size_t x0 = clampi(std::floor(r.x), W), x1 = clampi(std::ceil(r.x + r.w), W);
        const std::size_t y0 = clampi(std::floor(r.y), H), y1 = clampi(std::ceil(r.y + r.h), H);
        if (x0 >= x1 || y0 >= y1) continue;
        for (std::size_t y = y0; y < y1; ++y) {
            const std::uint32_t* in = px + y * W + x0;
            std::uint8_t* out = dst.data() + (y * W + x0) * 4;
            const std::size_t n = x1 - x0;
            if (std::endian::native == std::endian::little) {
                if (swap_rb) std::memcpy(out, in, n * 4);
                else rgba_from_words(out, in, n);
                continue;
            }
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t p = in[i];
                const std::uint8_t r8 = static_cast<std::uint8_t>(p >> 16), b8 = static_cast<std::uint8_t>(p);
                out[4 * i] = swap_rb ? b8 : r8;
                out[4 * i + 1] = static_cast<std::uint8_t>(p >> 8);
                out[4 * i + 2] = swap_rb ? r8 : b8;
                out[4 * i + 3] = static_cast<std::uint8_t>(p >> 24);
            }
        }
    }
}

std::array<std::uint8_t, 4> SoftwareCanvas::pixel(std::uint32_t x, std::uint32_t y) const {
    cairo_surface_flush(surface_);
    const auto* px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface_));
    std::uint32_t p = px[static_cast<std::size_t>(y) * state_.width + x];
    return {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p),
            static_cast<std::uint8_t>(p >> 24)};
}

} // namespace zem
