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
    // When the children, side by side at their own widths, do not fit the
    // width the row gets, they go one under another, each as wide as the
    // row (flexible spacers take no room then): a label is never cut.
    bool column_when_narrow = false;

    std::pair<float, float> measure(Canvas& canvas, float available) const;
    void paint(Canvas& canvas, const Rect& rect, const PaintState& state) const;
    // The same slots appended to `slots`, whose storage the caller keeps.
    void arrange_into(const Rect& rect, Canvas& canvas, std::vector<ChildSlot>& slots) const;
};

} // namespace zem
