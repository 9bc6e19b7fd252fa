#pragma once
// What the software canvas tests share: colours and pixels to compare, and
// how a pixel is shown when a comparison fails.

#include <zem/canvas/software_canvas.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include <zem/text/system_fonts.hpp>
#include <zem/text/shaping.hpp>

namespace zem::software_canvas_fixtures {

using Px = std::array<std::uint8_t, 4>;

constexpr Color kRed{1, 0, 0, 1};

constexpr Px kClear{0, 0, 0, 0};

constexpr Px kOpaqueRed{255, 0, 0, 255};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

inline std::string show(const Px& p) {
    return "(" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
           std::to_string(p[3]) + ")";
}

inline bool blank(const SoftwareCanvas& c) {
    for (std::uint32_t y = 0; y < c.height(); ++y) {
        for (std::uint32_t x = 0; x < c.width(); ++x) {
            if (c.pixel(x, y) != kClear) return false;
        }
    }
    return true;
}

} // namespace zem::software_canvas_fixtures
