#pragma once
// The fields both canvas backends keep with the same meaning.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <zem/core/geometry.hpp>
#include <zem/core/paint.hpp>
#include <zem/text/font.hpp>
#include <zem/text/font_registry.hpp>

namespace zem {

// A focus ring a painter asked for while the frame pass collects them: it is
// drawn after the controls around its own, so that no later sibling covers
// part of it, under the clip and opacity in force when it was asked for.
struct FocusRing {
    Rect rect; // the stroke's middle line
    Color color;
    float width = 0.0F;
    float radius = 0.0F;
    float opacity = 1.0F;
    std::vector<Rect> clip; // none: the whole canvas
    // The box of the control it rings, once the frame pass knows it.
    std::optional<Rect> box;
};

struct CanvasState {
    std::uint32_t width = 0; // target size in pixels
    std::uint32_t height = 0;
    float scale = 1.0F;                              // buffer scale; text sizes are multiplied by it
    float opacity = 1.0F;                            // multiplied into the alpha of everything but clears
    std::optional<SizeF> viewport;                   // what responsive metrics use instead of the target size
    std::optional<float> unit_scale;                 // for Scaled lengths; the process-wide one when absent
    FontFace primary_font;                           // the default font of all text
    std::shared_ptr<const FontRegistry> theme_fonts; // the active theme's fonts, if any
    // While set, every drawn text grows this box by its line box (advance
    // width, ascent to descent of the primary font): the frame pass sets it
    // around one widget's painting to learn where its text really went.
    std::optional<Rect>* text_ink = nullptr;
    // Recorded beside it: the smallest size of the texts drawn, in pixels
    // (times the buffer scale), so a reader can tell a text too small to read.
    std::optional<float>* text_size = nullptr;
    // While set, focus rings (Canvas::stroke_focus_ring) are added here
    // instead of drawn: the frame pass draws them once the controls that
    // could cover them are drawn.
    std::vector<FocusRing>* focus_rings = nullptr;

    // The size responsive metrics follow: the viewport, else the target size.
    SizeF metric_size() const {
        return viewport ? *viewport : SizeF{static_cast<float>(width), static_cast<float>(height)};
    }

    // The font that draws `ch`: the primary font when it has the glyph, else
    // the system's fallback for it, else the primary font all the same.
    FontFace font_for_char(char32_t ch) const;
    // The width in pixels of `text` at `size` (times the buffer scale) in
    // `font`, else the primary font: the shaped run's advances, or, when
    // nothing shaped, each character's own advance in the font that draws it.
    float measure_text(std::string_view text, float size, const FontFace* font) const;
};

} // namespace zem
