// The GLES canvas's pictures: uploaded premultiplied into textures, kept
// by their content within a budget, and drawn as textured quads.
#include <zem/canvas/gles_canvas.hpp>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <span>
#include <vector>

#include "gles_canvas_impl.hpp"

namespace zem {

using gles::culled;
using gles::ImageKey;
using gles::round_away;

namespace {

constexpr std::uint64_t IMAGE_BUDGET = 33554432;

} // namespace

// Straight RGBA8 in, premultiplied texture out; malformed sizes become one
// transparent pixel.
GLuint GlesCanvas::Impl::upload_rgba_texture(std::span<const std::uint8_t> bytes, std::int32_t w,
                                             std::int32_t h) const {
    const std::int64_t expected = static_cast<std::int64_t>(w) * h * 4;
    static const std::uint8_t transparent[4] = {0, 0, 0, 0};
    std::span<const std::uint8_t> data = bytes;
    if (w <= 0 || h <= 0 || static_cast<std::int64_t>(bytes.size()) != expected) {
        std::fprintf(stderr,
                     "[zem] upload_rgba_texture: refusing malformed upload \u2014 %d\u00d7%d declared, %zu bytes "
                     "provided, expected %lld\n",
                     w, h, bytes.size(), static_cast<long long>(expected < 0 ? 0 : expected));
        data = transparent;
        w = h = 1;
    }
    std::vector<std::uint8_t> pre(data.begin(), data.end());
    for (std::size_t i = 0; i + 3 < pre.size(); i += 4) {
        const unsigned a = pre[i + 3];
        for (int c = 0; c < 3; ++c) pre[i + c] = static_cast<std::uint8_t>((pre[i + c] * a + 127) / 255);
    }
    const GlFunctions& g = gl();
    GLuint t = 0;
    g.glGenTextures(1, &t);
    g.glBindTexture(GL_TEXTURE_2D, t);
    g.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pre.data());
    params(GL_LINEAR);
    g.glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

void GlesCanvas::draw_texture(std::uint32_t texture, const Rect& dst, float opacity) {
    const Rect q{round_away(dst.x), round_away(dst.y), round_away(dst.w), round_away(dst.h)};
    if (culled(impl_->clip, q.x, q.y, q.w, q.h)) return;
    bind_target();
    const GlFunctions& g = impl_->gl();
    const TextureProgram& p = impl_->sh->texture;
    g.glUseProgram(p.id);
    auto m = ortho_rect(q.x, q.y, q.w, q.h, static_cast<float>(width()), static_cast<float>(height()));
    g.glUniformMatrix4fv(p.u_mvp, 1, GL_FALSE, m.data());
    g.glUniform1f(p.u_opacity, state_.opacity * opacity);
    g.glActiveTexture(GL_TEXTURE0);
    g.glBindTexture(GL_TEXTURE_2D, texture);
    g.glUniform1i(p.u_sampler, 0);
    impl_->bind_quad();
    g.glDrawArrays(GL_TRIANGLES, 0, 6);
    impl_->unbind_quad();
    g.glBindTexture(GL_TEXTURE_2D, 0);
}

void GlesCanvas::draw_image_data(std::span<const std::uint8_t> data, std::uint32_t w, std::uint32_t h, const Rect& dst,
                                 float opacity) {
    const std::uint64_t expected = std::uint64_t{w} * h * 4;
    if (w == 0 || h == 0 || data.size() != expected) {
        std::fprintf(stderr,
                     "[zem] GlesCanvas::draw_image_data: refusing draw \u2014 %u\u00d7%u declared, %zu bytes "
                     "provided, expected %llu\n",
                     w, h, data.size(), static_cast<unsigned long long>(expected));
        return;
    }
    // Outside the clip nothing shows: a partial frame does not hash (or
    // upload) the pictures it leaves as they are.
    {
        const float qw = std::fabs(dst.w), qh = std::fabs(dst.h);
        const float qx = dst.w < 0 ? dst.x + dst.w : dst.x, qy = dst.h < 0 ? dst.y + dst.h : dst.y;
        if (culled(impl_->clip, qx - 1, qy - 1, qw + 2, qh + 2)) return;
    }
    bind_target();
    Impl& im = *impl_;
    const ImageKey key{w, h, image_content_hash(data)};
    GLuint tex = 0;
    if (auto it = im.images.find(key); it != im.images.end()) {
        tex = it->second.texture;
        // Moved to the back in place: a warm frame allocates nothing here.
        im.image_lru.splice(im.image_lru.end(), im.image_lru, it->second.lru);
    } else {
        tex = im.upload_rgba_texture(data, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h));
        im.image_lru.push_back(key);
        im.images.emplace(key, Impl::CachedImage{tex, std::prev(im.image_lru.end())});
        im.image_bytes += expected;
        while (im.image_lru.size() > 1 && im.image_bytes > IMAGE_BUDGET) {
            const ImageKey old = im.image_lru.front();
            im.image_lru.pop_front();
            const std::uint64_t bytes = std::uint64_t{old.w} * old.h * 4;
            im.image_bytes = im.image_bytes > bytes ? im.image_bytes - bytes : 0;
            if (auto it = im.images.find(old); it != im.images.end()) {
                im.gl().glDeleteTextures(1, &it->second.texture);
                im.images.erase(it);
            }
        }
    }
    draw_texture(tex, dst, opacity);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> GlesCanvas::cached_image_sizes() const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const ImageKey& k : impl_->image_lru) out.emplace_back(k.w, k.h);
    return out;
}

std::uint64_t GlesCanvas::cached_image_bytes() const { return impl_->image_bytes; }

} // namespace zem
