#pragma once
// What the GLES canvas's files share: the state behind a canvas (its
// framebuffer, glyph atlas, caches and clip) and the small helpers its
// drawing calls use.

#include <zem/canvas/gles_canvas.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <zem/canvas/gl_api.hpp>
#include <zem/text/font.hpp>

#include "gles_helpers.hpp"
#include "gles_shared.hpp"

namespace zem {

namespace gles {

// Ends the program with `message`: the GL state a canvas needs could not be
// made.
[[noreturn]] void stop(const std::string& message);
std::string hex(unsigned v);

inline float round_away(float v) { return std::round(v); }

// Whether a quad can show through the clip at all.
inline bool culled(const std::optional<Rect>& clip, float x, float y, float w, float h) {
    if (!clip) return false;
    const Rect& c = *clip;
    return !(x < c.x + c.w && x + w > c.x && y < c.y + c.h && y + h > c.y);
}

GLuint make_fbo(const GlFunctions& g, const char* what);
void check_complete(const GlFunctions& g, const char* what);

struct GlyphKey {
    const void* font;
    std::uint16_t glyph;
    std::uint32_t size_key;
    friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};
struct GlyphKeyHash {
    std::size_t operator()(const GlyphKey& k) const noexcept {
        return std::hash<const void*>()(k.font) ^ (std::size_t{k.glyph} << 20) ^
               (std::size_t{k.size_key} * 0x9E3779B97F4A7C15ULL);
    }
};
struct GlyphEntry {
    GlyphMetrics metrics;
    std::uint32_t aw = 0, ah = 0, ax = 0, ay = 0; // atlas rect; empty = never drawn
};

struct ImageKey {
    std::uint32_t w, h;
    std::uint64_t hash;
    friend bool operator==(const ImageKey&, const ImageKey&) = default;
};
struct ImageKeyHash {
    std::size_t operator()(const ImageKey& k) const noexcept { return k.hash ^ (std::size_t{k.w} << 32) ^ k.h; }
};

} // namespace gles

struct GlesCanvas::Impl {
    std::shared_ptr<GlDevice> dev;
    const GlShared* sh = nullptr;
    bool gles3 = true;
    GLuint fbo = 0, color_tex = 0;
    GLuint atlas_tex = 0;
    AtlasPacker packer;
    std::unordered_map<gles::GlyphKey, gles::GlyphEntry, gles::GlyphKeyHash> glyphs;
    std::unordered_map<std::uint64_t, GLuint> lut_cache;
    struct CachedImage {
        GLuint texture;
        std::list<gles::ImageKey>::iterator lru;
    };
    std::unordered_map<gles::ImageKey, CachedImage, gles::ImageKeyHash> images;
    std::list<gles::ImageKey> image_lru; // least recently drawn first
    std::uint64_t image_bytes = 0;
    GLuint snapshot_fbo = 0, snapshot_tex = 0;
    std::optional<Rect> clip;
    std::vector<float> text_vertices;
    // Whether the next present copies only `present_boxes` (maybe none).
    bool present_partial = false;
    std::vector<PixelBox> present_boxes;

    const GlFunctions& gl() const { return dev->fn(); }

    ~Impl() {
        if (!dev) return;
        const GlFunctions& g = gl();
        if (fbo != 0) g.glDeleteFramebuffers(1, &fbo);
        if (color_tex != 0) g.glDeleteTextures(1, &color_tex);
        if (snapshot_fbo != 0) g.glDeleteFramebuffers(1, &snapshot_fbo);
        if (snapshot_tex != 0) g.glDeleteTextures(1, &snapshot_tex);
        if (atlas_tex != 0) g.glDeleteTextures(1, &atlas_tex);
        for (auto& [k, t] : images) g.glDeleteTextures(1, &t.texture);
        for (auto& [k, t] : lut_cache) g.glDeleteTextures(1, &t);
    }

