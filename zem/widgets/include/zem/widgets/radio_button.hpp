#pragma once
// One choice of a group, with an optional label.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <zem/widgets/kind.hpp>

namespace zem {

struct RadioButton {
    std::optional<std::string> label;
    // Its name for a screen reader when the caption it is about is drawn
    // beside it rather than as `label` (a row's title).
    std::optional<std::string> access_label;
    std::optional<Message> on_select;
    std::optional<WidgetKey> key;
    std::optional<Length> height;
    bool selected = false;
    // Drawn only, as the mark of a row that is itself the choice (pressed,
    // focused and read as one control): no target, no stop for Tab and
    // nothing for a screen reader, which would otherwise meet each choice
    // twice, once without its description.
    bool mark_only = false;

    std::pair<float, float> measure(Canvas& canvas, float available) const;
    void paint(Canvas& canvas, const Rect& rect, const PaintState& state) const;
    Traits traits() const;
    HitAction hit_action() const;
    std::optional<std::string> access_text() const;
};

} // namespace zem
