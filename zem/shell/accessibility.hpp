#pragma once
// The loop's side of accessibility: the action channel, the snapshots the
// tree is built from, and carrying out what assistive technologies ask.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <zem/access/actions.hpp>
#include <zem/access/adapter.hpp>
#include <zem/access/tree.hpp>
#include <zem/shell/event_loop.hpp>
#include <zem/input/input_types.hpp>
#include <zem/shell/types.hpp>
#include "keyboard.hpp"

#include <deque>
#include <memory>
#include <optional>

namespace zem::access {
class AtspiBridge;
}

namespace zem {

struct AppData;

// The screen reader's side of the loop. It holds the keyboard's grab while
// it lives (setup_accessibility starts it): every key waits for the
// registry's answer, in order, and is routed to the focused surface with
// the modifiers it came with once it and every key before it are decided,
// or dropped when a listener (the screen reader's own command) consumed it.
struct Accessibility final : KeyboardGrab {
    Accessibility();
    ~Accessibility() override;
    Accessibility(const Accessibility&) = delete;
    Accessibility& operator=(const Accessibility&) = delete;

    // Requests waiting for the loop, the overlays that carried numbers 1,
    // 2, … in the last tree, and whether the last requests left work
    // (messages, redraws) that the next dispatch must not sleep over.
    std::deque<access::ActionRequest> a11y_pending;
    std::vector<OverlayId> a11y_overlay_numbers;
    bool a11y_work_left = false;
    // The window's keyboard focus as the last dispatch left it, told to the
    // adapter once per turn of the loop: a leave and an enter in one batch
    // (a compositor moving the seat to a new keyboard does that) are no
    // change, and must not make a screen reader announce the window again.
    std::optional<bool> a11y_focus_pending;
    std::optional<event_loop::Channel<access::ActionRequest>> a11y_channel;
    // Keys held back while the registry decides whether a screen reader
    // takes them, in the order they came; each acts (or is dropped) once
    // it and every key before it are decided.
    struct HeldKey {
        std::uint64_t serial = 0;
        KeyStroke stroke;
        bool pressed = true;
        Modifiers mods;               // as they were when it came
        std::optional<bool> consumed; // none: not yet answered
    };
    std::deque<HeldKey> held_keys;
    std::uint64_t next_key_serial = 1;
    // How long a key waits for its answer (shorter only in tests).
    std::chrono::milliseconds key_answer_deadline = access::key_answer_deadline;
    // Last, so that it (and the bus thread it owns) goes first.
    std::unique_ptr<access::Adapter> accessibility;
    std::unique_ptr<access::AtspiBridge> atspi;

    // The grab: a key is taken when a listener may want it or keys are
    // held already (it must wait behind them).
    bool key(AppData& d, const KeyStroke& stroke, bool pressed, Modifiers mods) override;
    bool holds_release(std::uint32_t keysym) const override;
};

// Creates the action channel and the adapter, starts the keyboard grab, and
// starts watching the session bus for assistive technologies (no bus: the
// adapter stays idle and the grab takes no key).
[[nodiscard]] std::expected<void, std::string> setup_accessibility(AppData& d, event_loop::Reactor& reactor,
                                                                   bool with_bus);

// Starts watching the session bus for assistive technologies, once: the
// bridge then asks for a first tree of what the window shows.
void start_accessibility_bus(AppData& d);

// What each surface showed in its last frame; remembers which overlay got
// which number so that requests find their surface again.
std::vector<access::A11ySurface> snapshot_surfaces(AppData& d);

// Hands the adapter a new tree when an assistive technology listens and a
// frame was drawn (or it asked for a first tree).
void update_accessibility(AppData& d, bool drew);

// Carries out the waiting requests in order.
void apply_accessibility_actions(AppData& d);

// The window gained or lost keyboard focus (also told after every resize).
void a11y_update_focus(AppData& d, bool focused);
// A key press or release the window received, with the keyboard's
// modifiers, as the grab takes it: for assistive technologies that echo
// typing or take keys for commands of their own. True when the key is held
// back for the registry's answer: the caller then leaves it alone, and it is
// routed later (route_key) unless a listener consumed it.
[[nodiscard]] bool a11y_key(AppData& d, const KeyStroke& stroke, bool pressed);
// The window's size in buffer pixels.
void a11y_set_window_bounds(AppData& d, std::uint32_t width, std::uint32_t height);

} // namespace zem
