#include <zem/canvas/software_canvas.hpp>
#include <base/per_thread.hpp>

#include <algorithm>
#include <bit>
#include <tuple>
#include <utility>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <zem/canvas/pixel_memory.hpp>
#include <zem/text/system_fonts.hpp>
#include <zem/text/shaping.hpp>


namespace zem {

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
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS &&
      cairo_surface_set_user_data(s, &kOwner, held, [](void* m) { delete static_cast<PixelMemory*>(m); }) ==
          CAIRO_STATUS_SUCCESS)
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
  cairo_surface_t* s =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h));
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
      cairo_image_surface_get_stride(s) != static_cast<int>(w) * 4) {
    cairo_surface_destroy(s);
    stop("pixmap");
  }
  populate(cairo_image_surface_get_data(s), bytes);
  return s;
}

bool finite(float v) { return std::isfinite(v); }

// Nearest integer, halves away from zero.
int rnd(float v) { return static_cast<int>(std::lround(v)); }

// A colour byte from a 0..1 component: trunc(v x 255), 0 for negatives and NaN, at most 255.
std::uint8_t colour_byte(float v) {
  float b = v * 255.0F;
  if (!(b > 0)) return 0;
  if (b >= 255.0F) return 255;
  return static_cast<std::uint8_t>(b);
}

// One native Cairo ARGB32 word: premultiplied, alpha in the top byte.
std::uint32_t argb(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(r) << 16) |
         (static_cast<std::uint32_t>(g) << 8) | b;
}

void add_path(cairo_t* cr, const RoundedRectPath& path) {
  for (const auto& s : path.segments) {
    switch (s.kind) {
      case RoundedRectPath::Segment::Move: cairo_move_to(cr, s.pts[0], s.pts[1]); break;
      case RoundedRectPath::Segment::Line: cairo_line_to(cr, s.pts[0], s.pts[1]); break;
      case RoundedRectPath::Segment::Cubic:
        cairo_curve_to(cr, s.pts[0], s.pts[1], s.pts[2], s.pts[3], s.pts[4], s.pts[5]);
        break;
      case RoundedRectPath::Segment::Close: cairo_close_path(cr); break;
    }
  }
}

// Whether a rectangle can be built: finite, non-negative extent.
bool valid_rect(const Rect& r) {
  return finite(r.x) && finite(r.y) && finite(r.w) && finite(r.h) && r.w >= 0 && r.h >= 0 &&
         finite(r.x + r.w) && finite(r.y + r.h);
}

// Source-over of one text colour at coverage v onto a premultiplied pixel,
// in single precision as the canvas defines it, from tables per coverage
// value made once per colour. Per channel c of the destination d:
//   colour channels: min(a·C + (1 − a)·d_c, 255), truncated;
//   alpha:           min((a + (1 − a)·d_a / 255) · 255, 255), truncated,
// with a = A·v/255. The four channels go through one vector of lanes B, G,
// R, A (the order of Cairo's word in memory), each lane doing exactly the
// scalar operations in the same order, so the bytes are those of the
// channel-by-channel formula: multiplying or dividing by 1 in the colour
// lanes changes nothing.
struct TextBlend {
  using Floats = float __attribute__((vector_size(16)));
  using Ints = std::int32_t __attribute__((vector_size(16)));

  std::uint32_t r = 0, g = 0, b = 0;
  std::uint32_t a_bits = 0;
  bool opaque = false;
  std::uint32_t solid = 0;
  Floats cov[256];  // a·B, a·G, a·R, a
  float cov_ia[256];

  void prepare(std::uint32_t Cr, std::uint32_t Cg, std::uint32_t Cb, float A) {
    r = Cr;
    g = Cg;
    b = Cb;
    a_bits = std::bit_cast<std::uint32_t>(A);
    for (int v = 0; v < 256; ++v) {
      const float a = A * static_cast<float>(v) / 255.0F;
      cov[v] = Floats{a * static_cast<float>(Cb), a * static_cast<float>(Cg),
                      a * static_cast<float>(Cr), a};
      cov_ia[v] = 1.0F - a;
    }
    // Full coverage of an opaque colour replaces the pixel outright.
    opaque = cov[255][3] == 1.0F;
    solid = (255U << 24) | (Cr << 16) | (Cg << 8) | Cb;
  }

