#include "tree_lists.hpp"

#include <algorithm>
#include <cstdint>
#include <map>

namespace zem::access::detail {
namespace {

std::optional<std::uint32_t> group_of(const HitRegion& r) {
    if (!r.focus_group) return std::nullopt;
    return *r.focus_group & ~ROW_CONTROL;
}

bool row_control(const HitRegion& r) { return r.focus_group && (*r.focus_group & ROW_CONTROL) != 0; }

void grow_bounds(Bounds& b, const Bounds& by) {
    b.x0 = std::min(b.x0, by.x0);
    b.y0 = std::min(b.y0, by.y0);
    b.x1 = std::max(b.x1, by.x1);
    b.y1 = std::max(b.y1, by.y1);
}

} // namespace

Nested nest_lists(const A11ySurface& s, const std::vector<Entry>& entries) {
    Nested out;
    std::map<std::uint32_t, std::size_t> last_of;
    std::optional<std::size_t> last_any;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (const HitRegion* r = entries[i].region)
            if (auto g = group_of(*r); g && entries[i].id == widget_node_id(s.number, r->id)) {
                last_of[*g] = i;
                last_any = i;
            }
    if (!last_any) {
        for (const Entry& e : entries) out.top.push_back(e.id);
        return out;
    }
    // Indices into out.nodes of what is open: the list of groups, the
    // group's item, its list of rows, the row's item.
    constexpr std::size_t none = SIZE_MAX;
    std::size_t every = none, group_item = none, rows = none, item = none;
    std::optional<std::uint32_t> group;
    Rect row_rect{};
    // An item's bounds are its row's; a list's hold its items'.
    auto make = [&](NodeId id, Role role, const Bounds& b) {
        Node n;
        n.role = role;
        n.bounds = b;
        out.nodes.emplace_back(id, std::move(n));
        return out.nodes.size() - 1;
    };
    auto add = [&](std::size_t into, NodeId id) { out.nodes[into].second.children.push_back(id); };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const HitRegion* r = e.region;
        const auto g = r ? group_of(*r) : std::nullopt;
        if (g && !row_control(*r) && e.id == widget_node_id(s.number, r->id)) {
            const Bounds b = moved(r->rect, s.x, s.y);
            if (every == none) {
                every = make(list_node_id(s.number, every_group), Role::List, b);
                out.top.push_back(out.nodes[every].first);
            }
            grow_bounds(out.nodes[every].second.bounds, b);
            item = make(list_item_node_id(s.number, r->id), Role::ListItem, b);
            std::size_t list = every;
            if (g != group) {
                group = g;
                rows = none;
                group_item = item;
            } else {
                if (rows == none) {
                    rows = make(list_node_id(s.number, *g), Role::List, b);
                    // Named by the row that heads it (a disk, for its
                    // partitions).
                    const Node& head = out.nodes[group_item].second;
                    if (!head.children.empty())
                        for (const Entry& h : entries)
                            if (h.id == head.children.front() && h.region)
                                out.nodes[rows].second.label = h.region->text ? h.region->text : h.region->inner_text;
                    add(group_item, out.nodes[rows].first);
                }
                list = rows;
            }
            add(list, out.nodes[item].first);
            out.nodes[list].second.rows.push_back(e.id);
            grow_bounds(out.nodes[list].second.bounds, b);
            if (list != every) grow_bounds(out.nodes[group_item].second.bounds, b);
            add(item, e.id);
            row_rect = r->rect;
            continue;
        }
        const bool own = r ? g && *g == group && row_control(*r) : e.node && inside(e.node->rect, row_rect);
        if (item != none && group && own) {
            add(item, e.id);
            continue;
        }
        item = none;
        if (group && i < last_of[*group]) {
            add(rows != none ? rows : group_item, e.id);
            continue;
        }
        if (every != none && i < *last_any) {
            add(every, e.id);
            continue;
        }
        every = group_item = rows = none;
        group.reset();
        out.top.push_back(e.id);
    }
    return out;
}

} // namespace zem::access::detail
