#pragma once
// The keyboard: the seat's device, which surface has the keys, the keymap
// and modifiers, and key repeat. What a key does to a surface (focus moves,
// activation, dismissing, the fields' editing keys) is handle_key.

#include <zem/input/input_types.hpp>
#include <zem/input/keys.hpp>
#include <zem/shell/event_loop.hpp>
#include <zem/shell/types.hpp>
#include "key_translator.hpp"

#include <cstdint>
#include <memory>
#include <optional>

struct wl_keyboard;
struct wl_surface;

namespace zem {

struct AppData;

// The modifiers a key acts with.
struct Modifiers {
    bool shift = false, ctrl = false;
};

// A keyboard grab, as a seat's in wlroots (`start_grab`, `end_grab`): while
// one is started, every key the compositor sends goes to it before any
// surface, and reaches the focused surface only when and as the grab routes
// it (`route_key`), with the modifiers the grab gives it. The keyboard's own
// state (the modifiers the compositor last sent, which the rest of the
// toolkit reads) is never the grab's to write.
class KeyboardGrab {
public:
    virtual ~KeyboardGrab() = default;
    // A key from the compositor, with the modifiers down when it came; true
    // when the grab took it (it is then the grab's to route or drop).
    virtual bool key(AppData& d, const KeyStroke& stroke, bool pressed, Modifiers mods) = 0;
    // Whether a release of `keysym` waits in the grab: the key is up,
    // though its release has not been routed yet.
    virtual bool holds_release(std::uint32_t keysym) const = 0;
};

struct Keyboard {
    wl_keyboard* keyboard = nullptr;
    // The surface with keyboard focus: the compositor's, and ours for it
    // (the main surface at start and after a keyboard leave).
    wl_surface* keyboard_surface = nullptr;
    SurfaceKey keyboard_focus = SurfaceKey::main();
    std::unique_ptr<KeyTranslator> key_translator;
    // The modifiers the editing keys read.
    bool shift = false, ctrl = false;
    std::uint32_t key_serial = 0;           // last wl_keyboard.key
    std::optional<keys::RepeatInfo> repeat; // none: never told
    struct KeyRepeat {
        KeyStroke stroke;
        event_loop::TimerId timer = 0;
    };
    std::optional<KeyRepeat> key_repeat;
    // The grab started, if any (start_keyboard_grab); not owned.
    KeyboardGrab* grab = nullptr;

    Modifiers modifiers() const { return {shift, ctrl}; }
    KeyTranslator& translator();
    void stop_key_repeat(event_loop::Reactor* reactor);
    // The device went: a held key must not go on repeating, nor a held Ctrl
    // turn the next letter into a shortcut.
    void lost(event_loop::Reactor* reactor);
};

void attach_keyboard_listener(AppData& d, wl_keyboard* k);

// The grab takes every key from now on, until end_keyboard_grab; a grab
// started over another replaces it.
void start_keyboard_grab(AppData& d, KeyboardGrab& grab);
void end_keyboard_grab(AppData& d, const KeyboardGrab& grab);
// A key delivered to the surface with keyboard focus, acting with `mods`:
// what the compositor's key does without a grab, and how a grab hands on a
// key it took.
void route_key(AppData& d, const KeyStroke& stroke, bool pressed, Modifiers mods);

// A key press on the surface with keyboard focus: handled at once, then
// again on every repeat tick until released (Return, space, Tab and Escape
// never repeat). The press acts with `mods`, each repeat with the
// modifiers down at its tick; without `mods`, with the keyboard's.
void press_key(AppData& d, const KeyStroke& stroke, Modifiers mods);
void press_key(AppData& d, const KeyStroke& stroke);
void release_key(AppData& d, const KeyStroke& stroke);
// One key press on surface `key`.
void handle_key(AppData& d, SurfaceKey key, const KeyStroke& stroke, Modifiers mods);
void handle_key(AppData& d, SurfaceKey key, const KeyStroke& stroke);

} // namespace zem