  // The blended pixel for coverage v > 0 (zero coverage leaves the pixel
  // as it is, which the loop does by not calling this).
  std::uint32_t compute(std::uint8_t v, std::uint32_t d) const {
    if (v == 255 && opaque) return solid;
    return mix(v, d);
  }

  // The formula itself, whatever v.
  std::uint32_t mix(std::uint8_t v, std::uint32_t d) const {
#if defined(__SSE2__)
    // The byte moves spelled out: the generic vector code below makes the
    // compiler unpack and repack each byte on its own.
    const __m128i zero = _mm_setzero_si128();
    const __m128i wide = _mm_unpacklo_epi16(
        _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(d)), zero), zero);
    const __m128 df = _mm_cvtepi32_ps(wide);
    const __m128 lane = _mm_set_ps(255.0F, 1.0F, 1.0F, 1.0F);
    const __m128 x = _mm_mul_ps(
        _mm_add_ps(std::bit_cast<__m128>(cov[v]), _mm_div_ps(_mm_mul_ps(_mm_set1_ps(cov_ia[v]), df), lane)),
        lane);
    const __m128i out = _mm_cvttps_epi32(_mm_min_ps(x, _mm_set1_ps(255.0F)));
    const __m128i words = _mm_packs_epi32(out, out);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
#else
    constexpr Floats alpha_lane = {1.0F, 1.0F, 1.0F, 255.0F};
    constexpr Floats top = {255.0F, 255.0F, 255.0F, 255.0F};
    const Ints di = {static_cast<std::int32_t>(d & 0xFF), static_cast<std::int32_t>((d >> 8) & 0xFF),
                     static_cast<std::int32_t>((d >> 16) & 0xFF), static_cast<std::int32_t>(d >> 24)};
    const Floats df = __builtin_convertvector(di, Floats);
    const float ia = cov_ia[v];
    Floats x = (cov[v] + (Floats{ia, ia, ia, ia} * df) / alpha_lane) * alpha_lane;
    x = x < top ? x : top;
    const Ints out = __builtin_convertvector(x, Ints);
    return static_cast<std::uint32_t>(out[0]) | (static_cast<std::uint32_t>(out[1]) << 8) |
           (static_cast<std::uint32_t>(out[2]) << 16) | (static_cast<std::uint32_t>(out[3]) << 24);
#endif
  }
};

// The blend of the colour drawn last on this thread, kept between calls: a
// frame draws most of its text in a few colours, and building the tables
// costs as much as blending a short label.
TextBlend& text_blend(std::uint32_t Cr, std::uint32_t Cg, std::uint32_t Cb, float A) {
  struct Kept {
    std::unique_ptr<TextBlend> blend;
  };
  std::unique_ptr<TextBlend>& blend = base::per_thread<Kept>().blend;
  if (!blend) {
    blend = std::make_unique<TextBlend>();
    blend->prepare(Cr, Cg, Cb, A);
  } else if (blend->r != Cr || blend->g != Cg || blend->b != Cb ||
             blend->a_bits != std::bit_cast<std::uint32_t>(A)) {
    blend->prepare(Cr, Cg, Cb, A);
  }
  return *blend;
}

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
// are kept, 8 MiB at the most.
class ConvertedImages {
 public:
  static constexpr std::size_t PIXEL_LIMIT = 128 * 128;
  static constexpr std::size_t ENTRY_LIMIT = 64;

  // The source surface holding `data` converted at `f_scale`; null when
  // Cairo cannot make one.
  cairo_surface_t* source(std::span<const std::uint8_t> data, std::uint32_t w, std::uint32_t h, float f_scale) {
    const std::size_t n = static_cast<std::size_t>(w) * h;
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
      return slot->surface;
    }
    if (slot == nullptr) slot = &free_entry();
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

