// The software canvas: its Cairo surface over memory of its own, the clip
// and the clears. Shapes, text, pictures and the copy into a window's
// buffer have files of their own (software_shapes.cpp, software_text.cpp,
// software_images.cpp, software_buffer.cpp).
#include <zem/canvas/software_canvas.hpp>

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

#include <zem/canvas/pixel_memory.hpp>
#include <zem/text/system_fonts.hpp>

#include "software_pixels.hpp"

namespace zem {

using software::finite;
using software::valid_rect;

namespace {

[[noreturn]] void stop(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
}

// A pixmap of a megabyte or more is about to be written whole (the first
// clear): its pages are faulted in with one call rather than one trap per
// page, a large part of a first frame's cost at a phone's full size where
// faults are dear (virtual machines). Only the whole
// pages inside the pixels are asked for; a kernel without the request
// faults them in as they are written, as before.
constexpr std::size_t kWorth = std::size_t{1} << 20;

void populate(unsigned char* data, std::size_t bytes) {
    if (data == nullptr || bytes < kWorth) return;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

// The memory of our own a surface draws in, held in its user data.
const cairo_user_data_key_t kOwner{};

// A surface drawing in `memory`, which goes with it; null when Cairo
// refuses it (the memory is freed then).
cairo_surface_t* surface_over(PixelMemory memory, std::uint32_t w, std::uint32_t h) {
    auto* held = new PixelMemory(std::move(memory));
    cairo_surface_t* s = cairo_image_surface_create_for_data(held->data(), CAIRO_FORMAT_ARGB32, static_cast<int>(w),
                                                             static_cast<int>(h), static_cast<int>(w) * 4);
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && cairo_surface_set_user_data(s, &kOwner, held, [](void* m) {
                                                               delete static_cast<PixelMemory*>(m);
                                                           }) == CAIRO_STATUS_SUCCESS)
        return s;
    cairo_surface_destroy(s);
    delete held;
    return nullptr;
}

// For `resize`, which drops `old` either way: a surface of the new size
// over the memory `old` draws in, cleared, when that memory is our own and
// holds the new size without being more than twice what it needs (a shrunk
// canvas lets go of the rest); else null. A viewport whose size changes (a
// new page, a resized window) then draws in pages already made instead of
// faulting in megabytes of fresh ones.
cairo_surface_t* reshaped(cairo_surface_t* old, std::uint32_t w, std::uint32_t h) {
    auto* held = static_cast<PixelMemory*>(cairo_surface_get_user_data(old, &kOwner));
    if (held == nullptr || held->data() == nullptr ||
        w > static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4) ||
        h > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
        return nullptr;
    const std::size_t bytes = static_cast<std::size_t>(w) * h * 4;
    if (bytes == 0 || bytes > held->capacity() || held->capacity() / 2 > bytes) return nullptr;
    // The old surface is not drawn on again: its owner entry is left empty.
    cairo_surface_flush(old);
    cairo_surface_t* s = surface_over(std::move(*held), w, h);
    if (s == nullptr) return nullptr;
    cairo_t* cr = cairo_create(s);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_destroy(cr);
    return s;
}

cairo_surface_t* make_pixmap(std::uint32_t w, std::uint32_t h) {
    if (w == 0 || h == 0 || w > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
        h > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
        stop("pixmap");
    }
    const std::size_t bytes = static_cast<std::size_t>(w) * h * 4;
    // Memory of our own only where a row's bytes fit Cairo's stride: then the
    // byte count above cannot have wrapped either (under 2^62).
    if (w <= static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4)) {
        // Memory made ahead for this size has its pages written already.
        if (auto ready = pixel_reserve::take(bytes, PixelSharing::Private)) {
            if (cairo_surface_t* s = surface_over(std::move(*ready), w, h)) return s;
        }
        // A large surface gets memory of its own in huge pages where the kernel
        // has them (see pixel_memory.hpp), its pages made in one go.
        if (bytes >= kWorth) {
            if (auto fresh = PixelMemory::create(bytes, PixelSharing::Private)) {
                populate(fresh->data(), fresh->size());
                if (cairo_surface_t* s = surface_over(std::move(*fresh), w, h)) return s;
            }
        }
    }
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h));
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_stride(s) != static_cast<int>(w) * 4) {
        cairo_surface_destroy(s);
        stop("pixmap");
    }
    populate(cairo_image_surface_get_data(s), bytes);
    return s;
}

} // namespace

SoftwareCanvas::SoftwareCanvas(cairo_surface_t* surface, CanvasState state)
    : surface_(surface), state_(std::move(state)) {
    state_.width = static_cast<std::uint32_t>(cairo_image_surface_get_width(surface));
    state_.height = static_cast<std::uint32_t>(cairo_image_surface_get_height(surface));
    make_context();
}

SoftwareCanvas SoftwareCanvas::create(std::uint32_t w, std::uint32_t h) {
    CanvasState st;
    st.primary_font = primary_font();
    return SoftwareCanvas(make_pixmap(w, h), std::move(st));
}

