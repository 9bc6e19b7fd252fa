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

std::optional<std::uint32_t> group_of(const HitRegion& r) {
    if (!r.focus_group) return std::nullopt;
    return *r.focus_group & ~ROW_CONTROL;
}

bool is_row_control(const HitRegion& r) { return r.focus_group && (*r.focus_group & ROW_CONTROL) != 0; }

namespace {

// A group's member in Tab order and the row it stands for: itself, or for
// a row's own control the row before it (a control before any row stands
// for itself).
struct Member {
    LayoutId id = 0;
    LayoutId row = 0;
    const HitRegion* region = nullptr;
};

std::vector<Member> members_of(const std::vector<LayoutId>& order, const RegionIndex& index, std::uint32_t group) {
    std::vector<Member> out;
    std::optional<LayoutId> row;
    for (LayoutId id : order) {
        const HitRegion* r = index.find(id);
        if (r == nullptr || group_of(*r) != group) continue;
        if (!is_row_control(*r) || !row) row = id;
        out.push_back(Member{id, *row, r});
    }
    return out;
}

} // namespace

std::vector<FocusStop> tab_stops(const std::vector<HitRegion>& regions, const std::vector<HitRegion>& out_of_view,
                                 std::optional<LayoutId> focus) {
    std::vector<FocusStop> all = tab_stops(regions, out_of_view);
    const RegionIndex index(regions, out_of_view);
    auto group_at = [&](LayoutId id) {
        const HitRegion* r = index.find(id);
        return r != nullptr ? group_of(*r) : std::nullopt;
    };
    // Each member's row, in one pass in page order.
    std::unordered_map<LayoutId, LayoutId> row_of;
    std::unordered_map<std::uint32_t, LayoutId> last_row;
    for (const FocusStop& s : all) {
        const HitRegion* r = index.find(s.id);
        const auto g = r != nullptr ? group_of(*r) : std::nullopt;
        if (!g) continue;
        auto [it, fresh] = last_row.try_emplace(*g, s.id);
        if (!fresh && !is_row_control(*r)) it->second = s.id;
        row_of[s.id] = it->second;
    }
    auto row = [&](LayoutId id) {
        auto it = row_of.find(id);
        return it == row_of.end() ? id : it->second;
    };
    // The row holding the focus.
    const bool focused = focus.has_value();
    const LayoutId focus_row = focused ? row(*focus) : 0;
    // Each group's stop: the focused row, else the chosen, else the first.
    auto rank = [&](LayoutId id) {
        if (focused && focus_row == id) return 2;
        return index.find(id)->selected.value_or(false) ? 1 : 0;
    };
    std::map<std::uint32_t, LayoutId> stand;
    for (const FocusStop& s : all) {
        const auto g = group_at(s.id);
        if (!g || row(s.id) != s.id) continue;
        auto [it, fresh] = stand.try_emplace(*g, s.id);
        if (!fresh && rank(s.id) > rank(it->second)) it->second = s.id;
    }
    std::vector<FocusStop> out;
    out.reserve(all.size());
    for (const FocusStop& s : all) {
        const auto g = group_at(s.id);
        if (!g) {
            out.push_back(s);
            continue;
        }
        // The row standing for its group brings its own controls, whichever
        // way Tab comes in: Shift+Tab from past the group walks back through
        // the very stops Tab took forwards.
        if (stand[*g] == row(s.id)) out.push_back(s);
    }
    return out;
}

std::optional<LayoutId> group_step(const std::vector<HitRegion>& regions, const std::vector<HitRegion>& out_of_view,
                                   LayoutId focus, bool next) {
    const RegionIndex index(regions, out_of_view);
    const HitRegion* at = index.find(focus);
    if (at == nullptr || !at->focus_group) return std::nullopt;
    std::vector<LayoutId> members;
    for (const Member& m : members_of(tab_order(regions, out_of_view), index, *group_of(*at))) members.push_back(m.id);
    auto it = std::find(members.begin(), members.end(), focus);
    if (it == members.end()) return std::nullopt;
    if (next) return it + 1 == members.end() ? std::nullopt : std::optional<LayoutId>(*(it + 1));
    return it == members.begin() ? std::nullopt : std::optional<LayoutId>(*(it - 1));
}

std::optional<LayoutId> group_move(const std::vector<HitRegion>& regions, const std::vector<HitRegion>& out_of_view,
                                   LayoutId focus, GroupMove move, float page) {
    const RegionIndex index(regions, out_of_view);
    const HitRegion* at = index.find(focus);
    if (at == nullptr || !at->focus_group) return std::nullopt;
    const std::vector<Member> members = members_of(tab_order(regions, out_of_view), index, *group_of(*at));
    auto m = std::find_if(members.begin(), members.end(), [&](const Member& x) { return x.id == focus; });
    if (m == members.end()) return std::nullopt;
    std::vector<const HitRegion*> rows;
    std::vector<LayoutId> ids;
    std::size_t i = 0;
    for (const Member& x : members)
        if (x.row == x.id) {
            if (x.id == m->row) i = rows.size();
            rows.push_back(x.region);
            ids.push_back(x.id);
        }
    const std::size_t n = rows.size();
    std::size_t j = i;
    switch (move) {
    case GroupMove::Previous: j = i == 0 ? 0 : i - 1; break;
    case GroupMove::Next: j = std::min(i + 1, n - 1); break;
    case GroupMove::First: j = 0; break;
    case GroupMove::Last: j = n - 1; break;
    case GroupMove::PageDown: {
        // The last row that starts within a viewful below this one, at
        // least the next: rows far out of view stand at their estimated
        // places, which is near enough for a page.
        if (i + 1 >= n) break;
        const float limit = rows[i]->rect.y + page;
        j = i + 1;
        while (j + 1 < n && rows[j + 1]->rect.y <= limit) ++j;
        break;
    }
    case GroupMove::PageUp: {
        if (i == 0) break;
        const float limit = rows[i]->rect.y - page;
        j = i - 1;
        while (j > 0 && rows[j - 1]->rect.y >= limit) --j;
        break;
    }
    }
    if (ids[j] == focus) return std::nullopt;
    return ids[j];
}

std::optional<LayoutId> group_row(const std::vector<HitRegion>& regions, const std::vector<HitRegion>& out_of_view,
                                  LayoutId focus) {
    const RegionIndex index(regions, out_of_view);
    const HitRegion* at = index.find(focus);
    if (at == nullptr || !at->focus_group) return std::nullopt;
    for (const Member& m : members_of(tab_order(regions, out_of_view), index, *group_of(*at)))
        if (m.id == focus) return m.row;
    return std::nullopt;
}

} // namespace zem
