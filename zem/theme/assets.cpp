#include <zem/theme/assets.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <cairo.h>

#include "svg_library.hpp"

#include <zem/theme/active.hpp>

namespace zem::theme {

namespace {

bool regular_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec); // follows symbolic links
}

std::string with_extension(std::string_view stem, std::string_view extension) {
    std::string name(stem);
    name += '.';
    name += extension;
    return name;
}

// Icons by name and size. Views are built often, each asking for every
// icon of every row: an entry answers without touching the disk, and a name
// the theme lacks is kept as absent too. Emptied when the theme changes;
// `generation` counts those changes, so that a rendering begun under the
// old theme is not kept under the new one.
struct IconKey {
    std::string_view name;
    std::uint32_t size;
};
struct IconKeyLess {
    using is_transparent = void;
    static IconKey view(const IconKey& k) { return k; }
    static IconKey view(const std::pair<std::string, std::uint32_t>& k) { return {k.first, k.second}; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        const IconKey x = view(a), y = view(b);
        return x.size != y.size ? x.size < y.size : x.name < y.name;
    }
};
struct IconCache {
    std::mutex lock;
    std::map<std::pair<std::string, std::uint32_t>, PicturePtr, IconKeyLess> entries;
    std::uint64_t generation = 0;
    bool poisoned = false;
};

IconCache& icon_cache() {
    static IconCache cache;
    return cache;
}

// Rendered SVG documents by text and size. A page shows a handful of
// pictures, each at one or two sizes; past the bound the cache starts over.
struct SvgCache {
    static constexpr std::size_t limit = 64;
    std::mutex lock;
    std::map<std::pair<std::string, std::uint32_t>, PicturePtr, std::less<>> entries;
};

SvgCache& svg_cache() {
    static SvgCache cache;
    return cache;
}

// Set when svg_picture gave nothing because the renderer was still opening.
std::atomic<bool> g_put_off{false};

std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Un-premultiplies one channel.
std::uint8_t straight(std::uint32_t premultiplied, std::uint32_t alpha) {
    if (alpha == 0) return 0;
    std::uint32_t v = (premultiplied * 255 + alpha / 2) / alpha;
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(v, 255));
}

} // namespace

