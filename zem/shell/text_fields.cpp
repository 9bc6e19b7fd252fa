// Focus and the editing operations on text fields.
#include "text_fields.hpp"

#include "app_data.hpp"
#include "clipboard.hpp"

#include <zem/access/actions.hpp>
#include <zem/input/regions.hpp>
#include <zem/text/graphemes.hpp>

#include <zem/widgets/text_edit.hpp>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <string.h> // explicit_bzero

namespace zem {

namespace {

const HitRegion* first_region(const SurfaceState& s, LayoutId id) {
    for (const HitRegion& r : s.regions)
        if (r.id == id) return &r;
    return nullptr;
}

// A copy of a text handed to an application callback; a password's copy is
// wiped once the callback has it.
struct WipedCopy {
    std::string s;
    ~WipedCopy() {
        if (!s.empty()) explicit_bzero(s.data(), s.size());
    }
};

void queue_change(AppData& d, const HitAction::TextEdit& field, std::string_view text) {
    if (!field.on_change || !*field.on_change) return;
    WipedCopy copy{std::string(text)};
    if (auto m = (*field.on_change)(copy.s)) d.messages.push_back(std::move(*m));
}

// The field as typing reaches it: one the viewport holds out of view (the
// window turned under it) still takes the keys meant for it.
const HitAction::TextEdit* edited_field(const SurfaceState& s, LayoutId id) {
    if (const HitAction::TextEdit* f = text_field(s, id)) return f;
    const HitRegion* r = region_with_id(s.out_of_view, id);
    return r == nullptr ? nullptr : r->action.as<HitAction::TextEdit>();
}

} // namespace

const HitAction::TextEdit* text_field(const SurfaceState& s, LayoutId id) {
    const HitRegion* r = first_region(s, id);
    return r == nullptr ? nullptr : r->action.as<HitAction::TextEdit>();
}

std::string_view field_text(const SurfaceState& s, LayoutId id) {
    if (auto it = s.edited_texts.find(id); it != s.edited_texts.end()) return it->second.text;
    const HitAction::TextEdit* f = edited_field(s, id);
    return f == nullptr ? std::string_view{} : std::string_view(f->text);
}

std::optional<FieldEdit> load_field(const SurfaceState& s, LayoutId id) {
    const HitAction::TextEdit* f = edited_field(s, id);
    if (f == nullptr) return std::nullopt;
    auto find = [id](const auto& map) -> std::optional<std::size_t> {
        auto it = map.find(id);
        return it == map.end() ? std::nullopt : std::optional(it->second);
    };
    return FieldEdit::over(field_text(s, id), find(s.kept.carets), find(s.kept.anchors), f->password, f->multiline,
                           f->caret_to_end);
}

void store_edit(AppData& d, SurfaceKey key, LayoutId id, std::string_view text) {
    SurfaceState& s = d.surface_mut(key);
    // The first `view` (or `overlays`) call after this one may reflect it.
    std::uint64_t generation = (key.is_main() ? d.fields.view_generation : d.fields.overlay_generation) + 1;
    s.edited_texts[id] = EditedText{WipingString(text), generation};
}

void drop_reflected_edits(AppData& d, SurfaceKey key) {
    SurfaceState& s = d.surface_mut(key);
    std::uint64_t shown = key.is_main() ? d.fields.view_generation : d.fields.overlay_generation;
    std::erase_if(s.edited_texts, [shown](const auto& e) { return e.second.view_generation <= shown; });
}

void commit_field(AppData& d, SurfaceKey key, LayoutId id, const FieldEdit& f, bool changed) {
    SurfaceState& s = d.surface_mut(key);
    s.kept.carets[id] = f.caret;
    s.kept.anchors[id] = f.anchor;
    s.redraw = s.relayout = true;
    // Typing into the focused field shows it whole, with what describes it,
    // wherever it lay: out of view, or cut by its viewport's edge.
    if (s.focus == id) s.focus_keeper.edited(s);
    if (!changed) return;
    store_edit(d, key, id, f.text);
    if (const HitAction::TextEdit* field = edited_field(s, id)) queue_change(d, *field, f.text);
}

std::optional<std::string> selected_text_of(AppData& d, SurfaceKey key, LayoutId id) {
    auto f = load_field(d.surface(key), id);
    return f ? f->selected_text() : std::nullopt;
}

std::optional<std::string> delete_selection_of(AppData& d, SurfaceKey key, LayoutId id) {
    auto f = load_field(d.surface(key), id);
    if (!f || !f->delete_selection()) return std::nullopt;
    SurfaceState& s = d.surface_mut(key);
    s.kept.carets[id] = f->caret;
    s.kept.anchors[id] = f->anchor;
    s.redraw = s.relayout = true;
    store_edit(d, key, id, f->text);
    return f->text.str();
}

void insert_text_into(AppData& d, SurfaceKey key, LayoutId id, std::string_view text) {
    auto f = load_field(d.surface(key), id);
    if (!f) return; // typing into a focused button types nothing
    bool changed = f->insert(text);
    commit_field(d, key, id, *f, changed);
}

void set_focus(AppData& d, SurfaceKey key, std::optional<LayoutId> focus) {
    SurfaceState& s = d.surface_mut(key);
    const std::optional<LayoutId> old = s.focus;
    const bool was_field = old && text_field(s, *old) != nullptr;
    const HitAction::TextEdit* field = focus ? text_field(s, *focus) : nullptr;
    // Text typed into a field the view never took is dropped when focus
    // leaves it; the field then shows its own value again.
    if (old && old != focus) s.edited_texts.erase(*old);
    s.focus = focus;
    s.focus_keeper.reveal_focused = false;
    s.redraw = s.relayout = true;
    if (field != nullptr) {
        // Absent would mean "end" too, but a caret must exist for every
        // reader to agree on where typing goes.
        const std::size_t len = field_text(s, *focus).size();
        s.kept.carets[*focus] = len;
        s.kept.anchors[*focus] = field->caret_to_end ? 0 : len;
    }
    if (field != nullptr || was_field) text_input_focus(d, key, field != nullptr ? focus : std::nullopt);
    if ((field != nullptr) != was_field) d.view_dirty = d.overlays_dirty = true;
}

void focus_reveal(AppData& d, SurfaceKey key, LayoutId field, bool eye) {
    if (d.surface(key).focus != field) set_focus(d, key, field);
    SurfaceState& s = d.surface_mut(key);
    if (s.focus_keeper.reveal_focused == eye) return;
    s.focus_keeper.reveal_focused = eye;
    s.redraw = s.relayout = true;
    // Typing reaches the field through its text only: the input method
    // rests while the eye holds the focus.
    text_input_focus(d, key, eye ? std::nullopt : std::optional<LayoutId>(field));
}

const HitAction::TextEdit* focused_eye(const SurfaceState& s) {
    if (!s.focus_keeper.reveal_focused || !s.focus) return nullptr;
    const HitAction::TextEdit* f = text_field(s, *s.focus);
    return f && f->reveal_toggle ? f : nullptr;
}

void forget_replaced_controls(AppData& d, SurfaceKey key) {
    SurfaceState& s = d.surface_mut(key);
    // The frame was drawn with what the surface held, less what it found
    // replaced (layout_and_draw): the difference is what goes.
    if (s.focus && s.focus != s.last_focus) {
        const LayoutId gone = *s.focus;
        set_focus(d, key, std::nullopt);
        // set_focus reads this frame's regions, where the field that held
        // the input method may no longer be; the input method serves the
        // surface with the keyboard, which now has no field focused.
        if (d.keys.keyboard_focus == key) text_input_focus(d, key, std::nullopt);
        s.kept.carets.erase(gone);
        s.kept.anchors.erase(gone);
        s.focus_keeper.focus_from_keys = false;
    }
    if (s.hover && s.hover != s.last_hover) d.forget_hover(key);
    if (s.pressed && s.pressed != s.last_pressed) d.forget_press(key);
}

void reveal_focus(AppData& d, SurfaceKey key) {
    SurfaceState& s = d.surface_mut(key);
    s.focus_keeper.reveal(s);
}

void follow_revealed_focus(AppData& d, SurfaceKey key) {
    SurfaceState& s = d.surface_mut(key);
    if (auto field = s.focus_keeper.follow(s)) set_focus(d, key, *field);
}

void follow_focus_request(AppData& d, SurfaceKey key) {
    SurfaceState& s = d.surface_mut(key);
    const bool modal = modal_open(s.regions);
    const HitRegion* asking = nullptr;
    for (const auto* list : {&s.regions, &s.out_of_view})
        for (const HitRegion& r : *list)
            if (r.take_focus && r.take_focus != s.focus_keeper.focus_request && r.focusable && (r.in_modal || !modal))
                asking = &r;
    if (asking == nullptr) return;
    s.focus_keeper.focus_request = asking->take_focus;
    // A pointer or finger user gets no ring on a control they did not touch.
    if (!s.focus_keeper.keys_lead || s.focus == asking->id) return;
    set_focus(d, key, asking->id);
    s.focus_keeper.focus_from_keys = true;
    reveal_focus(d, key);
}

namespace {

// Where a closing dialog that has no focus to give back puts a keyboard
// user's: the page's chosen control (a list's selected row), else its first
// list (the row it stands on), else its first control. A keyboard user left
// on nothing has to Tab in from the page's top, and Return reaches nothing.
std::optional<LayoutId> page_focus_after_modal(const SurfaceState& s) {
    std::optional<LayoutId> first, list;
    for (const FocusStop& stop : tab_stops(s.regions, s.out_of_view, std::nullopt)) {
        if (stop.reveal) continue;
        const HitRegion* r = region_with_id(s.regions, stop.id);
        if (r == nullptr) r = region_with_id(s.out_of_view, stop.id);
        if (r == nullptr) continue;
        if (r->selected.value_or(false)) return stop.id;
        if (!first) first = stop.id;
        if (!list && r->focus_group) list = stop.id;
    }
    return list ? list : first;
}

} // namespace

void follow_modal_focus(AppData& d, SurfaceKey key) {
    SurfaceState& s = d.surface_mut(key);
    if (modal_open(s.regions)) {
        if (!s.focus_keeper.modal_open) {
            s.focus_keeper.modal_open = true;
            s.focus_keeper.modal_view = d.view_identity;
            const HitRegion* before = s.focus ? region_with_id(s.regions, *s.focus) : nullptr;
            s.focus_keeper.focus_before_modal.reset();
            if (before && !before->in_modal) s.focus_keeper.focus_before_modal = std::pair{before->id, before->rect};
            s.focus_keeper.focus_before_modal_from_keys = s.focus_keeper.focus_from_keys;
        } else if (s.focus_keeper.modal_view != d.view_identity) {
            // The page changed under the dialog (a cancel question on the
            // progress page whose answer comes as a note on the disk page):
            // the dialog now covers that page, and the focus before it
            // belonged to the one gone.
            s.focus_keeper.modal_view = d.view_identity;
            s.focus_keeper.focus_before_modal.reset();
        }
        // Keys must never reach what lies behind the scrim: the dialog's
        // first control takes the focus, or nothing holds it.
        const HitRegion* now = s.focus ? region_with_id(s.regions, *s.focus) : nullptr;
        if (now && now->in_modal) return;
        const std::vector<LayoutId> inside = collect_focusable(s.regions);
        std::optional<LayoutId> first;
        if (!inside.empty()) first = inside.front();
        if (first != s.focus) {
            set_focus(d, key, first);
            s.focus_keeper.unringed.reset();
            if (first && !s.focus_keeper.keys_lead) s.focus_keeper.unringed = first;
        }
        return;
    }
    if (!s.focus_keeper.modal_open) return;
    s.focus_keeper.modal_open = false;
    s.focus_keeper.unringed.reset();
    std::optional<LayoutId> back;
    // A focus a press had put somewhere is not brought back: a pointer or
    // finger user gets no ring on the control that opened the dialog.
    if (s.focus_keeper.focus_before_modal && s.focus_keeper.focus_before_modal_from_keys) {
        const auto& [id, rect] = *s.focus_keeper.focus_before_modal;
        const HitRegion* r = region_with_id(s.regions, id);
        if (r && r->focusable && r->rect == rect) back = id;
    }
    // The control that opened it is gone (the batch's Apply went with the
    // staged list), or the dialog came with its page (a refused install
    // turns back to the disk page): a keyboard user still gets a focus on
    // the page the dialog covered, with its ring. A page that came as the
    // dialog went starts with nothing focused, as every new page does.
    const bool by_keys =
        s.focus_keeper.focus_before_modal ? s.focus_keeper.focus_before_modal_from_keys : s.focus_keeper.keys_lead;
    if (!back && by_keys && s.focus_keeper.modal_view == d.view_identity) {
        s.open_far_rows();
        back = page_focus_after_modal(s);
        if (back) s.focus_keeper.focus_from_keys = true;
    }
    s.focus_keeper.focus_before_modal.reset();
    if (back != s.focus) set_focus(d, key, back);
    if (back) reveal_focus(d, key);
}

void insert_text(AppData& d, SurfaceKey key, std::string_view text) {
    const SurfaceState& s = d.surface(key);
    if (!s.focus) return;
    insert_text_into(d, key, *s.focus, text);
}

bool text_key(AppData& d, SurfaceKey key, const KeyStroke& stroke) {
    return text_key(d, key, stroke, d.keys.modifiers());
}

bool text_key(AppData& d, SurfaceKey key, const KeyStroke& stroke, Modifiers mods) {
    const SurfaceState& s = d.surface(key);
    if (!s.focus) return false;
    const LayoutId id = *s.focus;
    std::optional<FieldEdit> f = load_field(s, id);
    if (!f) return false;
    const bool extend = mods.shift;
    bool changed = false;
    // Wrapped lines of a multi-line field, measured on the surface's canvas.
    const HitRegion* region = first_region(s, id);
    const bool visual = f->multiline && region != nullptr && d.surface(key).canvas.has_value();
    Canvas* canvas = visual ? &*d.surface_mut(key).canvas : nullptr;
    auto move_to = [&](std::size_t p) {
        f->caret = p;
        if (!extend) f->anchor = p;
    };
    switch (stroke.keysym) {
    case XKB_KEY_Up:
    case XKB_KEY_KP_Up:
    case XKB_KEY_Down:
    case XKB_KEY_KP_Down: {
        if (!visual) return false;
        const bool down = stroke.keysym == XKB_KEY_Down || stroke.keysym == XKB_KEY_KP_Down;
        auto p = down ? visual_line_down(*canvas, region->rect, f->text, f->caret)
                      : visual_line_up(*canvas, region->rect, f->text, f->caret);
        if (!p) return false; // the list highlight may move instead
        move_to(*p);
        break;
    }
    case XKB_KEY_Left:
    case XKB_KEY_KP_Left: f->left(extend); break;
    case XKB_KEY_Right:
    case XKB_KEY_KP_Right: f->right(extend); break;
    case XKB_KEY_Home:
    case XKB_KEY_KP_Home:
        if (visual) move_to(visual_line_bounds(*canvas, region->rect, f->text, f->caret).first);
        else f->home(extend);
        break;
    case XKB_KEY_End:
    case XKB_KEY_KP_End:
        if (visual) move_to(visual_line_bounds(*canvas, region->rect, f->text, f->caret).second);
        else f->end(extend);
        break;
    case XKB_KEY_BackSpace: changed = f->backspace(); break;
    case XKB_KEY_Delete:
    case XKB_KEY_KP_Delete: changed = f->delete_forward(); break;
    default: {
        if (mods.ctrl) {
            switch (stroke.keysym) {
            case XKB_KEY_a:
            case XKB_KEY_A: f->select_all(); break;
            case XKB_KEY_c:
            case XKB_KEY_C:
                if (auto t = f->selected_text()) {
                    d.clipboard.clipboard_text = std::move(*t);
                    offer_clipboard_text(d, d.keys.key_serial);
                }
                return true;
            case XKB_KEY_x:
            case XKB_KEY_X:
                if (auto t = f->selected_text()) {
                    d.clipboard.clipboard_text = std::move(*t);
                    offer_clipboard_text(d, d.keys.key_serial);
                    changed = f->delete_selection();
                    break;
                }
                return true;
            case XKB_KEY_v:
            case XKB_KEY_V:
                if (!d.clipboard.clipboard_text.empty()) insert_text_into(d, key, id, d.clipboard.clipboard_text);
                return true;
            default: return false;
            }
            break;
        }
        // Typing: a key that produces text, never a control character.
        if (!stroke.text || stroke.text->empty() || has_control_char(*stroke.text)) return false;
        changed = f->insert(*stroke.text);
        break;
    }
    }
    commit_field(d, key, id, *f, changed);
    return true;
}

bool on_reveal_toggle(const SurfaceState& s, LayoutId id, float x, float y) {
    const HitRegion* r = region_with_id(s.regions, id);
    const auto* edit = r ? r->action.as<HitAction::TextEdit>() : nullptr;
    if (!edit || !edit->reveal_toggle) return false;
    // The eye takes the slot it is drawn in: a logical width at the field's
    // right end, so as many buffer pixels as the surface's scale makes it.
    const float scale = s.canvas ? s.canvas->px(1.0f) : 1.0f;
    return contains(toggle_icon_rect(r->rect, scale), x, y);
}

bool press_reveal_toggle(AppData& d, SurfaceKey key, LayoutId id, float x, float y) {
    SurfaceState& s = d.surface_mut(key);
    if (!on_reveal_toggle(s, id, x, y)) return false;
    d.messages.push_back(*region_with_id(s.regions, id)->action.as<HitAction::TextEdit>()->reveal_toggle);
    s.redraw = s.relayout = true;
    return true;
}

std::optional<std::size_t> field_offset_at(AppData& d, SurfaceKey key, LayoutId id, float x, float y) {
    SurfaceState& s = d.surface_mut(key);
    const HitRegion* r = first_region(s, id);
    const HitAction::TextEdit* f = r == nullptr ? nullptr : r->action.as<HitAction::TextEdit>();
    if (f == nullptr || !s.canvas) return std::nullopt;
    const std::string_view text = field_text(s, id);
    std::size_t caret = text.size();
    if (auto it = s.kept.carets.find(id); it != s.kept.carets.end()) caret = it->second;
    // Hits measure the text as the painter shows it: bullets only while a
    // password field is not revealed.
    const bool masked = f->password && !f->revealed;
    return edit_hit_test(*s.canvas, r->rect, text, f->multiline, masked, f->reveal_toggle.has_value(), caret, f->align,
                         x, y, text_edit_font_size(*s.canvas, f->font_size));
}

void place_caret_at(AppData& d, SurfaceKey key, LayoutId id, float x, float y) {
    const HitAction::TextEdit* f = text_field(d.surface(key), id);
    if (f == nullptr || f->caret_to_end) return;
    auto at = field_offset_at(d, key, id, x, y);
    if (!at) return;
    SurfaceState& s = d.surface_mut(key);
    s.kept.carets[id] = s.kept.anchors[id] = *at;
    s.redraw = s.relayout = true;
}

void select_word_at(AppData& d, SurfaceKey key, LayoutId id, float x, float y) {
    const HitAction::TextEdit* f = text_field(d.surface(key), id);
    if (f == nullptr || f->caret_to_end) return;
    auto at = field_offset_at(d, key, id, x, y);
    auto field = load_field(d.surface(key), id);
    if (!at || !field || field->text.empty()) return;
    field->select_word(*at);
    commit_field(d, key, id, *field, false);
}

void extend_selection_to(AppData& d, SurfaceKey key, LayoutId id, float x, float y) {
    const HitAction::TextEdit* f = text_field(d.surface(key), id);
    if (f == nullptr || f->caret_to_end) return;
    auto at = field_offset_at(d, key, id, x, y);
    if (!at) return;
    SurfaceState& s = d.surface_mut(key);
    s.kept.carets[id] = *at;
    if (!s.kept.anchors.contains(id)) s.kept.anchors[id] = field_text(s, id).size();
    s.redraw = s.relayout = true;
}

} // namespace zem
