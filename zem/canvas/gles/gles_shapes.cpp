// The GLES canvas's shapes: rounded rectangles as signed-distance quads
// (the plain inside drawn apart from the edge), lines, gradients through a
// lookup texture of their stops, and shadows.
#include <zem/canvas/gles_canvas.hpp>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include <zem/theme/gradient_lut.hpp>

#include "gles_canvas_impl.hpp"

#include <base/siphash.hpp>

namespace zem {

using gles::check_complete;
using gles::culled;
using gles::hex;
using gles::make_fbo;
using gles::stop;

void GlesCanvas::fill_rounded_rect(const Rect& r, const Color& color, const Radii& radii) {
    if (culled(impl_->clip, r.x - 1, r.y - 1, r.w + 2, r.h + 2)) return;
    bind_target();
    const GlFunctions& g = impl_->gl();
    const RectProgram& p = impl_->sh->rect;
    g.glUseProgram(p.id);
    auto m = ortho_rect(r.x - 1, r.y - 1, r.w + 2, r.h + 2, static_cast<float>(width()), static_cast<float>(height()));
    g.glUniformMatrix4fv(p.u_mvp, 1, GL_FALSE, m.data());
    g.glUniform4f(p.u_color, color.r, color.g, color.b, color.a * state_.opacity);
    g.glUniform2f(p.u_size, r.w, r.h);
    g.glUniform4f(p.u_radii, radii.tl, radii.tr, radii.br, radii.bl);
    g.glUniform1f(p.u_stroke, 0);
    g.glUniform1f(p.u_pad, 1);
    impl_->bind_quad();
    // Past a pixel and a half inside the outline the field's coverage is 1:
    // the field runs only along the edge, the inside takes the plain colour.
    if (auto split = impl_->split(r, radii, 1, 1.5F)) {
        impl_->draw_quad_in(split->edge.view(), height());
        const SolidProgram& s = impl_->sh->solid;
        g.glUseProgram(s.id);
        g.glUniformMatrix4fv(s.u_mvp, 1, GL_FALSE, m.data());
        const float alpha = color.a * state_.opacity;
        g.glUniform4f(s.u_color, color.r, color.g, color.b, alpha);
        // An opaque colour replaces what lies under it: blending would only
        // read the target to multiply it by zero.
        const bool opaque = alpha >= 1.0F;
        if (opaque) g.glDisable(GL_BLEND);
        impl_->draw_quad_in(split->inside.view(), height());
        if (opaque) g.glEnable(GL_BLEND);
        bind_target();
    } else {
        g.glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    impl_->unbind_quad();
}

void GlesCanvas::stroke_rounded_rect(const Rect& r, const Color& color, const Radii& radii, float width_px) {
    const float pad = width_px / 2 + 1;
    if (culled(impl_->clip, r.x - pad, r.y - pad, r.w + 2 * pad, r.h + 2 * pad)) return;
    bind_target();
    const GlFunctions& g = impl_->gl();
    const RectProgram& p = impl_->sh->rect;
    g.glUseProgram(p.id);
    auto m = ortho_rect(r.x - pad, r.y - pad, r.w + 2 * pad, r.h + 2 * pad, static_cast<float>(width()),
                        static_cast<float>(height()));
    g.glUniformMatrix4fv(p.u_mvp, 1, GL_FALSE, m.data());
    g.glUniform4f(p.u_color, color.r, color.g, color.b, color.a * state_.opacity);
    g.glUniform2f(p.u_size, r.w, r.h);
    g.glUniform4f(p.u_radii, radii.tl, radii.tr, radii.br, radii.bl);
    g.glUniform1f(p.u_stroke, width_px);
    g.glUniform1f(p.u_pad, pad);
    impl_->bind_quad();
    // A pixel past the stroke's half width its coverage is 0: the inside
    // beyond that adds nothing and is not drawn.
    std::optional<RoundedSplit> split;
    if (width_px > 0) split = impl_->split(r, radii, pad, width_px / 2 + 1.5F);
    if (split) {
        impl_->draw_quad_in(split->edge.view(), height());
        bind_target();
    } else {
        g.glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    impl_->unbind_quad();
}

void GlesCanvas::draw_line(const Color& color, float x1, float y1, float x2, float y2, float w) {
    const float dx = x2 - x1, dy = y2 - y1;
    const float len = std::sqrt(dx * dx + dy * dy);
    if (!(len >= 0.1F)) return;
    if (std::fabs(dy) < 0.1F) {
        fill_rounded_rect(Rect{std::min(x1, x2), std::min(y1, y2) - w / 2, std::fabs(dx), w}, color, Radii{});
        return;
    }
    if (std::fabs(dx) < 0.1F) {
        fill_rounded_rect(Rect{std::min(x1, x2) - w / 2, std::min(y1, y2), w, std::fabs(dy)}, color, Radii{});
        return;
    }
    const int n = static_cast<int>(std::ceil(len));
    for (int i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) / len;
        fill_rounded_rect(Rect{x1 + dx * t - w / 2, y1 + dy * t - w / 2, w, w}, color, Radii{});
    }
}

namespace {

GLuint lut_texture(GlesCanvas::Impl& impl, std::span<const GradientStop> stops, GradientSpace space);

// Both gradients draw one quad a pixel wider than the rectangle on each side,
// shaded through the stops' lookup texture and cut by the corner radii;
// `set_geometry` sets the uniforms of the gradient's own direction or centre.
template <class SetGeometry>
void draw_gradient(GlesCanvas& canvas, GlesCanvas::Impl& impl, const GradientProgram& p, const Rect& r,
                   std::span<const GradientStop> stops, GradientSpace space, const Radii& radii,
                   SetGeometry set_geometry) {
    if (culled(impl.clip, r.x - 1, r.y - 1, r.w + 2, r.h + 2)) return;
    canvas.bind_target();
    const GlFunctions& g = impl.gl();
    const GLuint lut = lut_texture(impl, stops, space);
    g.glUseProgram(p.id);
    auto m = ortho_rect(r.x - 1, r.y - 1, r.w + 2, r.h + 2, static_cast<float>(canvas.width()),
                        static_cast<float>(canvas.height()));
    g.glUniformMatrix4fv(p.u_mvp, 1, GL_FALSE, m.data());
    set_geometry(g);
    g.glUniform2f(p.u_size, r.w, r.h);
    g.glUniform4f(p.u_radii, radii.tl, radii.tr, radii.br, radii.bl);
    g.glUniform1f(p.u_pad, 1);
    g.glUniform1f(p.u_lut_domain_min, -2);
    g.glUniform1f(p.u_lut_domain_span, 5);
    g.glActiveTexture(GL_TEXTURE0);
    g.glBindTexture(GL_TEXTURE_2D, lut);
    g.glUniform1i(p.u_lut, 0);
    impl.bind_quad();
    g.glDrawArrays(GL_TRIANGLES, 0, 6);
    impl.unbind_quad();
    g.glBindTexture(GL_TEXTURE_2D, 0);
}

} // namespace

void GlesCanvas::fill_linear_gradient(const Rect& r, const LinearGradient& paint, const Radii& radii) {
    const GradientProgram& p = impl_->sh->linear;
    draw_gradient(*this, *impl_, p, r, paint.stops, paint.space, radii, [&](const GlFunctions& g) {
        const float a = paint.angle_deg * 0.017453292F;
        float line = std::fabs(r.w * std::sin(a)) + std::fabs(r.h * std::cos(a));
        if (std::fabs(line) < 0.001F) line = 0.001F;
        g.glUniform2f(p.u_dir, std::sin(a), -std::cos(a));
        g.glUniform1f(p.u_line_length, line);
    });
}

void GlesCanvas::fill_radial_gradient(const Rect& r, const RadialGradient& paint, const Radii& radii) {
    const GradientProgram& p = impl_->sh->radial;
    draw_gradient(*this, *impl_, p, r, paint.stops, paint.space, radii, [&](const GlFunctions& g) {
        g.glUniform2f(p.u_center, paint.center_x, paint.center_y);
        g.glUniform1f(p.u_radius_frac, paint.radius);
    });
}

namespace {

GLuint lut_texture(GlesCanvas::Impl& impl, std::span<const GradientStop> stops, GradientSpace space) {
    auto lut = build_gradient_lut(stops, space);
    std::vector<std::uint8_t> keyed(8 + lut.size());
    const std::uint64_t len = lut.size();
    for (int i = 0; i < 8; ++i) keyed[i] = static_cast<std::uint8_t>(len >> (8 * i));
    std::copy(lut.begin(), lut.end(), keyed.begin() + 8);
    const std::uint64_t key = base::siphash13(keyed);
    if (auto it = impl.lut_cache.find(key); it != impl.lut_cache.end()) return it->second;
    const GlFunctions& g = impl.gl();
    GLuint t = 0;
    g.glGenTextures(1, &t);
    if (t == 0) stop("gradient LUT texture " + hex(g.glGetError()));
    g.glActiveTexture(GL_TEXTURE0);
    g.glBindTexture(GL_TEXTURE_2D, t);
    g.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(gradient_lut_texels), 1, 0, GL_RGBA,
                   GL_UNSIGNED_BYTE, lut.data());
    impl.params(GL_LINEAR);
    impl.lut_cache.emplace(key, t);
    return t;
}

} // namespace

void GlesCanvas::drop_shadow(const Rect& r, const Shadow& s, const Radii& radii) {
    const float pad = std::max(s.blur, 0.0F) + std::max(s.spread, 0.0F) + 1;
    const float sigma = std::max(s.blur * 0.5F, 0.5F);
    const Rect q{r.x + s.offset_x - pad, r.y + s.offset_y - pad, r.w + 2 * pad, r.h + 2 * pad};
    if (culled(impl_->clip, q.x, q.y, q.w, q.h)) return;
    bind_target();
    const GlFunctions& g = impl_->gl();
    const ShadowProgram& p = impl_->sh->shadow;
    g.glUseProgram(p.id);
    auto m = ortho_rect(q.x, q.y, q.w, q.h, static_cast<float>(width()), static_cast<float>(height()));
    g.glUniformMatrix4fv(p.u_mvp, 1, GL_FALSE, m.data());
    g.glUniform2f(p.u_size, r.w, r.h);
    g.glUniform2f(p.u_padding, pad, pad);
    g.glUniform4f(p.u_radii, radii.tl, radii.tr, radii.br, radii.bl);
    g.glUniform1f(p.u_spread, s.spread);
    g.glUniform1f(p.u_sigma, sigma);
    g.glUniform4f(p.u_color, s.color.r, s.color.g, s.color.b, s.color.a * state_.opacity);
    impl_->bind_quad();
    g.glDrawArrays(GL_TRIANGLES, 0, 6);
    impl_->unbind_quad();
}

void GlesCanvas::inset_shadow(const Rect& r, const Shadow& s, const Radii& radii) {
    if (culled(impl_->clip, r.x - 1, r.y - 1, r.w + 2, r.h + 2)) return;
    bind_target();
    const GlFunctions& g = impl_->gl();
    const float W = static_cast<float>(width()), H = static_cast<float>(height());
    const bool overlay = s.blend == BlendMode::Overlay;
    if (overlay) {
        if (impl_->snapshot_fbo == 0) {
            impl_->snapshot_fbo = make_fbo(g, "aux_a FBO");
            impl_->snapshot_tex = impl_->create_texture(width(), height());
            impl_->attach(impl_->snapshot_fbo, impl_->snapshot_tex);
            check_complete(g, "aux_a FBO incomplete: ");
            bind_target();
        }
        float lox = std::max(r.x - 1, 0.0F), loy = std::max(r.y - 1, 0.0F);
        float hix = std::min(r.x + r.w + 1, W), hiy = std::min(r.y + r.h + 1, H);
        if (const auto& c = impl_->clip) {
            lox = std::max(lox, c->x);
            loy = std::max(loy, c->y);
            hix = std::min(hix, c->x + c->w);
            hiy = std::min(hiy, c->y + c->h);
        }
        const int sx = static_cast<int>(std::floor(lox));
        const int sy = static_cast<int>(std::floor(loy));
        const int sw = static_cast<int>(std::ceil(hix)) - sx;
        const int sh = static_cast<int>(std::ceil(hiy)) - sy;
        if (sw <= 0 || sh <= 0) return;
        const int gy = static_cast<int>(H) - sy - sh;
        g.glActiveTexture(GL_TEXTURE0);
        g.glBindTexture(GL_TEXTURE_2D, impl_->snapshot_tex);
        g.glCopyTexSubImage2D(GL_TEXTURE_2D, 0, sx, gy, sx, gy, sw, sh);
    }
    const ShadowProgram& p = overlay ? impl_->sh->inset_overlay : impl_->sh->inset;
    g.glUseProgram(p.id);
    auto m = ortho_rect(r.x - 1, r.y - 1, r.w + 2, r.h + 2, W, H);
    g.glUniformMatrix4fv(p.u_mvp, 1, GL_FALSE, m.data());
    g.glUniform2f(p.u_size, r.w, r.h);
    g.glUniform2f(p.u_padding, 1, 1);
    g.glUniform4f(p.u_radii, radii.tl, radii.tr, radii.br, radii.bl);
    g.glUniform1f(p.u_spread, s.spread);
    g.glUniform1f(p.u_sigma, std::max(s.blur * 0.5F, 0.5F));
    g.glUniform2f(p.u_offset, s.offset_x, s.offset_y);
    g.glUniform4f(p.u_color, s.color.r, s.color.g, s.color.b, s.color.a * state_.opacity);
    if (overlay) {
        g.glUniform1i(p.u_snapshot, 0);
        g.glUniform2f(p.u_canvas_size, W, H);
    }
    switch (s.blend) {
    case BlendMode::PlusLighter: g.glBlendFunc(GL_ONE, GL_ONE); break;
    case BlendMode::Screen: g.glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ONE); break;
    // dst · (1 − m + c·m): the shadow darkens by its colour where it falls;
    // the destination's alpha stays.
    case BlendMode::Multiply: g.glBlendFuncSeparate(GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE); break;
    default: break;
    }
    impl_->bind_quad();
    g.glDrawArrays(GL_TRIANGLES, 0, 6);
    impl_->unbind_quad();
    g.glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    if (overlay) g.glBindTexture(GL_TEXTURE_2D, 0);
}

} // namespace zem
