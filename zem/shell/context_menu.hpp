#pragma once
// The text context menu: Copy, Cut, Paste and Delete act on the field the
// menu was opened on and report through that field, even when focus moved
// to another one while the menu was open. Its state is the surface's
// `context_menu`.

#include <zem/shell/types.hpp>
#include <zem/widgets/kind.hpp>

namespace zem {

struct AppData;

// Opens the menu for field `id` at (x, y), buffer pixels of surface `key`.
void open_context_menu(AppData& d, SurfaceKey key, LayoutId id, float x, float y);
// A press at (x, y) while the menu is open: runs the entry under it or
// closes the menu. True when the menu took the press.
bool context_menu_action(AppData& d, SurfaceKey key, float x, float y);

} // namespace zem
