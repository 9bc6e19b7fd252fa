#pragma once
// What the daemon's request handlers share across its files. Within the
// daemon only.

#include "daemon/connections.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace daemon_server {

bool marker_present(const char* name);

// The right to change the disks, taken by `admit_disk_work`: DAEMON_BUSY is
// cleared when its holder goes, however the work ends.
class DiskWork {
public:
    DiskWork(DiskWork&& o) noexcept : held_(std::exchange(o.held_, false)) {}
    DiskWork& operator=(DiskWork&&) = delete;
    ~DiskWork() {
        if (held_) DAEMON_BUSY.store(false);
    }

private:
    friend std::optional<DiskWork> admit_disk_work(Peer& peer, std::string_view what);
    DiskWork() = default;
    bool held_ = true;
};

void refuse_busy(Peer& peer, std::string_view what, std::string_view why);

// The one gate of the work that changes disks (an install, a batch of
// partition edits); a refusal is answered on the connection.
std::optional<DiskWork> admit_disk_work(Peer& peer, std::string_view what);

// A failure of the work as its event, with its reasons beside the text.
ipc::Event failed_event(std::string message, bool install = false, std::vector<ipc::Refusal> said = {});

// Follows the running install, or tells how the last one ended.
void follow_install(Peer& peer);
// Asks the running install to stop, unless it is past its last point of
// cancelling.
void cancel_install(Peer& peer);

} // namespace daemon_server
