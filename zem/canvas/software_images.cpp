// The software canvas's pictures: straight RGBA premultiplied into Cairo
// surfaces, kept between draws, and painted scaled into the canvas.
#include <zem/canvas/software_canvas.hpp>
#include <base/per_thread.hpp>

#include <algorithm>
#include <bit>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "software_pixels.hpp"

namespace zem {

using software::argb;
using software::rnd;
using software::valid_rect;

namespace {

// Straight RGBA to a premultiplied word: each channel times f = (a / 255) x
// the opacity, truncated and held at 255, in single precision as the canvas
// defines it. The four channels go through one vector multiply; the lanes
// are ordered B, G, R, A so the truncated bytes pack straight into Cairo's
// word.
struct ImageScale {
    using Floats = float __attribute__((vector_size(16)));
    using Ints = std::int32_t __attribute__((vector_size(16)));
    std::uint32_t bits = 0;
    float f_of[256];

    void prepare(float f_scale) {
        bits = std::bit_cast<std::uint32_t>(f_scale);
        for (int a = 0; a < 256; ++a) f_of[a] = static_cast<float>(a) / 255.0F * f_scale;
    }

    std::uint32_t premultiply(const std::uint8_t* px) const {
        const float f = f_of[px[3]];
        const Ints in = {px[2], px[1], px[0], 255};
        Floats x = __builtin_convertvector(in, Floats) * f;
        x = x > 255.0F ? Floats{255.0F, 255.0F, 255.0F, 255.0F} : x;
        const Ints out = __builtin_convertvector(x, Ints);
        return static_cast<std::uint32_t>(out[0]) | (static_cast<std::uint32_t>(out[1]) << 8) |
               (static_cast<std::uint32_t>(out[2]) << 16) | (static_cast<std::uint32_t>(out[3]) << 24);
    }
};

// The factors for the opacity drawn last on this thread, kept between calls.
const ImageScale& image_scale(float f_scale) {
    struct Kept {
        std::unique_ptr<ImageScale> scale;
    };
    std::unique_ptr<ImageScale>& scale = base::per_thread<Kept>().scale;
    if (!scale) {
        scale = std::make_unique<ImageScale>();
        scale->prepare(f_scale);
    } else if (scale->bits != std::bit_cast<std::uint32_t>(f_scale)) {
        scale->prepare(f_scale);
    }
    return *scale;
}

// Fills `out` with the premultiplied words of straight RGBA `src` at the
// factor `f_scale` (0 < f_scale <= 1).
void premultiply_image(std::uint32_t* out, const std::uint8_t* src, std::size_t n, float f_scale) {
    const ImageScale& scale = image_scale(f_scale);
    const bool unit = f_scale == 1.0F;
    for (std::size_t i = 0; i < n; ++i, src += 4) {
        const std::uint8_t alpha = src[3];
        if (alpha == 0) {
            out[i] = 0;
            continue;
        }
        if (alpha == 255 && unit) {
            out[i] = argb(src[0], src[1], src[2], 255);
            continue;
        }
        out[i] = scale.premultiply(src);
    }
}

// Converted pictures, kept between draws on this thread: a frame draws the
// same icons as the last one, and converting them again cost a third of
// what drawing them does. An entry is found by where the caller's pixels
// lie, its size and the factor, and used only while the caller's bytes are
// still the ones it was made from (compared whole, so pixels rewritten in
// place are converted again). Pictures above `PIXEL_LIMIT` are converted
// per draw instead of doubling their memory here; at most `ENTRY_LIMIT`
// are kept, each with its copy scaled to the size it was drawn at last
// where that is no larger (see `draw_image_data`), 12 MiB at the most.
class ConvertedImages {
public:
    static constexpr std::size_t PIXEL_LIMIT = 128 * 128;
    static constexpr std::size_t ENTRY_LIMIT = 64;

