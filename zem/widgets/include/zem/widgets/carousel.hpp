#pragma once
// Children side by side as pages, shifted by an offset.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <zem/widgets/kind.hpp>
#include <zem/widgets/passive_kind.hpp>

namespace zem {

struct Carousel : ChildrenKind<Carousel> {
    std::vector<Element> children;
    float item_fraction = 1.0f;
    float gap = 0.0f;
    float offset = 0.0f;

    std::pair<float, float> measure(Canvas& canvas, float available) const;
    void paint(Canvas& canvas, const Rect& rect, const PaintState& state) const;
    // The same slots appended to `slots`, whose storage the caller keeps.
    void arrange_into(const Rect& rect, Canvas& canvas, std::vector<ChildSlot>& slots) const;
};

} // namespace zem
