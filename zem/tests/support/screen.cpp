#include "support/screen.hpp"

#include <zem/shell/draw_frame.hpp>
#include <zem/theme/active.hpp>

#include <cairo.h>

#include <algorithm>
#include <cstdlib>

namespace zem::test {

bool use_source_theme() {
    setenv("ZEM_THEMES_DIR", TAVIX_SOURCE_DIR "/themes", 1);
    auto loaded = theme::load_theme("default");
    if (!loaded) return false;
    theme::set_active(std::move(*loaded));
    theme::set_dark_mode(false);
    return true;
}

std::optional<Image> load_png(const std::string& path) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return std::nullopt;
    }
    cairo_surface_flush(s);
    Image img;
    img.width = static_cast<uint32_t>(cairo_image_surface_get_width(s));
    img.height = static_cast<uint32_t>(cairo_image_surface_get_height(s));
    int stride = cairo_image_surface_get_stride(s);
    const uint8_t* data = cairo_image_surface_get_data(s);
    bool alpha = cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32;
    img.rgba.resize(size_t(img.width) * img.height * 4);
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x) {
            uint32_t px = *reinterpret_cast<const uint32_t*>(data + size_t(y) * stride + x * 4);
            uint8_t* d = &img.rgba[(size_t(y) * img.width + x) * 4];
            d[0] = uint8_t(px >> 16);
            d[1] = uint8_t(px >> 8);
            d[2] = uint8_t(px);
            d[3] = alpha ? uint8_t(px >> 24) : 255;
        }
    cairo_surface_destroy(s);
    return img;
}

Image crop(const Image& img, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    Image out;
    out.width = w;
    out.height = h;
    out.rgba.assign(size_t(w) * h * 4, 0);
    for (uint32_t r = 0; r < h && y + r < img.height; ++r)
        for (uint32_t c = 0; c < w && x + c < img.width; ++c)
            for (int k = 0; k < 4; ++k)
                out.rgba[(size_t(r) * w + c) * 4 + k] = img.rgba[(size_t(y + r) * img.width + x + c) * 4 + k];
    return out;
}

Image render_scene(const Element& scene, uint32_t W, uint32_t H, int32_t scale, Color background,
                   const std::string& title, float top_inset) {
    Canvas canvas = Canvas::new_software(W, H);
    render_offscreen(canvas, scene, background, title, top_inset, scale);
    Image img;
    img.width = W;
    img.height = H;
    img.rgba.resize(size_t(W) * H * 4);
    canvas.copy_to_buffer(img.rgba, false);
    return img;
}

size_t differing_pixels(const Image& a, const Image& b, int tolerance) {
    if (a.width != b.width || a.height != b.height) return size_t(-1);
    size_t n = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
        // Opaque comparison: the compositor shows colour, not alpha.
        for (int k = 0; k < 3; ++k)
            if (std::abs(int(a.rgba[i + k]) - int(b.rgba[i + k])) > tolerance) {
                ++n;
                break;
            }
    }
    return n;
}

namespace {

int luma(const Image& img, uint32_t x, uint32_t y) {
    const uint8_t* p = &img.rgba[(size_t(y) * img.width + x) * 4];
    return (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000;
}

} // namespace

std::optional<BubbleLook> bubble_look(const Image& shown, const Image& before, uint32_t corner) {
    if (shown.width != before.width || shown.height != before.height) return std::nullopt;
    uint32_t x0 = shown.width, y0 = shown.height, x1 = 0, y1 = 0;
    for (uint32_t y = 0; y < shown.height; ++y)
        for (uint32_t x = 0; x < shown.width; ++x)
            if (luma(shown, x, y) < 96 && luma(before, x, y) - luma(shown, x, y) > 48) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    if (x1 < x0) return std::nullopt;
    BubbleLook look;
    look.bubble = Rect{float(x0), float(y0), float(x1 - x0 + 1), float(y1 - y0 + 1)};
    uint32_t ix0 = x1 + 1, iy0 = y1 + 1, ix1 = 0, iy1 = 0;
    bool last_row_inked = false;
    for (uint32_t y = y0; y <= y1; ++y) {
        bool inked = false;
        const bool corner_row = y < y0 + corner || y + corner > y1;
        for (uint32_t x = x0; x <= x1; ++x) {
            if (corner_row && (x < x0 + corner || x + corner > x1)) continue;
            if (luma(shown, x, y) <= 160) continue;
            inked = true;
            ix0 = std::min(ix0, x), iy0 = std::min(iy0, y), ix1 = std::max(ix1, x), iy1 = std::max(iy1, y);
        }
        if (inked && !last_row_inked) ++look.ink_lines;
        last_row_inked = inked;
    }
    if (ix0 <= ix1) look.ink = Rect{float(ix0), float(iy0), float(ix1 - ix0 + 1), float(iy1 - iy0 + 1)};
    return look;
}

} // namespace zem::test