    // The source surface holding `data` converted at `f_scale`; null when
    // Cairo cannot make one.
    cairo_surface_t* source(std::span<const std::uint8_t> data, std::uint32_t w, std::uint32_t h, float f_scale) {
        const std::size_t n = static_cast<std::size_t>(w) * h;
        last_ = nullptr;
        if (n > PIXEL_LIMIT) return per_draw(data, w, h, f_scale);
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(f_scale);
        ++clock_;
        Entry* slot = nullptr;
        for (const auto& e : entries_) {
            if (e->where == data.data() && e->w == w && e->h == h && e->bits == bits) {
                slot = e.get();
                break;
            }
        }
        if (slot != nullptr && std::memcmp(slot->straight.data(), data.data(), data.size()) == 0) {
            slot->used = clock_;
            last_ = slot;
            return slot->surface;
        }
        if (slot == nullptr) slot = &free_entry();
        slot->drop_scaled();
        last_ = slot;
        if (slot->surface == nullptr || slot->w != w || slot->h != h) {
            if (slot->surface != nullptr) cairo_surface_destroy(slot->surface);
            slot->surface = nullptr;
            slot->pixels.resize(n);
            cairo_surface_t* s = cairo_image_surface_create_for_data(
                reinterpret_cast<unsigned char*>(slot->pixels.data()), CAIRO_FORMAT_ARGB32, static_cast<int>(w),
                static_cast<int>(h), static_cast<int>(w) * 4);
            if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
                cairo_surface_destroy(s);
                slot->where = nullptr;
                return nullptr;
            }
            slot->surface = s;
        }
        slot->where = data.data();
        slot->w = w;
        slot->h = h;
        slot->bits = bits;
        slot->used = clock_;
        slot->straight.assign(data.begin(), data.end());
        cairo_surface_flush(slot->surface);
        premultiply_image(slot->pixels.data(), data.data(), n, f_scale);
        cairo_surface_mark_dirty(slot->surface);
        return slot->surface;
    }

    // The picture `source` returned last, already scaled to dw x dh as a
    // bilinear, edge-padded draw scales it; null where it is not kept (a
    // large picture, a large size) or cannot be made. Made on the first
    // draw at that size and kept with the picture.
    cairo_surface_t* scaled(std::uint32_t w, std::uint32_t h, int dw, int dh) {
        Entry* e = last_;
        if (e == nullptr || e->surface == nullptr || static_cast<std::size_t>(dw) * dh > PIXEL_LIMIT) return nullptr;
        if (e->scaled != nullptr && e->sw == dw && e->sh == dh) return e->scaled;
        e->drop_scaled();
        e->scaled_pixels.assign(static_cast<std::size_t>(dw) * dh, 0);
        cairo_surface_t* s = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(e->scaled_pixels.data()), CAIRO_FORMAT_ARGB32, dw, dh, dw * 4);
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            return nullptr;
        }
        cairo_t* cr = cairo_create(s);
        cairo_scale(cr, static_cast<double>(dw) / w, static_cast<double>(dh) / h);
        cairo_set_source_surface(cr, e->surface, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
        const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(cr);
        cairo_surface_flush(s);
        if (!ok) {
            cairo_surface_destroy(s);
            return nullptr;
        }
        e->scaled = s;
        e->sw = dw;
        e->sh = dh;
        return s;
    }

    ConvertedImages() = default;
    ConvertedImages(const ConvertedImages&) = delete;
    ConvertedImages& operator=(const ConvertedImages&) = delete;
    ~ConvertedImages() {
        for (const auto& e : entries_) {
            e->drop_scaled();
            if (e->surface != nullptr) cairo_surface_destroy(e->surface);
        }
        if (large_.surface != nullptr) cairo_surface_destroy(large_.surface);
    }

private:
    struct Entry {
        const std::uint8_t* where = nullptr;
        std::uint32_t w = 0, h = 0, bits = 0;
        std::uint64_t used = 0;
        std::vector<std::uint8_t> straight;
        // Cairo reads these through `surface`; the vector is never resized
        // while the surface lives.
        std::vector<std::uint32_t> pixels;
        cairo_surface_t* surface = nullptr;
        // The picture already scaled to sw x sh, when it has been (see `scaled`).
        std::vector<std::uint32_t> scaled_pixels;
        cairo_surface_t* scaled = nullptr;
        int sw = 0, sh = 0;

        void drop_scaled() {
            if (scaled != nullptr) cairo_surface_destroy(scaled);
            scaled = nullptr;
            sw = sh = 0;
        }
    };

    // A new entry while there is room, else the one drawn longest ago.
    Entry& free_entry() {
        if (entries_.size() < ENTRY_LIMIT) return *entries_.emplace_back(std::make_unique<Entry>());
        auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                       [](const auto& a, const auto& b) { return a->used < b->used; });
        return **oldest;
    }

    // One surface over one buffer for every large picture, converted per draw.
    cairo_surface_t* per_draw(std::span<const std::uint8_t> data, std::uint32_t w, std::uint32_t h, float f_scale) {
        Entry& e = large_;
        const std::size_t n = static_cast<std::size_t>(w) * h;
        if (e.surface == nullptr || e.w != w || e.h != h) {
            if (e.surface != nullptr) cairo_surface_destroy(e.surface);
            e = Entry{};
            e.pixels.resize(n);
            cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(e.pixels.data()),
                                                                     CAIRO_FORMAT_ARGB32, static_cast<int>(w),
                                                                     static_cast<int>(h), static_cast<int>(w) * 4);
            if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
                cairo_surface_destroy(s);
                return nullptr;
            }
            e.surface = s;
            e.w = w;
            e.h = h;
        }
        cairo_surface_flush(e.surface);
        premultiply_image(e.pixels.data(), data.data(), n, f_scale);
        cairo_surface_mark_dirty(e.surface);
        return e.surface;
    }

    // Held through pointers, so that no entry moves when another is added.
    std::vector<std::unique_ptr<Entry>> entries_;
    Entry large_;
    Entry* last_ = nullptr;
    std::uint64_t clock_ = 0;
};

