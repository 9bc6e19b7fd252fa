// Overlay surfaces: made, updated and removed to match the declarations,
// and placed against the main window.
#include "overlays.hpp"

#include "app_data.hpp"
#include <zem/shell/draw_frame.hpp>
#include <zem/shell/hooks.hpp>
#include "wayland_internal.hpp"

#include <wayland-client.h>
#include <wlr-layer-shell-unstable-v1-client-protocol.h>
#include <xdg-shell-client-protocol.h>

#include <cmath>
#include <cstdio>
#include <set>

namespace zem {

namespace {

struct Positioned {
    Rect anchor; // logical
    uint32_t w, h;
};

const HitRegion* find_anchor(const SurfaceState& main, const std::string& key) {
    for (const HitRegion& r : main.regions)
        if (r.key && *r.key == key) return &r;
    return nullptr;
}

xdg_positioner* make_positioner(AppData& d, const Positioned& p) {
    xdg_positioner* pos = xdg_wm_base_create_positioner(d.wm_base);
    if (pos == nullptr) return nullptr;
    xdg_positioner_set_size(pos, static_cast<int32_t>(std::max<uint32_t>(p.w, 1)),
                            static_cast<int32_t>(std::max<uint32_t>(p.h, 1)));
    xdg_positioner_set_anchor_rect(pos, static_cast<int32_t>(p.anchor.x), static_cast<int32_t>(p.anchor.y),
                                   static_cast<int32_t>(p.anchor.w), static_cast<int32_t>(p.anchor.h));
    xdg_positioner_set_anchor(pos, XDG_POSITIONER_ANCHOR_BOTTOM);
    xdg_positioner_set_gravity(pos, XDG_POSITIONER_GRAVITY_BOTTOM);
    xdg_positioner_set_constraint_adjustment(pos, XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_SLIDE_X |
                                                      XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_FLIP_Y);
    return pos;
}

Rect logical_anchor(const HitRegion& r, float s) {
    return Rect{std::round(r.rect.x / s), std::round(r.rect.y / s), std::max(std::round(r.rect.w / s), 1.0f),
                std::max(std::round(r.rect.h / s), 1.0f)};
}

void create_popup(AppData& d, const OverlayDecl& decl, uint32_t lw, uint32_t lh, float s) {
    std::string name = overlay_debug(decl.id);
    if (d.wm_base == nullptr) {
        std::fprintf(stderr, "zem: ignoring popup overlay %s — main surface is not an xdg-shell window\n",
                     name.c_str());
        return;
    }
    WindowRole* parent = d.main_surface.role.window();
    if (parent == nullptr || parent->xdg == nullptr) {
        std::fprintf(stderr, "zem: ignoring popup overlay %s — no xdg parent surface\n", name.c_str());
        return;
    }
    const HitRegion* anchor = find_anchor(d.main_surface, *decl.anchor);
    if (anchor == nullptr) {
        std::fprintf(stderr, "zem: popup overlay %s could not find anchor widget id %s\n", name.c_str(),
                     decl.anchor->c_str());
        return;
    }
    Rect ar = logical_anchor(*anchor, s);
    uint32_t w = lw == 0 ? static_cast<uint32_t>(ar.w) : lw;
    Positioned p{ar, w, std::max<uint32_t>(lh, 1)};
    xdg_positioner* pos = make_positioner(d, p);
    if (pos == nullptr) {
        std::fprintf(stderr, "zem: XdgPositioner::new failed for popup %s: out of memory\n", name.c_str());
        return;
    }
    PopupRole role;
    role.surface = wl_compositor_create_surface(d.compositor);
    if (role.surface == nullptr) {
        xdg_positioner_destroy(pos);
        std::fprintf(stderr, "zem: Surface::new failed for popup overlay %s: out of memory\n", name.c_str());
        return;
    }
    attach_surface_listener(d, role.surface);
    role.xdg = xdg_wm_base_get_xdg_surface(d.wm_base, role.surface);
    role.popup = xdg_surface_get_popup(role.xdg, parent->xdg, pos);
    xdg_positioner_destroy(pos);
    attach_popup_listeners(d, role);
    // Grabbing needs the serial of the latest press, which input keeps; until
    // then the popup is shown without a grab.
    wl_surface_commit(role.surface);
    SurfaceState st = create_surface_state(SurfaceRole(std::move(role)), {}, 0);
    st.declared_size = {lw, lh};
    st.anchor_rect = ar;
    st.anchor_valid = true;
    d.overlays.overlay_surfaces.emplace(decl.id, std::move(st));
}

void create_window_overlay(AppData& d, const OverlayDecl& decl, uint32_t lw, uint32_t lh) {
    if (d.wm_base == nullptr) {
        std::fprintf(stderr, "zem: ignoring window overlay %s — xdg_wm_base not available\n",
                     overlay_debug(decl.id).c_str());
        return;
    }
    WindowRole role;
    role.surface = wl_compositor_create_surface(d.compositor);
    attach_surface_listener(d, role.surface);
    role.xdg = xdg_wm_base_get_xdg_surface(d.wm_base, role.surface);
    role.toplevel = xdg_surface_get_toplevel(role.xdg);
    xdg_toplevel_set_title(role.toplevel, d.app_id.c_str());
    xdg_toplevel_set_app_id(role.toplevel, d.app_id.c_str());
    int32_t w = static_cast<int32_t>(lw == 0 ? 480 : lw), h = static_cast<int32_t>(lh == 0 ? 320 : lh);
    xdg_toplevel_set_min_size(role.toplevel, w, h);
    xdg_toplevel_set_max_size(role.toplevel, w, h);
    attach_window_listeners(d, role);
    wl_surface_commit(role.surface);
    SurfaceState st = create_surface_state(SurfaceRole(std::move(role)), {}, 0);
    st.declared_size = {lw, lh};
    d.overlays.overlay_surfaces.emplace(decl.id, std::move(st));
}

void create_layer_overlay(AppData& d, const OverlayDecl& decl, uint32_t lw, uint32_t lh, int32_t scale) {
    if (d.layer_shell == nullptr) {
        std::fprintf(stderr, "zem: ignoring layer-shell overlay %s — wlr-layer-shell not available\n",
                     overlay_debug(decl.id).c_str());
        return;
    }
    LayerParams p;
    p.name_space = "zem-overlay";
    p.width = lw;
    p.height = lh;
    p.exclusive_zone = decl.exclusive_zone > 0 ? static_cast<int32_t>(std::lround(double(decl.exclusive_zone) / scale))
                                               : decl.exclusive_zone;
    switch (decl.kind) {
    case OverlayKind::LayerBackground: p.layer = ShellLayer::Background; break;
    case OverlayKind::LayerBottom: p.layer = ShellLayer::Bottom; break;
    case OverlayKind::LayerTop: p.layer = ShellLayer::Top; break;
    case OverlayKind::Window:
    case OverlayKind::LayerOverlay: p.layer = ShellLayer::Overlay; break;
    }
    p.anchor = (decl.edge_top ? 1u : 0u) | (decl.edge_bottom ? 2u : 0u) | (decl.edge_left ? 4u : 0u) |
               (decl.edge_right ? 8u : 0u);
    p.keyboard = decl.keyboard_exclusive ? LayerKeyboard::Exclusive : LayerKeyboard::OnDemand;
    SurfaceState st = create_surface_state(SurfaceRole(PendingLayerRole{p}), {}, 0);
    st.declared_size = {lw, lh};
    st.declared_scale = scale;
    st.exclusive_zone = p.exclusive_zone;
    if (!d.outputs.empty()) create_pending_layer_surface(d, st, d.outputs.front().output);
    d.overlays.overlay_surfaces.emplace(decl.id, std::move(st));
}

void update_overlay(AppData& d, SurfaceState& st, const OverlayDecl& decl, uint32_t lw, uint32_t lh, float s) {
    if (LayerRole* l = st.role.layer()) {
        bool changed = false;
        if (st.declared_size[0] != lw || st.declared_size[1] != lh) {
            zwlr_layer_surface_v1_set_size(l->layer, lw, lh);
            st.declared_size = {lw, lh};
            changed = true;
        }
        int32_t zone =
            decl.exclusive_zone > 0 ? static_cast<int32_t>(std::lround(decl.exclusive_zone / s)) : decl.exclusive_zone;
        if (zone != st.exclusive_zone) {
            zwlr_layer_surface_v1_set_exclusive_zone(l->layer, zone);
            st.exclusive_zone = zone;
            changed = true;
        }
        if (changed) wl_surface_commit(l->surface);
    } else if (PopupRole* p = st.role.popup()) {
        if (d.wm_base == nullptr || !decl.anchor) return;
        const HitRegion* anchor = find_anchor(d.main_surface, *decl.anchor);
        if (anchor == nullptr) return;
        Rect ar = logical_anchor(*anchor, s);
        if (st.anchor_valid && st.anchor_rect == ar) return;
        // Repositioning came with xdg_wm_base version 3.
        if (d.wm_base_version < 3) return;
        uint32_t w = lw == 0 ? static_cast<uint32_t>(ar.w) : lw;
        xdg_positioner* pos = make_positioner(d, Positioned{ar, w, std::max<uint32_t>(lh, 1)});
        if (pos == nullptr) return;
        xdg_popup_reposition(p->popup, pos, ++st.reposition_token);
        xdg_positioner_destroy(pos);
        st.anchor_rect = ar;
        st.anchor_valid = true;
    }
}

} // namespace

void reconcile_overlays(AppData& d) {
    std::vector<OverlayDecl> declared = d.app->overlays();
    if (auto tip = tooltip_overlay(d)) declared.push_back(std::move(*tip));
    std::set<OverlayId> ids;
    for (const OverlayDecl& o : declared) ids.insert(o.id);
    std::vector<OverlayId> gone;
    for (auto& [id, st] : d.overlays.overlay_surfaces)
        if (!ids.contains(id)) gone.push_back(id);
    for (OverlayId id : gone) d.remove_overlay(id);

    int32_t scale = d.main_surface.effective_scale();
    float s = static_cast<float>(scale);
    // Declared sizes are logical lengths against the logical main surface,
    // as on a canvas; surfaces are sized in logical units.
    float mw = static_cast<float>(d.main_surface.size[0]);
    float mh = static_cast<float>(d.main_surface.size[1]);
    for (const OverlayDecl& decl : declared) {
        float bw = std::max(decl.width.resolve_scaled(mw, mh, 16), 0.0f);
        float bh = std::max(decl.height.resolve_scaled(mw, mh, 16), 0.0f);
        uint32_t lw = static_cast<uint32_t>(std::lround(bw));
        uint32_t lh = static_cast<uint32_t>(std::lround(bh));
        auto it = d.overlays.overlay_surfaces.find(decl.id);
        if (it != d.overlays.overlay_surfaces.end()) {
            update_overlay(d, it->second, decl, lw, lh, s);
        } else if (decl.anchor) {
            create_popup(d, decl, lw, lh, s);
        } else if (decl.kind == OverlayKind::Window) {
            create_window_overlay(d, decl, lw, lh);
        } else {
            create_layer_overlay(d, decl, lw, lh, scale);
        }
    }
}

// Where an overlay's top-left corner sits in the main surface, in logical
// pixels: a layer surface by the edges it is anchored to (centred on an axis
// with both or neither), a popup where the compositor configured it. A
// separate window is placed by the compositor, which does not say where: it
// counts from the top-left.
std::pair<float, float> overlay_origin(const SurfaceState& s, const SurfaceState& main) {
    auto& role = const_cast<SurfaceRole&>(s.role);
    if (role.popup() != nullptr) return {float(s.popup_position.first), float(s.popup_position.second)};
    const LayerParams* l = role.layer() != nullptr           ? &role.layer()->params
                           : role.pending_layer() != nullptr ? &role.pending_layer()->params
                                                             : nullptr;
    if (l == nullptr) return {0, 0};
    const float mw = float(main.size[0]), mh = float(main.size[1]);
    const bool top = l->anchor & 1, bottom = l->anchor & 2, left = l->anchor & 4, right = l->anchor & 8;
    // Before its first configure a layer surface has only the size it asked
    // for, where 0 between two anchored edges means the whole span.
    float w = float(s.size[0] != 0 ? s.size[0] : l->width);
    float h = float(s.size[1] != 0 ? s.size[1] : l->height);
    if (w == 0 && left && right) w = mw;
    if (h == 0 && top && bottom) h = mh;
    const float x = left == right ? (mw - w) / 2 : left ? 0 : mw - w;
    const float y = top == bottom ? (mh - h) / 2 : top ? 0 : mh - h;
    return {x, y};
}

std::pair<float, float> overlay_offset(const AppData& d, SurfaceKey key) {
    if (key.is_main()) return {0, 0};
    auto it = d.overlays.overlay_surfaces.find(key.id);
    if (it == d.overlays.overlay_surfaces.end()) return {0, 0};
    return overlay_origin(it->second, d.main_surface);
}

} // namespace zem
