// The software canvas's text: glyphs rasterised once into the canvas's
// cache and their coverage blended straight into the premultiplied pixels.
#include <zem/canvas/software_canvas.hpp>
#include <base/per_thread.hpp>

#include <algorithm>
#include <bit>
#include <cairo.h>
#include <cstring>
#include <memory>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <zem/text/shaping.hpp>

#include "software_pixels.hpp"

namespace zem {

using software::colour_byte;
using software::finite;
using software::rnd;

namespace {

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
    Floats cov[256]; // a·B, a·G, a·R, a
    float cov_ia[256];
    // Per coverage value, the pixel it was blended onto last and what came
    // out. Text is nearly always drawn over one plain background, so most
    // of a string's edge pixels repeat a blend already done: looking it up
    // costs a fraction of computing it, and gives the same bytes.
    std::uint32_t seen_d[256];
    std::uint32_t seen_out[256];

    void prepare(std::uint32_t Cr, std::uint32_t Cg, std::uint32_t Cb, float A) {
        r = Cr;
        g = Cg;
        b = Cb;
        a_bits = std::bit_cast<std::uint32_t>(A);
        for (int v = 0; v < 256; ++v) {
            const float a = A * static_cast<float>(v) / 255.0F;
            cov[v] = Floats{a * static_cast<float>(Cb), a * static_cast<float>(Cg), a * static_cast<float>(Cr), a};
            cov_ia[v] = 1.0F - a;
        }
        // Full coverage of an opaque colour replaces the pixel outright.
        opaque = cov[255][3] == 1.0F;
        solid = (255U << 24) | (Cr << 16) | (Cg << 8) | Cb;
        // Zero coverage keeps the pixel: its entry maps a pixel to itself.
        seen_d[0] = seen_out[0] = 0;
        for (int v = 1; v < 256; ++v) {
            seen_d[v] = 0;
            seen_out[v] = mix(static_cast<std::uint8_t>(v), 0);
        }
    }

    // The blended pixel for coverage v > 0 (zero coverage leaves the pixel
    // as it is, which the loop does by not calling this).
    std::uint32_t compute(std::uint8_t v, std::uint32_t d) {
        if (v == 255 && opaque) return solid;
        if (seen_d[v] == d) return seen_out[v];
        const std::uint32_t out = mix(v, d);
        seen_d[v] = d;
        seen_out[v] = out;
        return out;
    }

    // The formula itself, whatever v.
    std::uint32_t mix(std::uint8_t v, std::uint32_t d) const {
#if defined(__SSE2__)
        // The byte moves spelled out: the generic vector code below makes the
        // compiler unpack and repack each byte on its own.
        const __m128i zero = _mm_setzero_si128();
        const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(d)), zero), zero);
        const __m128 df = _mm_cvtepi32_ps(wide);
        const __m128 lane = _mm_set_ps(255.0F, 1.0F, 1.0F, 1.0F);
        const __m128 x = _mm_mul_ps(
            _mm_add_ps(std::bit_cast<__m128>(cov[v]), _mm_div_ps(_mm_mul_ps(_mm_set1_ps(cov_ia[v]), df), lane)), lane);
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

    // Four neighbouring pixels at coverages v[0..3], in place. Pixel by pixel
    // the division of the alpha lane is what a blend costs most; here one
    // vector holds one channel of the four pixels, so each division serves
    // four. Every lane does exactly the operations of `mix` for its channel
    // (the colour lanes' multiply and divide by 1 left out change nothing),
    // so the bytes are the same; a pixel at zero coverage is left as it was.
    void mix4(const std::uint8_t* v, std::uint32_t* line) {
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line));
        const __m128i known = _mm_set_epi32(static_cast<int>(seen_d[v[3]]), static_cast<int>(seen_d[v[2]]),
                                            static_cast<int>(seen_d[v[1]]), static_cast<int>(seen_d[v[0]]));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(known, d)) == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(line),
                             _mm_set_epi32(static_cast<int>(seen_out[v[3]]), static_cast<int>(seen_out[v[2]]),
                                           static_cast<int>(seen_out[v[1]]), static_cast<int>(seen_out[v[0]])));
            return;
        }
        __m128 b = std::bit_cast<__m128>(cov[v[0]]);
        __m128 g = std::bit_cast<__m128>(cov[v[1]]);
        __m128 r = std::bit_cast<__m128>(cov[v[2]]);
        __m128 a = std::bit_cast<__m128>(cov[v[3]]);
        _MM_TRANSPOSE4_PS(b, g, r, a);
        const __m128 ia = _mm_set_ps(cov_ia[v[3]], cov_ia[v[2]], cov_ia[v[1]], cov_ia[v[0]]);
        const __m128 top = _mm_set1_ps(255.0F);
        const __m128i low = _mm_set1_epi32(0xFF);
        auto colour = [&](__m128 ac, int shift) {
            const __m128 dc = _mm_cvtepi32_ps(_mm_and_si128(_mm_srl_epi32(d, _mm_cvtsi32_si128(shift)), low));
            return _mm_cvttps_epi32(_mm_min_ps(_mm_add_ps(ac, _mm_mul_ps(ia, dc)), top));
        };
        const __m128 da = _mm_cvtepi32_ps(_mm_srli_epi32(d, 24));
        const __m128i out_a =
            _mm_cvttps_epi32(_mm_min_ps(_mm_mul_ps(_mm_add_ps(a, _mm_div_ps(_mm_mul_ps(ia, da), top)), top), top));
        const __m128i out = _mm_or_si128(_mm_or_si128(colour(b, 0), _mm_slli_epi32(colour(g, 8), 8)),
                                         _mm_or_si128(_mm_slli_epi32(colour(r, 16), 16), _mm_slli_epi32(out_a, 24)));
        std::uint32_t four;
        std::memcpy(&four, v, 4);
        const __m128i keep = _mm_cmpeq_epi32(
            _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(four)), zero), zero), zero);
        const __m128i result = _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, out));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line), result);
        // Remembered lane by lane, in order: a later lane of the same
        // coverage replaces both halves of the entry together.
        alignas(16) std::uint32_t was[4], now[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(was), d);
        _mm_store_si128(reinterpret_cast<__m128i*>(now), result);
        for (int k = 0; k < 4; ++k) {
            seen_d[v[k]] = was[k];
            seen_out[v[k]] = now[k];
        }
