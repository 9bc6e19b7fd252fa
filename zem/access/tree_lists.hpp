// How a surface's content in page order is built into the tree, shared by
// the tree's builder and the lists it makes of focus groups.

#pragma once

#include <zem/access/tree.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace zem::access::detail {

inline Bounds moved(const Rect& r, float x, float y) {
    return Bounds{double(r.x + x), double(r.y + y), double(r.x + x + r.w), double(r.y + y + r.h)};
}

inline bool inside(const Rect& inner, const Rect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

// One node of a surface's content in page order: a control (or a password
// field's eye, with its field's region), a static, or a scroll pane.
struct Entry {
    LayoutId layout = 0;
    NodeId id = 0;
    const HitRegion* region = nullptr;
    const AccessNode* node = nullptr;
};

// A surface's content with its focus groups as lists (a disk's rows): the
// groups one list, each group an item of it holding its first row and a
// list of its other rows; each row in an item of its own with its own
// controls and the texts drawn inside it. A screen reader says a list and
// how many items it holds as the focus comes into it, and a row's place
// among its list's rows. What lies between the rows of a group (a divider)
// stays in the group, what lies between groups in the list of groups.
struct Nested {
    std::vector<NodeId> top;                    // the surface's own children
    std::vector<std::pair<NodeId, Node>> nodes; // the lists and items
};

Nested nest_lists(const A11ySurface& s, const std::vector<Entry>& entries);

} // namespace zem::access::detail
