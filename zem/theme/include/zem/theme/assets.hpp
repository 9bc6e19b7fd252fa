#pragma once
// Branding images and icons of the active theme, SVG rasterising and tinting.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <zem/theme/color.hpp>
#include <zem/theme/picture.hpp>

namespace zem::theme {

// Rasterising refuses sizes whose pixel buffer would be larger than this.
inline constexpr std::size_t max_raster_bytes = 64u * 1024u * 1024u;

// "branding/<mode>/<stem>.<ext>", then the other mode's folder, then
// "branding/<stem>.<ext>" of the active theme's directory.
std::optional<std::filesystem::path> branding_asset(std::string_view stem, std::string_view extension);
std::optional<std::filesystem::path> logo_path();
std::optional<std::filesystem::path> logo_square_path();

// "icons/catalogue/filled/<name>.svg", else the same under "line".
std::optional<std::filesystem::path> icon_path(std::string_view name);

// The named icon rendered with its larger side at size pixels; none when the
// theme has no such icon. The answer, absent included, is kept by name and
// size until the active theme changes (or clear_icon_cache): asking again
// touches no file.
PicturePtr icon(std::string_view name, std::uint32_t size);

// Renders SVG (plain or gzip-compressed) with its larger side at size pixels;
// none for size 0, a document that does not parse or render, or a buffer above
// max_raster_bytes. Never cached.
PicturePtr rasterize_svg(std::span<const std::uint8_t> bytes, std::uint32_t size);

// The SVG document rendered as rasterize_svg does, kept in a small cache by
// document and size: a picture drawn at the buffer's scale is asked for again
// at every frame that paints it. None, without waiting, while another thread
// is still opening the SVG renderer (the shell's start opens it beside the
// window's first frame): the picture is put off, see take_pictures_put_off.
PicturePtr svg_picture(std::string_view svg, std::uint32_t size);

// True once after svg_picture put a picture off: whoever opened the renderer
// asks this when it is open, and builds again what went without it.
bool take_pictures_put_off();

// A thread will open the SVG renderer soon (the shell's, once the window's
// first frame is out): until it has, pictures are put off rather than open
// it in line. Withdrawn when that thread will not come after all.
void promise_svg_renderer();
void withdraw_svg_renderer_promise();

// Recolours straight RGBA: every pixel takes the tint's colour, and its alpha
// becomes tint alpha × pixel alpha. A trailing partial pixel is dropped.
std::vector<std::uint8_t> tint_rgba(std::span<const std::uint8_t> rgba, Color tint);

// Empties the rendered-icon cache and the SVG pictures kept by svg_picture.
void clear_icon_cache();

} // namespace zem::theme
