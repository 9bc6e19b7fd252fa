// The GLES canvas's text: glyphs rasterised by the same rasteriser the
// software canvas uses, packed into the canvas's atlas, and drawn as one
// batch of textured quads per line.
#include <zem/canvas/gles_canvas.hpp>

#include <cmath>
#include <vector>

#include <zem/text/shaping.hpp>

#include "gles_canvas_impl.hpp"

namespace zem {

using gles::GlyphEntry;
using gles::GlyphKey;
using gles::round_away;

namespace {

constexpr std::size_t ATLAS_ENTRY_LIMIT = 8192;

} // namespace

FontFace GlesCanvas::font_for_char(char32_t ch) const { return state_.font_for_char(ch); }

float GlesCanvas::measure_text(std::string_view text, float size, const FontFace* font) {
    return state_.measure_text(text, size, font);
}

void GlesCanvas::draw_text(std::string_view text, float x, float baseline, float size, const Color& color,
                           const FontFace* font) {
    const float px = size * state_.scale;
    if (!std::isfinite(px) || !(px > 0)) return;
    // A line whose band (as the software canvas reckons it: 1.5 em above the
    // baseline, 0.75 below) misses the clip, or starts well right of it, shows
    // nothing: a partial frame neither shapes nor draws it.
    if (const auto& c = impl_->clip;
        c && std::isfinite(x) && std::isfinite(baseline) &&
        (baseline - 1.5F * px >= c->y + c->h || baseline + 0.75F * px <= c->y || x - 0.5F * px >= c->x + c->w)) {
        return;
    }
    const FontFace& primary = state_.primary_font;
    const FontFace& used = font != nullptr && font->face ? *font : primary;
    ShapedRun run = shape_text(text, used.identity(), used, primary, px);
    if (!run || run->empty()) return;
    Impl& im = *impl_;
    const GlFunctions& g = im.gl();
    bind_target();
    const std::uint32_t size_key = px > 0 ? static_cast<std::uint32_t>(px * 10) : 0;

    // Rasterise what the atlas lacks, with the font that shaped each glyph (as
    // the software canvas does). A full atlas is cleared once per call.
    bool retry = false;
    g.glBindTexture(GL_TEXTURE_2D, im.atlas_tex);
    for (std::size_t i = 0; i < run->size(); ++i) {
        const ShapedGlyph& sg = (*run)[i];
        if (!sg.font) continue;
        const GlyphKey key{sg.font.get(), static_cast<std::uint16_t>(sg.glyph), size_key};
        if (im.glyphs.contains(key)) continue;
        if (im.glyphs.size() >= ATLAS_ENTRY_LIMIT && !retry) {
            im.glyphs.clear();
            im.packer.clear();
            retry = true;
            i = static_cast<std::size_t>(-1);
            continue;
        }
        GlyphBitmap bmp = sg.font->rasterize(sg.glyph, px);
        GlyphEntry e{bmp.metrics};
        if (bmp.metrics.width == 0 || bmp.metrics.height == 0 || bmp.coverage.empty()) {
            im.glyphs.emplace(key, e);
            continue;
        }
        auto spot = im.packer.place(bmp.metrics.width, bmp.metrics.height);
        if (!spot) {
            if (!retry) {
                im.glyphs.clear();
                im.packer.clear();
                retry = true;
                i = static_cast<std::size_t>(-1);
                continue;
            }
            im.glyphs.emplace(key, e);
            continue;
        }
        g.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        g.glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(spot->x), static_cast<GLint>(spot->y),
                          static_cast<GLsizei>(bmp.metrics.width), static_cast<GLsizei>(bmp.metrics.height),
                          im.gles3 ? GL_RED : GL_LUMINANCE, GL_UNSIGNED_BYTE, bmp.coverage.data());
        g.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        e.aw = bmp.metrics.width;
        e.ah = bmp.metrics.height;
        e.ax = spot->x;
        e.ay = spot->y;
        im.glyphs.emplace(key, e);
    }

    std::vector<float>& v = im.text_vertices;
    v.clear();
    v.reserve(run->size() * 24);
    const float W = static_cast<float>(width()), H = static_cast<float>(height());
    const float S = static_cast<float>(AtlasPacker::SIDE);
    float pen = x;
    for (const ShapedGlyph& sg : *run) {
        if (sg.font) {
            auto it = im.glyphs.find(GlyphKey{sg.font.get(), static_cast<std::uint16_t>(sg.glyph), size_key});
            if (it != im.glyphs.end() && it->second.aw > 0) {
                const GlyphEntry& e = it->second;
                const float left = round_away(pen + sg.x_offset) + static_cast<float>(e.metrics.xmin);
                const float top = round_away(baseline - sg.y_offset) - static_cast<float>(e.metrics.ymin) -
                                  static_cast<float>(e.ah) + 1;
                const float right = left + static_cast<float>(e.aw), bottom = top + static_cast<float>(e.ah);
                const float l = 2 * left / W - 1, r = 2 * right / W - 1;
                const float t = 1 - 2 * top / H, b = 1 - 2 * bottom / H;
                const float u0 = static_cast<float>(e.ax) / S, u1 = static_cast<float>(e.ax + e.aw) / S;
                const float v0 = static_cast<float>(e.ay) / S, v1 = static_cast<float>(e.ay + e.ah) / S;
                const float quad[24] = {l, t, u0, v0, r, t, u1, v0, l, b, u0, v1,
                                        r, t, u1, v0, r, b, u1, v1, l, b, u0, v1};
                v.insert(v.end(), quad, quad + 24);
            }
        }
        pen += sg.x_advance;
    }
    if (!v.empty()) {
        const GlyphProgram& p = im.sh->glyph;
        g.glUseProgram(p.id);
        g.glUniform4f(p.u_color, color.r, color.g, color.b, color.a);
        g.glUniform1f(p.u_opacity, state_.opacity);
        g.glActiveTexture(GL_TEXTURE0);
        g.glUniform1i(p.u_sampler, 0);
        if (im.gles3) g.glBindVertexArray(im.sh->text_vao);
        g.glBindBuffer(GL_ARRAY_BUFFER, im.sh->text_vbo);
        g.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * sizeof(float)), v.data(), GL_STREAM_DRAW);
        if (!im.gles3) {
            g.glEnableVertexAttribArray(0);
            g.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
            g.glEnableVertexAttribArray(1);
            g.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
        }
        g.glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(v.size() / 4));
        if (im.gles3) g.glBindVertexArray(0);
        else g.glDisableVertexAttribArray(1);
        g.glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    g.glBindTexture(GL_TEXTURE_2D, 0);
}

} // namespace zem
