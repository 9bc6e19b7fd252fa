#pragma once
// The daemon's connections between accept and a complete request line: one
// event loop reads them all, and hands each complete line to a worker
// thread (`answer_line`). Within the daemon only.

#include <expected>
#include <string>
#include <string_view>

namespace daemon_server {

// Serves the listening socket for as long as the process lives, saying so on
// the log once it is ready; returns only when the loop itself cannot be set
// up, with the reason.
[[nodiscard]] std::expected<void, std::string> serve_connections(int listener, const std::string& socket_path);

// One line on the daemon's log (standard error), control characters escaped.
void log_line(std::string_view text);

} // namespace daemon_server
