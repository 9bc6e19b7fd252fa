#include <zem/input/regions.hpp>

#include <algorithm>

namespace zem {

bool contains(const Rect& r, float x, float y) { return x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h; }

const HitRegion* region_under(const std::vector<HitRegion>& regions, float x, float y) {
    for (auto it = regions.rbegin(); it != regions.rend(); ++it)
        if (contains(it->rect, x, y)) return &*it;
    return nullptr;
}

const HitRegion* region_with_id(const std::vector<HitRegion>& regions, LayoutId id) {
    for (const HitRegion& r : regions)
        if (r.id == id) return &r;
    return nullptr;
}

std::vector<ScrollArea> areas_under(const std::vector<ScrollArea>& areas, float x, float y) {
    std::vector<ScrollArea> out;
    out.reserve(4);
    for (const ScrollArea& a : areas)
        if (contains(a.rect, x, y)) out.push_back(a);
    return out;
}

std::optional<Message> hit_message(const HitAction& action) {
    using A = HitAction;
    return std::visit(
        [](const auto& v) -> std::optional<Message> {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, A::Press>) return v.on_press;
            else if constexpr (std::is_same_v<V, A::Switch> || std::is_same_v<V, A::Checkbox> ||
                               std::is_same_v<V, A::RadioButton> || std::is_same_v<V, A::ListItem> ||
                               std::is_same_v<V, A::WindowButton>)
                return v.message;
            else return std::nullopt;
        },
        action.value);
}

bool modal_open(const std::vector<HitRegion>& regions) {
    return std::any_of(regions.begin(), regions.end(), [](const HitRegion& r) { return r.in_modal; });
}

std::vector<LayoutId> collect_focusable(const std::vector<HitRegion>& regions) {
    std::vector<LayoutId> ids;
    ids.reserve(4);
    // While a dialog is open only its own controls take the focus: what
    // lies behind its scrim cannot be pressed.
    const bool modal = modal_open(regions);
    for (const HitRegion& r : regions)
        if (r.focusable && (r.in_modal || !modal)) ids.push_back(r.id);
    return ids;
}

std::vector<LayoutId> tab_order(const std::vector<HitRegion>& regions, const std::vector<HitRegion>& out_of_view) {
    std::vector<LayoutId> ids = collect_focusable(regions);
    const bool modal = modal_open(regions);
    // Widget numbers follow the page's order: each one out of view goes
    // before the first in view that comes after it.
    for (const HitRegion& r : out_of_view) {
        if (!r.focusable || (modal && !r.in_modal)) continue;
        if (std::find(ids.begin(), ids.end(), r.id) != ids.end()) continue;
        auto at = std::find_if(ids.begin(), ids.end(), [&](LayoutId id) { return id > r.id; });
        ids.insert(at, r.id);
    }
    return ids;
}

std::vector<FocusStop> tab_stops(const std::vector<HitRegion>& regions, const std::vector<HitRegion>& out_of_view) {
    const std::vector<LayoutId> ids = tab_order(regions, out_of_view);
    std::vector<FocusStop> stops;
    stops.reserve(ids.size() + 2);
    for (LayoutId id : ids) {
        stops.push_back(FocusStop{id, false});
        const HitRegion* r = region_with_id(regions, id);
        if (r == nullptr) r = region_with_id(out_of_view, id);
        const auto* field = r ? r->action.as<HitAction::TextEdit>() : nullptr;
        if (field && field->reveal_toggle) stops.push_back(FocusStop{id, true});
    }
    return stops;
}

} // namespace zem
