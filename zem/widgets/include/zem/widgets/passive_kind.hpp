#pragma once
// The answers of a container that has no traits, action or accessible text of
// its own, and the slot list of one that places a list of children: written
// once here instead of in every such kind. A base class takes the first place
// of positional aggregate initialisation: such a kind is built with an empty
// first element, `Scroll{{}, child, axis}`.

#include <optional>
#include <string>
#include <vector>

#include <zem/widgets/hit_action.hpp>
#include <zem/widgets/kind.hpp>

namespace zem {

struct PassiveKind {
    Traits traits() const { return {}; }
    HitAction hit_action() const { return {}; }
    std::optional<std::string> access_text() const { return std::nullopt; }
};

// `Kind` has `children` and `arrange_into(rect, canvas, slots)`.
template <class Kind>
struct ChildrenKind : PassiveKind {
    std::vector<ChildSlot> arrange(const Rect& rect, Canvas& canvas) const {
        const Kind& self = static_cast<const Kind&>(*this);
        std::vector<ChildSlot> slots;
        slots.reserve(self.children.size());
        self.arrange_into(rect, canvas, slots);
        return slots;
    }
};

} // namespace zem
