// Keymap and compose through xkbcommon.
#include "key_translator.hpp"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zem {

struct XkbKeyboard {
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    xkb_compose_table* compose_table = nullptr;
    xkb_compose_state* compose = nullptr;

    ~XkbKeyboard() {
        xkb_compose_state_unref(compose);
        xkb_compose_table_unref(compose_table);
        xkb_state_unref(state);
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
    }
};

namespace {

void destroy_xkb(XkbKeyboard* k) { delete k; }

const char* compose_locale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* v = std::getenv(name); v && *v) return v;
    return "C";
}

} // namespace

KeyTranslator::KeyTranslator() : xkb_(new XkbKeyboard, destroy_xkb) {
    xkb_->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    // xkbcommon refuses a context when no directory of keyboard descriptions
    // exists (a system without xkb-data). The compositor's keymap comes whole
    // and needs none of them, so the keyboard must not be lost for that:
    // only keymaps built from layout names do without.
    if (!xkb_->context) xkb_->context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
    if (xkb_->context) {
        xkb_->compose_table =
            xkb_compose_table_new_from_locale(xkb_->context, compose_locale(), XKB_COMPOSE_COMPILE_NO_FLAGS);
        if (xkb_->compose_table) xkb_->compose = xkb_compose_state_new(xkb_->compose_table, XKB_COMPOSE_STATE_NO_FLAGS);
    }
}

bool KeyTranslator::use_keymap(xkb_keymap* keymap) {
    if (!keymap) return false;
    xkb_state* state = xkb_state_new(keymap);
    if (!state) {
        xkb_keymap_unref(keymap);
        return false;
    }
    xkb_state_unref(xkb_->state);
    xkb_keymap_unref(xkb_->keymap);
    xkb_->keymap = keymap;
    xkb_->state = state;
    return true;
}

bool KeyTranslator::load_text(const char* text) {
    if (!xkb_->context) return false;
    return use_keymap(
        xkb_keymap_new_from_string(xkb_->context, text, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

bool KeyTranslator::load_names(const char* layout, const char* variant) {
    if (!xkb_->context) return false;
    xkb_rule_names names{"evdev", "pc105", layout, variant, nullptr};
    return use_keymap(xkb_keymap_new_from_names(xkb_->context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

bool KeyTranslator::ready() const { return xkb_->state != nullptr; }

uint32_t KeyTranslator::keysym(uint32_t raw) const {
    return xkb_->state ? xkb_state_key_get_one_sym(xkb_->state, raw + 8) : 0;
}

void KeyTranslator::set_modifiers(uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group) {
    if (xkb_->state) xkb_state_update_mask(xkb_->state, depressed, latched, locked, 0, 0, group);
}

bool KeyTranslator::active(const char* modifier) const {
    return xkb_->state && xkb_state_mod_name_is_active(xkb_->state, modifier, XKB_STATE_MODS_EFFECTIVE) > 0;
}

uint32_t KeyTranslator::mask(const char* modifier) const {
    if (!xkb_->keymap) return 0;
    xkb_mod_index_t i = xkb_keymap_mod_get_index(xkb_->keymap, modifier);
    return i == XKB_MOD_INVALID ? 0 : (1u << i);
}

void KeyTranslator::forget_modifiers() {
    if (xkb_->state) xkb_state_update_mask(xkb_->state, 0, 0, 0, 0, 0, 0);
    if (xkb_->compose) xkb_compose_state_reset(xkb_->compose);
}

KeyStroke KeyTranslator::translate(uint32_t raw, uint32_t time, bool pressed) {
    KeyStroke s;
    s.raw_code = raw;
    s.time = time;
    if (!xkb_->state) return s;
    s.keysym = xkb_state_key_get_one_sym(xkb_->state, raw + 8);
    if (!pressed) return s;
    auto plain = [&]() -> std::optional<std::string> {
        char buf[64];
        int n = xkb_state_key_get_utf8(xkb_->state, raw + 8, buf, sizeof buf);
        if (n <= 0 || size_t(n) >= sizeof buf) return std::nullopt;
        return std::string(buf, size_t(n));
    };
    if (!xkb_->compose) {
        s.text = plain();
        return s;
    }
    if (xkb_compose_state_feed(xkb_->compose, s.keysym) == XKB_COMPOSE_FEED_IGNORED) return s;
    switch (xkb_compose_state_get_status(xkb_->compose)) {
    case XKB_COMPOSE_COMPOSED: {
        char buf[64];
        int n = xkb_compose_state_get_utf8(xkb_->compose, buf, sizeof buf);
        if (n > 0 && size_t(n) < sizeof buf) s.text = std::string(buf, size_t(n));
        xkb_compose_state_reset(xkb_->compose);
        break;
    }
    case XKB_COMPOSE_CANCELLED: xkb_compose_state_reset(xkb_->compose); break;
    case XKB_COMPOSE_COMPOSING: break;
    case XKB_COMPOSE_NOTHING: s.text = plain(); break;
    }
    return s;
}

} // namespace zem
