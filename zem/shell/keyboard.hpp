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

    KeyTranslator& translator();
    void stop_key_repeat(event_loop::Reactor* reactor);
    // The device went: a held key must not go on repeating, nor a held Ctrl
    // turn the next letter into a shortcut.
    void lost(event_loop::Reactor* reactor);
};

void attach_keyboard_listener(AppData& d, wl_keyboard* k);

// A key press on the surface with keyboard focus: handled at once, then
// again on every repeat tick until released (Tab and Escape never repeat).
void press_key(AppData& d, const KeyStroke& stroke);
void release_key(AppData& d, const KeyStroke& stroke);
// One key press on surface `key`.
void handle_key(AppData& d, SurfaceKey key, const KeyStroke& stroke);

} // namespace zem
