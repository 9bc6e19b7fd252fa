#pragma once
// Children over one another, each aligned or placed on its own.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <zem/widgets/kind.hpp>
#include <zem/widgets/passive_kind.hpp>

namespace zem {

struct StackChild;

struct Stack : ChildrenKind<Stack> {
    std::vector<StackChild> children;
    bool hug = false;

    Stack& push(Element element, Align h, Align v, float margin) &;
    Stack push(Element element, Align h, Align v, float margin) &&;

    std::pair<float, float> measure(Canvas& canvas, float available) const;
    void paint(Canvas& canvas, const Rect& rect, const PaintState& state) const;
    // The same slots appended to `slots`, whose storage the caller keeps.
    void arrange_into(const Rect& rect, Canvas& canvas, std::vector<ChildSlot>& slots) const;
};

} // namespace zem
