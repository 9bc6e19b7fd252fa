#pragma once
// The active theme's font families as a registry the canvas can resolve
// faces from.

#include <memory>
#include <optional>

#include <zem/text/font_registry.hpp>

namespace zem {

// A fresh registry of the active theme's font families; none when it declares none.
std::optional<FontRegistry> theme_fonts();

// The active theme's registry, read once per theme and shared by every canvas
// (reading and parsing the font files costs more than a whole frame); null
// when the theme declares no families. A call while another thread reads the
// same theme's files waits for that reading instead of repeating it.
std::shared_ptr<const FontRegistry> shared_theme_fonts();

} // namespace zem
