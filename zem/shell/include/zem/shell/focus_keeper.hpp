#pragma once
// Who holds a surface's keyboard focus is `SurfaceState::focus`; everything
// else about that focus is this type's: whether the keyboard gave it, the
// focus a dialog took over and gives back, the eye of a password field, the
// application's focus requests already followed, and the focus beyond the
// fold: the focused control scrolled into view, again over the frames after
// Tab while its first real layout places it, and kept in view as the page
// or the window's size changes around it.

#include <zem/core/geometry.hpp>
#include <zem/widgets/element.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace zem {

struct SurfaceState;

struct FocusKeeper {
    // The keyboard focus is on the focused password field's eye, not its
    // text: the field keeps its caret and selection, keys press the eye.
    bool reveal_focused = false;
    // A dialog (a modal layer) is on the last frame, and the focus it took
    // over: the widget and where it lay, so that a page that changed while
    // the dialog was open gets no focus on some other widget.
    bool modal_open = false;
    std::optional<std::pair<LayoutId, Rect>> focus_before_modal;
    bool focus_before_modal_from_keys = false;
    // The application's view (`view_identity`) the dialog opened over: a
    // dialog that closes on the same page leaves a keyboard user's focus
    // on it, one whose page went with it leaves none.
    std::optional<std::uint64_t> modal_view;
    // The focus was last moved by the keyboard (Tab), not by a press; a
    // dialog gives back only such a focus.
    bool focus_from_keys = false;
    // The user last moved the focus by keys rather than by a press; unlike
    // `focus_from_keys` it outlives a focus the frame dropped.
    bool keys_lead = false;
    // The focus a dialog gave its first control as it opened while the
    // keyboard did not lead (a tap or click opened it): there for keys and
    // a screen reader, drawn without the keyboard's ring until a key moves
    // or answers it.
    std::optional<LayoutId> unringed;
    // The last request to take the focus that a frame showed (see
    // `GestureArea::take_focus`): each is followed once.
    std::optional<std::uint32_t> focus_request;

    // Frames left in which the focus Tab gave is scrolled into view again:
    // a control far from the viewport was placed at its row's estimated
    // place, which its first real layout corrects.
    std::uint8_t reveal_frames = 0;
    // The focus went to a field out of view, which has no region yet to
    // put its caret in and the input method on.
    bool field_focus_pending = false;
    // The focused control as the last drawn frame showed it: in its
    // viewport (with what describes it) or not, at that viewport's offset.
    struct FocusSeen {
        LayoutId id = 0;
        LayoutId area = 0;
        std::pair<float, float> offset{0, 0};
        bool shown = false;
    };
    std::optional<FocusSeen> focus_seen;
    // What a new window size keeps in view: the focused control, else the
    // chosen one (a list's `selected` row) the frame before showed, known by
    // its name, as the page laid out anew for the size may number its
    // controls otherwise (a title set beside a list).
    struct KeptControl {
        std::string name;
        bool selected = false;
        bool focused = false;
        // The focus had come by keys, so its ring showed: the new layout's
        // numbering drops the old focus (and with it the ring) before the
        // control is found again, and the ring must come back with it.
        bool ring = false;
    };
    std::optional<KeptControl> kept_control;

    // The keyboard gave `s` its focus, or a tap gave it to a field: it is
    // scrolled into view now and after each of the next frames (`follow`).
    void reveal(SurfaceState& s);
    // The window took a new size (a phone turned, a window made shorter):
    // the page is laid out again and the focus, with what describes it, or
    // with no focus the chosen row that was in view, is brought back into
    // view over the next frames as after a Tab; a focused control the new
    // layout numbers anew keeps the focus. Nothing moves now: the regions
    // held are still those of the old size.
    void resized(SurfaceState& s);
    // The focused field was typed into: one lying out of view, or cut by
    // its viewport's edge, is brought into view whole as after a Tab,
    // keeping its caret and selection.
    void edited(SurfaceState& s);
    // After a frame of `s`: a focused control the frame before showed whole
    // is kept in view (a refusal appearing under the field being typed
    // into), and a focus being revealed is scrolled in again. The control
    // to focus again: a field focused out of view now laid out (it takes
    // its caret and the input method then), or the focused control a new
    // size's layout numbered anew.
    std::optional<LayoutId> follow(SurfaceState& s);
};

} // namespace zem
