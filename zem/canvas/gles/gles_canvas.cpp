// The OpenGL ES canvas: draws into its own framebuffer's colour texture, which
// `present` copies onto the window. Colours are premultiplied on the GPU and
// blended with (ONE, ONE_MINUS_SRC_ALPHA); rectangles are signed-distance
// quads; text comes from a glyph atlas filled by the same rasteriser the
// software canvas uses.
#include <zem/canvas/gles_canvas.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <zem/text/system_fonts.hpp>

#include "gles_canvas_impl.hpp"

// The drawing calls have files of their own: gles_shapes.cpp (rounded
// rectangles, lines, gradients, shadows), gles_images.cpp and gles_text.cpp.

namespace zem {

namespace gles {

void stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string hex(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

GLuint make_fbo(const GlFunctions& g, const char* what) {
    GLuint f = 0;
    g.glGenFramebuffers(1, &f);
    if (f == 0) stop(std::string(what) + " " + hex(g.glGetError()));
    return f;
}

void check_complete(const GlFunctions& g, const char* what) {
    GLenum st = g.glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (st != GL_FRAMEBUFFER_COMPLETE) stop(std::string(what) + hex(st));
}

} // namespace gles

using gles::check_complete;
using gles::make_fbo;

GlesCanvas GlesCanvas::create(std::shared_ptr<GlDevice> dev, std::uint32_t w, std::uint32_t h, bool gles3) {
    CanvasState st;
    st.width = w;
    st.height = h;
    st.primary_font = primary_font();
    auto impl = std::make_unique<Impl>();
    impl->gles3 = gles3;
    impl->sh = &dev->shared();
    impl->dev = std::move(dev);
    const GlFunctions& g = impl->gl();
    const auto spare = impl->dev->take_spare_target(w, h);
    if (spare) {
        impl->fbo = spare->fbo;
        impl->color_tex = spare->texture;
        g.glBindFramebuffer(GL_FRAMEBUFFER, impl->fbo);
    } else {
        impl->fbo = make_fbo(g, "create_framebuffer");
        impl->color_tex = impl->create_texture(w, h);
        impl->attach(impl->fbo, impl->color_tex);
        check_complete(g, "FBO incomplete: ");
    }
    g.glEnable(GL_BLEND);
    g.glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    g.glViewport(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
    g.glDisable(GL_SCISSOR_TEST);
    g.glClearColor(0, 0, 0, 0);
    // The spare one was cleared where it was made.
    if (!spare) g.glClear(GL_COLOR_BUFFER_BIT);
    impl->atlas_tex = impl->dev->take_spare_atlas();
    if (impl->atlas_tex == 0) impl->atlas_tex = impl->create_atlas();
    return GlesCanvas(std::move(impl), std::move(st));
}

void GlesCanvas::prepare_spare_atlas(GlDevice& gl) {
    if (const GLuint t = Impl::make_atlas(gl.fn(), gl.gles3()); t != 0) {
        if (const GLuint old = gl.take_spare_atlas(); old != 0) gl.fn().glDeleteTextures(1, &old);
        gl.keep_spare_atlas(t);
    }
}

void GlesCanvas::prepare_spare_target(GlDevice& gl, std::uint32_t w, std::uint32_t h) {
    if (w == 0 || h == 0 || gl.take_spare_target(w, h)) return;
    const GlFunctions& g = gl.fn();
    GLuint fbo = 0, tex = 0;
    g.glGenFramebuffers(1, &fbo);
    g.glGenTextures(1, &tex);
    if (fbo == 0 || tex == 0) {
        if (fbo != 0) g.glDeleteFramebuffers(1, &fbo);
        if (tex != 0) g.glDeleteTextures(1, &tex);
        return;
    }
    // As Impl::create_texture and create make theirs.
    g.glBindTexture(GL_TEXTURE_2D, tex);
    g.glTexImage2D(GL_TEXTURE_2D, 0, gl.gles3() ? GL_RGBA8 : GL_RGBA, static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                   0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g.glBindTexture(GL_TEXTURE_2D, 0);
    g.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    g.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    const bool complete = g.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete) {
        g.glViewport(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
        g.glDisable(GL_SCISSOR_TEST);
        g.glClearColor(0, 0, 0, 0);
        g.glClear(GL_COLOR_BUFFER_BIT);
        // Done here, not on the thread that draws the first frame.
        g.glFinish();
    }
    g.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        g.glDeleteFramebuffers(1, &fbo);
        g.glDeleteTextures(1, &tex);
        return;
    }
    gl.keep_spare_target({fbo, tex, w, h});
}

GlesCanvas::GlesCanvas(std::unique_ptr<Impl> impl, CanvasState state)
    : impl_(std::move(impl)), state_(std::move(state)) {}
GlesCanvas::GlesCanvas(GlesCanvas&&) noexcept = default;
GlesCanvas& GlesCanvas::operator=(GlesCanvas&&) noexcept = default;
GlesCanvas::~GlesCanvas() = default;

std::uint32_t GlesCanvas::framebuffer() const { return impl_->fbo; }
std::uint32_t GlesCanvas::color_texture() const { return impl_->color_tex; }

std::vector<std::uint8_t> GlesCanvas::read_pixels() const {
    const GlFunctions& g = impl_->gl();
    const std::uint32_t W = width(), H = height();
    std::vector<std::uint8_t> up(static_cast<std::size_t>(W) * H * 4);
    g.glBindFramebuffer(GL_FRAMEBUFFER, impl_->fbo);
    g.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    g.glReadPixels(0, 0, static_cast<GLsizei>(W), static_cast<GLsizei>(H), GL_RGBA, GL_UNSIGNED_BYTE, up.data());
    std::vector<std::uint8_t> out(up.size());
    const std::size_t row = static_cast<std::size_t>(W) * 4;
    for (std::uint32_t y = 0; y < H; ++y) std::copy_n(&up[(H - 1 - y) * row], row, &out[y * row]);
    return out;
}

void GlesCanvas::resize(std::uint32_t w, std::uint32_t h) {
    if (w == width() && h == height()) return;
    state_.width = w;
    state_.height = h;
    const GlFunctions& g = impl_->gl();
    g.glDeleteTextures(1, &impl_->color_tex);
    impl_->color_tex = impl_->create_texture(w, h);
    impl_->attach(impl_->fbo, impl_->color_tex);
    g.glViewport(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
    g.glDisable(GL_SCISSOR_TEST);
    g.glClearColor(0, 0, 0, 0);
    g.glClear(GL_COLOR_BUFFER_BIT);
    if (impl_->clip) bind_target();
    if (impl_->snapshot_fbo != 0) {
        g.glDeleteFramebuffers(1, &impl_->snapshot_fbo);
        g.glDeleteTextures(1, &impl_->snapshot_tex);
        impl_->snapshot_fbo = impl_->snapshot_tex = 0;
    }
}

GlesCanvas GlesCanvas::sub_canvas(std::int32_t w, std::int32_t h) const {
    const GlFunctions& g = impl_->gl();
    auto impl = std::make_unique<Impl>();
    impl->dev = impl_->dev;
    impl->sh = impl_->sh;
    impl->gles3 = impl_->gles3;
    const auto uw = static_cast<std::uint32_t>(std::max(w, 0));
    const auto uh = static_cast<std::uint32_t>(std::max(h, 0));
    impl->fbo = make_fbo(g, "create_framebuffer");
    impl->color_tex = impl->create_texture(uw, uh);
    impl->attach(impl->fbo, impl->color_tex);
    check_complete(g, "sub-FBO incomplete: ");
    impl->atlas_tex = impl->create_atlas();
    g.glBindFramebuffer(GL_FRAMEBUFFER, impl->fbo);
    CanvasState st = state_;
    st.width = uw;
    st.height = uh;
    st.viewport = state_.metric_size();
    // What a pass points the canvas at lives as long as that pass; a layer
    // outlives it (kept for the next frame), as a software one does.
    st.text_ink = nullptr;
    st.text_size = nullptr;
    st.focus_rings = nullptr;
    return GlesCanvas(std::move(impl), std::move(st));
}

void GlesCanvas::bind_target() {
    const GlFunctions& g = impl_->gl();
    const float H = static_cast<float>(height());
    g.glBindFramebuffer(GL_FRAMEBUFFER, impl_->fbo);
    g.glViewport(0, 0, static_cast<GLsizei>(width()), static_cast<GLsizei>(height()));
    if (const auto& c = impl_->clip) {
        g.glEnable(GL_SCISSOR_TEST);
        g.glScissor(static_cast<GLint>(std::floor(c->x)),
                    static_cast<GLint>(std::max(0.0F, H - std::floor(c->y) - std::ceil(c->h))),
                    static_cast<GLsizei>(std::max(0.0F, std::ceil(c->w))),
                    static_cast<GLsizei>(std::max(0.0F, std::ceil(c->h))));
    } else {
        g.glDisable(GL_SCISSOR_TEST);
    }
}

// One scissor box: the clip list's bounding box within the canvas.
void GlesCanvas::set_clip_rects(std::span<const Rect> rects) {
    if (rects.empty()) {
        impl_->clip.reset();
        bind_target();
        return;
    }
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const Rect& r : rects) {
        x0 = std::fmin(x0, r.x);
        y0 = std::fmin(y0, r.y);
        x1 = std::fmax(x1, r.x + r.w);
        y1 = std::fmax(y1, r.y + r.h);
    }
    const float W = static_cast<float>(width()), H = static_cast<float>(height());
    x0 = std::clamp(x0, 0.0F, W);
    y0 = std::clamp(y0, 0.0F, H);
    x1 = std::clamp(x1, 0.0F, W);
    y1 = std::clamp(y1, 0.0F, H);
    if (x1 > x0 && y1 > y0) {
        impl_->clip = Rect{x0, y0, x1 - x0, y1 - y0};
        bind_target();
    } else {
        impl_->clip = Rect{0, 0, 0, 0};
        bind_target();
        impl_->gl().glScissor(0, static_cast<GLint>(H), 0, 0);
    }
}

std::vector<Rect> GlesCanvas::clip_rects() const {
    if (impl_->clip) return {*impl_->clip};
    return {};
}

void GlesCanvas::reset_clip() {
    impl_->clip.reset();
    impl_->gl().glDisable(GL_SCISSOR_TEST);
}

void GlesCanvas::clear() {
    bind_target();
    impl_->gl().glClearColor(0, 0, 0, 0);
    impl_->gl().glClear(GL_COLOR_BUFFER_BIT);
}

// The pipeline is premultiplied, so the clear colour is too.
void GlesCanvas::clear_color(const Color& c) {
    bind_target();
    impl_->gl().glClearColor(c.r * c.a, c.g * c.a, c.b * c.a, c.a);
    impl_->gl().glClear(GL_COLOR_BUFFER_BIT);
}

void GlesCanvas::clear_rects(std::span<const Rect> rects) {
    bind_target();
    const GlFunctions& g = impl_->gl();
    const float H = static_cast<float>(height());
    g.glEnable(GL_SCISSOR_TEST);
    g.glClearColor(0, 0, 0, 0);
    for (const Rect& r : rects) {
        const float w = std::ceil(r.w), h = std::ceil(r.h);
        if (!(w >= 1) || !(h >= 1)) continue;
        g.glScissor(static_cast<GLint>(std::floor(r.x)), static_cast<GLint>(std::max(0.0F, H - (h + std::floor(r.y)))),
                    static_cast<GLsizei>(w), static_cast<GLsizei>(h));
        g.glClear(GL_COLOR_BUFFER_BIT);
    }
    bind_target();
}

void GlesCanvas::blit(const GlesCanvas& src, std::int32_t x, std::int32_t y, float fade) {
    bind_target();
    const GlFunctions& g = impl_->gl();
    const FadeProgram& p = impl_->sh->fade;
    const float sw = static_cast<float>(src.width()), shh = static_cast<float>(src.height());
    g.glUseProgram(p.id);
    auto m = ortho_rect(static_cast<float>(x), static_cast<float>(y), sw, shh, static_cast<float>(width()),
                        static_cast<float>(height()));
    g.glUniformMatrix4fv(p.u_mvp, 1, GL_FALSE, m.data());
    // The layer drew its content with the opacity already; once is enough.
    g.glUniform1f(p.u_opacity, 1.0F);
    g.glUniform1f(p.u_fade_bottom_px, std::clamp(fade, 0.0F, shh));
    g.glUniform1f(p.u_height_px, shh);
    g.glActiveTexture(GL_TEXTURE0);
    g.glBindTexture(GL_TEXTURE_2D, src.impl_->color_tex);
    g.glUniform1i(p.u_sampler, 0);
    impl_->bind_quad();
    g.glDrawArrays(GL_TRIANGLES, 0, 6);
    impl_->unbind_quad();
    g.glBindTexture(GL_TEXTURE_2D, 0);
}

void GlesCanvas::present() {
    const GlFunctions& g = impl_->gl();
    g.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    g.glUseProgram(impl_->sh->copy.id);
    g.glViewport(0, 0, static_cast<GLsizei>(width()), static_cast<GLsizei>(height()));
    g.glDisable(GL_SCISSOR_TEST);
    g.glDisable(GL_BLEND);
    g.glActiveTexture(GL_TEXTURE0);
    g.glBindTexture(GL_TEXTURE_2D, impl_->color_tex);
    g.glUniform1i(impl_->sh->copy.u_sampler, 0);
    impl_->bind_quad();
    if (!impl_->present_partial) {
        g.glDrawArrays(GL_TRIANGLES, 0, 6);
    } else {
        // The same copy, through one scissor box per area.
        const int H = static_cast<int>(height());
        g.glEnable(GL_SCISSOR_TEST);
        for (const PixelBox& b : impl_->present_boxes) {
            g.glScissor(b.x0, H - b.y1, b.x1 - b.x0, b.y1 - b.y0);
            g.glDrawArrays(GL_TRIANGLES, 0, 6);
        }
        g.glDisable(GL_SCISSOR_TEST);
        impl_->present_boxes.clear();
        impl_->present_partial = false;
    }
    impl_->unbind_quad();
    g.glBindTexture(GL_TEXTURE_2D, 0);
    g.glEnable(GL_BLEND);
    impl_->clip.reset();
    g.glUseProgram(0);
    g.glBindFramebuffer(GL_FRAMEBUFFER, impl_->fbo);
}

void GlesCanvas::set_present_areas(std::span<const Rect> areas) {
    std::vector<PixelBox>& boxes = impl_->present_boxes;
    boxes.clear();
    impl_->present_partial = false;
    // Snapped within the canvas, which the copy cannot leave anyway.
    const float W = static_cast<float>(width()), H = static_cast<float>(height());
    for (const Rect& r : areas) {
        // A rectangle that is not finite cannot be snapped: the whole canvas goes.
        if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.w) || !std::isfinite(r.h)) {
            boxes.clear();
            return;
        }
        const float x0 = std::clamp(std::floor(r.x), 0.0F, W), y0 = std::clamp(std::floor(r.y), 0.0F, H);
        const float x1 = std::clamp(std::ceil(r.x + r.w), 0.0F, W), y1 = std::clamp(std::ceil(r.y + r.h), 0.0F, H);
        add_covering_box(
            boxes, PixelBox{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1)});
    }
    impl_->present_partial = !areas.empty();
}

} // namespace zem
