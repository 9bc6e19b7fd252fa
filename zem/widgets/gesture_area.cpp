// GestureArea: size, painting and what the frame records for it.

#include <zem/widgets/gesture_area.hpp>

#include <algorithm>

#include <zem/canvas/canvas.hpp>
#include <zem/widgets/element.hpp>

namespace zem {

std::pair<float, float> GestureArea::measure(Canvas& canvas, float available) const {
    return child->measure(canvas, available);
}

void GestureArea::paint(Canvas&, const Rect&, const PaintState&) const {}

// The area's region covers its child's rectangle; it is recorded only when
// something reaches it.
Traits GestureArea::traits() const {
    Traits t;
    t.region = on_tap || on_long_press || on_drag || on_escape || capture || (disabled && focusable);
    t.cursor = disabled ? cursor_default : cursor.value_or(cursor_pointer);
    t.key = key;
    t.focusable = focusable && (on_tap.has_value() || disabled);
    t.take_focus = take_focus;
    t.focus_group = focus_group;
    // The focus ring reaches this far outside the area (see the frame pass).
    if (t.focusable) t.painted_inset = 5.5f;
    if (description) t.description = &*description;
    t.selected = selected;
    return t;
}

HitAction GestureArea::hit_action() const {
    return HitAction{HitAction::Press{false, on_tap, on_long_press, on_drag, on_escape, on_space}};
}

std::optional<std::string> GestureArea::access_text() const { return label; }

} // namespace zem
