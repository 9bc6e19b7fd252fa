// The keyboard: the keymap from the compositor, key repeat on the loop's
// timers, and what each key does to the focused surface.
#include "keyboard.hpp"

#include <zem/input/regions.hpp>
#include "accessibility.hpp"
#include "app_data.hpp"
#include "input_internal.hpp"
#include "text_fields.hpp"

#include <base/fd.hpp>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace zem {

KeyTranslator& Keyboard::translator() {
    if (!key_translator) key_translator = std::make_unique<KeyTranslator>();
    return *key_translator;
}

void Keyboard::stop_key_repeat(event_loop::Reactor* reactor) {
    if (key_repeat && reactor) reactor->remove_timer(key_repeat->timer);
    key_repeat.reset();
}

void Keyboard::lost(event_loop::Reactor* reactor) {
    stop_key_repeat(reactor);
    shift = ctrl = false;
    if (key_translator) key_translator->forget_modifiers();
    keyboard_surface = nullptr;
}

namespace {

AppData& D(void* data) { return *static_cast<AppData*>(data); }

KeyTranslator& translator(AppData& d) { return d.keys.translator(); }

void keyboard_keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    AppData& d = D(data);
    const base::Fd owned(fd); // the keymap's descriptor is ours to close
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            // The text may or may not end in a NUL inside `size`.
            std::string text(static_cast<const char*>(map), strnlen(static_cast<const char*>(map), size));
            munmap(map, size);
            // A keymap that does not compile leaves the previous one in use.
            (void)translator(d).load_text(text.c_str());
        }
    }
}
void keyboard_enter(void* data, wl_keyboard*, uint32_t, wl_surface* surface, wl_array*) {
    AppData& d = D(data);
    if (!translator(d).ready()) return;
    auto key = surface ? d.surface_key_of(surface) : std::nullopt;
    d.keys.keyboard_focus = key.value_or(SurfaceKey::main());
    d.keys.keyboard_surface = surface;
    SurfaceState& s = d.surface_mut(d.keys.keyboard_focus);
    s.redraw = s.relayout = true;
    a11y_update_focus(d, true);
}
void keyboard_leave(void* data, wl_keyboard*, uint32_t, wl_surface*) {
    AppData& d = D(data);
    d.keys.keyboard_surface = nullptr;
    d.keys.stop_key_repeat(d.reactor);
    d.keys.keyboard_focus = SurfaceKey::main();
    a11y_update_focus(d, false);
}
void keyboard_key(void* data, wl_keyboard*, uint32_t serial, uint32_t time, uint32_t key, uint32_t state) {
    AppData& d = D(data);
    if (!d.keys.keyboard_surface || !translator(d).ready()) return;
    d.keys.key_serial = serial;
    bool pressed = state == WL_KEYBOARD_KEY_STATE_PRESSED;
    KeyStroke s = translator(d).translate(key, time, pressed);
    const Modifiers mods = d.keys.modifiers();
    if (d.keys.grab && d.keys.grab->key(d, s, pressed, mods)) return;
    route_key(d, s, pressed, mods);
}
void keyboard_modifiers(void* data, wl_keyboard*, uint32_t, uint32_t dep, uint32_t lat, uint32_t lock, uint32_t group) {
    AppData& d = D(data);
    KeyTranslator& t = translator(d);
    t.set_modifiers(dep, lat, lock, group);
    d.keys.ctrl = t.active(XKB_MOD_NAME_CTRL);
    d.keys.shift = t.active(XKB_MOD_NAME_SHIFT);
}
void keyboard_repeat(void* data, wl_keyboard*, int32_t rate, int32_t delay) {
    AppData& d = D(data);
    // Rate 0 switches repeat off until the compositor says otherwise.
    if (rate <= 0) d.keys.stop_key_repeat(d.reactor);
    d.keys.repeat = keys::RepeatInfo{std::max(rate, 0), rate <= 0 ? 0 : delay};
}
const wl_keyboard_listener kKeyboardListener = {keyboard_keymap, keyboard_enter,     keyboard_leave,
                                                keyboard_key,    keyboard_modifiers, keyboard_repeat};

} // namespace

void attach_keyboard_listener(AppData& d, wl_keyboard* k) {
    wl_keyboard_add_listener(k, &kKeyboardListener, &d);
    // Before version 4 nobody tells us the repeat rate.
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(k)) < 4) d.keys.repeat = keys::RepeatInfo{200, 200};
}

std::vector<ListenerSlots> keyboard_listener_table() {
    return {listener_slots("wl_keyboard", &wl_keyboard_interface, kKeyboardListener)};
}

void start_keyboard_grab(AppData& d, KeyboardGrab& grab) { d.keys.grab = &grab; }

