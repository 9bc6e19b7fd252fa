// libsystemd's bus, opened by the accessibility bridge's thread rather than
// by the executable's loader.
//
// With the six libraries it brings (libgcrypt's among them) it was a sixth
// of the dynamic loader's work before main, and nothing before the first
// frame talks to the bus. The bridge opens it as it starts, after that
// frame; without it the bridge stays idle, as with no bus at all.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>

namespace zem::access {

// libsystemd's entry points the bridge uses, under their names without the
// "sd_bus_" in front.
struct SdBusLibrary {
    decltype(&::sd_bus_add_fallback_vtable) add_fallback_vtable;
    decltype(&::sd_bus_add_object_vtable) add_object_vtable;
    decltype(&::sd_bus_call_async) call_async;
    decltype(&::sd_bus_call_method) call_method;
    decltype(&::sd_bus_error_free) error_free;
    decltype(&::sd_bus_error_set) error_set;
    decltype(&::sd_bus_flush_close_unref) flush_close_unref;
    decltype(&::sd_bus_get_events) get_events;
    decltype(&::sd_bus_get_fd) get_fd;
    decltype(&::sd_bus_get_property_trivial) get_property_trivial;
    decltype(&::sd_bus_get_timeout) get_timeout;
    decltype(&::sd_bus_get_unique_name) get_unique_name;
    decltype(&::sd_bus_match_signal) match_signal;
    decltype(&::sd_bus_message_append) message_append;
    decltype(&::sd_bus_message_close_container) message_close_container;
    decltype(&::sd_bus_message_enter_container) message_enter_container;
    decltype(&::sd_bus_message_exit_container) message_exit_container;
    decltype(&::sd_bus_message_get_member) message_get_member;
    decltype(&::sd_bus_message_get_path) message_get_path;
    decltype(&::sd_bus_message_is_method_error) message_is_method_error;
    decltype(&::sd_bus_message_new_method_call) message_new_method_call;
    decltype(&::sd_bus_message_new_method_return) message_new_method_return;
    decltype(&::sd_bus_message_new_signal) message_new_signal;
    decltype(&::sd_bus_message_open_container) message_open_container;
    decltype(&::sd_bus_message_read) message_read;
    decltype(&::sd_bus_message_skip) message_skip;
    decltype(&::sd_bus_message_unref) message_unref;
    decltype(&::sd_bus_new) new_bus;
    decltype(&::sd_bus_open_user) open_user;
    decltype(&::sd_bus_process) process;
    decltype(&::sd_bus_reply_method_return) reply_method_return;
    decltype(&::sd_bus_send) send;
    decltype(&::sd_bus_set_address) set_address;
    decltype(&::sd_bus_set_bus_client) set_bus_client;
    decltype(&::sd_bus_set_method_call_timeout) set_method_call_timeout;
    decltype(&::sd_bus_slot_unref) slot_unref;
    decltype(&::sd_bus_start) start;
    // The vtable format the library speaks, which the start of every
    // vtable names (see vtable_start).
    const unsigned* object_vtable_format;
};

// The library, opened on the first call (from any thread; later calls wait
// for the first); null when it or one of its entry points is missing.
const SdBusLibrary* open_sd_bus();

// The opened library: only for code that runs once open_sd_bus answered
// one (the bridge's thread and the handlers it calls).
const SdBusLibrary& sd();

// The first entry of a vtable, as SD_BUS_VTABLE_START(flags) makes it, with
// the format taken from the opened library rather than from a link to it.
sd_bus_vtable vtable_start(std::uint64_t flags);

} // namespace zem::access