  ConvertedImages() = default;
  ConvertedImages(const ConvertedImages&) = delete;
  ConvertedImages& operator=(const ConvertedImages&) = delete;
  ~ConvertedImages() {
    for (const auto& e : entries_) {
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
      cairo_surface_t* s = cairo_image_surface_create_for_data(
          reinterpret_cast<unsigned char*>(e.pixels.data()), CAIRO_FORMAT_ARGB32, static_cast<int>(w),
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
  std::uint64_t clock_ = 0;
};

ConvertedImages& converted_images() {
  return base::per_thread<ConvertedImages>();
}

// Cairo's words as R, G, B, A bytes on a little-endian machine: each word
// with its R and B bytes exchanged. A frame's copy runs over millions of
// pixels: the words go sixteen at a time through the compiler's vector
// types (SSE2 or NEON, whichever the target has), which the loop alone was
// not made into, and the rest one at a time.
void rgba_from_words(std::uint8_t* out, const std::uint32_t* in, std::size_t n) {
  using Words = std::uint32_t __attribute__((vector_size(16)));
  constexpr std::size_t kLanes = sizeof(Words) / 4;
  constexpr std::size_t kStep = 4 * kLanes;
  std::size_t i = 0;
  for (; i + kStep <= n; i += kStep) {
    Words v[4];
    std::memcpy(v, in + i, sizeof v);
    for (Words& p : v) p = (p & 0xFF00FF00U) | ((p >> 16) & 0xFFU) | ((p & 0xFFU) << 16);
    std::memcpy(out + 4 * i, v, sizeof v);
  }
  for (; i < n; ++i) {
    const std::uint32_t p = in[i];
    const std::uint32_t q = (p & 0xFF00FF00U) | ((p >> 16) & 0xFFU) | ((p & 0xFFU) << 16);
    std::memcpy(out + 4 * i, &q, 4);
  }
}

bool all_square(const Radii& r) { return !(r.tl > 0) && !(r.tr > 0) && !(r.br > 0) && !(r.bl > 0); }

}  // namespace

std::optional<RoundedRectPath> rounded_rect_path(float left, float top, float right, float bottom,
                                                 const Radii& radii) {
  if (!finite(left) || !finite(top) || !finite(right) || !finite(bottom) || right < left ||
      bottom < top || (right == left && bottom == top)) {
    return std::nullopt;
  }
  constexpr float k = 0.5523F;
  const float m = std::max(std::min(right - left, bottom - top) * 0.5F, 0.0F);
  auto clampr = [m](float r) { return std::isnan(r) ? 0.0F : std::max(std::min(r, m), 0.0F); };
  const float tl = clampr(radii.tl);
  const float tr = clampr(radii.tr);
  const float br = clampr(radii.br);
  const float bl = clampr(radii.bl);
  using S = RoundedRectPath::Segment;
  RoundedRectPath p;
  p.segments.push_back({S::Move, {left + tl, top}});
  p.segments.push_back({S::Line, {right - tr, top}});
  if (tr > 0) {
    p.segments.push_back(
        {S::Cubic, {right - tr + k * tr, top, right, top + tr - k * tr, right, top + tr}});
  }
  p.segments.push_back({S::Line, {right, bottom - br}});
  if (br > 0) {
    p.segments.push_back(
        {S::Cubic, {right, bottom - br + k * br, right - br + k * br, bottom, right - br, bottom}});
  }
  p.segments.push_back({S::Line, {left + bl, bottom}});
  if (bl > 0) {
    p.segments.push_back(
        {S::Cubic, {left + bl - k * bl, bottom, left, bottom - bl + k * bl, left, bottom - bl}});
  }
  p.segments.push_back({S::Line, {left, top + tl}});
  if (tl > 0) {
    p.segments.push_back(
        {S::Cubic, {left, top + tl - k * tl, left + tl - k * tl, top, left + tl, top}});
  }
  p.segments.push_back({S::Close, {}});
  return p;
}

std::size_t SoftwareCanvas::GlyphKeyHash::operator()(const GlyphKey& k) const noexcept {
  std::size_t h = std::hash<const void*>{}(k.font);
  h ^= (static_cast<std::size_t>(k.size_bits) * 0x9e3779b97f4a7c15ULL) + (h << 6) + (h >> 2);
  h ^= (static_cast<std::size_t>(k.glyph) * 0xc2b2ae3d27d4eb4fULL) + (h << 6) + (h >> 2);
  return h;
}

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

SoftwareCanvas::SoftwareCanvas(SoftwareCanvas&& o) noexcept
    : surface_(std::exchange(o.surface_, nullptr)),
      cr_(std::exchange(o.cr_, nullptr)),
      state_(std::move(o.state_)),
      clip_rects_(std::move(o.clip_rects_)),
      clip_boxes_(std::move(o.clip_boxes_)),
      glyph_cache_(std::move(o.glyph_cache_)) {}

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
  auto ok = [](float v) { return v >= 0.0F && v <= 1.0F; };  // false for NaN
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
  st.viewport = state_.viewport ? *state_.viewport
                                : SizeF{static_cast<float>(state_.width),
                                        static_cast<float>(state_.height)};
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
    if (!(l < rr) || !(t < b)) continue;  // also skips NaN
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
  state_.opacity = 1.0F;  // clears ignore the canvas opacity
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
    auto to_int = [](double v) {
      return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
    };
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

namespace {

// Makes the rectangle, with its corners rounded by `radii`, the current path;
// false when the rounded outline cannot be built.
bool set_rounded_rect_path(cairo_t* cr, const Rect& rect, const Radii& radii) {
  cairo_new_path(cr);
  if (all_square(radii)) {
    cairo_rectangle(cr, rect.x, rect.y, rect.w, rect.h);
    return true;
  }
  auto path = rounded_rect_path(rect.x, rect.y, rect.x + rect.w, rect.y + rect.h, radii);
  if (!path) return false;
  add_path(cr, *path);
  return true;
}

}  // namespace

void SoftwareCanvas::fill_rounded_rect(const Rect& rect, const Color& color, const Radii& radii) {
  const float W = static_cast<float>(state_.width);
  const float H = static_cast<float>(state_.height);
  if (rect.x > W || rect.x + rect.w < 0 || rect.y > H || rect.y + rect.h < 0) return;
  if (!valid_rect(rect)) return;
  // A partial frame (a hover) clips to a few small areas and walks the
  // whole page: most shapes fall outside, and Cairo would still build and
  // rasterise each one's path before its clip threw the pixels away.
  if (clipped_away(rect.x, rect.y, rect.x + rect.w, rect.y + rect.h, 1.0F)) return;
  check_context();
  if (!set_rounded_rect_path(cr_, rect, radii)) return;
  set_paint(color);
  cairo_fill(cr_);
}

void SoftwareCanvas::stroke_rounded_rect(const Rect& rect, const Color& color, const Radii& radii,
                                         float width) {
  if (!valid_rect(rect) || !finite(width) || !(width > 0)) return;
  if (clipped_away(rect.x, rect.y, rect.x + rect.w, rect.y + rect.h, width + 1.0F)) return;
  check_context();
  if (!set_rounded_rect_path(cr_, rect, radii)) return;
  set_paint(color);
  cairo_set_line_width(cr_, width);
  cairo_stroke(cr_);
}

void SoftwareCanvas::draw_line(const Color& color, float x0, float y0, float x1, float y1,
                               float width) {
  if (!finite(x0) || !finite(y0) || !finite(x1) || !finite(y1) || !finite(width) ||
      !(width > 0)) {
    return;
  }
  if (clipped_away(x0, y0, x1, y1, width + 1.0F)) return;
  check_context();
  cairo_new_path(cr_);
  cairo_move_to(cr_, x0, y0);
  cairo_line_to(cr_, x1, y1);
  set_paint(color);
  cairo_set_line_width(cr_, width);
  cairo_stroke(cr_);
}

FontFace SoftwareCanvas::font_for_char(char32_t ch) const { return state_.font_for_char(ch); }

void SoftwareCanvas::draw_text(std::string_view text, float x, float baseline, float size,
                               const Color& color, const FontFace* font) {
  const float px = size * state_.scale;
  const float W = static_cast<float>(state_.width);
  const float H = static_cast<float>(state_.height);
  if (!finite(x) || !finite(baseline) || !finite(px) || !(px > 0)) return;
  if (baseline + 1.5F * px < 0 || x > W || baseline - 1.5F * px > H) return;
  if (!clip_rects_.empty()) {
    bool any = false;
    for (const Rect& r : clip_rects_) {
      if (r.y < baseline + 0.75F * px && r.y + r.h > baseline - 1.5F * px) {
        any = true;
        break;
      }
    }
    if (!any) return;
  }
  const FontFace& primary = state_.primary_font;
  const FontFace& used = font != nullptr && font->face ? *font : primary;
  ShapedRun run = shape_text(text, used.identity(), used, primary, px);
  if (!run || run->empty()) return;

  // Warm the cache, recording where each glyph goes. Room is made before
  // anything is recorded, so one pass suffices whatever the string holds: a
  // string with more distinct glyphs than the cache's limit would otherwise
  // evict its own glyphs and start over for ever. The cache may then run past
  // its limit for that one string; the next miss halves it again.
  struct Placed {
    const GlyphBitmap* bitmap;
    float x;
    float y_offset;
  };
  struct Scratch {
    std::vector<Placed> placed;
    std::vector<GlyphKey> missing;
  };
  Scratch& scratch = base::per_thread<Scratch>();
  std::vector<Placed>& placed = scratch.placed;
  std::vector<GlyphKey>& missing = scratch.missing;
  const std::uint32_t size_bits = std::bit_cast<std::uint32_t>(px);
  missing.clear();
  for (const ShapedGlyph& g : *run) {
    if (!g.font) continue;
    GlyphKey key{g.font.get(), size_bits, g.glyph};
    if (!glyph_cache_.contains(key)) missing.push_back(key);
  }
  if (!missing.empty()) {
    std::sort(missing.begin(), missing.end(), [](const GlyphKey& a, const GlyphKey& b) {
      return std::tie(a.font, a.size_bits, a.glyph) < std::tie(b.font, b.size_bits, b.glyph);
    });
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    while (!glyph_cache_.empty() && glyph_cache_.size() + missing.size() > GLYPH_CACHE_LIMIT) {
      std::size_t drop = glyph_cache_.size() / 2;
      if (drop == 0) drop = 1;
      for (auto e = glyph_cache_.begin(); drop > 0; --drop) e = glyph_cache_.erase(e);
    }
  }
  // Insertions never move existing entries, so the recorded pointers hold.
  placed.clear();
  float pen = x;
  for (const ShapedGlyph& g : *run) {
    if (g.font) {
      GlyphKey key{g.font.get(), size_bits, g.glyph};
      auto it = glyph_cache_.find(key);
      if (it == glyph_cache_.end()) {
        it = glyph_cache_.emplace(key, g.font->rasterize(g.glyph, px)).first;
      }
      placed.push_back(Placed{&it->second, pen + g.x_offset, g.y_offset});
    }
    pen += g.x_advance;
  }

  // Blend the coverage straight into the premultiplied pixels.
  float A = color.a * state_.opacity;
  if (!(A > 0)) return;
  if (A > 1) A = 1;
  TextBlend& blend = text_blend(colour_byte(color.r), colour_byte(color.g), colour_byte(color.b), A);
  const int Wi = static_cast<int>(state_.width);
  const int Hi = static_cast<int>(state_.height);
  cairo_surface_flush(surface_);
  auto* pixels = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface_));
  const bool check_clip = !clip_rects_.empty();
  for (const Placed& p : placed) {
    const GlyphMetrics& m = p.bitmap->metrics;
    if (m.width == 0 || m.height == 0 || p.bitmap->coverage.empty()) continue;
    const int left = rnd(p.x) + m.xmin;
    const int top = rnd(baseline - p.y_offset) - (m.ymin + static_cast<int>(m.height)) + 1;
    const int gw = static_cast<int>(m.width);
    const int gh = static_cast<int>(m.height);
    if (left >= Wi || top >= Hi || left + gw <= 0 || top + gh <= 0) continue;
    const std::uint8_t* cov = p.bitmap->coverage.data();
    const int col0 = std::max(0, -left);
    const int col1 = std::min(gw, Wi - left);
    for (int row = std::max(0, -top); row < gh && top + row < Hi; ++row) {
      const int py = top + row;
      std::uint32_t* line = pixels + static_cast<std::size_t>(py) * Wi + left;
      const std::uint8_t* crow = cov + static_cast<std::size_t>(row) * gw;
      if (check_clip) {
        for (int col = col0; col < col1; ++col) {
          const std::uint8_t v = crow[col];
          if (v == 0 || !inside_clip(left + col, py)) continue;
          line[col] = blend.compute(v, line[col]);
        }
        continue;
      }
      // Four coverage values at a time: a glyph's bitmap is mostly empty or
      // full, and a run of either is decided once for the four.
      int col = col0;
      for (; col + 4 <= col1; col += 4) {
        std::uint32_t four;
        std::memcpy(&four, crow + col, 4);
        if (four == 0) continue;
        if (four == 0xFFFFFFFFU && blend.opaque) {
          line[col] = line[col + 1] = line[col + 2] = line[col + 3] = blend.solid;
          continue;
        }
        for (int k = col; k < col + 4; ++k) {
          if (crow[k] != 0) line[k] = blend.compute(crow[k], line[k]);
        }
      }
      for (; col < col1; ++col) {
        if (crow[col] != 0) line[col] = blend.compute(crow[col], line[col]);
      }
    }
  }
  cairo_surface_mark_dirty(surface_);
}