ConvertedImages& converted_images() { return base::per_thread<ConvertedImages>(); }

} // namespace

void SoftwareCanvas::draw_image_data(std::span<const std::uint8_t> data, std::uint32_t w, std::uint32_t h,
                                     const Rect& dst, float opacity) {
    std::size_t expected = std::numeric_limits<std::size_t>::max();
    {
        std::size_t p = 0;
        if (!__builtin_mul_overflow(static_cast<std::size_t>(w), static_cast<std::size_t>(h), &p) &&
            !__builtin_mul_overflow(p, std::size_t{4}, &p)) {
            expected = p;
        }
    }
    if (w == 0 || h == 0 || data.size() != expected) {
        std::fprintf(stderr,
                     "[zem] SoftwareCanvas::draw_image_data: refusing draw \u2014 %u\u00d7%u declared, "
                     "%zu bytes provided, expected %zu\n",
                     w, h, data.size(), expected);
        return;
    }
    if (w > 32767 || h > 32767) return; // larger than any image surface
    if (!valid_rect(Rect{dst.x, dst.y, std::fabs(dst.w), std::fabs(dst.h)})) return;
    const int dw = rnd(dst.w);
    const int dh = rnd(dst.h);
    if (dw == 0 || dh == 0) return; // a zero scale cannot be drawn
    {
        // Nothing to convert for a picture that falls wholly outside the canvas
        // or the clip, as most do in a partial frame.
        const int x0 = rnd(dst.x), y0 = rnd(dst.y);
        const Box box{std::min(x0, x0 + dw), std::min(y0, y0 + dh), std::max(x0, x0 + dw), std::max(y0, y0 + dh)};
        const int W = static_cast<int>(state_.width), H = static_cast<int>(state_.height);
        if (box.x1 <= 0 || box.y1 <= 0 || box.x0 >= W || box.y0 >= H) return;
        if (!clip_rects_.empty() && std::none_of(clip_boxes_.begin(), clip_boxes_.end(), [&box](const Box& c) {
                return box.x0 < c.x1 && c.x0 < box.x1 && box.y0 < c.y1 && c.y0 < box.y1;
            })) {
            return;
        }
    }

    float f_scale = opacity * state_.opacity;
    if (!(f_scale > 0)) return;
    if (f_scale > 1) f_scale = 1;
    ConvertedImages& images = converted_images();
    cairo_surface_t* img = images.source(data, w, h, f_scale);
    if (img == nullptr) return;
    check_context();
    // Scaling is most of what drawing a picture costs, and a frame draws the
    // same icons at the same sizes as the last. Where the scale is exact in
    // pixman's 16.16 fixed point (the same size, twice, half, ...), every
    // pixel samples the same source position wherever the picture lands, so
    // the copy scaled once and kept gives exactly the pixels scaling it here
    // would. At other scales the position's rounding depends on where it
    // lands, and the picture is scaled in place.
    auto exact = [](std::uint32_t from, int to) { return to > 0 && (std::uint64_t{from} << 16) % to == 0; };
    if (exact(w, dw) && exact(h, dh)) {
        if (cairo_surface_t* ready = images.scaled(w, h, dw, dh)) {
            cairo_set_source_surface(cr_, ready, rnd(dst.x), rnd(dst.y));
            cairo_new_path(cr_);
            cairo_rectangle(cr_, rnd(dst.x), rnd(dst.y), dw, dh);
            cairo_fill(cr_);
            cairo_set_source_rgba(cr_, 0, 0, 0, 1); // drop the reference to the copy
            check_context();
            return;
        }
    }
    cairo_save(cr_);
    cairo_translate(cr_, rnd(dst.x), rnd(dst.y));
    cairo_scale(cr_, static_cast<double>(dw) / w, static_cast<double>(dh) / h);
    cairo_set_source_surface(cr_, img, 0, 0);
    cairo_pattern_t* pat = cairo_get_source(cr_);
    cairo_pattern_set_filter(pat, CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, 0, 0, w, h);
    cairo_fill(cr_);
    cairo_restore(cr_);
    check_context();
}

} // namespace zem
