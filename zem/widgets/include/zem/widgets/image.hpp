#pragma once
// A picture scaled into its rectangle.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zem/widgets/kind.hpp>

namespace zem {

struct Image {
    std::optional<Length> width;
    std::optional<Length> height;
    std::optional<Length> size;
    ImageData image;
    float opacity = 1.0f;

    std::pair<float, float> measure(Canvas& canvas, float available) const;
    void paint(Canvas& canvas, const Rect& rect, const PaintState& state) const;
    Traits traits() const;
    HitAction hit_action() const;
    std::optional<std::string> access_text() const;
};

// A picture from SVG text with its larger side at `size` pixels, which
// painting renders again at the size it takes in the buffer; without pixels
// when the document does not render.
ImageData svg_image_data(std::string_view svg, std::uint32_t size);

// The active theme's named icon at `size` pixels, likewise.
ImageData icon_image_data(std::string_view name, std::uint32_t size);

} // namespace zem
