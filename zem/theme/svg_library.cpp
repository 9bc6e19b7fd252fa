#include "svg_library.hpp"

#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#include <optional>
#include <type_traits>

namespace zem::theme {

namespace {

// The soname this build's headers describe; the unversioned name only
// where a development package is all there is.
void* open_librsvg() {
    for (const char* name : {"librsvg-2.so.2", "librsvg-2.so"})
        if (void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) return lib;
    return nullptr;
}

std::optional<SvgLibrary> load_librsvg() {
    void* lib = open_librsvg();
    if (lib == nullptr) {
        const char* why = dlerror();
        std::fprintf(stderr, "zem: no SVG pictures: %s\n", why != nullptr ? why : "librsvg-2.so.2 not found");
        return std::nullopt;
    }
    SvgLibrary l{};
    bool complete = true;
    // GObject's and GLib's entry points come through librsvg's own
    // dependencies, which dlsym searches with it.
    auto take = [&](auto& field, const char* name) {
        field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(dlsym(lib, name));
        if (field == nullptr) {
            if (complete) std::fprintf(stderr, "zem: no SVG pictures: librsvg lacks %s\n", name);
            complete = false;
        }
    };
    take(l.new_from_data, "rsvg_handle_new_from_data");
    take(l.set_dpi, "rsvg_handle_set_dpi");
    take(l.intrinsic_size_in_pixels, "rsvg_handle_get_intrinsic_size_in_pixels");
    take(l.intrinsic_dimensions, "rsvg_handle_get_intrinsic_dimensions");
    take(l.render_document, "rsvg_handle_render_document");
    take(l.object_unref, "g_object_unref");
    take(l.error_free, "g_error_free");
    if (!complete) return std::nullopt;
    return l;
}

// Set once the opening has begun, and once it has ended (opened or not);
// promised while a thread is to begin it.
std::atomic<bool> g_begun{false}, g_ended{false}, g_promised{false};

} // namespace

const SvgLibrary* svg_library() {
    static const std::optional<SvgLibrary> library = [] {
        g_begun.store(true);
        std::optional<SvgLibrary> l = load_librsvg();
        g_ended.store(true);
        return l;
    }();
    return library ? &*library : nullptr;
}

bool svg_library_opening() { return (g_promised.load() || g_begun.load()) && !g_ended.load(); }

void promise_svg_renderer() { g_promised.store(true); }

void withdraw_svg_renderer_promise() { g_promised.store(false); }

} // namespace zem::theme
