#pragma once
// What the daemon's request handlers share across its files. Within the
// daemon only.

#include "daemon/connections.hpp"

#include <string>
#include <string_view>

namespace daemon_server {

bool marker_present(const char* name);

// Answers `Busy`, naming the work that keeps the request out ("install",
// "disk-batch", or the request's own kind for a full queue), so that the
// wizard can say which.
void refuse_busy(Peer& peer, std::string_view what, std::string_view why, std::string_view work);

// A failure of the work as its event, with its reasons beside the text.
ipc::Event failed_event(std::string message, bool install = false, std::vector<ipc::Refusal> said = {});

} // namespace daemon_server
