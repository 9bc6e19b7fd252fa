// librsvg, opened on first use rather than by the executable's loader.
//
// librsvg brings fourteen libraries of its own (Pango, GIO, GdkPixbuf,
// libxml2 and theirs); mapping and relocating them at exec took a third of
// the dynamic loader's time before `main`, ahead of a window's first frame.
// Opened here, it loads on the thread that first renders a picture (the
// shell's start-up warms it on a thread of its own), beside the window's
// start instead of before it.
#pragma once

#include <librsvg/rsvg.h>

namespace zem::theme {

struct SvgLibrary {
    decltype(&rsvg_handle_new_from_data) new_from_data;
    decltype(&rsvg_handle_set_dpi) set_dpi;
    decltype(&rsvg_handle_get_intrinsic_size_in_pixels) intrinsic_size_in_pixels;
    decltype(&rsvg_handle_get_intrinsic_dimensions) intrinsic_dimensions;
    decltype(&rsvg_handle_render_document) render_document;
    decltype(&g_object_unref) object_unref;
    decltype(&g_error_free) error_free;
};

// The entry points, or null when librsvg (or one of them) is missing: no
// picture is drawn from SVG then, as for a document it cannot read. Opened
// once for the process; the threads that ask meanwhile wait for it.
const SvgLibrary* svg_library();

// True while another thread is opening the library, or has been promised
// to: a picture asked for then need not wait for it (see svg_picture).
bool svg_library_opening();

} // namespace zem::theme