std::optional<std::filesystem::path> branding_asset(std::string_view stem, std::string_view extension) {
    ActiveTheme a = active();
    if (!a.theme->dir) return std::nullopt;
    const std::filesystem::path branding = *a.theme->dir / "branding";
    const std::string file = with_extension(stem, extension);
    const char* current = a.dark ? "dark" : "light";
    const char* other = a.dark ? "light" : "dark";
    for (const auto& candidate : {branding / current / file, branding / other / file, branding / file}) {
        if (regular_file(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> logo_path() { return branding_asset("logo/logo", "svg"); }
std::optional<std::filesystem::path> logo_square_path() { return branding_asset("logo/square", "svg"); }

std::optional<std::filesystem::path> icon_path(std::string_view name) {
    ActiveTheme a = active();
    if (!a.theme->dir) return std::nullopt;
    const std::string file = with_extension(name, "svg");
    const std::filesystem::path catalogue = *a.theme->dir / "icons" / "catalogue";
    for (const char* style : {"filled", "line"}) {
        std::filesystem::path candidate = catalogue / style / file;
        if (regular_file(candidate)) return candidate;
    }
    return std::nullopt;
}

PicturePtr icon(std::string_view name, std::uint32_t size) {
    IconCache& cache = icon_cache();
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(cache.lock);
        if (!cache.poisoned) {
            auto it = cache.entries.find(IconKey{name, size});
            if (it != cache.entries.end()) return it->second;
        }
        generation = cache.generation;
    }

    // The active-theme lock is taken and released inside icon_path, outside
    // the cache lock: the two are never held in the opposite order. Read and
    // rendered without the lock; two threads may render the same icon and
    // the later insertion wins.
    auto path = icon_path(name);
    PicturePtr picture;
    if (path) {
        auto bytes = read_file(*path);
        if (!bytes) return nullptr;
        picture = rasterize_svg(*bytes, size);
        // A file that failed to render is tried again next time.
        if (!picture) return nullptr;
    }

    std::lock_guard guard(cache.lock);
    if (!cache.poisoned && cache.generation == generation) {
        try {
            cache.entries.insert_or_assign(std::pair<std::string, std::uint32_t>(name, size), picture);
        } catch (...) {
            cache.poisoned = true;
        }
    }
    return picture;
}

void clear_icon_cache() {
    {
        IconCache& cache = icon_cache();
        std::lock_guard guard(cache.lock);
        ++cache.generation;
        if (!cache.poisoned) cache.entries.clear();
    }
    SvgCache& svgs = svg_cache();
    std::lock_guard guard(svgs.lock);
    svgs.entries.clear();
}

PicturePtr svg_picture(std::string_view svg, std::uint32_t size) {
    SvgCache& cache = svg_cache();
    std::pair<std::string, std::uint32_t> key{std::string(svg), size};
    {
        std::lock_guard guard(cache.lock);
        auto it = cache.entries.find(key);
        if (it != cache.entries.end()) return it->second;
    }
    // The window's first frame does not wait for librsvg to open (a third of
    // the start); the picture comes with the frame after, see
    // take_pictures_put_off.
    if (svg_library_opening()) {
        g_put_off.store(true);
        return nullptr;
    }
    // Rendered without the lock; two threads may render the same picture and
    // the later insertion wins. A failed rendering is not kept.
    const auto* data = reinterpret_cast<const std::uint8_t*>(svg.data());
    PicturePtr picture = rasterize_svg(std::span(data, svg.size()), size);
    if (!picture) return nullptr;
    std::lock_guard guard(cache.lock);
    if (cache.entries.size() >= SvgCache::limit) cache.entries.clear();
    try {
        cache.entries.insert_or_assign(std::move(key), picture);
    } catch (...) {
        // Not kept: the next frame renders it again.
    }
    return picture;
}

bool take_pictures_put_off() { return g_put_off.exchange(false); }

PicturePtr rasterize_svg(std::span<const std::uint8_t> bytes, std::uint32_t size) {
    if (size == 0 || bytes.empty()) return nullptr;
    const SvgLibrary* rsvg = svg_library();
    if (rsvg == nullptr) return nullptr;

    GError* error = nullptr;
    RsvgHandle* handle = rsvg->new_from_data(bytes.data(), bytes.size(), &error);
    if (!handle) {
        if (error) rsvg->error_free(error);
        return nullptr;
    }
    struct HandleGuard {
        const SvgLibrary* rsvg;
        RsvgHandle* h;
        ~HandleGuard() { rsvg->object_unref(h); }
    } handle_guard{rsvg, handle};
    rsvg->set_dpi(handle, 96.0);

    // The document's own size; a document without one takes its viewBox, and
    // one with neither is size × size.
    double w = 0.0, h = 0.0;
    if (!rsvg->intrinsic_size_in_pixels(handle, &w, &h)) {
        gboolean has_w = FALSE, has_h = FALSE, has_viewbox = FALSE;
        RsvgLength lw, lh;
        RsvgRectangle viewbox{};
        rsvg->intrinsic_dimensions(handle, &has_w, &lw, &has_h, &lh, &has_viewbox, &viewbox);
        if (has_viewbox) {
            w = viewbox.width;
            h = viewbox.height;
        } else {
            w = size;
            h = size;
        }
    }
    const double s = std::max(w, h);
    if (!(s > 0.0) || !std::isfinite(s)) return nullptr;
    const double scale = static_cast<double>(size) / s;

    const double pw = std::max(1.0, std::ceil(w * scale));
    const double ph = std::max(1.0, std::ceil(h * scale));
    if (!(pw * ph * 4.0 <= static_cast<double>(max_raster_bytes))) return nullptr;
    const int iw = static_cast<int>(pw);
    const int ih = static_cast<int>(ph);

    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, iw, ih);
    if (cairo_surface_status(target) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(target);
        return nullptr;
    }
    cairo_t* cr = cairo_create(target);
    cairo_scale(cr, scale, scale);
    RsvgRectangle viewport{0.0, 0.0, w, h};
    const gboolean rendered = rsvg->render_document(handle, cr, &viewport, &error);
    cairo_destroy(cr);
    if (!rendered) {
        if (error) rsvg->error_free(error);
        cairo_surface_destroy(target);
        return nullptr;
    }
    cairo_surface_flush(target);

    auto picture = std::make_shared<Picture>();
    picture->width = static_cast<std::uint32_t>(iw);
    picture->height = static_cast<std::uint32_t>(ih);
    picture->rgba.resize(static_cast<std::size_t>(iw) * static_cast<std::size_t>(ih) * 4);
    const unsigned char* data = cairo_image_surface_get_data(target);
    const int stride = cairo_image_surface_get_stride(target);
    // Cairo holds premultiplied native-endian ARGB words; images leave here as
    // straight RGBA bytes.
    for (int y = 0; y < ih; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        std::uint8_t* out = picture->rgba.data() + static_cast<std::size_t>(y) * iw * 4;
        for (int x = 0; x < iw; ++x) {
            const std::uint32_t px = row[x];
            const std::uint32_t a = px >> 24;
            // Most of a picture is clear or opaque, where the division gives
            // nothing and the channels as they are; it is the slow part of
            // a large picture's conversion.
            if (a == 0) {
                std::memset(out + 4 * x, 0, 4);
                continue;
            }
            if (a == 255) {
                out[4 * x + 0] = static_cast<std::uint8_t>(px >> 16);
                out[4 * x + 1] = static_cast<std::uint8_t>(px >> 8);
                out[4 * x + 2] = static_cast<std::uint8_t>(px);
                out[4 * x + 3] = 255;
                continue;
            }
            out[4 * x + 0] = straight((px >> 16) & 0xff, a);
            out[4 * x + 1] = straight((px >> 8) & 0xff, a);
            out[4 * x + 2] = straight(px & 0xff, a);
            out[4 * x + 3] = static_cast<std::uint8_t>(a);
        }
    }
    cairo_surface_destroy(target);
    return picture;
}

std::vector<std::uint8_t> tint_rgba(std::span<const std::uint8_t> rgba, Color tint) {
    auto clamp01 = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
    auto to_byte = [](float v) { return static_cast<std::uint8_t>(std::min(v * 255.0f, 255.0f)); };
    const float r = clamp01(tint.r), g = clamp01(tint.g), b = clamp01(tint.b), a = clamp01(tint.a);
    const std::uint8_t rb = to_byte(r), gb = to_byte(g), bb = to_byte(b);
    const std::size_t pixels = rgba.size() / 4;
    std::vector<std::uint8_t> out(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        out[4 * i + 0] = rb;
        out[4 * i + 1] = gb;
        out[4 * i + 2] = bb;
        out[4 * i + 3] = to_byte(a * (static_cast<float>(rgba[4 * i + 3]) / 255.0f));
    }
    return out;
}

} // namespace zem::theme
