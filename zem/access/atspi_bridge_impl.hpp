#pragma once
// What the bridge's bus thread (atspi_bridge.cpp) and the interfaces it
// answers (atspi_interfaces.cpp) share: the object paths, the bridge's
// state, and the tables of the interfaces.

#include <zem/access/atspi_bridge.hpp>

#include "atspi_model.hpp"
#include "sd_bus_library.hpp"

#include <base/fd.hpp>

#include <systemd/sd-bus.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zem::access {

constexpr const char* accessible_prefix = "/org/a11y/atspi/accessible";
constexpr const char* root_path = "/org/a11y/atspi/accessible/root";
constexpr const char* null_path = "/org/a11y/atspi/null";
constexpr NodeId app_node = atspi::application_node_id; // the application object at root_path

// An object's path: the node's id and its life.
inline std::string path_of(atspi::ObjectRef r) {
    return std::string(accessible_prefix) + "/" + std::to_string(r.id) + "_" + std::to_string(r.life);
}

// The announcer: an object of the bridge's own, outside the tree, that
// says each live text as a notification does. Screen readers that do not
// handle announcements (Orca 43) speak a notification that shows; it is
// nobody's child, so walks of the tree never meet it.
inline constexpr NodeId announcer_node = 2;
inline constexpr std::uint32_t role_notification = 101;

// A number no node has: what a path of a node gone or reborn names.
inline constexpr NodeId gone_node = ~NodeId{0};

// The object a path names (app_node for the application root), as written.
inline std::optional<atspi::ObjectRef> object_of(const char* path) {
    if (path == nullptr) return std::nullopt;
    if (std::strcmp(path, root_path) == 0) return atspi::ObjectRef{app_node, 0};
    std::size_t prefix = std::strlen(accessible_prefix);
    if (std::strncmp(path, accessible_prefix, prefix) != 0 || path[prefix] != '/') return std::nullopt;
    const char* s = path + prefix + 1;
    const char* end = s + std::strlen(s);
    atspi::ObjectRef r;
    auto [at, ec] = std::from_chars(s, end, r.id);
    if (ec != std::errc{} || at == end || *at != '_') return std::nullopt;
    auto [last, ec2] = std::from_chars(at + 1, end, r.life);
    if (ec2 != std::errc{} || last != end) return std::nullopt;
    return r;
}

struct AtspiBridge::Impl {
    Adapter& adapter;
    std::string app_id;
    std::string version;
    base::Fd wake_fd;
    std::atomic<bool> stop{false};
    std::thread thread;

    sd_bus* session = nullptr;
    sd_bus* a11y = nullptr;
    std::vector<sd_bus_slot*> slots;
    std::string unique_name;
    std::string parent_name, parent_path;
    std::int32_t application_id = 0;
    bool enabled = false, screen_reader = false;
    std::uint64_t generation = ~std::uint64_t{0};
    atspi::Index index;
    std::string announced;              // the announcer's name: the last live text
    atspi::AnnounceQueue announcements; // monotonic microseconds
    // When the focus or the window last told each progress bar's step and
    // value (monotonic microseconds), on the page shown.
    std::unordered_map<NodeId, std::uint64_t> bars_told;
    // Keys sent to the registry and not yet answered; the events sent
    // meanwhile wait in `held`, in order, until the last is answered.
    struct KeyCall {
        Impl* self;
        std::uint64_t serial;
    };
    std::list<KeyCall> key_calls;
    std::vector<sd_bus_message*> held;
    // The windows of the last pages gone, as their objects were: a reader
    // lagging behind reads a window it was told of after the next page
    // replaced it (a page that came at once, a wizard following an install
    // it found), and presents what it reads then, a bare "frame" for a
    // window that answers no name. Each still answers its name, description
    // and role, and says it is defunct.
    std::deque<std::pair<atspi::ObjectRef, Node>> gone_windows;

    Impl(Adapter& a, std::string id, std::string v) : adapter(a), app_id(std::move(id)), version(std::move(v)) {
        index = atspi::Index::of(adapter.initial(), 0, 0, false);
    }

    void run();
    void update_status();
    bool connect();
    void disconnect();
    void refresh_index();
    void announce(std::string text);
    void say_waiting();
    void emit(const atspi::Event& e);
    void release_held();
    void forward_keys();
    void answer_key(std::uint64_t serial, bool consumed);
    static int key_answered(sd_bus_message* reply, void* data, sd_bus_error* error);

    std::string path(atspi::ObjectRef r) const { return r.id == app_node ? std::string(root_path) : path_of(r); }
    std::string path(NodeId id) const {
        return id == announcer_node ? path_of(atspi::ObjectRef{announcer_node, 0}) : path(index.ref(id));
    }
    std::pair<std::string, std::string> ref(NodeId id) const { return {unique_name, path(id)}; }
    // The node a path names in the tree at hand: gone_node for an object
    // that is no more.
    std::optional<NodeId> node_of(const char* p) const {
        auto r = object_of(p);
        if (!r) return std::nullopt;
        if (r->id == app_node) return app_node;
        if (*r == atspi::ObjectRef{announcer_node, 0}) return announcer_node;
        return index.resolve(*r).value_or(gone_node);
    }
    // A gone window's last node, for a path that names one.
    const Node* gone_window(const char* p) const {
        auto r = object_of(p);
        if (!r || r->id != window_node_id) return nullptr;
        for (const auto& [ref, node] : gone_windows)
            if (ref == *r) return &node;
        return nullptr;
    }
    std::pair<std::string, std::string> parent_ref(NodeId id) const {
        if (id == app_node) return {parent_name, parent_path};
        if (id == window_node_id) return ref(app_node);
        if (id == announcer_node) return ref(window_node_id);
        auto it = index.parent.find(id);
        return it == index.parent.end() ? ref(app_node) : ref(it->second);
    }
    void queue(A11yAction action, NodeId target, std::optional<std::string> text = {},
               std::optional<double> number = {}) {
        adapter.request(ActionRequest{action, target, std::move(text), number});
    }
};

using Impl = AtspiBridge::Impl;

inline Impl& I(void* ud) { return *static_cast<Impl*>(ud); }

inline std::optional<NodeId> target(sd_bus_message* m, void* ud) { return I(ud).node_of(sd().message_get_path(m)); }

inline int unknown(sd_bus_error* e) {
    return sd().error_set(e, "org.freedesktop.DBus.Error.UnknownObject", "the node is gone");
}

inline const Node* node_for(Impl& b, const char* path) {
    auto id = b.node_of(path);
    return id ? b.index.node(*id) : nullptr;
}

// As node_for, and a window gone with its page as it was.
inline const Node* node_or_gone_window(Impl& b, const char* path) {
    const Node* n = node_for(b, path);
    return n ? n : b.gone_window(path);
}

// One interface served under accessible_prefix and its methods and properties.
struct InterfaceTable {
    const char* iface;
    const sd_bus_vtable* vtable;
};

// Accessible, Application, Component, Action, Value, Text and EditableText,
// in the order the bridge registers them.
const std::array<InterfaceTable, 7>& interface_tables();

} // namespace zem::access
