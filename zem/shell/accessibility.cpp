// The loop's side of accessibility.
#include "accessibility.hpp"

#include <xkbcommon/xkbcommon.h>

#include <zem/access/actions.hpp>
#include <zem/access/atspi_bridge.hpp>
#include <zem/input/regions.hpp>
#include "app_data.hpp"
#include "keyboard.hpp"

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <utility>
#include <variant>

namespace zem {
namespace {

using access::A11yAction;
using access::ActionRequest;

// Where an overlay's top-left corner sits in the main surface, in the main
// surface's buffer pixels.
std::pair<float, float> overlay_position(const SurfaceState& s, const SurfaceState& main) {
    const float k = float(main.effective_scale());
    auto [x, y] = overlay_origin(s, main);
    return {x * k, y * k};
}

bool visible_overlay(const SurfaceState& s, const SurfaceState& main) {
    std::uint32_t scale = static_cast<std::uint32_t>(s.effective_scale());
    float w = float(s.size[0] * scale), h = float(s.size[1] * scale);
    auto [x, y] = overlay_position(s, main);
    float mw = float(main.size[0] * main.effective_scale()), mh = float(main.size[1] * main.effective_scale());
    return w > 0 && h > 0 && x + w > 0 && y + h > 0 && x < mw && y < mh;
}

access::A11ySurface snapshot(const SurfaceState& s, const SurfaceState& main, bool is_main, std::uint8_t number) {
    access::A11ySurface a;
    a.focus = s.focus;
    a.reveal_focused = s.focus_keeper.reveal_focused;
    a.pressed = s.pressed;
    a.regions = s.regions;
    a.statics = s.statics;
    // The reader gets every far row's name, made here on the loop's thread.
    name_rows(a.statics);
    a.scroll_areas = s.scroll_regions;
    for (const auto& [id, byte] : s.kept.carets) a.carets[id] = byte;
    for (const auto& [id, edit] : s.edited_texts) a.edited_texts[id] = edit.text.str();
    std::uint32_t scale = static_cast<std::uint32_t>(s.effective_scale());
    a.width = s.size[0] * scale;
    a.height = s.size[1] * scale;
    a.scale = float(scale);
    if (!is_main) std::tie(a.x, a.y) = overlay_position(s, main);
    a.main = is_main;
    a.number = number;
    return a;
}

std::optional<SurfaceKey> surface_of(const AppData& d, std::uint8_t number) {
    if (number == 0) return SurfaceKey::main();
    if (number > d.a11y.a11y_overlay_numbers.size()) return std::nullopt;
    OverlayId id = d.a11y.a11y_overlay_numbers[number - 1];
    if (!d.overlays.overlay_surfaces.contains(id)) return std::nullopt;
    return SurfaceKey::overlay(id);
}

void push(AppData& d, std::optional<Message> m) {
    if (!m) return;
    d.messages.push_back(std::move(*m));
    d.a11y.a11y_work_left = true;
}

void scroll_to(AppData& d, SurfaceState& s, LayoutId area, access::Offset offset) {
    s.kept.scroll_offsets[area] = offset;
    s.redraw = s.relayout = true;
    d.a11y.a11y_work_left = true;
}

// Routes the held keys in order, as far as they are decided; a consumed
// key is dropped. Each acts with the modifiers it came with (Shift may have
// been let go while Tab waited), which the keyboard's own never take.
void run_held_keys(AppData& d) {
    auto& held = d.a11y.held_keys;
    while (!held.empty() && held.front().consumed) {
        Accessibility::HeldKey k = std::move(held.front());
        held.pop_front();
        if (*k.consumed) continue;
        route_key(d, k.stroke, k.pressed, k.mods);
        d.a11y.a11y_work_left = true;
    }
}

// A password field's eye: pressed, it shows or hides the text as a tap on
// it does; focused, it holds the keyboard focus as Tab would give it.
void reveal_action(AppData& d, A11yAction action, const access::WidgetTarget& eye) {
    auto key = surface_of(d, eye.surface);
    if (!key) return;
    const SurfaceState& s = d.surface_mut(*key);
    for (const HitRegion& h : s.regions) {
        const auto* field = h.id == eye.widget ? h.action.as<HitAction::TextEdit>() : nullptr;
        if (!field || !field->reveal_toggle) continue;
        if (action == A11yAction::Click) {
            push(d, field->reveal_toggle);
        } else if (action == A11yAction::Focus) {
            focus_reveal(d, *key, eye.widget, true);
            d.a11y.a11y_work_left = true;
        }
        return;
    }
}

void key_decided(AppData& d, std::uint64_t serial, bool consumed) {
    for (Accessibility::HeldKey& k : d.a11y.held_keys)
        if (k.serial == serial && !k.consumed) k.consumed = consumed;
    run_held_keys(d);
}

void apply(AppData& d, const ActionRequest& r) {
    if (r.action == A11yAction::KeyAnswer) {
        key_decided(d, r.target, r.number.value_or(0) != 0);
        return;
    }
    if (auto eye = access::decode_reveal_target(r.target)) {
        reveal_action(d, r.action, *eye);
        return;
    }
    auto target = access::decode_widget_target(r.target);
    if (!target) return;
    auto key = surface_of(d, target->surface);
    if (!key) return;
    SurfaceState& s = d.surface_mut(*key);
    s.open_far_rows();
    std::optional<HitRegion> region;
    for (const HitRegion& h : s.regions)
        if (h.id == target->widget) region = h;
    const auto* slider = region ? region->action.as<HitAction::Slider>() : nullptr;
    const auto* field = region ? region->action.as<HitAction::TextEdit>() : nullptr;
    switch (r.action) {
    case A11yAction::Click:
        if (region) push(d, hit_message(region->action));
        break;
    case A11yAction::Focus:
        set_focus(d, *key, target->widget);
        d.a11y.a11y_work_left = true;
        break;
    case A11yAction::Decrement:
    case A11yAction::Increment:
        if (slider && slider->on_change)
            push(d, (*slider->on_change)(
                        access::step_slider(slider->value, r.action == A11yAction::Increment, slider->step)));
        break;
    case A11yAction::SetValue:
        if (r.text && field && field->on_change) push(d, (*field->on_change)(*r.text));
        else if (r.number && slider && slider->on_change)
            push(d, (*slider->on_change)(access::slider_fraction(*slider, *r.number)));
        break;
    case A11yAction::ScrollDown:
    case A11yAction::ScrollUp:
    case A11yAction::ScrollRight:
    case A11yAction::ScrollLeft: {
        auto i = access::area_for_step(s.scroll_regions);
        if (!i) break;
        LayoutId area = s.scroll_regions[*i].id;
        auto it = s.kept.scroll_offsets.find(area);
        access::Offset from = it != s.kept.scroll_offsets.end() ? it->second : access::Offset{0, 0};
        scroll_to(d, s, area, access::scroll_by_step(from, r.action, s.effective_scale()));
        break;
    }
    case A11yAction::ScrollIntoView: {
        if (!region) break;
        auto i = access::area_around(s.scroll_regions, region->rect.x, region->rect.y);
        if (!i) break;
        const ScrollArea& area = s.scroll_regions[*i];
        auto it = s.kept.scroll_offsets.find(area.id);
        access::Offset from = it != s.kept.scroll_offsets.end() ? it->second : access::Offset{0, 0};
        scroll_to(d, s, area.id, access::scroll_into_view(area.rect, from, region->rect));
        break;
    }
    case A11yAction::Refresh:
    case A11yAction::KeyAnswer: break;
    }
}

} // namespace

Accessibility::Accessibility() = default;
Accessibility::~Accessibility() = default;

std::expected<void, std::string> setup_accessibility(AppData& d, event_loop::Reactor& reactor, bool with_bus) {
    auto channel = event_loop::Channel<ActionRequest>::create();
    if (!channel) return std::unexpected("accessibility channel insert_source: " + channel.error());
    if (auto id =
            channel->insert(reactor, 1024, [&d](ActionRequest&& r) { d.a11y.a11y_pending.push_back(std::move(r)); });
        !id)
        return std::unexpected("accessibility channel insert_source: " + id.error());
    auto sender = channel->sender();
    d.a11y.a11y_channel.emplace(std::move(*channel));
    d.a11y.accessibility =
        std::make_unique<access::Adapter>([sender](ActionRequest r) { return sender.send(std::move(r)); });
    if (!d.main_surface.title.empty()) d.a11y.accessibility->set_initial_name(d.main_surface.title);
    start_keyboard_grab(d, d.a11y);
    if (with_bus) start_accessibility_bus(d);
    return {};
}

void start_accessibility_bus(AppData& d) {
    if (d.a11y.accessibility && !d.a11y.atspi)
        d.a11y.atspi = access::AtspiBridge::start(*d.a11y.accessibility, d.app_id, "0");
}

std::vector<access::A11ySurface> snapshot_surfaces(AppData& d) {
    std::vector<access::A11ySurface> out;
    // A reader gets every far row.
    d.main_surface.open_far_rows();
    for (auto& [id, st] : d.overlays.overlay_surfaces) st.open_far_rows();
    out.push_back(snapshot(d.main_surface, d.main_surface, true, 0));
    out.back().view = d.view_identity.value_or(0);
    out.back().title = d.view_name;
    d.a11y.a11y_overlay_numbers.clear();
    for (const auto& [id, st] : d.overlays.overlay_surfaces) {
        if (!visible_overlay(st, d.main_surface)) continue;
        if (d.a11y.a11y_overlay_numbers.size() >= 255) break;
        d.a11y.a11y_overlay_numbers.push_back(id);
        out.push_back(
            snapshot(st, d.main_surface, false, static_cast<std::uint8_t>(d.a11y.a11y_overlay_numbers.size())));
    }
    return out;
}

namespace {

// A page that names nothing (a splash) leaves the window its title, the
// product's name, as a compositor shows it; the application's id is no
// word a screen reader's user should hear.
std::string window_name(const AppData& d) { return d.main_surface.title.empty() ? d.app_id : d.main_surface.title; }

} // namespace

void update_accessibility(AppData& d, bool drew) {
    if (d.a11y.accessibility && d.a11y.a11y_focus_pending)
        d.a11y.accessibility->update_focus(*std::exchange(d.a11y.a11y_focus_pending, std::nullopt));
    if (!d.a11y.accessibility) return;
    const bool active = d.a11y.accessibility->active();
    bool refresh = active && d.a11y.accessibility->take_refresh();
    if (!drew && !refresh) return;
    std::vector<access::A11ySurface> surfaces = snapshot_surfaces(d);
    std::uint8_t focus_surface = 0;
    if (d.keys.keyboard_focus.kind == SurfaceKey::Overlay)
        for (std::size_t i = 0; i < d.a11y.a11y_overlay_numbers.size(); ++i)
            if (d.a11y.a11y_overlay_numbers[i] == d.keys.keyboard_focus.id)
                focus_surface = static_cast<std::uint8_t>(i + 1);
    if (!active) {
        // Nobody listens yet: the frame is kept, so that a reader that
        // comes finds what is on screen at once rather than an empty window
        // until the loop is free again.
        a11y_set_window_bounds(d, surfaces.front().width, surfaces.front().height);
        d.a11y.accessibility->keep(std::move(surfaces), focus_surface, window_name(d));
        return;
    }
    // The window's bounds come from the same snapshot as the tree: a new
    // scale changes them without any resize, and what shows is judged
    // against them.
    a11y_set_window_bounds(d, surfaces.front().width, surfaces.front().height);
    d.a11y.accessibility->update(surfaces, focus_surface, window_name(d));
}

void apply_accessibility_actions(AppData& d) {
    std::deque<ActionRequest> batch;
    batch.swap(d.a11y.a11y_pending);
    for (const ActionRequest& r : batch) apply(d, r);
}

void a11y_update_focus(AppData& d, bool focused) { d.a11y.a11y_focus_pending = focused; }

bool a11y_key(AppData& d, const KeyStroke& stroke, bool pressed) {
    return d.a11y.key(d, stroke, pressed, d.keys.modifiers());
}

bool Accessibility::key(AppData& d, const KeyStroke& stroke, bool pressed, Modifiers mods) {
    Accessibility& a = *this;
    // A release ends the key's repeat at once, not when the screen reader
    // has answered: the reader may take a while over what the press opened.
    if (!pressed && d.keys.key_repeat && d.keys.key_repeat->stroke.keysym == stroke.keysym)
        d.keys.stop_key_repeat(d.reactor);
    Accessibility::HeldKey held{0, stroke, pressed, mods, std::nullopt};
    if (!a.accessibility || !a.accessibility->active() || !d.reactor) {
        // Nobody to ask; a key must still wait behind those that are held.
        if (a.held_keys.empty()) return false;
        held.consumed = false;
        a.held_keys.push_back(std::move(held));
        return true;
    }
    access::KeyEvent k;
    k.pressed = pressed;
    k.keysym = stroke.keysym;
    // Wayland sends evdev codes; X keycodes, which the registry speaks, are 8 higher.
    k.keycode = stroke.raw_code + 8;
    // The X modifier bits: Shift 1, Control 4.
    k.modifiers = (mods.shift ? 1u : 0u) | (mods.ctrl ? 4u : 0u);
    k.time = stroke.time;
    const std::string typed = stroke.text.value_or("");
    const unsigned char first = typed.empty() ? 0 : static_cast<unsigned char>(typed[0]);
    k.is_text = first >= 0x20 && first != 0x7F;
    // As toolkits send a key: the character it types where that is a
    // visible one, else the key's name ("space", "Return"). A screen reader
    // reads a key's meaning from it: Orca says "selected" after "space",
    // and with " " it did so only where the release came first.
    if (first > 0x20 && first != 0x7F) {
        k.text = typed;
    } else {
        char name[64];
        if (xkb_keysym_get_name(stroke.keysym, name, sizeof name) > 0) k.text = name;
    }
    k.serial = held.serial = a.next_key_serial++;
    if (!a.accessibility->key(std::move(k))) {
        if (a.held_keys.empty()) return false;
        held.consumed = false;
    } else if (auto due = event_loop::checked_add(d.reactor->now(), a.key_answer_deadline)) {
        const std::uint64_t serial = held.serial;
        d.reactor->add_timer(*due, [&d, serial](event_loop::Instant) {
            key_decided(d, serial, false);
            return event_loop::TimerNext{};
        });
    } else {
        held.consumed = false;
    }
    a.held_keys.push_back(std::move(held));
    run_held_keys(d);
    return true;
}

bool Accessibility::holds_release(std::uint32_t keysym) const {
    return std::any_of(held_keys.begin(), held_keys.end(),
                       [&](const HeldKey& k) { return !k.pressed && k.stroke.keysym == keysym; });
}

void a11y_set_window_bounds(AppData& d, std::uint32_t width, std::uint32_t height) {
    if (d.a11y.accessibility) d.a11y.accessibility->set_window_bounds(width, height);
}

} // namespace zem
