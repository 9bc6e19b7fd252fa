#pragma once
// A child that taps, long presses, drags and Escape reach.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <zem/widgets/kind.hpp>

namespace zem {

struct GestureArea {
    std::optional<Message> on_tap;
    std::optional<Message> on_long_press;
    std::optional<Message> on_drag;
    std::optional<Message> on_escape;
    std::optional<WidgetKey> key;
    Box<Element> child;
    std::optional<CursorShape> cursor;
    bool capture = false;
    // In the Tab order, pressed by Return and space like a button, with a
    // focus ring around it: an area drawn as a control (a row, a card, a
    // link) that a keyboard user must be able to reach. Only an area with
    // an on_tap message takes the focus.
    bool focusable = false;
    // What space sends instead of `on_tap` on a focused area: a choice that
    // acts as it is tapped (chosen and gone past at once) is only chosen by
    // space, as a radio button is, and acts on Return.
    std::optional<Message> on_space;
    // What a screen reader calls the area. None: the texts its child draws,
    // in order (a row is named by what it shows); a card gives its title
    // here and its subtitle as `description`.
    std::optional<std::string> label;
    std::optional<std::string> description;
    // Set on an area that shows one of several choices: whether it is the
    // chosen one (the highlighted row, the marked card).
    std::optional<bool> selected;
    // A row shown as a control that cannot be used now (a target too small
    // to choose): it takes no press, yet a keyboard user reaches it, and a
    // screen reader reads it, with `description` saying why, as unavailable.
    bool disabled = false;
    // A request to give this control the keyboard focus: each new number
    // moves the focus here once, for a user who moves it by keys (the row a
    // dialog's change made, where the focus would otherwise fall back to the
    // page's first control). Numbers already met are ignored.
    std::optional<std::uint32_t> take_focus;
    // Controls sharing a group number are the rows of one list: Tab stops
    // on each row and on each row's own controls (`row_control`) in page
    // order, Up and Down move from row to row, Home and End to the first
    // and last, Page Up and Page Down by a viewful. A screen reader finds
    // the rows as the items of a list, the group's first row heading it.
    std::optional<std::uint32_t> focus_group;

    std::pair<float, float> measure(Canvas& canvas, float available) const;
    void paint(Canvas& canvas, const Rect& rect, const PaintState& state) const;
    Traits traits() const;
    HitAction hit_action() const;
    std::optional<std::string> access_text() const;
};

} // namespace zem
