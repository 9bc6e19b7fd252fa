// Tooltips: resting the pointer on a widget with a tooltip for 600 ms shows
// it in a layer overlay of its own, above the widget (below when there is
// no room), until the pointer leaves the widget or presses.
#include <zem/core/length.hpp>
#include "tooltip.hpp"

#include "app_data.hpp"
#include <base/siphash.hpp>
#include <zem/theme/active.hpp>
#include <zem/widgets/container.hpp>
#include <zem/widgets/stack.hpp>
#include <zem/widgets/text.hpp>

#include <algorithm>
#include <cstring>

namespace zem {

namespace {

constexpr std::chrono::milliseconds kTooltipDelay{600};

} // namespace

OverlayId tooltip_overlay_id() {
    static const OverlayId id = [] {
        const char name[] = "zem-tooltip";
        std::uint8_t bytes[sizeof name];
        std::memcpy(bytes, name, sizeof name - 1);
        bytes[sizeof name - 1] = 0xff;
        return OverlayId(base::siphash13(bytes) & 0xffffffffu);
    }();
    return id;
}

void hover_tooltip(AppData& d, SurfaceKey key, const HitRegion* under) {
    if (!under) {
        drop_tooltips(d);
        return;
    }
    if (!under->tooltip) {
        d.tips.pending_tooltip.reset(); // one already shown stays until the pointer leaves
        return;
    }
    if (d.tips.pending_tooltip && d.tips.pending_tooltip->key == key && d.tips.pending_tooltip->widget == under->id)
        return;
    if (!d.reactor) return;
    d.tips.pending_tooltip =
        Tooltips::PendingTooltip{*under->tooltip, under->rect, key, under->id, d.reactor->now() + kTooltipDelay};
    if (d.tips.shown_tooltip) {
        d.tips.shown_tooltip.reset();
        d.overlays_dirty = true;
    }
}

void drop_tooltips(AppData& d) {
    d.tips.pending_tooltip.reset();
    if (d.tips.shown_tooltip) {
        d.tips.shown_tooltip.reset();
        d.overlays_dirty = true;
    }
}

std::optional<event_loop::Duration> Tooltips::timeout(const event_loop::Reactor* reactor) const {
    if (!pending_tooltip || !reactor) return std::nullopt;
    return std::max<event_loop::Duration>(pending_tooltip->due - reactor->now(), event_loop::Duration::zero());
}

void show_due_tooltip(AppData& d) {
    if (!d.tips.pending_tooltip || !d.reactor || d.reactor->now() < d.tips.pending_tooltip->due) return;
    d.tips.shown_tooltip = Tooltips::ShownTooltip{std::move(d.tips.pending_tooltip->text), d.tips.pending_tooltip->key,
                                                  d.tips.pending_tooltip->rect};
    d.tips.pending_tooltip.reset();
    d.overlays_dirty = true;
    d.main_surface.redraw = d.main_surface.relayout = true;
}

std::optional<OverlayDecl> tooltip_overlay(const AppData& d) {
    if (!d.tips.shown_tooltip) return std::nullopt;
    const Tooltips::ShownTooltip& t = *d.tips.shown_tooltip;
    if (!t.key.is_main() && !d.overlays.overlay_surfaces.count(t.key.id)) return std::nullopt;
    OverlayId id = tooltip_overlay_id();
    auto own = d.overlays.overlay_surfaces.find(id);
    float F = float(own != d.overlays.overlay_surfaces.end() ? own->second.effective_scale()
                                                             : d.main_surface.effective_scale());
    float S = text_scale();
    float P = float(d.surface(t.key).effective_scale());
    float W = float(d.main_surface.size[0]), H = float(d.main_surface.size[1]);
    // The anchor surface's place in the window: layer overlays are placed
    // by their anchors; window overlays and popups by the compositor, so
    // their origin counts as the window's.
    auto [ax, ay] = overlay_offset(d, t.key);

    Text label;
    label.text = t.text;
    label.size = Length::px(13);
    label.color = theme::palette_bg_page();
    Container bubble{Element(std::move(label))};
    bubble.fill = Paint{[] {
        Color c = theme::palette_text_primary();
        c.a = 0.95f;
        return c;
    }()};
    bubble.radii = Radii::all(8 * F);
    bubble.top = bubble.bottom = Length::px(6 * F);
    bubble.left = bubble.right = Length::px(12 * F);

    // Characters, not bytes: a Cyrillic letter is as wide as a Latin one.
    float chars = float(std::count_if(t.text.begin(), t.text.end(),
                                      [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
    float L = std::clamp(24 * F + S * 7.5f * chars * F, 40 * F, 320 * F);
    float h = S * 16 * F + 12 * F;
    float x = (ax + t.rect.x / P) * F + (t.rect.w / P * F - L) * 0.5f;
    x = std::clamp(x, 4 * F, std::max(F * W - L - 4 * F, 4 * F));
    float top = (ay + t.rect.y / P) * F;
    float y = top - h - 6 * F;
    if (y < 4 * F) y = top + t.rect.h / P * F + 6 * F;
    if (y + h > F * H - 4 * F) y = std::max(F * H - h - 4 * F, 4 * F);

    Stack stack;
    StackChild child;
    child.element = Element(std::move(bubble));
    child.placement = Rect{x, y, L, h};
    stack.children.push_back(std::move(child));

    OverlayDecl decl;
    decl.id = id;
    decl.element = Element(std::move(stack));
    decl.input_region = std::vector<Rect>{}; // clicks go through to the window below
    decl.kind = OverlayKind::LayerOverlay;
    decl.edge_top = decl.edge_bottom = decl.edge_left = decl.edge_right = true;
    decl.exclusive_zone = -1;
    return decl;
}

} // namespace zem
