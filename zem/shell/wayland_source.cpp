// The Wayland connection as the loop's event source, and what the loop
// says when the connection fails.
#include "wayland_source.hpp"

#include <wayland-client.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/epoll.h>

namespace zem {
namespace {

using event_loop::DispatchError;
using event_loop::Status;

// libwayland reports a protocol error through its log before the failing
// call returns; the last line is kept so the loop can quote its message.
std::mutex g_log_mutex;
std::string g_last_log;

void capture_log(const char* fmt, va_list ap) {
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    std::lock_guard lock(g_log_mutex);
    g_last_log = buf;
}

std::string last_log_message() {
    std::lock_guard lock(g_log_mutex);
    std::string s = g_last_log;
    // "iface@id: error N: message\n" → "message"
    if (auto p = s.find(": error "); p != std::string::npos)
        if (auto q = s.find(": ", p + 8); q != std::string::npos) s = s.substr(q + 2);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

DispatchError display_error(wl_display* display) {
    int e = wl_display_get_error(display);
    if (e == 0) e = errno;
    return DispatchError{e, std::strerror(e)};
}

} // namespace

void capture_wayland_log() { wl_log_set_handler_client(capture_log); }

std::expected<bool, DispatchError> WaylandSource::prepare() {
    bool dispatched = false;
    while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) return std::unexpected(display_error(display_));
        dispatched = true;
    }
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
        DispatchError e = display_error(display_);
        wl_display_cancel_read(display_);
        return std::unexpected(e);
    }
    return dispatched;
}

Status WaylandSource::process(uint32_t revents) {
    if (revents & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        if (wl_display_read_events(display_) < 0) return std::unexpected(display_error(display_));
    } else {
        wl_display_cancel_read(display_);
    }
    if (wl_display_dispatch_pending(display_) < 0) return std::unexpected(display_error(display_));
    return {};
}

void report_dispatch_error(wl_display* display, const DispatchError& e) {
    int code = e.code;
    bool lost = code == ECONNRESET || code == EPIPE || code == EPROTO;
    if (display && wl_display_get_error(display) == EPROTO) {
        const wl_interface* iface = nullptr;
        uint32_t id = 0;
        uint32_t pcode = wl_display_get_protocol_error(display, &iface, &id);
        std::fprintf(stderr, "zem: wayland protocol error — interface=%s object_id=%u code=%u: %s\n",
                     iface ? iface->name : "unknown", id, pcode, last_log_message().c_str());
        return;
    }
    if (lost) {
        std::fprintf(stderr, "zem: wayland connection lost (%s); exiting\n", e.text.c_str());
        return;
    }
    std::fprintf(stderr, "dispatch: %s\n", e.text.c_str());
    std::exit(101);
}

} // namespace zem
