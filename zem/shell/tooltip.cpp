// Tooltips: resting the pointer on a widget with a tooltip for 600 ms shows
// it in a layer overlay of its own, above the widget (below when there is
// no room), until the pointer leaves the widget or presses. The bubble is as
// wide as its text, up to 320 logical pixels and the screen's width, and as
// high as the lines the text wraps to.
#include <zem/core/length.hpp>
#include "tooltip.hpp"

#include "app_data.hpp"
#include <base/siphash.hpp>
#include <zem/canvas/canvas.hpp>
#include <zem/theme/active.hpp>
#include <zem/theme/fonts.hpp>
#include <zem/widgets/container.hpp>
#include <zem/widgets/stack.hpp>
#include <zem/widgets/text.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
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
    float P = float(d.surface(t.key).effective_scale());
    float W = float(d.main_surface.size[0]), H = float(d.main_surface.size[1]);
    // The anchor surface's place in the window: layer overlays are placed
    // by their anchors; window overlays and popups by the compositor, so
    // their origin counts as the window's.
    auto [ax, ay] = overlay_offset(d, t.key);

    // The bubble is measured as it is drawn: on a canvas of the tooltip
    // surface's scale, with the theme's fonts. Its lengths are logical, as
    // every widget's are, so they grow with the scale once, where the canvas
    // resolves them; its place is in the tooltip surface's buffer pixels.
    Canvas probe = Canvas::new_software(1, 1);
    probe.set_scale(F);
    if (auto fonts = shared_theme_fonts()) probe.set_theme_fonts(std::move(fonts));
    const float pad_x = probe.px(12), pad_y = probe.px(6);

    Text label;
    label.text = t.text;
    label.size = Length::px(13);
    label.color = theme::palette_bg_page();
    // At most 320 wide and never past the screen's sides: a longer text
    // wraps onto more lines rather than being cut.
    const float widest = std::max(std::min(320 * F, F * W - 8 * F), 40 * F);
    const float natural = label.measure(probe, std::numeric_limits<float>::max()).first;
    float L = std::max(std::ceil(natural + 2 * pad_x), 40 * F);
    if (L > widest) {
        L = widest;
        // A single word too wide for the bubble keeps its one line, shortened.
        label.wrap =
            Text::wrap_lines(t.text, nullptr, probe.resolve_text_length(label.size), L - 2 * pad_x, probe).size() > 1;
    }
    const float h = std::ceil(label.measure(probe, L - 2 * pad_x).second + 2 * pad_y);

    Container bubble{Element(std::move(label))};
    bubble.fill = Paint{[] {
        Color c = theme::palette_text_primary();
        c.a = 0.95f;
        return c;
    }()};
    bubble.radii = Radii::all(8);
    bubble.top = bubble.bottom = Length::px(6);
    bubble.left = bubble.right = Length::px(12);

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
