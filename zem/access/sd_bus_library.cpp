#include "sd_bus_library.hpp"

#include <cstdio>
#include <dlfcn.h>
#include <optional>
#include <type_traits>

namespace zem::access {

namespace {

std::optional<SdBusLibrary> load_sd_bus() {
    void* lib = nullptr;
    // The soname this build's headers describe; the unversioned name only
    // where a development package is all there is.
    for (const char* name : {"libsystemd.so.0", "libsystemd.so"})
        if ((lib = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) != nullptr) break;
    if (lib == nullptr) {
        const char* why = dlerror();
        std::fprintf(stderr, "zem: no screen-reader bus: %s\n", why != nullptr ? why : "libsystemd.so.0 not found");
        return std::nullopt;
    }
    SdBusLibrary l{};
    bool complete = true;
    auto take = [&](auto& field, const char* name) {
        field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(dlsym(lib, name));
        if (field == nullptr) {
            if (complete) std::fprintf(stderr, "zem: no screen-reader bus: libsystemd lacks %s\n", name);
            complete = false;
        }
    };
    take(l.add_fallback_vtable, "sd_bus_add_fallback_vtable");
    take(l.add_object_vtable, "sd_bus_add_object_vtable");
    take(l.call_async, "sd_bus_call_async");
    take(l.call_method, "sd_bus_call_method");
    take(l.error_free, "sd_bus_error_free");
    take(l.error_set, "sd_bus_error_set");
    take(l.flush_close_unref, "sd_bus_flush_close_unref");
    take(l.get_events, "sd_bus_get_events");
    take(l.get_fd, "sd_bus_get_fd");
    take(l.get_property_trivial, "sd_bus_get_property_trivial");
    take(l.get_timeout, "sd_bus_get_timeout");
    take(l.get_unique_name, "sd_bus_get_unique_name");
    take(l.match_signal, "sd_bus_match_signal");
    take(l.message_append, "sd_bus_message_append");
    take(l.message_close_container, "sd_bus_message_close_container");
    take(l.message_enter_container, "sd_bus_message_enter_container");
    take(l.message_exit_container, "sd_bus_message_exit_container");
    take(l.message_get_member, "sd_bus_message_get_member");
    take(l.message_get_path, "sd_bus_message_get_path");
    take(l.message_is_method_error, "sd_bus_message_is_method_error");
    take(l.message_new_method_call, "sd_bus_message_new_method_call");
    take(l.message_new_method_return, "sd_bus_message_new_method_return");
    take(l.message_new_signal, "sd_bus_message_new_signal");
    take(l.message_open_container, "sd_bus_message_open_container");
    take(l.message_read, "sd_bus_message_read");
    take(l.message_skip, "sd_bus_message_skip");
    take(l.message_unref, "sd_bus_message_unref");
    take(l.new_bus, "sd_bus_new");
    take(l.open_user, "sd_bus_open_user");
    take(l.process, "sd_bus_process");
    take(l.reply_method_return, "sd_bus_reply_method_return");
    take(l.send, "sd_bus_send");
    take(l.set_address, "sd_bus_set_address");
    take(l.set_bus_client, "sd_bus_set_bus_client");
    take(l.set_method_call_timeout, "sd_bus_set_method_call_timeout");
    take(l.slot_unref, "sd_bus_slot_unref");
    take(l.start, "sd_bus_start");
    take(l.object_vtable_format, "sd_bus_object_vtable_format");
    if (!complete) return std::nullopt;
    return l;
}

} // namespace

const SdBusLibrary* open_sd_bus() {
    static const std::optional<SdBusLibrary> library = load_sd_bus();
    return library ? &*library : nullptr;
}

const SdBusLibrary& sd() { return *open_sd_bus(); }

sd_bus_vtable vtable_start(std::uint64_t flags) {
    sd_bus_vtable v{};
    v.type = _SD_BUS_VTABLE_START;
    v.flags = flags;
    v.x.start.element_size = sizeof(sd_bus_vtable);
    v.x.start.features = _SD_BUS_VTABLE_PARAM_NAMES;
    v.x.start.vtable_format_reference = sd().object_vtable_format;
    return v;
}

} // namespace zem::access
