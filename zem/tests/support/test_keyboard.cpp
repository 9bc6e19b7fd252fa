// zem-test-keyboard: presses keys on a wlroots compositor (headless sway)
// through a virtual keyboard that carries the standard evdev keymap, as a
// real keyboard under a real compositor does.
//
//   zem-test-keyboard [--display NAME] KEYSYM [KEYSYM...]
//
// Each key is pressed and released in turn, by the code the standard keymap
// gives its keysym (KP_Enter is evdev 96, X 104). Tools that make up a
// keymap of their own for the keys they send give a key another code, and a
// screen reader that binds its commands to the codes of the standard keymap
// (Orca does) then never recognises it. Exit 0 once the compositor handled
// every key; 1 with the reason on standard error.

#include <protocols/virtual-keyboard-unstable-v1-client-protocol.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

struct Globals {
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* g = static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !g->seat)
        g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        g->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}
void global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {global, global_remove};

uint32_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

// The evdev code of the first key whose first level gives `keysym`, or 0.
uint32_t evdev_code(xkb_keymap* keymap, xkb_keysym_t keysym) {
    for (xkb_keycode_t k = xkb_keymap_min_keycode(keymap); k <= xkb_keymap_max_keycode(keymap); ++k) {
        const xkb_keysym_t* syms = nullptr;
        int n = xkb_keymap_key_get_syms_by_level(keymap, k, 0, 0, &syms);
        for (int i = 0; i < n; ++i)
            if (syms[i] == keysym) return k - 8; // xkb codes are evdev codes + 8
    }
    return 0;
}

int fail(const std::string& why) {
    std::fprintf(stderr, "zem-test-keyboard: %s\n", why.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    std::string display;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--display") == 0 && i + 1 < argc) display = argv[++i];
        else names.emplace_back(argv[i]);
    }
    if (names.empty()) return fail("usage: zem-test-keyboard [--display NAME] KEYSYM [KEYSYM...]");

    // The standard keymap: evdev rules, pc105, us, whatever the environment says.
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    xkb_rule_names rules{"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = ctx ? xkb_keymap_new_from_names(ctx, &rules, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    if (!keymap) return fail("the standard evdev keymap cannot be compiled");
    std::vector<uint32_t> codes;
    for (const std::string& name : names) {
        xkb_keysym_t sym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
        uint32_t code = sym == XKB_KEY_NoSymbol ? 0 : evdev_code(keymap, sym);
        if (code == 0) return fail("no key of the standard keymap gives " + name);
        codes.push_back(code);
    }
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const std::size_t size = std::strlen(text) + 1;
    int fd = memfd_create("zem-test-keymap", MFD_CLOEXEC);
    bool written = fd >= 0 && write(fd, text, size) == ssize_t(size);
    std::free(text);
    if (!written) return fail(std::string("the keymap cannot be written: ") + std::strerror(errno));

    wl_display* wl = wl_display_connect(display.empty() ? nullptr : display.c_str());
    if (!wl) return fail(std::string("cannot connect to the Wayland display: ") + std::strerror(errno));
    Globals g;
    wl_registry* registry = wl_display_get_registry(wl);
    wl_registry_add_listener(registry, &kRegistryListener, &g);
    if (wl_display_roundtrip(wl) < 0) return fail("the compositor closed the connection");
    if (!g.manager || !g.seat) return fail("the compositor offers no zwp_virtual_keyboard_manager_v1 or no seat");
    zwp_virtual_keyboard_v1* kb = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(g.manager, g.seat);
    zwp_virtual_keyboard_v1_keymap(kb, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(size));
    close(fd);
    if (wl_display_roundtrip(wl) < 0) return fail("the compositor refused the keyboard");
    for (uint32_t code : codes) {
        zwp_virtual_keyboard_v1_key(kb, now_ms(), code, WL_KEYBOARD_KEY_STATE_PRESSED);
        if (wl_display_roundtrip(wl) < 0) return fail("the connection broke on a key press");
        zwp_virtual_keyboard_v1_key(kb, now_ms(), code, WL_KEYBOARD_KEY_STATE_RELEASED);
        if (wl_display_roundtrip(wl) < 0) return fail("the connection broke on a key release");
    }
    zwp_virtual_keyboard_v1_destroy(kb);
    zwp_virtual_keyboard_manager_v1_destroy(g.manager);
    wl_seat_destroy(g.seat);
    wl_registry_destroy(registry);
    wl_display_flush(wl);
    wl_display_disconnect(wl);
    xkb_keymap_unref(keymap);
    xkb_context_unref(ctx);
    return 0;
}
