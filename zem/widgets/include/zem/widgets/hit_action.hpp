#pragma once
// What activating a widget does, as the input side reads it from the
// frame's hit regions.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <zem/widgets/kind.hpp>
#include <zem/widgets/wiping_string.hpp>

namespace zem {

// What a slider's 0..1 stands for to a screen reader, which reads a bare
// fraction as "0.99": the slider's own units at either end (the sizes a
// partition can take), the lowest value it really takes when that lies
// above the start, and the value as the screen shows it ("53.6 GB").
struct SliderScale {
    double start = 0.0;
    double end = 1.0;
    std::optional<double> lowest;
    std::optional<std::string> text;
};

// What activating a region does. The variant index is the tag the input
// side compares.
struct HitAction {
    struct None {};
    struct Press {
        bool auto_repeat = false;
        std::optional<Message> on_press;
        std::optional<Message> on_long_press;
        std::optional<Message> on_drag;
        std::optional<Message> on_escape;
        // What space sends in place of `on_press`, where the two differ.
        std::optional<Message> on_space;
    };
    struct Switch {
        bool on = false;
        std::optional<Message> message;
    };
    struct Checkbox {
        bool checked = false;
        std::optional<Message> message;
    };
    struct RadioButton {
        bool selected = false;
        std::optional<Message> message;
    };
    struct ListItem {
        std::optional<Message> message;
    };
    struct WindowButton {
        std::optional<Message> message;
    };
    struct TextEdit {
        std::uint8_t align = 0; // a TextAlign
        bool password = false;
        // A password field whose text is shown in plain characters: pointer
        // hits measure what is drawn, not the bullets.
        bool revealed = false;
        bool multiline = false;
        bool caret_to_end = false;
        bool tab_selects_all = false;
        std::optional<Length> font_size;
        TextCallback on_change;
        std::optional<Message> on_submit;
        std::optional<Message> reveal_toggle;
        // What the reveal control is called: what pressing it does now.
        std::optional<std::string> reveal_label;
        // Wiped when released: every frame copies it, and for a password
        // field it is the secret itself.
        WipingString text;
    };
    struct Slider {
        bool vertical = false;
        float value = 0.0f;
        float track_inset = 0.0f;
        ValueCallback on_change;
        ValueCallback on_release;
        // How far an arrow key moves the value.
        float step = 0.01f;
        std::optional<SliderScale> scale = std::nullopt;
    };

    std::variant<None, Press, Switch, Checkbox, RadioButton, ListItem, WindowButton, TextEdit, Slider> value;

    std::uint8_t tag() const { return static_cast<std::uint8_t>(value.index()); }
    template <class V>
    const V* as() const {
        return std::get_if<V>(&value);
    }
};

} // namespace zem
