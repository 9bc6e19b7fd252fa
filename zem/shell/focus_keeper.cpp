// The focus beyond the fold: the focused control scrolled into view in the
// viewports around it, and kept there.
#include <zem/shell/focus_keeper.hpp>

#include <zem/access/actions.hpp>
#include <zem/input/regions.hpp>
#include <zem/shell/surface.hpp>
#include "text_fields.hpp"

#include <algorithm>
#include <utility>

namespace zem {
namespace {

// The focused control with the text describing it drawn right under it
// (a field's refusal): the two are shown together.
Rect with_description(const SurfaceState& s, const HitRegion& r) {
    Rect want = r.rect;
    if (!r.description) return want;
    for (const AccessNode& n : s.statics) {
        if (n.text != r.description) continue;
        const float gap = n.rect.y - (r.rect.y + r.rect.h);
        if (gap < -0.5f || gap > 64.0f) continue;
        want.h = std::max(want.y + want.h, n.rect.y + n.rect.h) - want.y;
        break;
    }
    return want;
}

const HitRegion* focused_region(const SurfaceState& s) {
    if (!s.focus) return nullptr;
    const HitRegion* r = region_with_id(s.regions, *s.focus);
    return r != nullptr ? r : region_with_id(s.out_of_view, *s.focus);
}

const ScrollArea* scroll_area_of(const SurfaceState& s, const HitRegion& r) {
    if (!r.scroll) return nullptr;
    auto area = std::find_if(s.scroll_regions.begin(), s.scroll_regions.end(),
                             [&](const ScrollArea& a) { return a.id == *r.scroll; });
    return area == s.scroll_regions.end() ? nullptr : &*area;
}

access::Offset offset_of(const SurfaceState& s, LayoutId area) {
    auto it = s.kept.scroll_offsets.find(area);
    return it != s.kept.scroll_offsets.end() ? it->second : access::Offset{0, 0};
}

std::optional<std::string> name_of(const HitRegion& r) { return r.text ? r.text : r.inner_text; }

bool shown_in(const Rect& want, const ScrollArea& area) {
    constexpr float slack = 0.5f;
    return want.y >= area.rect.y - slack && want.y + want.h <= area.rect.y + area.rect.h + slack;
}

// The control kept across a new size in the layout now held: the focused
// one while it still bears the name, else the one bearing it (the chosen
// one, when a chosen one was kept).
const HitRegion* kept_region(const SurfaceState& s, const FocusKeeper::KeptControl& k) {
    auto bears = [&](const HitRegion& r) {
        return name_of(r) == k.name && (!k.selected || r.selected.value_or(false));
    };
    if (const HitRegion* r = focused_region(s); r != nullptr && bears(*r)) return r;
    for (const auto* list : {&s.regions, &s.out_of_view})
        for (const HitRegion& r : *list)
            if (bears(r)) return &r;
    return nullptr;
}

// `r` is a list's row (a focus group's member) and no control of its
// viewport lies above it: the list's first row.
bool first_row_in_viewport(const SurfaceState& s, const HitRegion& r) {
    if (!r.focus_group) return false;
    for (const auto* list : {&s.regions, &s.out_of_view})
        for (const HitRegion& other : *list)
            if (other.focusable && other.scroll == r.scroll && other.rect.y < r.rect.y - 0.5f) return false;
    return true;
}

// `want` with what the control paints around its box, its focus ring above
// all, on the axes its viewport scrolls: a box shown exactly to the
// viewport's edge has its ring and rounded ends cut there. A control that
// fits only without them keeps to its box.
Rect with_ring(Rect want, const HitRegion& r, const ScrollArea& area) {
    const float o = r.painted_outset;
    if (o <= 0.0f) return want;
    if (area.axis != ScrollAxis::Horizontal && want.h + 2.0f * o <= area.rect.h) {
        want.y -= o;
        want.h += 2.0f * o;
    }
    if (area.axis != ScrollAxis::Vertical && want.w + 2.0f * o <= area.rect.w) {
        want.x -= o;
        want.w += 2.0f * o;
    }
    return want;
}

// Moves `r`'s viewport so that it shows whole; false when it shows already
// or lies in no viewport.
bool scroll_into_view(SurfaceState& s, const HitRegion& r) {
    const ScrollArea* area = scroll_area_of(s, r);
    if (area == nullptr) return false;
    const access::Offset from = offset_of(s, area->id);
    // A control taller than its viewport shows its top.
    Rect want = with_ring(with_description(s, r), r, *area);
    // A list's first row brings the viewport's very top with it (Home, Up
    // to it): the padding or card edge above it is the list's start, and a
    // view stopped short of it looks as if more lay above.
    if (const float top = area->rect.y - from.second;
        want.y > top && want.y + want.h - top <= area->rect.h && first_row_in_viewport(s, r)) {
        want.h += want.y - top;
        want.y = top;
    }
    if (want.h > area->rect.h) want.h = area->rect.h;
    if (want.w > area->rect.w) want.w = area->rect.w;
    const access::Offset to = access::scroll_into_view(area->rect, from, want);
    if (to == from) return false;
    s.kept.scroll_offsets[area->id] = to;
    s.redraw = s.relayout = true;
    return true;
}

bool scroll_focus_into_view(SurfaceState& s) {
    // Whether a list's row is its first reads the rows above it.
    s.open_far_rows();
    const HitRegion* r = focused_region(s);
    return r != nullptr && scroll_into_view(s, *r);
}

// A focused control the last frame showed whole is kept in view when the
// page changes around it (a refusal appearing under the field being typed
// into, a hint above it pushing it down), though not when the user
// scrolled it away: its viewport's offset then moved.
void keep_focus_in_view(SurfaceState& s, std::optional<FocusKeeper::FocusSeen>& seen) {
    const HitRegion* r = focused_region(s);
    const ScrollArea* area = r != nullptr ? scroll_area_of(s, *r) : nullptr;
    if (area == nullptr) {
        seen.reset();
        return;
    }
    const bool shown = shown_in(with_description(s, *r), *area);
    const FocusKeeper::FocusSeen now{r->id, area->id, offset_of(s, area->id), shown};
    const auto before = std::exchange(seen, now);
    if (!shown && before && before->shown && before->id == now.id && before->area == now.area &&
        before->offset == now.offset && scroll_focus_into_view(s))
        seen.reset();
}

// A focus on a far row the last frame recorded with its list's others is
// found among them.
void open_for_focus(SurfaceState& s) {
    if (!s.far_rows.empty() && s.focus && !region_with_id(s.regions, *s.focus) &&
        !region_with_id(s.out_of_view, *s.focus))
        s.open_far_rows();
}

} // namespace

void FocusKeeper::reveal(SurfaceState& s) {
    s.open_far_rows();
    reveal_frames = 3;
    field_focus_pending = false;
    if (s.focus && text_field(s, *s.focus) == nullptr)
        if (const HitRegion* r = region_with_id(s.out_of_view, *s.focus))
            field_focus_pending = r->action.as<HitAction::TextEdit>() != nullptr;
    scroll_focus_into_view(s);
}

void FocusKeeper::resized(SurfaceState& s) {
    s.open_far_rows();
    kept_control.reset();
    if (const HitRegion* r = focused_region(s)) {
        if (auto name = name_of(*r))
            kept_control = KeptControl{*name, r->selected.value_or(false), true, focus_from_keys};
    } else {
        for (const HitRegion& r : s.regions) {
            const ScrollArea* area = r.selected.value_or(false) ? scroll_area_of(s, r) : nullptr;
            auto name = name_of(r);
            if (area == nullptr || !name || !shown_in(r.rect, *area)) continue;
            kept_control = KeptControl{*name, true, false};
            break;
        }
    }
    if (s.focus || kept_control) reveal_frames = 3;
}

void FocusKeeper::edited(SurfaceState& s) {
    if (!s.focus) return;
    reveal_frames = 3;
    scroll_focus_into_view(s);
}

std::optional<LayoutId> FocusKeeper::follow(SurfaceState& s) {
    open_for_focus(s);
    keep_focus_in_view(s, focus_seen);
    if (reveal_frames == 0) {
        kept_control.reset();
        return std::nullopt;
    }
    --reveal_frames;
    // After a new size: the kept control is brought back into view, and
    // takes the focus back where the new layout numbered it anew; a focus
    // still on it, or on no control of its name, is followed as after Tab.
    const HitRegion* r = kept_control ? kept_region(s, *kept_control) : nullptr;
    if (r != nullptr && r->id == s.focus) r = nullptr;
    if (r == nullptr && !s.focus) kept_control.reset();
    if (r != nullptr) {
        const LayoutId id = r->id;
        const bool refocus = kept_control->focused && s.focus != id;
        const bool ring = kept_control->ring;
        if (!scroll_into_view(s, *r)) reveal_frames = 0;
        if (reveal_frames == 0) kept_control.reset();
        if (refocus) {
            focus_from_keys = ring;
            return id;
        }
        return std::nullopt;
    }
    if (!s.focus) {
        reveal_frames = 0;
        field_focus_pending = false;
        return std::nullopt;
    }
    const LayoutId id = *s.focus;
    if (!scroll_focus_into_view(s)) reveal_frames = 0;
    // A field focused while out of view had no region to put its caret in
    // and the input method on; it has one now.
    if (field_focus_pending && text_field(s, id) != nullptr) {
        field_focus_pending = false;
        return id;
    }
    return std::nullopt;
}

} // namespace zem