void end_keyboard_grab(AppData& d, const KeyboardGrab& grab) {
    if (d.keys.grab == &grab) d.keys.grab = nullptr;
}

void route_key(AppData& d, const KeyStroke& stroke, bool pressed, Modifiers mods) {
    if (pressed) press_key(d, stroke, mods);
    else release_key(d, stroke);
}

void press_key(AppData& d, const KeyStroke& stroke) { press_key(d, stroke, d.keys.modifiers()); }

void press_key(AppData& d, const KeyStroke& stroke, Modifiers mods) {
    Keyboard& kb = d.keys;
    SurfaceKey k = kb.keyboard_focus;
    kb.stop_key_repeat(d.reactor);
    handle_key(d, k, stroke, mods);
    if (keys::never_repeats(stroke.keysym) || d.exit || !d.reactor) return;
    auto timing = keys::repeat_timing(kb.repeat);
    if (!timing) return;
    auto first = event_loop::checked_add(d.reactor->now(), timing->delay);
    if (!first) return;
    // A key released while a grab still holds its release is up.
    if (kb.grab && kb.grab->holds_release(stroke.keysym)) return;
    auto interval = timing->interval;
    // A repeat belongs to what the key was pressed on: once the focus, the
    // surface with the keys or the application's view has changed, the held
    // key would act on something the user never chose.
    const std::optional<WidgetId> focus = d.surface_mut(k).focus;
    const std::optional<std::uint64_t> view = d.view_identity;
    event_loop::TimerId id = d.reactor->add_timer(*first, [&d, k, stroke, interval, focus, view](event_loop::Instant) {
        if (!d.overlays.has(k) || !(d.keys.keyboard_focus == k) || d.surface_mut(k).focus != focus ||
            d.view_identity != view || (d.keys.grab && d.keys.grab->holds_release(stroke.keysym))) {
            d.keys.key_repeat.reset();
            return event_loop::TimerNext{};
        }
        handle_key(d, k, stroke);
        return event_loop::checked_add(d.reactor->now(), interval);
    });
    kb.key_repeat = Keyboard::KeyRepeat{stroke, id};
}

void release_key(AppData& d, const KeyStroke& stroke) {
    if (d.keys.key_repeat && d.keys.key_repeat->stroke.keysym == stroke.keysym) d.keys.stop_key_repeat(d.reactor);
}

void handle_key(AppData& d, SurfaceKey k, const KeyStroke& stroke) { handle_key(d, k, stroke, d.keys.modifiers()); }

namespace {

const HitRegion* focused_region(const SurfaceState& s) {
    if (!s.focus) return nullptr;
    if (const HitRegion* r = region_with_id(s.regions, *s.focus)) return r;
    return region_with_id(s.out_of_view, *s.focus);
}

bool in_group(const SurfaceState& s) {
    const HitRegion* r = focused_region(s);
    return r != nullptr && r->focus_group.has_value();
}

// A page of the focused control's list: the height of the viewport it
// scrolls in, else of the surface's last frame.
float viewful(const SurfaceState& s) {
    const HitRegion* r = focused_region(s);
    if (r != nullptr && r->scroll)
        for (const ScrollArea& a : s.scroll_regions)
            if (a.id == *r->scroll) return a.rect.h;
    float h = 0.0f;
    for (const ScrollArea& a : s.scroll_regions) h = std::max(h, a.rect.h);
    return h;
}

void focus_by_keys(AppData& d, SurfaceKey k, LayoutId to) {
    set_focus(d, k, to);
    SurfaceState& s = d.surface_mut(k);
    s.focus_keeper.focus_from_keys = true;
    s.focus_keeper.keys_lead = true;
    s.focus_keeper.unringed.reset();
    reveal_focus(d, k);
}

// One key on one surface: what the key handlers below read.
struct KeyPress {
    AppData& d;
    SurfaceKey k;
    SurfaceState& s;
    const KeyStroke& stroke;
    Modifiers mods;
    // The password field's eye, when it holds the focus: a button, which
    // takes space and Return and no typing.
    const HitAction::TextEdit* eye;

