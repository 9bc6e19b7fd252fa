#pragma once
// A pressable button showing a text label or an icon.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <zem/widgets/kind.hpp>

namespace zem {

struct Button {
    // The label form holds text, the icon form an image.
    std::variant<std::string, ImageData> content;
    std::optional<std::string> tooltip;
    std::optional<Message> on_press;
    std::optional<Message> on_long_press;
    std::optional<Message> on_drag;
    std::optional<WidgetKey> key;
    std::optional<Length> icon_size;
    std::optional<Length> font_size;
    // For an icon, a box around it (never smaller than the icon), the area
    // a tap takes, with the icon drawn at `icon_size` in its middle.
    std::optional<Length> height;
    std::optional<Length> width;
    bool focusable = false;
    // As `GestureArea::take_focus` and `GestureArea::focus_group`.
    std::optional<std::uint32_t> take_focus;
    std::optional<std::uint32_t> focus_group;
    bool auto_repeat = false;
    ButtonStyle style = ButtonStyle::Filled;
    std::optional<CursorShape> cursor;
    // What a screen reader says after the name: for a button that cannot be
    // pressed now, why.
    std::optional<std::string> description;

    const std::string* label() const { return std::get_if<std::string>(&content); }
    const ImageData* icon() const { return std::get_if<ImageData>(&content); }

    std::pair<float, float> measure(Canvas& canvas, float available) const;
    void paint(Canvas& canvas, const Rect& rect, const PaintState& state) const;
    Traits traits() const;
    HitAction hit_action() const;
    std::optional<std::string> access_text() const;
};

} // namespace zem
