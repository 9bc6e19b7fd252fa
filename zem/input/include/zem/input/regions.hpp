#pragma once
// Looking things up in a frame's hit regions and scroll areas. Every
// containment test is inclusive on all four edges.

#include <cstdint>
#include <map>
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
// The group a region belongs to, without the mark of a row's own control
// (`row_control`); none outside a group.
std::optional<std::uint32_t> group_of(const HitRegion& r);
// Whether the region is a row's own control in its group.
bool is_row_control(const HitRegion& r);
// The same with each focus group one stop: the row holding `focus` (the
// focused member, or the row of a focused row control), else the group's
// chosen row (`selected`), else its first; that row's own controls follow
// it, those of other rows are no stops. Where a closing dialog leaves a
// keyboard user's focus asks it; Tab itself stops on every row.
std::vector<FocusStop> tab_stops(const std::vector<HitRegion>& regions, const std::vector<HitRegion>& out_of_view,
                                 std::optional<LayoutId> focus);
// The member of `focus`'s group Left and Right move to, in page order
// (`next`: Right), row controls included; none outside a group or at its end.
std::optional<LayoutId> group_step(const std::vector<HitRegion>& regions, const std::vector<HitRegion>& out_of_view,
                                   LayoutId focus, bool next);
// How Up, Down, Home, End, Page Up and Page Down move in a group.
enum class GroupMove { Previous, Next, First, Last, PageUp, PageDown };
// The row of `focus`'s group such a key moves to: rows only, a row control
// counting as its row; a page is `page` pixels (the list's viewport), and
// moves at least one row. None outside a group or where the move stays put.
std::optional<LayoutId> group_move(const std::vector<HitRegion>& regions, const std::vector<HitRegion>& out_of_view,
                                   LayoutId focus, GroupMove move, float page);
// The row of `focus`'s group it stands for (itself, or a control's row);
// none outside a group.
std::optional<LayoutId> group_row(const std::vector<HitRegion>& regions, const std::vector<HitRegion>& out_of_view,
                                  LayoutId focus);

} // namespace zem
