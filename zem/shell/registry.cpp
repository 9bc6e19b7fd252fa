// The registry: the globals as the compositor announces them, and the
// outputs and seats that come and go during the run.
#include "registry.hpp"

#include "wayland_internal.hpp"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>

namespace zem {
namespace {

void registry_global(void* data, wl_registry*, uint32_t name, const char* iface, uint32_t version) {
    auto* st = static_cast<RegistryState*>(data);
    st->globals->push_back(Global{name, iface, version});
    AppData* d = st->d;
    if (d == nullptr || !d->registry_ready) return;
    // Outputs and seats may come and go during the run.
    if (std::strcmp(iface, "wl_output") == 0) {
        add_output(*d, name, version);
        new_output(*d, d->outputs.back().output);
    } else if (std::strcmp(iface, "wl_seat") == 0) {
        add_seat(*d, name, version);
    }
}

void registry_remove(void* data, wl_registry*, uint32_t name) {
    auto* st = static_cast<RegistryState*>(data);
    auto& g = *st->globals;
    std::erase_if(g, [name](const Global& x) { return x.name == name; });
    if (AppData* d = st->d) {
        for (auto it = d->outputs.begin(); it != d->outputs.end(); ++it)
            if (it->name == name) {
                wl_output_destroy(it->output);
                d->outputs.erase(it);
                break;
            }
    }
}

const wl_registry_listener kRegistryListener = {registry_global, registry_remove};

} // namespace

const Global* find_global(const std::vector<Global>& globals, const char* iface) {
    for (const Global& g : globals)
        if (g.interface == iface) return &g;
    return nullptr;
}

RunError missing_global(const char* name) {
    return RunError{RunError::MissingProtocol, "the requested global was not found in the registry", name};
}

std::expected<void, RunError> read_registry(AppData& d, RegistryState& state) {
    d.registry = wl_display_get_registry(d.display);
    wl_registry_add_listener(d.registry, &kRegistryListener, &state);
    if (wl_display_roundtrip(d.display) < 0)
        return std::unexpected(RunError{RunError::Registry, std::strerror(wl_display_get_error(d.display)), {}});
    return {};
}

} // namespace zem
