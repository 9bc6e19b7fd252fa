#pragma once
// The daemon's own loop (`serve_connections`) in the test's process: one
// `Daemon`, served on a thread of its own for the rest of the process, over
// a socket in a directory of its own that peers of any user may reach. The
// install a request starts is the test's (`set_starter`).

#include "daemon/server.hpp"

#include <base/fd.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace daemon_in_process {

class InProcess {
public:
    // Started by the first call; the same one for the rest of the process.
    static InProcess& get() {
        static auto* served = new InProcess;
        return *served;
    }

    daemon_server::Daemon& daemon() { return daemon_; }
    const std::string& socket() const { return socket_; }

    // How the install requests read from now on start their install.
    void set_starter(daemon_server::InstallStarter start) {
        std::lock_guard lock(mutex_);
        start_ = std::move(start);
    }

    // A new connection to the loop; -1 when it could not be made.
    int connect() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

private:
    InProcess() {
        char dir[] = "/tmp/tavix-daemon-test-XXXXXX";
        if (!::mkdtemp(dir)) std::abort();
        ::chmod(dir, 0755);
        dir_ = dir;
        socket_ = dir_ + "/daemon.sock";
        base::Fd listener{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
        if (!listener || ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener.get(), 128) != 0)
            std::abort();
        ::chmod(socket_.c_str(), 0666);
        // The socket and its directory go with the process; the loop, which
        // never returns, goes with it too.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(get().dir_, ec);
        });
        std::thread([this, fd = listener.release()] {
            auto served = daemon_server::serve_connections(
                fd, socket_, base::Fd{},
                [this](std::unique_ptr<daemon_server::Peer> peer, ipc::LineReader::Result line) {
                    daemon_server::InstallStarter start;
                    {
                        std::lock_guard lock(mutex_);
                        start = start_;
                    }
                    daemon_.answer_line(std::move(peer), std::move(line), start);
                },
                {});
            std::fprintf(stderr, "the daemon's loop did not start: %s\n", served.error().c_str());
            std::abort();
        }).detach();
    }

    daemon_server::Daemon daemon_;
    std::string dir_;
    std::string socket_;
    std::mutex mutex_;
    daemon_server::InstallStarter start_;
};

} // namespace daemon_in_process