#else
        for (int k = 0; k < 4; ++k) {
            if (v[k] != 0) line[k] = compute(v[k], line[k]);
        }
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
    } else if (blend->r != Cr || blend->g != Cg || blend->b != Cb || blend->a_bits != std::bit_cast<std::uint32_t>(A)) {
        blend->prepare(Cr, Cg, Cb, A);
    }
    return *blend;
}

// One unclipped row of a glyph, columns [col, col1). Four coverage values
// at a time: a glyph's bitmap is mostly empty or full, and a run of either
// is decided once for the four.
void blend_row(TextBlend& blend, const std::uint8_t* crow, std::uint32_t* line, int col, int col1) {
    for (; col + 4 <= col1; col += 4) {
        std::uint32_t four;
        std::memcpy(&four, crow + col, 4);
        if (four == 0) continue;
        if (four == 0xFFFFFFFFU && blend.opaque) {
            line[col] = line[col + 1] = line[col + 2] = line[col + 3] = blend.solid;
            continue;
        }
        blend.mix4(crow + col, line + col);
    }
    for (; col < col1; ++col) {
        if (crow[col] != 0) line[col] = blend.compute(crow[col], line[col]);
    }
}

} // namespace

std::size_t SoftwareCanvas::GlyphKeyHash::operator()(const GlyphKey& k) const noexcept {
    std::size_t h = std::hash<const void*>{}(k.font);
    h ^= (static_cast<std::size_t>(k.size_bits) * 0x9e3779b97f4a7c15ULL) + (h << 6) + (h >> 2);
    h ^= (static_cast<std::size_t>(k.glyph) * 0xc2b2ae3d27d4eb4fULL) + (h << 6) + (h >> 2);
    return h;
}

FontFace SoftwareCanvas::font_for_char(char32_t ch) const { return state_.font_for_char(ch); }

void SoftwareCanvas::draw_text(std::string_view text, float x, float baseline, float size, const Color& color,
                               const FontFace* font) {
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
        // A glyph's rows lie a canvas width apart, too far for the
        // processor to fetch ahead by itself, and blending waits on reading
        // each row's pixels: asked for all at once, they arrive together.
        for (int row = std::max(0, -top); row < gh && top + row < Hi; ++row) {
            const std::uint32_t* line = pixels + static_cast<std::size_t>(top + row) * Wi + left;
            __builtin_prefetch(line + col0, 1, 3);
            __builtin_prefetch(line + col1 - 1, 1, 3);
        }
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
            blend_row(blend, crow, line, col0, col1);
        }
    }
    cairo_surface_mark_dirty(surface_);
}

float SoftwareCanvas::measure_text(std::string_view text, float size, const FontFace* font) {
    return state_.measure_text(text, size, font);
}

} // namespace zem