    // The focused field, as the focus stands now.
    const HitAction::TextEdit* field() const {
        const HitRegion* r = s.focus && !eye ? region_with_id(s.regions, *s.focus) : nullptr;
        return r ? r->action.as<HitAction::TextEdit>() : nullptr;
    }
    // The key given to the focused field, unless the eye holds the focus.
    void to_field() const {
        if (!eye) (void)text_key(d, k, stroke, mods);
    }
};

// A focused slider takes the arrows, Page Up and Down, Home and End, and
// says its new value as dragging its knob there would. Whether it took the
// key.
bool slider_key(const KeyPress& key) {
    SurfaceState& s = key.s;
    const HitRegion* r = s.focus ? region_with_id(s.regions, *s.focus) : nullptr;
    const auto* slider = r ? r->action.as<HitAction::Slider>() : nullptr;
    if (!slider) return false;
    auto v = keys::slider_key_value(key.stroke.keysym, slider->value, slider->step);
    if (!v) return false;
    if (slider->on_change)
        if (auto m = (*slider->on_change)(*v)) key.d.messages.push_back(std::move(*m));
    if (slider->on_release)
        if (auto m = (*slider->on_release)(*v)) key.d.messages.push_back(std::move(*m));
    return true;
}

void tab_key(const KeyPress& key) {
    AppData& d = key.d;
    SurfaceState& s = key.s;
    const bool backward = key.stroke.keysym == keys::kIsoLeftTab || key.mods.shift;
    const auto at = s.focus ? std::optional<FocusStop>(FocusStop{*s.focus, key.eye != nullptr}) : std::nullopt;
    // Every control is a stop, a list's rows and their own buttons
    // too: a user who moves by Tab alone reaches each row's actions.
    const auto stops = tab_stops(s.regions, s.out_of_view);
    auto next = keys::focus_step(stops, at, backward);
    if (!next) return;
    // Between a field and its own eye the field keeps its caret and
    // selection: coming back from the eye must not select the text for the
    // next key to replace.
    if (s.focus != next->id) {
        set_focus(d, key.k, next->id);
        const HitRegion* r = next->reveal ? nullptr : region_with_id(s.regions, next->id);
        if (const auto* f = r ? r->action.as<HitAction::TextEdit>() : nullptr; f && f->tab_selects_all)
            s.kept.anchors[next->id] = 0;
    }
    if (next->reveal || s.focus_keeper.reveal_focused) focus_reveal(d, key.k, next->id, next->reveal);
    s.focus_keeper.focus_from_keys = true;
    s.focus_keeper.keys_lead = true;
    s.focus_keeper.unringed.reset();
    reveal_focus(d, key.k);
}

// A dialog gives its own first control the focus as it opens: a user who
// answers it there with a key never moved the focus, yet leads with the
// keyboard, and the page the dialog uncovers gives them a focus back
// (follow_modal_focus) rather than none.
void answered_by_key(SurfaceState& s, const HitRegion& r) {
    if (r.in_modal && s.focus == r.id) {
        s.focus_keeper.keys_lead = true;
        s.focus_keeper.unringed.reset();
    }
}

// Return and Enter.
void return_key(const KeyPress& key) {
    AppData& d = key.d;
    SurfaceState& s = key.s;
    if (key.eye) {
        d.messages.push_back(*key.eye->reveal_toggle);
        return;
    }
    if (const auto* f = key.field(); f && f->multiline) {
        insert_text(d, key.k, "\n");
        return;
    }
    auto target = s.focus ? s.focus : s.hover;
    const HitRegion* r = target ? region_with_id(s.regions, *target) : nullptr;
    if (!r) return;
    // A widget left under the pointer behind an open dialog's scrim is out
    // of reach.
    if (!s.focus && !r->in_modal && modal_open(s.regions)) return;
    if (const auto* t = r->action.as<HitAction::TextEdit>()) {
        if (t->on_submit) d.messages.push_back(*t->on_submit);
    } else if (auto m = hit_message(r->action)) {
        d.messages.push_back(std::move(*m));
        answered_by_key(s, *r);
    }
}

void space_key(const KeyPress& key) {
    AppData& d = key.d;
    SurfaceState& s = key.s;
    if (key.eye) {
        d.messages.push_back(*key.eye->reveal_toggle);
        return;
    }
    if (!s.focus) return;
    const HitRegion* r = region_with_id(s.regions, *s.focus);
    if (const auto* p = r ? r->action.as<HitAction::Press>() : nullptr; p && p->on_space) {
        d.messages.push_back(*p->on_space);
        answered_by_key(s, *r);
        return;
    }
    if (auto m = r ? hit_message(r->action) : std::nullopt) {
        d.messages.push_back(std::move(*m));
        answered_by_key(s, *r);
    } else {
        insert_text(d, key.k, " ");
    }
}

// Escape dismisses the innermost thing open. Whether the surface stays to
// be redrawn: not once nothing was left and the loop is leaving.
bool escape_key(const KeyPress& key) {
    AppData& d = key.d;
    SurfaceState& s = key.s;
    if (s.context_menu) {
        s.context_menu.reset();
        return true;
    }
    if (s.focus && !key.eye) {
        auto c = s.kept.carets.find(*s.focus), a = s.kept.anchors.find(*s.focus);
        if (c != s.kept.carets.end() && a != s.kept.anchors.end() && c->second != a->second) {
            a->second = c->second;
            return true;
        }
    }
    for (auto it = s.regions.rbegin(); it != s.regions.rend(); ++it)
        if (const auto* p = it->action.as<HitAction::Press>(); p && p->on_escape) {
            d.messages.push_back(*p->on_escape);
            return true;
        }
    // Nothing left to dismiss: leave the loop the way a window close does,
    // so the application's state is torn down in order (a running job is
    // not cut off by a bare process exit).
    set_focus(d, key.k, std::nullopt);
    d.exit = true;
    return false;
}

// The innermost list under the keyboard moves its highlight.
void move_list_highlight(SurfaceState& s, bool down) {
    for (auto it = s.scroll_regions.rbegin(); it != s.scroll_regions.rend(); ++it) {
        auto items = s.kept.list_items.find(it->id);
        if (items == s.kept.list_items.end() || items->second.empty()) continue;
        auto next = keys::list_highlight_step(items->second, s.hover, down);
        if (!next) return;
        const ListItemSpan& item = items->second[*next];
        auto& off = s.kept.scroll_offsets[it->id];
        off.second = keys::scroll_into_view(item.top, item.height, it->rect.h, off.second);
        s.hover = item.id;
        return;
    }
}

void arrow_key(const KeyPress& key) {
    SurfaceState& s = key.s;
    const auto sym = key.stroke.keysym;
    const bool forward = sym == keys::kDown || sym == keys::kRight;
    const bool vertical = sym == keys::kUp || sym == keys::kDown;
    // In a focus group Up and Down move from row to row, Left and Right
    // through the rows' own controls too.
    if (s.focus && !key.eye && !key.field()) {
        const auto to = vertical ? group_move(s.regions, s.out_of_view, *s.focus,
                                              forward ? GroupMove::Next : GroupMove::Previous, 0.0f)
                                 : group_step(s.regions, s.out_of_view, *s.focus, forward);
        if (to) return focus_by_keys(key.d, key.k, *to);
        if (in_group(s)) return;
    }
    if (!vertical) return key.to_field();
    if (key.field() && text_key(key.d, key.k, key.stroke, key.mods)) return;
    move_list_highlight(s, sym == keys::kDown);
}

// Home, End, Page Up and Page Down: in a focus group they go to its first
// or last row, or a viewful on; elsewhere they are the focused field's.
void jump_key(const KeyPress& key) {
    SurfaceState& s = key.s;
    const auto sym = key.stroke.keysym;
    if (!s.focus || key.eye || key.field() || !in_group(s)) return key.to_field();
    const GroupMove move = sym == keys::kHome     ? GroupMove::First
                           : sym == keys::kEnd    ? GroupMove::Last
                           : sym == keys::kPageUp ? GroupMove::PageUp
                                                  : GroupMove::PageDown;
    if (auto to = group_move(s.regions, s.out_of_view, *s.focus, move, viewful(s))) focus_by_keys(key.d, key.k, *to);
}

// What the key does; whether the surface is to be redrawn after it.
bool dispatch_key(const KeyPress& key) {
    if (slider_key(key)) return true;
    switch (key.stroke.keysym) {
    case keys::kTab:
    case keys::kIsoLeftTab: tab_key(key); break;
    case keys::kReturn:
    case keys::kKpEnter: return_key(key); break;
    case keys::kSpace: space_key(key); break;
    case keys::kEscape: return escape_key(key);
    case keys::kUp:
    case keys::kDown:
    case keys::kLeft:
    case keys::kRight: arrow_key(key); break;
    case keys::kHome:
    case keys::kEnd:
    case keys::kPageUp:
    case keys::kPageDown: jump_key(key); break;
    default:
        // Caret moves, deletion, shortcuts and typing belong to the fields,
        // not to a field's eye.
        key.to_field();
        break;
    }
    return true;
}

} // namespace

void handle_key(AppData& d, SurfaceKey k, const KeyStroke& stroke, Modifiers mods) {
    if (!d.overlays.has(k)) return;
    SurfaceState& s = d.surface_mut(k);
    // Tab, Home/End and the arrows move over every row of a long list.
    s.open_far_rows();
    // A focus left on the eye of a field that no longer has one is on its text.
    if (s.focus_keeper.reveal_focused && s.focus && !focused_eye(s)) focus_reveal(d, k, *s.focus, false);
    if (dispatch_key(KeyPress{d, k, s, stroke, mods, focused_eye(s)})) s.redraw = s.relayout = true;
}

} // namespace zem
