#pragma once
// The scripted compositor's state, kept on its server thread and shared by
// the files that make it: the server and its globals
// (scripted_compositor.cpp) and the input it sends (scripted_input.cpp).

#include "support/scripted_compositor.hpp"

#include <wayland-server.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <queue>
#include <set>
#include <string>
#include <vector>

namespace zem::test {

struct ScriptedCompositor::State {
    ScriptedOptions opts;
    wl_display* display = nullptr;
    int wake_fd = -1;
    wl_event_source* wake_source = nullptr;
    mutable std::mutex mutex;
    std::vector<std::string> log;
    std::vector<CommittedFrame> committed;
    std::queue<std::function<void()>> calls;
    std::condition_variable done_cv;
    uint64_t calls_done = 0, calls_posted = 0;

    struct Object {
        std::string iface;
        wl_resource* surface = nullptr;     // xdg_surface, xdg_toplevel, xdg_popup: their wl_surface
        wl_resource* xdg_surface = nullptr; // wl_surface: its xdg_surface
        wl_resource* role = nullptr;        // wl_surface: its xdg_toplevel or xdg_popup
        wl_resource* buffer = nullptr;      // wl_surface: pending buffer
        std::vector<wl_resource*> frames;   // wl_surface: pending frame callbacks
        bool configured = false;
        bool entered = false; // wl_surface: it was told it is on the outputs
    };
    std::map<wl_resource*, Object> objects;
    // Shared memory, seen through the protocol logger (libwayland serves
    // wl_shm itself): each buffer's pool, and the pools the client still holds.
    // Objects by client and id: a request is logged before its new object
    // exists.
    using ObjectId = std::pair<wl_client*, uint32_t>;
    std::map<ObjectId, uint32_t> buffer_pool;
    std::set<ObjectId> live_pools;
    wl_protocol_logger* shm_logger = nullptr;
    uint32_t serial = 1;
    int frames_seen = 0;
    wl_resource* first_toplevel = nullptr;
    std::deque<int> received; // write ends of wl_data_offer.receive, oldest first
    wl_resource* first_session = nullptr;
    std::vector<std::string> binds;
    std::vector<wl_resource*> seats, pointers, keyboards, touches, outputs;

    std::condition_variable log_cv;
    wl_resource* wm_base = nullptr; // the client's xdg_wm_base, for pings
    uint32_t ping_serial = 1000000; // apart from the configure serials tests check

    void add_log(std::string line) {
        {
            std::lock_guard lock(mutex);
            log.push_back(std::move(line));
        }
        log_cv.notify_all();
    }
};

} // namespace zem::test
