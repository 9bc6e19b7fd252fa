#pragma once
// A viewport over a child larger than itself.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <zem/widgets/kind.hpp>
#include <zem/widgets/passive_kind.hpp>

namespace zem {

struct Scroll : PassiveKind {
    Box<Element> child;
    ScrollAxis axis = ScrollAxis::Vertical;

    std::pair<float, float> measure(Canvas& canvas, float available) const;
    void paint(Canvas& canvas, const Rect& rect, const PaintState& state) const;
    float intrinsic_width(Canvas& canvas, float available) const;
};

} // namespace zem
