#pragma once
// Overlays: the surfaces the application declares beside its main one
// (popups, layer-shell surfaces, window overlays) and the tooltip's; each
// has its own SurfaceState. The declarations are read once per change and
// reconciled with the live surfaces at every loop iteration.

#include <zem/shell/app.hpp>
#include <zem/shell/surface.hpp>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace zem {

struct AppData;

struct Overlays {
    std::map<OverlayId, SurfaceState> overlay_surfaces;
    // The last declarations (the application's and the tooltip's).
    std::optional<std::vector<OverlayDecl>> overlay_cache;

    // Whether `key` names the main surface or a live overlay.
    bool has(SurfaceKey key) const { return key.is_main() || overlay_surfaces.contains(key.id); }
};

// Creates, updates and removes overlay surfaces to match the declarations.
void reconcile_overlays(AppData& d);

// Where an overlay's top-left corner sits in the main surface, in logical
// pixels; the tooltip's anchor and the accessibility nodes both place by it.
std::pair<float, float> overlay_origin(const SurfaceState& s, const SurfaceState& main);
// Where an overlay's content sits in the main window (logical pixels);
// (0, 0) for the main surface and for overlays that are not registered.
std::pair<float, float> overlay_offset(const AppData& d, SurfaceKey key);

} // namespace zem
