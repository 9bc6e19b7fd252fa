#pragma once
// The registry: the globals the compositor announced, read by one round
// trip at start-up and followed during the run (outputs and seats come and
// go), and binding them.

#include <zem/shell/app.hpp>
#include "app_data.hpp"

#include <wayland-client.h>

#include <algorithm>
#include <expected>
#include <vector>

namespace zem {

// What the registry's listener writes: the globals, and once start-up has
// bound what it needs (`AppData::registry_ready`), the outputs and seats.
struct RegistryState {
    std::vector<Global>* globals;
    AppData* d;
};

// Listens on the display's registry with `state` and reads the globals
// announced so far.
std::expected<void, RunError> read_registry(AppData& d, RegistryState& state);

const Global* find_global(const std::vector<Global>& globals, const char* iface);
RunError missing_global(const char* name);

// Binds `iface` at the highest version both sides know, capped at `max`.
template <class T>
T* bind(AppData& d, const wl_interface* iface, uint32_t max, uint32_t* version_out = nullptr) {
    const Global* g = find_global(d.globals, iface->name);
    if (g == nullptr) return nullptr;
    uint32_t v = std::min({g->version, max, static_cast<uint32_t>(iface->version)});
    if (version_out) *version_out = v;
    return static_cast<T*>(wl_registry_bind(d.registry, g->name, iface, v));
}

} // namespace zem