float SoftwareCanvas::measure_text(std::string_view text, float size, const FontFace* font) {
  return state_.measure_text(text, size, font);
}

void SoftwareCanvas::draw_image_data(std::span<const std::uint8_t> data, std::uint32_t w,
                                     std::uint32_t h, const Rect& dst, float opacity) {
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
  if (w > 32767 || h > 32767) return;  // larger than any image surface
  if (!valid_rect(Rect{dst.x, dst.y, std::fabs(dst.w), std::fabs(dst.h)})) return;
  const int dw = rnd(dst.w);
  const int dh = rnd(dst.h);
  if (dw == 0 || dh == 0) return;  // a zero scale cannot be drawn
  {
    // Nothing to convert for a picture that falls wholly outside the canvas
    // or the clip, as most do in a partial frame.
    const int x0 = rnd(dst.x), y0 = rnd(dst.y);
    const Box box{std::min(x0, x0 + dw), std::min(y0, y0 + dh), std::max(x0, x0 + dw), std::max(y0, y0 + dh)};
    const int W = static_cast<int>(state_.width), H = static_cast<int>(state_.height);
    if (box.x1 <= 0 || box.y1 <= 0 || box.x0 >= W || box.y0 >= H) return;
    if (!clip_rects_.empty() &&
        std::none_of(clip_boxes_.begin(), clip_boxes_.end(), [&box](const Box& c) {
          return box.x0 < c.x1 && c.x0 < box.x1 && box.y0 < c.y1 && c.y0 < box.y1;
        })) {
      return;
    }
  }

  float f_scale = opacity * state_.opacity;
  if (!(f_scale > 0)) return;
  if (f_scale > 1) f_scale = 1;
  cairo_surface_t* img = converted_images().source(data, w, h, f_scale);
  if (img == nullptr) return;
  check_context();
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
  cairo_set_source_rgba(cr_, 0, 0, 0, 1);  // drop the reference to src
}

