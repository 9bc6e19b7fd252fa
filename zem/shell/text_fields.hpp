#pragma once
// Text fields and the input method: focus, carets and selections, the
// editing keys, the field behind a region and its current text (typed but
// not yet shown by the view, else the region's), the operations on one named
// field (so that a context menu acts on its own field even after focus
// moved), and the input method's text-input object (text_input.cpp). The
// per-surface state (carets, anchors, edited texts, preedit) lives in each
// SurfaceState.

#include <zem/frame/hit_region.hpp>
#include <zem/input/input_types.hpp>
#include <zem/shell/surface.hpp>
#include "keyboard.hpp"
#include <zem/widgets/text_editing.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zem {

struct AppData;

struct TextFields {
    // The input method's text-input object and its state (text_input.cpp).
    struct TextInput;
    struct TextInputDeleter {
        void operator()(TextInput* t) const;
    };
    std::unique_ptr<TextInput, TextInputDeleter> text_input;
    // `view` and `overlays` calls so far, which tell when a draw reflects a
    // field's edited text.
    std::uint64_t view_generation = 0;
    std::uint64_t overlay_generation = 0;
};

// Focus on surface `key` moves to `focus` (none: nothing focused).
void set_focus(AppData& d, SurfaceKey key, std::optional<LayoutId> focus);
// The keyboard focus goes to password field `field`'s eye (`eye`) or back
// to its text; a field that held the focus already keeps its caret and
// selection, since its eye is part of it.
void focus_reveal(AppData& d, SurfaceKey key, LayoutId field, bool eye);
// The focused field whose eye holds the keyboard focus, if one does.
const HitAction::TextEdit* focused_eye(const SurfaceState& s);
// After a frame: a dialog that opened takes the focus (its first focusable
// control), one that closed gives back the focus it took.
void follow_modal_focus(AppData& d, SurfaceKey key);
// Scrolls the focused control into view in the viewports around it, for a
// focus the keyboard gave or a tap gave a field (a field pressed where its
// viewport's edge cuts it); the frames after it do so again while
// `reveal_focus` lasts.
void reveal_focus(AppData& d, SurfaceKey key);
// After a frame: the focus Tab gave keeps being brought into view while
// its first real layout places it, and a field focused out of view takes
// its caret once it is laid out.
void follow_revealed_focus(AppData& d, SurfaceKey key);
// After a frame: a control that asks for the focus with a request not met
// before takes it, when the user moves the focus by keys and no dialog
// covers the control.
void follow_focus_request(AppData& d, SurfaceKey key);
// After a frame: the focus, hover or press that the frame found held by
// another control than before at its widget number goes.
void forget_replaced_controls(AppData& d, SurfaceKey key);
// An editing key for the focused field, acting with `mods` (without them,
// the keyboard's); true when an editing case took it.
bool text_key(AppData& d, SurfaceKey key, const KeyStroke& stroke, Modifiers mods);
bool text_key(AppData& d, SurfaceKey key, const KeyStroke& stroke);
// Typing into the focused field.
void insert_text(AppData& d, SurfaceKey key, std::string_view s);
void place_caret_at(AppData& d, SurfaceKey key, LayoutId id, float x, float y);
void select_word_at(AppData& d, SurfaceKey key, LayoutId id, float x, float y);
void extend_selection_to(AppData& d, SurfaceKey key, LayoutId id, float x, float y);
// Whether (x, y) lies on the eye of password field `id`.
bool on_reveal_toggle(const SurfaceState& s, LayoutId id, float x, float y);
// A press at (x, y) on the eye of password field `id`: queues its show/hide
// message and says so; false anywhere else.
bool press_reveal_toggle(AppData& d, SurfaceKey key, LayoutId id, float x, float y);
// Records a field's text typed since the view last reflected it.
void store_edit(AppData& d, SurfaceKey key, LayoutId id, std::string_view text);
// Drops the edited texts a draw of `key` has shown (the regions now come
// from a view that reflects them).
void drop_reflected_edits(AppData& d, SurfaceKey key);

// The field whose first region has this id; null for another kind.
const HitAction::TextEdit* text_field(const SurfaceState& s, LayoutId id);
// The field's current text.
std::string_view field_text(const SurfaceState& s, LayoutId id);
// The field's text, caret and anchor as the edit model takes them.
std::optional<FieldEdit> load_field(const SurfaceState& s, LayoutId id);

// The text offset under a point of the field, measured on the surface's
// canvas; none before the first frame or for another kind.
std::optional<std::size_t> field_offset_at(AppData& d, SurfaceKey key, LayoutId id, float x, float y);

std::optional<std::string> selected_text_of(AppData& d, SurfaceKey key, LayoutId id);
// Removes the field's selection; the new text, or none when nothing was
// selected. Queues no message (the callers do).
std::optional<std::string> delete_selection_of(AppData& d, SurfaceKey key, LayoutId id);
// Inserts through the field's filter; queues one change message with the
// final text.
void insert_text_into(AppData& d, SurfaceKey key, LayoutId id, std::string_view s);
// Stores an edited field and, when its text changed, queues its change
// message.
void commit_field(AppData& d, SurfaceKey key, LayoutId id, const FieldEdit& f, bool changed);

// The input method follows the focused field (text_input.cpp).
void text_input_focus(AppData& d, SurfaceKey key, std::optional<LayoutId> field);
// The seat's text-input object, made once there is a manager and a seat, so
// that it is there when the compositor tells which surface has the keyboard.
void text_input_start(AppData& d);

} // namespace zem
