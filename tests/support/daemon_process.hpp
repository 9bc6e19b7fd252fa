#pragma once
// The real daemon (`tavix-installer daemon`) as a separate process inside a
// private mount namespace: fresh tmpfs over /run and /var/lib, so its socket
// and marker files never touch the host's. The test reaches them through
// /proc/<pid>/root.

#include "platform/system_paths.hpp"
#include "support/child_process.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace support {

class DaemonProcess : public ChildProcess {
public:
    // Runs before the daemon starts, with the namespace's root directory
    // (as seen from the test) as argument: place stale files, markers...
    using Prepare = std::function<void(const std::string& root)>;

    // Starts `exe daemon`; with `wait_listening`, returns once it listens.
    // A tmpfs is mounted at each of `tmpfs_mounts` (absolute, directories
    // made) inside the namespace before the daemon starts, as an earlier run
    // or someone else would have left them. `open_files`, when not 0, is the
    // daemon's limit of open descriptors (soft and hard). `env` adds
    // "NAME=value" entries to the daemon's environment (its limits that
    // tests shorten).
    [[nodiscard]] static std::expected<std::unique_ptr<DaemonProcess>, std::string>
    start(const std::string& exe, const Prepare& prepare = {}, bool wait_listening = true,
          const std::vector<std::string>& tmpfs_mounts = {}, std::size_t open_files = 0,
          const std::vector<std::string>& env = {});

    ~DaemonProcess(); // terminates the daemon
    // "/proc/<pid>/root": the daemon's view of the file system.
    const std::string& root() const { return root_; }
    // The daemon's paths as the test reaches them.
    platform::SystemPaths paths() const;
    std::string socket_path() const { return paths().daemon_socket(); }
    std::string marker(const std::string& name) const { return paths().marker(name); }

    // Waits for the process to end; its wait status, or -1 on time-out.
    int wait_exit(std::chrono::milliseconds limit = WAIT_LIMIT) { return wait_exit_within(limit); }
    // Runs `argv` (argv[0] a path) in the daemon's mount namespace, its
    // standard error into `log`; its pid.
    pid_t run_beside(const std::vector<std::string>& argv, const std::string& log) const;

private:
    DaemonProcess() = default;
    std::string root_;
};

// A raw peer: connects to `socket`, writes `bytes`, optionally shuts down
// its sending side, and reads until the daemon closes the connection (or
// `limit` passes). `closed` tells whether the end was seen. The default
// limit is only a deadline: some requests run programs (the locale's
// locale-gen) that take many seconds on a busy machine.
struct Exchange {
    std::size_t sent = 0; // bytes the daemon took before a write failed
    std::string received;
    bool closed = false;
    std::string error; // connect failure
};
Exchange exchange(const std::string& socket, const std::string& bytes, bool shutdown_write = false,
                  std::chrono::milliseconds limit = std::chrono::seconds(120));

// Connects a Unix stream socket; -1 on failure.
int connect_unix(const std::string& path);

} // namespace support