void SoftwareCanvas::copy_to_buffer(std::span<std::uint8_t> dst, bool swap_rb) const {
  cairo_surface_flush(surface_);
  const std::size_t total = static_cast<std::size_t>(state_.width) * state_.height * 4;
  const std::size_t n = std::min(total, dst.size());
  const auto* px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface_));
  const std::size_t whole = n / 4;
  std::uint8_t* out = dst.data();
  if (swap_rb) {
    // B, G, R, A: Cairo's own word read as little-endian bytes.
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, px, whole * 4);
    } else {
      for (std::size_t i = 0; i < whole; ++i) {
        std::uint32_t p = px[i];
        out[4 * i] = static_cast<std::uint8_t>(p);
        out[4 * i + 1] = static_cast<std::uint8_t>(p >> 8);
        out[4 * i + 2] = static_cast<std::uint8_t>(p >> 16);
        out[4 * i + 3] = static_cast<std::uint8_t>(p >> 24);
      }
    }
    return;
  }
  if constexpr (std::endian::native == std::endian::little) {
    rgba_from_words(out, px, whole);
  } else {
    for (std::size_t i = 0; i < whole; ++i) {
      std::uint32_t p = px[i];
      out[4 * i] = static_cast<std::uint8_t>(p >> 16);
      out[4 * i + 1] = static_cast<std::uint8_t>(p >> 8);
      out[4 * i + 2] = static_cast<std::uint8_t>(p);
      out[4 * i + 3] = static_cast<std::uint8_t>(p >> 24);
    }
  }
  if (n % 4 != 0) {
    // The bytes of a trailing partial pixel, in R, G, B, A order.
    std::uint32_t p = px[whole];
    const std::uint8_t rgba[4] = {static_cast<std::uint8_t>(p >> 16),
                                  static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p),
                                  static_cast<std::uint8_t>(p >> 24)};
    std::memcpy(out + whole * 4, rgba, n % 4);
  }
}

