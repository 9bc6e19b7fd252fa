#pragma once
// An on/off switch with an optional label.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <zem/widgets/kind.hpp>

namespace zem {

struct Switch {
    std::optional<std::string> label;
    // Its name for a screen reader when the caption it is about is drawn
    // beside it rather than as `label` (a row's title).
    std::optional<std::string> access_label;
    // What a screen reader says after its name: the text drawn under the
    // caption that says what it allows.
    std::optional<std::string> description;
    std::optional<Message> on_toggle;
    std::optional<WidgetKey> key;
    std::optional<Length> height;
    bool on = false;
    // See `GestureArea::take_focus`.
    std::optional<std::uint32_t> take_focus;

    std::pair<float, float> measure(Canvas& canvas, float available) const;
    void paint(Canvas& canvas, const Rect& rect, const PaintState& state) const;
    Traits traits() const;
    HitAction hit_action() const;
    std::optional<std::string> access_text() const;
};

} // namespace zem
