#pragma once
// Children side by side.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <zem/widgets/kind.hpp>
#include <zem/widgets/passive_kind.hpp>

namespace zem {

struct Row : ChildrenKind<Row> {
    std::vector<Element> children;
    Length spacing = Length::px(0.0f);
    Length padding = Length::px(0.0f);
    bool align_end = false;
    bool align_top = false;
    bool stretch = false;
    bool shrink = true;

    std::pair<float, float> measure(Canvas& canvas, float available) const;
    void paint(Canvas& canvas, const Rect& rect, const PaintState& state) const;
    // The same slots appended to `slots`, whose storage the caller keeps.
    void arrange_into(const Rect& rect, Canvas& canvas, std::vector<ChildSlot>& slots) const;
};

} // namespace zem
