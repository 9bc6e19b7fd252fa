#pragma once
// Tooltips: the one waiting for the pointer to rest on its widget, and the
// one shown, an overlay of its own above the window.

#include <zem/core/geometry.hpp>
#include <zem/shell/app.hpp>
#include <zem/shell/event_loop.hpp>
#include <zem/widgets/kind.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zem {

struct AppData;
struct HitRegion;

struct Tooltips {
    struct PendingTooltip {
        std::string text;
        Rect rect; // the widget's, buffer pixels of its surface
        SurfaceKey key;
        LayoutId widget = 0;
        event_loop::Instant due;
    };
    struct ShownTooltip {
        std::string text;
        SurfaceKey key;
        Rect rect;
    };
    std::optional<PendingTooltip> pending_tooltip;
    std::optional<ShownTooltip> shown_tooltip;

    // The time left until the pending one is due.
    std::optional<event_loop::Duration> timeout(const event_loop::Reactor* reactor) const;
};

// The pointer is over `under` (none: over no widget) on surface `key`.
void hover_tooltip(AppData& d, SurfaceKey key, const HitRegion* under);
void drop_tooltips(AppData& d);
void show_due_tooltip(AppData& d);
// The shown tooltip as an overlay declaration.
std::optional<OverlayDecl> tooltip_overlay(const AppData& d);

// The low half of the hash (base::siphash13) of "zem-tooltip" followed
// by 0xFF.
OverlayId tooltip_overlay_id();

} // namespace zem
