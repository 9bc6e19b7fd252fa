#pragma once
// Children one below the other.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <zem/widgets/kind.hpp>
#include <zem/widgets/lazy_rows.hpp>
#include <zem/widgets/passive_kind.hpp>

namespace zem {

struct Column : ChildrenKind<Column> {
    std::vector<Element> children;
    Length spacing = Length::px(0.0f);
    Length padding = Length::px(0.0f);
    std::optional<Length> max_width;
    bool center_x = true;
    bool center_y = false;
    bool hug = false;
    // Rows built on demand instead of `children` (which stays empty): see
    // lazy_rows.hpp. Anywhere but directly in a vertical scroll they are all
    // built, as `built_in_full` gives them.
    std::optional<LazyRows> lazy;

    std::pair<float, float> measure(Canvas& canvas, float available) const;
    void paint(Canvas& canvas, const Rect& rect, const PaintState& state) const;
    // The same slots appended to `slots`, whose storage the caller keeps.
    void arrange_into(const Rect& rect, Canvas& canvas, std::vector<ChildSlot>& slots) const;
};

// The column with its lazy rows, if any, built into its children.
Column built_in_full(const Column& c);

} // namespace zem