void SoftwareCanvas::copy_rects_to_buffer(std::span<std::uint8_t> dst, std::span<const Rect> rects,
                                          bool swap_rb) const {
  cairo_surface_flush(surface_);
  const auto* px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface_));
  const std::size_t W = state_.width;
  const std::size_t H = state_.height;
  if (dst.size() < W * H * 4) return;
  for (const Rect& r : rects) {
    // Whole pixels covering the rectangle, inside the canvas.
    if (!finite(r.x) || !finite(r.y) || !finite(r.w) || !finite(r.h)) continue;
    const auto clampi = [](float v, std::size_t hi) {
      return static_cast<std::size_t>(std::clamp(v, 0.0F, static_cast<float>(hi)));
    };
    const std::size_t x0 = clampi(std::floor(r.x), W), x1 = clampi(std::ceil(r.x + r.w), W);
    const std::size_t y0 = clampi(std::floor(r.y), H), y1 = clampi(std::ceil(r.y + r.h), H);
    if (x0 >= x1 || y0 >= y1) continue;
    for (std::size_t y = y0; y < y1; ++y) {
      const std::uint32_t* in = px + y * W + x0;
      std::uint8_t* out = dst.data() + (y * W + x0) * 4;
      const std::size_t n = x1 - x0;
      if (std::endian::native == std::endian::little) {
        if (swap_rb) std::memcpy(out, in, n * 4);
        else rgba_from_words(out, in, n);
        continue;
      }
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t p = in[i];
        const std::uint8_t r8 = static_cast<std::uint8_t>(p >> 16), b8 = static_cast<std::uint8_t>(p);
        out[4 * i] = swap_rb ? b8 : r8;
        out[4 * i + 1] = static_cast<std::uint8_t>(p >> 8);
        out[4 * i + 2] = swap_rb ? r8 : b8;
        out[4 * i + 3] = static_cast<std::uint8_t>(p >> 24);
      }
    }
  }
}

std::array<std::uint8_t, 4> SoftwareCanvas::pixel(std::uint32_t x, std::uint32_t y) const {
  cairo_surface_flush(surface_);
  const auto* px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface_));
  std::uint32_t p = px[static_cast<std::size_t>(y) * state_.width + x];
  return {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
          static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 24)};
}

}  // namespace zem
