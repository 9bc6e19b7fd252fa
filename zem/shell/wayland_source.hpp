#pragma once
// The Wayland connection as the loop's event source, and what the loop says
// when the connection fails.

#include <zem/shell/event_loop.hpp>

#include <cstdint>

struct wl_display;

namespace zem {

// libwayland reports a protocol error through its log before the failing
// call returns: from here on its last line is kept, so that
// report_dispatch_error can quote the message.
void capture_wayland_log();

// The connection as a reactor source, following libwayland's prepare_read /
// flush / read_events / dispatch_pending sequence.
class WaylandSource final : public event_loop::PreparedSource {
public:
    explicit WaylandSource(wl_display* d) : display_(d) {}
    std::expected<bool, event_loop::DispatchError> prepare() override;
    event_loop::Status process(uint32_t revents) override;

private:
    wl_display* display_;
};

// Writes why the dispatch failed: a protocol error with its interface,
// object and message, or a lost connection; the run then ends. Any other
// failure stops the program.
void report_dispatch_error(wl_display* display, const event_loop::DispatchError& e);

} // namespace zem