    GLuint create_texture(std::uint32_t w, std::uint32_t h) const {
        const GlFunctions& g = gl();
        GLuint t = 0;
        g.glGenTextures(1, &t);
        if (t == 0) gles::stop("create_texture");
        g.glBindTexture(GL_TEXTURE_2D, t);
        g.glTexImage2D(GL_TEXTURE_2D, 0, gles3 ? GL_RGBA8 : GL_RGBA, static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                       0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        params(GL_NEAREST);
        g.glBindTexture(GL_TEXTURE_2D, 0);
        return t;
    }

    void params(GLint filter) const {
        const GlFunctions& g = gl();
        g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }

    GLuint create_atlas() const { return make_atlas(gl(), gles3); }

    static GLuint make_atlas(const GlFunctions& g, bool gles3) {
        GLuint t = 0;
        g.glGenTextures(1, &t);
        g.glBindTexture(GL_TEXTURE_2D, t);
        g.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        const GLint internal = gles3 ? GL_R8 : GL_LUMINANCE;
        const GLenum format = gles3 ? GL_RED : GL_LUMINANCE;
        g.glTexImage2D(GL_TEXTURE_2D, 0, internal, AtlasPacker::SIDE, AtlasPacker::SIDE, 0, format, GL_UNSIGNED_BYTE,
                       nullptr);
        g.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        g.glBindTexture(GL_TEXTURE_2D, 0);
        return t;
    }

    // Straight RGBA8 in, premultiplied texture out; malformed sizes become one
    // transparent pixel.
    GLuint upload_rgba_texture(std::span<const std::uint8_t> bytes, std::int32_t w, std::int32_t h) const;

    void attach(GLuint target_fbo, GLuint tex) const {
        gl().glBindFramebuffer(GL_FRAMEBUFFER, target_fbo);
        gl().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    }

    // Binds the unit quad's layout (a vertex array on ES 3, the buffer on ES 2).
    void bind_quad() const {
        const GlFunctions& g = gl();
        if (gles3) {
            g.glBindVertexArray(sh->unit_quad_vao);
            return;
        }
        g.glBindBuffer(GL_ARRAY_BUFFER, sh->unit_quad_vbo);
        g.glEnableVertexAttribArray(0);
        g.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    }
    // The whole-pixel box the clip's scissor holds, y down.
    PixelBox clip_box() const {
        const Rect& c = *clip;
        const int x0 = static_cast<int>(std::floor(c.x)), y0 = static_cast<int>(std::floor(c.y));
        return PixelBox{x0, y0, x0 + static_cast<int>(std::max(0.0F, std::ceil(c.w))),
                        y0 + static_cast<int>(std::max(0.0F, std::ceil(c.h)))};
    }

    // Draws the bound quad once through each box; the caller puts the clip's
    // scissor back.
    void draw_quad_in(std::span<const PixelBox> boxes, std::uint32_t H) const {
        const GlFunctions& g = gl();
        g.glEnable(GL_SCISSOR_TEST);
        for (const PixelBox& b : boxes) {
            g.glScissor(b.x0, static_cast<GLint>(H) - b.y1, b.x1 - b.x0, b.y1 - b.y0);
            g.glDrawArrays(GL_TRIANGLES, 0, 6);
        }
    }

    // The cut of a rounded quad, narrowed to the clip, when any of its inside
    // shows.
    std::optional<RoundedSplit> split(const Rect& r, const Radii& radii, float pad, float depth) const {
        auto s = split_rounded_quad(r.x, r.y, r.w, r.h, {radii.tl, radii.tr, radii.br, radii.bl}, pad, depth);
        if (!s || !narrow_split(*s, clip ? std::optional<PixelBox>(clip_box()) : std::nullopt)) return std::nullopt;
        return s;
    }

    void unbind_quad() const {
        if (gles3) gl().glBindVertexArray(0);
        else gl().glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
};

} // namespace zem
