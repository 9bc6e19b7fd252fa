// What the scripted compositor sends as input: text-input events to the
// newest text-input object, and pointer, keyboard and touch events to the
// seat's devices, each run on the compositor's thread through `call`.
#include "support/scripted_compositor_state.hpp"

#include <text-input-unstable-v3-server-protocol.h>
#include <xkbcommon/xkbcommon.h>
#include <sys/mman.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace zem::test {

namespace {

using State = ScriptedCompositor::State;

// The newest text-input object and the surface of the first toplevel.
std::pair<wl_resource*, wl_resource*> text_input_target(State* st) {
    wl_resource* ti = nullptr;
    for (auto& [r, obj] : st->objects)
        if (obj.iface == "zwp_text_input_v3" && (ti == nullptr || wl_resource_get_id(r) > wl_resource_get_id(ti)))
            ti = r;
    wl_resource* surface = st->first_toplevel ? st->objects[st->first_toplevel].surface : nullptr;
    return {ti, surface};
}

} // namespace

void ScriptedCompositor::text_input_enter() {
    call([this] {
        auto [ti, surface] = text_input_target(state_.get());
        if (ti && surface) zwp_text_input_v3_send_enter(ti, surface);
    });
}

void ScriptedCompositor::text_input_preedit(const std::string& text, int32_t begin, int32_t end) {
    call([this, text, begin, end] {
        if (auto ti = text_input_target(state_.get()).first)
            zwp_text_input_v3_send_preedit_string(ti, text.c_str(), begin, end);
    });
}

void ScriptedCompositor::text_input_commit_string(const std::string& text) {
    call([this, text] {
        if (auto ti = text_input_target(state_.get()).first) zwp_text_input_v3_send_commit_string(ti, text.c_str());
    });
}

void ScriptedCompositor::text_input_delete(uint32_t before, uint32_t after) {
    call([this, before, after] {
        if (auto ti = text_input_target(state_.get()).first)
            zwp_text_input_v3_send_delete_surrounding_text(ti, before, after);
    });
}

void ScriptedCompositor::text_input_done(uint32_t serial) {
    call([this, serial] {
        if (auto ti = text_input_target(state_.get()).first) zwp_text_input_v3_send_done(ti, serial);
    });
}

namespace {

wl_resource* toplevel_surface(State* st) {
    if (!st->first_toplevel) return nullptr;
    return st->objects[st->first_toplevel].surface;
}

uint32_t now_ms() {
    return uint32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

void ScriptedCompositor::set_capabilities(uint32_t caps) {
    call([this, caps] {
        for (wl_resource* s : state_->seats) wl_seat_send_capabilities(s, caps);
    });
}

void ScriptedCompositor::pointer_enter(double x, double y) {
    call([this, x, y] {
        wl_resource* surface = toplevel_surface(state_.get());
        if (!surface) return;
        for (wl_resource* p : state_->pointers) {
            wl_pointer_send_enter(p, state_->serial++, surface, wl_fixed_from_double(x), wl_fixed_from_double(y));
            if (wl_resource_get_version(p) >= 5) wl_pointer_send_frame(p);
        }
    });
}

void ScriptedCompositor::pointer_motion(double x, double y) {
    call([this, x, y] {
        for (wl_resource* p : state_->pointers) {
            wl_pointer_send_motion(p, now_ms(), wl_fixed_from_double(x), wl_fixed_from_double(y));
            if (wl_resource_get_version(p) >= 5) wl_pointer_send_frame(p);
        }
    });
}

void ScriptedCompositor::pointer_button(uint32_t button, bool pressed) {
    call([this, button, pressed] {
        for (wl_resource* p : state_->pointers) {
            wl_pointer_send_button(p, state_->serial++, now_ms(), button,
                                   pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
            if (wl_resource_get_version(p) >= 5) wl_pointer_send_frame(p);
        }
    });
}

void ScriptedCompositor::pointer_axis(uint32_t axis, double value, std::optional<uint32_t> source) {
    call([this, axis, value, source] {
        for (wl_resource* p : state_->pointers) {
            const bool framed = wl_resource_get_version(p) >= 5;
            if (source && framed) wl_pointer_send_axis_source(p, *source);
            wl_pointer_send_axis(p, now_ms(), axis, wl_fixed_from_double(value));
            if (framed) wl_pointer_send_frame(p);
        }
    });
}

void ScriptedCompositor::keyboard_enter() {
    call([this] {
        wl_resource* surface = toplevel_surface(state_.get());
        if (!surface) return;
        xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        xkb_rule_names names{"evdev", "pc105", "us", nullptr, nullptr};
        xkb_keymap* km = ctx ? xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
        char* text = km ? xkb_keymap_get_as_string(km, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
        for (wl_resource* k : state_->keyboards) {
            if (text) {
                size_t size = strlen(text) + 1;
                int fd = memfd_create("keymap", MFD_CLOEXEC);
                if (fd >= 0 && write(fd, text, size) == ssize_t(size))
                    wl_keyboard_send_keymap(k, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(size));
                if (fd >= 0) close(fd);
            }
            wl_array keys;
            wl_array_init(&keys);
            wl_keyboard_send_enter(k, state_->serial++, surface, &keys);
            wl_array_release(&keys);
        }
        free(text);
        xkb_keymap_unref(km);
        xkb_context_unref(ctx);
    });
}

void ScriptedCompositor::key(uint32_t code, bool pressed) {
    call([this, code, pressed] {
        for (wl_resource* k : state_->keyboards)
            wl_keyboard_send_key(k, state_->serial++, now_ms(), code,
                                 pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    });
}

void ScriptedCompositor::repeat_info(int32_t rate, int32_t delay) {
    call([this, rate, delay] {
        for (wl_resource* k : state_->keyboards)
            if (wl_resource_get_version(k) >= 4) wl_keyboard_send_repeat_info(k, rate, delay);
    });
}

void ScriptedCompositor::touch_down(int32_t id, double x, double y) {
    call([this, id, x, y] {
        wl_resource* surface = toplevel_surface(state_.get());
        if (!surface) return;
        for (wl_resource* t : state_->touches) {
            wl_touch_send_down(t, state_->serial++, now_ms(), surface, id, wl_fixed_from_double(x),
                               wl_fixed_from_double(y));
            wl_touch_send_frame(t);
        }
    });
}

void ScriptedCompositor::touch_motion(int32_t id, double x, double y) {
    call([this, id, x, y] {
        for (wl_resource* t : state_->touches) {
            wl_touch_send_motion(t, now_ms(), id, wl_fixed_from_double(x), wl_fixed_from_double(y));
            wl_touch_send_frame(t);
        }
    });
}

void ScriptedCompositor::touch_up(int32_t id) {
    call([this, id] {
        for (wl_resource* t : state_->touches) {
            wl_touch_send_up(t, state_->serial++, now_ms(), id);
            wl_touch_send_frame(t);
        }
    });
}

void ScriptedCompositor::touch_cancel() {
    call([this] {
        for (wl_resource* t : state_->touches) wl_touch_send_cancel(t);
    });
}

bool ScriptedCompositor::has_devices(uint32_t caps) {
    bool all = false;
    call([&] {
        all = (!(caps & 1) || !state_->pointers.empty()) && (!(caps & 2) || !state_->keyboards.empty()) &&
              (!(caps & 4) || !state_->touches.empty());
    });
    return all;
}

} // namespace zem::test