std::optional<SoftwareCanvas> SoftwareCanvas::create_over(std::span<std::uint8_t> pixels, std::uint32_t w,
                                                          std::uint32_t h) {
    if (w == 0 || h == 0 || w > static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4) ||
        h > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) || pixels.size() / 4 / w < h)
        return std::nullopt;
    cairo_surface_t* s = cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(w),
                                                             static_cast<int>(h), static_cast<int>(w) * 4);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return std::nullopt;
    }
    CanvasState st;
    st.primary_font = primary_font();
    return SoftwareCanvas(s, std::move(st));
}

SoftwareCanvas::SoftwareCanvas(SoftwareCanvas&& o) noexcept
    : surface_(std::exchange(o.surface_, nullptr)), cr_(std::exchange(o.cr_, nullptr)), state_(std::move(o.state_)),
      clip_rects_(std::move(o.clip_rects_)), clip_boxes_(std::move(o.clip_boxes_)),
      glyph_cache_(std::move(o.glyph_cache_)), fill_cache_(std::move(o.fill_cache_)) {}

SoftwareCanvas& SoftwareCanvas::operator=(SoftwareCanvas&& o) noexcept {
    if (this != &o) {
        if (cr_ != nullptr) cairo_destroy(cr_);
        if (surface_ != nullptr) cairo_surface_destroy(surface_);
        surface_ = std::exchange(o.surface_, nullptr);
        cr_ = std::exchange(o.cr_, nullptr);
        state_ = std::move(o.state_);
        clip_rects_ = std::move(o.clip_rects_);
        clip_boxes_ = std::move(o.clip_boxes_);
        glyph_cache_ = std::move(o.glyph_cache_);
        fill_cache_ = std::move(o.fill_cache_);
    }
    return *this;
}

SoftwareCanvas::~SoftwareCanvas() {
    if (cr_ != nullptr) cairo_destroy(cr_);
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
}

void SoftwareCanvas::make_context() {
    if (cr_ != nullptr) cairo_destroy(cr_);
    cr_ = cairo_create(surface_);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_DEFAULT);
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr_, 4.0);
    apply_clip();
}

// Cairo stops drawing for good once a context enters an error state; a
// fresh context keeps one bad call from blanking every later frame.
void SoftwareCanvas::check_context() {
    if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) make_context();
}

void SoftwareCanvas::apply_clip() {
    cairo_reset_clip(cr_);
    if (clip_rects_.empty()) return;
    cairo_new_path(cr_);
    for (const Box& b : clip_boxes_) cairo_rectangle(cr_, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
    if (clip_boxes_.empty()) cairo_rectangle(cr_, 0, 0, 0, 0);
    cairo_clip(cr_);
}

void SoftwareCanvas::set_paint(const Color& c) {
    const float a = c.a * state_.opacity;
    auto ok = [](float v) { return v >= 0.0F && v <= 1.0F; }; // false for NaN
    if (ok(c.r) && ok(c.g) && ok(c.b) && ok(a)) {
        cairo_set_source_rgba(cr_, c.r, c.g, c.b, a);
    } else {
        cairo_set_source_rgba(cr_, 0, 0, 0, 1);
    }
}

bool SoftwareCanvas::inside_clip(int x, int y) const {
    if (clip_rects_.empty()) return true;
    for (const Box& b : clip_boxes_) {
        if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1) return true;
    }
    return false;
}

bool SoftwareCanvas::clipped_away(float x0, float y0, float x1, float y1, float reach) const {
    if (clip_rects_.empty()) return false;
    const float l = std::min(x0, x1) - reach, r = std::max(x0, x1) + reach;
    const float t = std::min(y0, y1) - reach, b = std::max(y0, y1) + reach;
    if (!finite(l) || !finite(r) || !finite(t) || !finite(b)) return false;
    return std::none_of(clip_boxes_.begin(), clip_boxes_.end(), [&](const Box& c) {
        return l < static_cast<float>(c.x1) && static_cast<float>(c.x0) < r && t < static_cast<float>(c.y1) &&
               static_cast<float>(c.y0) < b;
    });
}

SoftwareCanvas SoftwareCanvas::sub_canvas(std::uint32_t w, std::uint32_t h) const {
    CanvasState st;
    st.scale = state_.scale;
    st.opacity = state_.opacity;
    st.unit_scale = state_.unit_scale;
    st.primary_font = state_.primary_font;
    st.theme_fonts = state_.theme_fonts;
    st.viewport =
        state_.viewport ? *state_.viewport : SizeF{static_cast<float>(state_.width), static_cast<float>(state_.height)};
    return SoftwareCanvas(make_pixmap(w, h), std::move(st));
}

