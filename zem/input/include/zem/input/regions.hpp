#pragma once
// Looking things up in a frame's hit regions and scroll areas. Every
// containment test is inclusive on all four edges.

#include <optional>
#include <vector>

#include <zem/frame/hit_region.hpp>

namespace zem {

bool contains(const Rect& r, float x, float y);

// The topmost (last drawn) region under the point.
const HitRegion* region_under(const std::vector<HitRegion>& regions, float x, float y);
// The first region with this id.
const HitRegion* region_with_id(const std::vector<HitRegion>& regions, LayoutId id);
// Every scroll area under the point, innermost first.
std::vector<ScrollArea> areas_under(const std::vector<ScrollArea>& areas, float x, float y);

// The message activating the region sends: a copy of a button's press, a
// switch's, checkbox's, radio button's, list item's or window button's
// message; none for fields, sliders and plain regions.
std::optional<Message> hit_message(const HitAction& action);

// The focusable regions' ids in tab order.
// The focusable regions in Tab order; while a dialog is open (a region lies
// in a modal layer) only the modal ones.
std::vector<LayoutId> collect_focusable(const std::vector<HitRegion>& regions);
// The Tab order: the focusable regions with those scrolled out of view
// between them, in the order the page lists them.
std::vector<LayoutId> tab_order(const std::vector<HitRegion>& regions, const std::vector<HitRegion>& out_of_view);
// Some region lies in a modal layer: a dialog is open.
bool modal_open(const std::vector<HitRegion>& regions);

// Where the keyboard focus can stand: a control, or a password field's eye,
// which keys reach as a control of its own right after its field's text.
struct FocusStop {
    LayoutId id = 0;
    bool reveal = false;
    friend bool operator==(const FocusStop&, const FocusStop&) = default;
};
// The Tab order's stops: `tab_order`'s controls, each field with an eye
// followed by its eye.
std::vector<FocusStop> tab_stops(const std::vector<HitRegion>& regions, const std::vector<HitRegion>& out_of_view);
// The same with each focus group one stop: the member holding `focus`,
// else the group's chosen member (`selected`), else its first.
std::vector<FocusStop> tab_stops(const std::vector<HitRegion>& regions, const std::vector<HitRegion>& out_of_view,
                                 std::optional<LayoutId> focus);
// The member of `focus`'s group the arrows move to, in page order (`next`:
// Down or Right); none outside a group or at its end.
std::optional<LayoutId> group_step(const std::vector<HitRegion>& regions, const std::vector<HitRegion>& out_of_view,
                                   LayoutId focus, bool next);

} // namespace zem
