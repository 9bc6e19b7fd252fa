#pragma once
// Pixels for toolkit tests: PNG screenshots against offscreen renderings.

#include <zem/core/geometry.hpp>
#include <zem/shell/scene.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zem::test {

// Straight R,G,B,A bytes, row after row.
struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

std::optional<Image> load_png(const std::string& path);
Image crop(const Image& img, uint32_t x, uint32_t y, uint32_t w, uint32_t h);

// Makes this process draw with the source tree's default theme in light
// mode, as a gallery started from a test does. The toolkit keeps the first
// theme a process loads, so setting ZEM_THEMES_DIR alone comes too late
// once an earlier test in the same process drew with the fallback or
// installed a theme of its own. False when that theme cannot be loaded.
bool use_source_theme();

// Renders `scene` offscreen as a full frame of a W × H buffer would show it.
Image render_scene(const Element& scene, uint32_t W, uint32_t H, int32_t scale, Color background,
                   const std::string& title = {}, float top_inset = 0);

// Number of pixels whose channels differ by more than `tolerance`.
size_t differing_pixels(const Image& a, const Image& b, int tolerance = 2);

// A tooltip as the user sees it: the bubble (the smallest rectangle
// holding every pixel that turned dark since `before`) and the light ink of
// its text inside it, where the bubble's corners (`corner` pixels square,
// where the page shows round the curve) are left out. `ink_lines` counts
// the runs of rows holding ink. None when nothing turned dark.
struct BubbleLook {
    Rect bubble;
    std::optional<Rect> ink;
    int ink_lines = 0;
};
std::optional<BubbleLook> bubble_look(const Image& shown, const Image& before, uint32_t corner);

} // namespace zem::test