void SoftwareCanvas::resize(std::uint32_t w, std::uint32_t h) {
    cairo_surface_t* fresh = reshaped(surface_, w, h);
    if (fresh == nullptr) fresh = make_pixmap(w, h);
    if (cr_ != nullptr) cairo_destroy(cr_);
    cr_ = nullptr;
    cairo_surface_destroy(surface_);
    surface_ = fresh;
    state_.width = w;
    state_.height = h;
    // The clip stays; its boxes follow the new size.
    std::vector<Rect> rects = clip_rects_;
    clip_rects_.clear();
    clip_boxes_.clear();
    make_context();
    set_clip_rects(rects);
}

void SoftwareCanvas::set_clip_rects(std::span<const Rect> rects) {
    clip_boxes_.clear();
    clip_rects_.assign(rects.begin(), rects.end());
    const float W = static_cast<float>(state_.width);
    const float H = static_cast<float>(state_.height);
    for (const Rect& r : rects) {
        float l = std::clamp(r.x, 0.0F, W);
        float t = std::clamp(r.y, 0.0F, H);
        float rr = std::clamp(r.x + r.w, 0.0F, W);
        float b = std::clamp(r.y + r.h, 0.0F, H);
        if (!(l < rr) || !(t < b)) continue; // also skips NaN
        // A pixel belongs to the clip when its centre lies inside.
        Box box{static_cast<int>(std::ceil(l - 0.5F)), static_cast<int>(std::ceil(t - 0.5F)),
                static_cast<int>(std::ceil(rr - 0.5F)), static_cast<int>(std::ceil(b - 0.5F))};
        if (box.x0 < box.x1 && box.y0 < box.y1) clip_boxes_.push_back(box);
    }
    check_context();
    apply_clip();
}

void SoftwareCanvas::reset_clip() {
    clip_rects_.clear();
    clip_boxes_.clear();
    cairo_reset_clip(cr_);
}

std::uint8_t SoftwareCanvas::clip_mask_at(std::uint32_t x, std::uint32_t y) const {
    return inside_clip(static_cast<int>(x), static_cast<int>(y)) ? 255 : 0;
}

// Clears go through pixman's fill rather than memset: glibc's memset of a
// surface this size uses `rep stosb`, which on some processors writes past
// the cache, so the frame's first drawing then reads every pixel it blends
// from memory again (a fifth of a warm frame, measured).
void SoftwareCanvas::clear() {
    check_context();
    cairo_save(cr_);
    cairo_reset_clip(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

void SoftwareCanvas::clear_color(const Color& color) {
    check_context();
    const float saved = state_.opacity;
    state_.opacity = 1.0F; // clears ignore the canvas opacity
    set_paint(color);
    state_.opacity = saved;
    if (clip_rects_.empty()) {
        cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr_);
        cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    } else {
        cairo_paint(cr_);
    }
}

void SoftwareCanvas::clear_rects(std::span<const Rect> rects) {
    const int W = static_cast<int>(state_.width);
    const int H = static_cast<int>(state_.height);
    check_context();
    cairo_save(cr_);
    cairo_reset_clip(cr_);
    cairo_new_path(cr_);
    bool any = false;
    for (const Rect& r : rects) {
        if (!valid_rect(Rect{r.x, r.y, std::max(r.w, 0.0F), std::max(r.h, 0.0F)})) continue;
        // Saturate before converting so huge values cannot overflow.
        auto to_int = [](double v) { return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0)); };
        int x0 = std::max(to_int(std::trunc(static_cast<double>(r.x))), 0);
        int y0 = std::max(to_int(std::trunc(static_cast<double>(r.y))), 0);
        int x1 = std::min(to_int(std::ceil(static_cast<double>(r.x) + r.w)), W);
        int y1 = std::min(to_int(std::ceil(static_cast<double>(r.y) + r.h)), H);
        if (x0 >= x1 || y0 >= y1) continue;
        // Whole pixels only, so the fill clears them exactly, with no edge blending.
        cairo_rectangle(cr_, x0, y0, x1 - x0, y1 - y0);
        any = true;
    }
    if (any) {
        cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
        cairo_fill(cr_);
    }
    cairo_restore(cr_);
}

void SoftwareCanvas::blit(const SoftwareCanvas& src, int x, int y, float fade) {
    check_context();
    cairo_surface_flush(src.surface_);
    cairo_set_source_surface(cr_, src.surface_, x, y);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
    const double sh = static_cast<double>(src.state_.height);
    const double f = std::isfinite(fade) ? std::clamp(static_cast<double>(fade), 0.0, sh) : 0.0;
    if (f > 0) {
        // Transparent at the bottom edge, full from `f` pixels above it.
        cairo_pattern_t* mask = cairo_pattern_create_linear(0, y + sh, 0, y + sh - f);
        cairo_pattern_add_color_stop_rgba(mask, 0, 0, 0, 0, 0);
        cairo_pattern_add_color_stop_rgba(mask, 1, 0, 0, 0, 1);
        cairo_pattern_set_extend(mask, CAIRO_EXTEND_PAD);
        cairo_mask(cr_, mask);
        cairo_pattern_destroy(mask);
    } else {
        cairo_paint(cr_);
    }
    cairo_set_source_rgba(cr_, 0, 0, 0, 1); // drop the reference to src
}

} // namespace zem
