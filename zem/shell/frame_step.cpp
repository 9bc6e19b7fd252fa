// Surfaces, overlays and the frame step.
#include "app_data.hpp"
#include <zem/shell/draw_frame.hpp>
#include <zem/shell/hooks.hpp>
#include "wayland_internal.hpp"

#include <zem/canvas/pixel_memory.hpp>

#include <wayland-client.h>
#include <wlr-layer-shell-unstable-v1-client-protocol.h>
#include <xdg-shell-client-protocol.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

namespace zem {
namespace {

constexpr uint64_t kMaxBufferBytes = 268435456; // 256 MiB

uint32_t sat_mul(uint32_t a, uint32_t b) {
    uint64_t v = uint64_t(a) * b;
    return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : uint32_t(v);
}

void set_buffer_scale(wl_surface* surface, int32_t s) {
    // set_buffer_scale came with wl_surface version 3.
    if (surface && proxy_version(surface) >= 3) wl_surface_set_buffer_scale(surface, s);
}

} // namespace

// ARGB8888 is the software canvas's own word layout, so a frame goes into
// the buffer as one plain copy; ABGR8888 would cost a channel exchange on
// every pixel of every frame. Every compositor must offer ARGB8888 (an
// empty list means the formats were not told yet); ABGR8888 is only for one
// that, against the protocol, offers it without.
std::pair<uint32_t, bool> shm_format(const std::vector<uint32_t>& formats) {
    const auto offered = [&](uint32_t f) { return std::find(formats.begin(), formats.end(), f) != formats.end(); };
    if (formats.empty() || offered(WL_SHM_FORMAT_ARGB8888) || !offered(WL_SHM_FORMAT_ABGR8888))
        return {WL_SHM_FORMAT_ARGB8888, true};
    return {WL_SHM_FORMAT_ABGR8888, false};
}

bool configure_surface(SurfaceState& s, wl_shm* shm, uint32_t w, uint32_t h, const std::shared_ptr<EglContext>& egl) {
    uint32_t sc = static_cast<uint32_t>(s.effective_scale());
    uint32_t W = sat_mul(w, sc), H = sat_mul(h, sc);
    uint32_t bytes = sat_mul(sat_mul(W, H), 4);
    if (W == 0 || H == 0 || bytes > kMaxBufferBytes) {
        std::fprintf(stderr, "[zem] on_configure: size %u×%u (physical %u×%u) out of range — ignoring\n", w, h, W, H);
        return false;
    }
    if (s.configured && (s.shm_pool || s.egl_surface) && s.size == std::array<uint32_t, 2>{w, h}) {
        // Only the window state changed (focus, tiling, a repeated request):
        // the buffers (or EGL window) and the laid-out view still fit. A scale change comes
        // through apply_buffer_scale, which reallocates itself. The commit
        // makes the acknowledged configure take effect.
        if (wl_surface* ws = s.role.wl_surface_ptr()) wl_surface_commit(ws);
        return false;
    }
    if (!s.configured && !s.shm_pool && !s.egl_surface && egl) {
        auto window = EglWindowSurface::create(egl, s.role.wl_surface_ptr(), W, H);
        if (window) s.egl_surface = std::move(*window);
        else std::fprintf(stderr, "[zem] eglCreateWindowSurface failed: %s — using SHM\n", window.error().c_str());
    }
    if (s.egl_surface) {
        s.egl_surface->resize(W, H);
    } else if (s.shm_pool) {
        auto pool = ShmPool::create(shm, bytes);
        if (!pool) {
            std::fprintf(stderr, "[zem] SlotPool resize failed: %s — keeping previous allocation\n",
                         pool.error().c_str());
            return false;
        }
        s.shm_pool = std::move(*pool);
    } else {
        auto pool = ShmPool::create(shm, bytes);
        if (!pool) {
            std::fprintf(stderr, "[zem] SlotPool init failed: %s\n", pool.error().c_str());
            return false;
        }
        s.shm_pool = std::move(*pool);
    }
    const bool resized = s.configured && s.size != std::array<uint32_t, 2>{w, h};
    s.size = {w, h};
    if (resized) s.focus_keeper.resized(s);
    set_buffer_scale(s.role.wl_surface_ptr(), static_cast<int32_t>(sc));
    s.configured = true;
    s.redraw = true;
    s.relayout = true;
    return true;
}

bool adopt_egl_window(SurfaceState& s, const std::shared_ptr<EglContext>& egl) {
    if (!egl || !s.configured || s.egl_surface || !s.shm_pool) return false;
    uint32_t sc = static_cast<uint32_t>(s.effective_scale());
    auto window =
        EglWindowSurface::create(egl, s.role.wl_surface_ptr(), sat_mul(s.size[0], sc), sat_mul(s.size[1], sc));
    if (!window) {
        std::fprintf(stderr, "[zem] eglCreateWindowSurface failed: %s — using SHM\n", window.error().c_str());
        return false;
    }
    s.egl_surface = std::move(*window);
    // Buffers the compositor still holds go when it releases them.
    s.shm_pool.reset();
    // The canvases were software ones: the next frame makes GLES ones.
    s.canvas.reset();
    s.kept.layer_canvases.clear();
    s.kept.fade_layers.clear();
    s.plan_damage.clear();
    s.redraw = true;
    s.relayout = true;
    return true;
}

void prepare_frame_pixels(AppData& d, uint32_t w, uint32_t h) {
    if (d.main_surface.egl_surface) return;
    const std::size_t bytes = std::size_t(w) * h * 4;
    if (bytes < (std::size_t{1} << 20) || bytes > kMaxBufferBytes) return;
    release_frame_pixels(d);
    d.frame_pixels = bytes;
    // A first frame painted in its buffer has no canvas of its own.
    if (!draws_in_place(d.main_surface, d.shm_format_choice().second))
        pixel_reserve::prepare(bytes, PixelSharing::Private); // the canvas
    pixel_reserve::prepare(bytes, PixelSharing::Shared);      // its buffer
}

void release_frame_pixels(AppData& d) {
    if (d.frame_pixels) pixel_reserve::drop(*d.frame_pixels);
    d.frame_pixels.reset();
}

std::optional<std::pair<uint32_t, uint32_t>> apply_buffer_scale(SurfaceState& s, wl_shm* shm, int32_t n) {
    if (n == s.scale) return std::nullopt;
    uint32_t un = static_cast<uint32_t>(n < 1 ? 1 : n);
    uint32_t W = sat_mul(un, s.size[0]), H = sat_mul(un, s.size[1]);
    uint32_t bytes = sat_mul(sat_mul(W, H), 4);
    if (s.size[0] != 0 && s.size[1] != 0 && bytes > kMaxBufferBytes) {
        // The same cap as a configure: a scale that would need a buffer past
        // it is refused and the surface keeps its scale and buffers.
        std::fprintf(stderr, "[zem] on_buffer_scale: scale %d (physical %u×%u) out of range — ignoring\n", n, W, H);
        return std::nullopt;
    }
    s.scale = n;
    set_buffer_scale(s.role.wl_surface_ptr(), static_cast<int32_t>(un));
    if (s.canvas) s.canvas->set_scale(un < 2 ? 1.0f : static_cast<float>(un));
    if (s.egl_surface) {
        // The canvas follows on the next full frame, with the context current.
        s.egl_surface->resize(W, H);
    } else if (s.shm_pool && W != 0 && H != 0) {
        auto pool = ShmPool::create(shm, bytes);
        if (!pool) {
            std::fprintf(stderr, "[zem] SlotPool resize failed: %s — keeping previous allocation\n",
                         pool.error().c_str());
        } else {
            s.shm_pool = std::move(*pool);
            if (s.canvas) {
                s.canvas->resize(W, H);
                s.canvas->set_viewport(std::nullopt); // one kept for a first frame's pixel
            }
        }
    }
    s.redraw = true;
    s.relayout = true;
    return std::make_pair(W, H);
}

void set_surface_input_region(wl_surface* surface, wl_compositor* compositor,
                              const std::optional<std::vector<Rect>>& rects, int32_t scale) {
    if (!rects) {
        wl_surface_set_input_region(surface, nullptr);
        return;
    }
    wl_region* region = wl_compositor_create_region(compositor);
    if (region == nullptr) return;
    float s = static_cast<float>(scale < 1 ? 1 : scale);
    for (const Rect& r : *rects)
        wl_region_add(region, static_cast<int32_t>(std::round(r.x / s)), static_cast<int32_t>(std::round(r.y / s)),
                      static_cast<int32_t>(std::round(r.w / s)), static_cast<int32_t>(std::round(r.h / s)));
    wl_surface_set_input_region(surface, region);
    wl_region_destroy(region);
}

bool create_pending_layer_surface(AppData& d, SurfaceState& s, wl_output* output) {
    PendingLayerRole* pending = s.role.pending_layer();
    if (pending == nullptr || d.layer_shell == nullptr) return false;
    LayerParams p = pending->params;
    LayerRole role;
    role.params = p;
    role.surface = wl_compositor_create_surface(d.compositor);
    attach_surface_listener(d, role.surface);
    role.layer = zwlr_layer_shell_v1_get_layer_surface(d.layer_shell, role.surface, output,
                                                       static_cast<uint32_t>(p.layer), p.name_space.c_str());
    zwlr_layer_surface_v1_set_exclusive_zone(role.layer, p.exclusive_zone);
    zwlr_layer_surface_v1_set_anchor(role.layer, p.anchor);
    auto keyboard = static_cast<uint32_t>(p.keyboard);
    // On-demand keyboard interactivity came with layer shell version 4;
    // older compositors get none rather than a protocol error.
    if (keyboard == ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_ON_DEMAND && d.layer_shell_version < 4)
        keyboard = ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE;
    zwlr_layer_surface_v1_set_keyboard_interactivity(role.layer, keyboard);
    zwlr_layer_surface_v1_set_size(role.layer, p.width, p.height);
    attach_layer_listeners(d, role);
    wl_surface_commit(role.surface);
    s.role = SurfaceRole(std::move(role));
    return true;
}

namespace {
bool drawable(const SurfaceState& s) { return s.configured && s.redraw && !s.frame_pending; }
} // namespace

void draw_dirty_surfaces(AppData& d) {
    auto [format, swap] = d.shm_format_choice();
    Color page = page_background();
    if (drawable(d.main_surface)) {
        FrameInputs in{&*d.view_cache, page, std::nullopt, d.debug_layout,
                       format,         swap, d.compositor, [&d] { d.request_frame(SurfaceKey::main()); }};
        in.egl = d.egl.get();
        const bool drawn = draw_frame(d.main_surface, in) != FrameKind::Skipped;
        if (drawn) {
            ++d.frames_presented;
            d.new_size_pending = false;
            d.main_frame_shown = true;
            release_frame_pixels(d);
            if (auto observer = main_frame_committed()) observer();
            drop_reflected_edits(d, SurfaceKey::main());
        }
        d.main_surface.redraw = false;
        // After the flag is cleared: a focus it moves asks for its own frame.
        if (drawn) {
            forget_replaced_controls(d, SurfaceKey::main());
            follow_modal_focus(d, SurfaceKey::main());
            follow_focus_request(d, SurfaceKey::main());
            follow_revealed_focus(d, SurfaceKey::main());
        }
    }
    for (const OverlayDecl& decl : *d.overlays.overlay_cache) {
        auto it = d.overlays.overlay_surfaces.find(decl.id);
        if (it == d.overlays.overlay_surfaces.end() || !drawable(it->second)) continue;
        SurfaceState& st = it->second;
        bool window = st.role.kind() == SurfaceRole::Window;
        // Popups and layer surfaces float over other content: they clear to
        // transparent. Window overlays get the page background.
        Color bg = window ? page : Color{0, 0, 0, 0};
        OverlayId id = decl.id;
        // Window overlays ask for frame callbacks too: a frame leaves the
        // surface waiting for one, and without it the overlay would never
        // be drawn again.
        std::function<void()> request = [&d, id] { d.request_frame(SurfaceKey::overlay(id)); };
        FrameInputs in{&decl.element, bg, decl.input_region, d.debug_layout, format, swap, d.compositor, request};
        in.egl = d.egl.get();
        const bool drawn = draw_frame(st, in) != FrameKind::Skipped;
        if (drawn) {
            ++d.frames_presented;
            drop_reflected_edits(d, SurfaceKey::overlay(id));
        }
        st.redraw = false;
        if (drawn) {
            forget_replaced_controls(d, SurfaceKey::overlay(id));
            follow_modal_focus(d, SurfaceKey::overlay(id));
            follow_focus_request(d, SurfaceKey::overlay(id));
            follow_revealed_focus(d, SurfaceKey::overlay(id));
        }
    }
}

namespace {

// The main surface waits for a frame callback that is long overdue while
// the application has changed since its last layout.
bool waits_unshown(const AppData& d) {
    const SurfaceState& m = d.main_surface;
    return m.configured && m.frame_pending && m.redraw && (d.view_dirty || m.relayout) && m.canvas &&
           d.main_frame_asked && d.view_cache;
}

} // namespace

std::optional<event_loop::Duration> until_unshown(const AppData& d) {
    if (!waits_unshown(d) || !d.reactor) return std::nullopt;
    const event_loop::Instant due = *d.main_frame_asked + kUnshownAfter, now = d.reactor->now();
    return due > now ? due - now : event_loop::Duration::zero();
}

bool lay_out_unshown_main(AppData& d) {
    auto wait = until_unshown(d);
    if (!wait || *wait > event_loop::Duration::zero()) return false;
    if (d.view_dirty) d.build_view();
    auto [format, swap] = d.shm_format_choice();
    // No frame callback is asked for: the one awaited still is.
    FrameInputs in{&*d.view_cache, page_background(), std::nullopt, false, format, swap, d.compositor, {}};
    in.egl = d.egl.get();
    if (!lay_out_unshown(d.main_surface, in)) {
        // Not tried again before the next frame is asked for: the loop
        // would otherwise wake for it at once, again and again.
        d.main_frame_asked.reset();
        return false;
    }
    // The focus follows the new layout as it would after a shown frame.
    forget_replaced_controls(d, SurfaceKey::main());
    follow_modal_focus(d, SurfaceKey::main());
    follow_focus_request(d, SurfaceKey::main());
    follow_revealed_focus(d, SurfaceKey::main());
    return true;
}

} // namespace zem
