#include <zem/shell/buffer_damage.hpp>

#include <algorithm>

namespace zem {

namespace {

Rect bounding_box(const std::vector<Rect>& rects) {
    float x0 = rects.front().x, y0 = rects.front().y;
    float x1 = x0 + rects.front().w, y1 = y0 + rects.front().h;
    for (const Rect& r : rects) {
        x0 = std::min(x0, r.x);
        y0 = std::min(y0, r.y);
        x1 = std::max(x1, r.x + r.w);
        y1 = std::max(y1, r.y + r.h);
    }
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

bool contains(const Rect& outer, const Rect& inner) {
    return outer.x <= inner.x && outer.y <= inner.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

// Adds `r` to `list` unless one there holds it already, and drops those it
// holds. A hover moving back and forth damages the same two areas at each
// frame: a buffer's missed areas and the frame's own were the same
// rectangles, and copying each twice took a third of the hover frame.
void add_area(std::vector<Rect>& list, const Rect& r) {
    for (const Rect& have : list)
        if (contains(have, r)) return;
    std::erase_if(list, [&](const Rect& have) { return contains(r, have); });
    list.push_back(r);
}

} // namespace

bool plan_buffer_copy(BufferDamage& taken, std::span<BufferDamage* const> others, const std::vector<Rect>& damage,
                      std::vector<Rect>& copy) {
    for (BufferDamage* other : others) {
        if (other == nullptr || other == &taken || !other->complete) continue;
        if (damage.empty()) {
            other->complete = false;
            other->stale.clear();
            continue;
        }
        for (const Rect& r : damage) add_area(other->stale, r);
        if (other->stale.size() > kMaxStaleRects) {
            const Rect box = bounding_box(other->stale);
            other->stale.assign(1, box);
        }
    }
    // Copied, not moved: every list keeps its storage for later frames.
    copy.clear();
    const bool partial = taken.complete && !damage.empty();
    if (partial) {
        copy.assign(taken.stale.begin(), taken.stale.end());
        for (const Rect& r : damage) add_area(copy, r);
    }
    taken.complete = true;
    taken.stale.clear();
    return partial;
}

std::optional<std::vector<Rect>> plan_buffer_copy(BufferDamage& taken, std::span<BufferDamage* const> others,
                                                  const std::vector<Rect>& damage) {
    std::vector<Rect> copy;
    if (!plan_buffer_copy(taken, others, damage, copy)) return std::nullopt;
    return copy;
}

} // namespace zem
