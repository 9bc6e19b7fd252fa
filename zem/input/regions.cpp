#include <zem/input/regions.hpp>

#include <algorithm>
#include <iterator>
#include <map>
#include <unordered_map>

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

namespace {

// The regions by number, those in view first: one lookup per stop, where a
// search through both lists for each stop of a long list (3000 partitions
// on the disk page) cost millions of steps on every Tab and arrow key.
class RegionIndex {
public:
    RegionIndex(const std::vector<HitRegion>& regions, const std::vector<HitRegion>& out_of_view) {
        by_id_.reserve(regions.size() + out_of_view.size());
        for (const HitRegion& r : regions) by_id_.try_emplace(r.id, &r);
        for (const HitRegion& r : out_of_view) by_id_.try_emplace(r.id, &r);
    }
    const HitRegion* find(LayoutId id) const {
        auto it = by_id_.find(id);
        return it == by_id_.end() ? nullptr : it->second;
    }

private:
    std::unordered_map<LayoutId, const HitRegion*> by_id_;
};

} // namespace

std::vector<LayoutId> tab_order(const std::vector<HitRegion>& regions, const std::vector<HitRegion>& out_of_view) {
    std::vector<LayoutId> ids = collect_focusable(regions);
    const bool modal = modal_open(regions);
    std::vector<LayoutId> in_view = ids;
    std::sort(in_view.begin(), in_view.end());
    std::vector<LayoutId> away;
    away.reserve(out_of_view.size());
    for (const HitRegion& r : out_of_view)
        if (r.focusable && (!modal || r.in_modal) && !std::binary_search(in_view.begin(), in_view.end(), r.id))
            away.push_back(r.id);
    // Widget numbers follow the page's order: each one out of view goes
    // before the first in view that comes after it. With those in view in
    // order, as a page numbers them, that is a merge.
    if (std::is_sorted(ids.begin(), ids.end())) {
        std::sort(away.begin(), away.end());
        away.erase(std::unique(away.begin(), away.end()), away.end());
        std::vector<LayoutId> out;
        out.reserve(ids.size() + away.size());
        std::merge(ids.begin(), ids.end(), away.begin(), away.end(), std::back_inserter(out));
        return out;
    }
    for (LayoutId id : away) {
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
        auto at = std::find_if(ids.begin(), ids.end(), [&](LayoutId other) { return other > id; });
        ids.insert(at, id);
    }
    return ids;
}

std::vector<FocusStop> tab_stops(const std::vector<HitRegion>& regions, const std::vector<HitRegion>& out_of_view) {
    const std::vector<LayoutId> ids = tab_order(regions, out_of_view);
    const RegionIndex index(regions, out_of_view);
    std::vector<FocusStop> stops;
    stops.reserve(ids.size() + 2);
    for (LayoutId id : ids) {
        stops.push_back(FocusStop{id, false});
        const HitRegion* r = index.find(id);
        const auto* field = r ? r->action.as<HitAction::TextEdit>() : nullptr;
        if (field && field->reveal_toggle) stops.push_back(FocusStop{id, true});
    }
    return stops;
}

std::vector<FocusStop> tab_stops(const std::vector<HitRegion>& regions, const std::vector<HitRegion>& out_of_view,
                                 std::optional<LayoutId> focus) {
    std::vector<FocusStop> all = tab_stops(regions, out_of_view);
    const RegionIndex index(regions, out_of_view);
    auto group_of = [&](LayoutId id) {
        const HitRegion* r = index.find(id);
        return r != nullptr ? r->focus_group : std::nullopt;
    };
    // Each group's stop: the focused member, else the chosen, else the first.
    auto rank = [&](LayoutId id) {
        if (focus && *focus == id) return 2;
        return index.find(id)->selected.value_or(false) ? 1 : 0;
    };
    std::map<std::uint32_t, LayoutId> stand;
    for (const FocusStop& s : all) {
        const auto g = group_of(s.id);
        if (!g) continue;
        auto [it, fresh] = stand.try_emplace(*g, s.id);
        if (!fresh && rank(s.id) > rank(it->second)) it->second = s.id;
    }
    std::vector<FocusStop> out;
    out.reserve(all.size());
    for (const FocusStop& s : all) {
        const auto g = group_of(s.id);
        if (!g || stand[*g] == s.id) out.push_back(s);
    }
    return out;
}

std::optional<LayoutId> group_step(const std::vector<HitRegion>& regions, const std::vector<HitRegion>& out_of_view,
                                   LayoutId focus, bool next) {
    const RegionIndex index(regions, out_of_view);
    const HitRegion* at = index.find(focus);
    if (at == nullptr || !at->focus_group) return std::nullopt;
    std::vector<LayoutId> members;
    for (LayoutId id : tab_order(regions, out_of_view))
        if (const HitRegion* r = index.find(id); r && r->focus_group == at->focus_group) members.push_back(id);
    auto it = std::find(members.begin(), members.end(), focus);
    if (it == members.end()) return std::nullopt;
    if (next) return it + 1 == members.end() ? std::nullopt : std::optional<LayoutId>(*(it + 1));
    return it == members.begin() ? std::nullopt : std::optional<LayoutId>(*(it - 1));
}

} // namespace zem
