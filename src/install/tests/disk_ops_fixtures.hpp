#pragma once
// What the disk-operation tests share: loop disks with a table made by
// sfdisk, the sizes the table and ext4 report afterwards, the request lines
// and the daemon with an install pending that answers them.

#include <base/units.hpp>
#include "disks/disks.hpp"
#include "disks/kernel.hpp"
#include "install/disk_identity.hpp"
#include "install/disk_ops.hpp"
#include "install/layout.hpp"
#include "support/files.hpp"
#include "support/mounts.hpp"
#include "support/rooted_process.hpp"
#include "support/daemon_process.hpp"
#include "support/loop_disk.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <cstring>
#include <map>
#include <sstream>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace disk_ops_fixtures {

using ipc::RemoteDiskOp;
using support::LoopDisk;
using support::run_command;
namespace stdfs = std::filesystem;

using base::MIB;

// Partition sizes in bytes by number, as sfdisk reads the table.
inline std::map<std::uint32_t, std::uint64_t> sizes(const LoopDisk& d) {
    std::map<std::uint32_t, std::uint64_t> out;
    auto r = run_command({"sfdisk", "--json", d.path()});
    if (r.exit_code != 0) return out;
    auto json = nlohmann::json::parse(r.out)["partitiontable"];
    for (const auto& p : json["partitions"]) {
        std::string node = p["node"];
        auto n = std::stoul(node.substr(d.path().size() + 1));
        out[std::uint32_t(n)] = p["size"].get<std::uint64_t>() * json["sectorsize"].get<std::uint64_t>();
    }
    return out;
}

inline std::uint64_t ext_bytes(const std::string& node) {
    auto r = run_command({"dumpe2fs", "-h", node});
    std::istringstream in(r.out);
    std::uint64_t count = 0, size = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Block count:", 0) == 0) count = std::stoull(line.substr(12));
        if (line.rfind("Block size:", 0) == 0) size = std::stoull(line.substr(11));
    }
    return count * size;
}

inline bool exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// A GPT loop disk with two 64 MiB partitions at 1 MiB and 129 MiB.
inline std::expected<LoopDisk, std::string> two_partitions() {
    auto d = LoopDisk::create(256 * MIB);
    if (!d) return d;
    auto r =
        run_command({"sfdisk", "-q", d->path()}, "label: gpt\nstart=2048, size=131072\nstart=264192, size=131072\n");
    if (r.exit_code != 0) return std::unexpected(r.err);
    if (auto p = d->refresh(); !p) return std::unexpected(p.error());
    return d;
}

inline RemoteDiskOp::Resize resize(const LoopDisk& d, std::uint32_t n, std::uint64_t from, std::uint64_t to,
                                   std::optional<std::string> fs) {
    return RemoteDiskOp::Resize{d.path(), d.part(n), n, from, to, std::move(fs)};
}

// The request lines the wizard sends, and the daemon that answers them.

inline std::string line_of(const ipc::Request& r) {
    auto text = ipc::encode(r);
    return text ? *text + "\n" : std::string();
}

// The message of the daemon's closing event (after any progress lines).
} // namespace disk_ops_fixtures

namespace ipc {
inline void PrintTo(const Refusal& r, std::ostream* os) {
    *os << refusal_word(r.kind) << "{";
    for (const auto& [name, value] : r.values) *os << name << "=" << value << ";";
    *os << "}";
}
} // namespace ipc

namespace disk_ops_fixtures {

// What the daemon's failure says of each of its lines, as the wizard reads
// it; nothing when the answer is no failure.
inline std::vector<ipc::Refusal> reasons_of(const std::string& received) {
    std::string last;
    std::istringstream in(received);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) last = line;
    auto event = ipc::Event::deserialize(last);
    if (!event || !event->get<ipc::Event::Failed>()) return {};
    return event->get<ipc::Event::Failed>()->reasons;
}

inline std::string failure_of(const std::string& received) {
    std::string last;
    std::istringstream in(received);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) last = line;
    if (last.empty()) return "(no answer)";
    auto event = nlohmann::json::parse(last, nullptr, false);
    if (event.is_discarded() || event["event"] != "failed") return "(not a failure) " + last;
    return event["message"];
}

// The daemon with an install pending, in its own mount namespace: a mount
// the test makes before this is copied into the daemon's table, one made
// after is only seen by the kernel's exclusive-open refusal.
inline std::expected<std::unique_ptr<support::DaemonProcess>, std::string> pending_daemon() {
    return support::DaemonProcess::start(TAVIX_INSTALLER_EXE, [](const std::string& root) {
        stdfs::create_directories(root + "/var/lib/tavix-installer");
        std::ofstream(root + "/var/lib/tavix-installer/install-pending") << "";
    });
}

inline std::string batch_line(std::vector<RemoteDiskOp> ops) { return line_of(ipc::Request::DiskOps{std::move(ops)}); }

// An install request as the wizard sends one, in English; `encrypt` with
// an account, as an encrypted install needs.
inline std::string install_line(const std::string& disk, ipc::TargetMode mode, bool encrypt = false) {
    ipc::InstallPlan plan;
    plan.disk = disk;
    plan.mode = mode;
    plan.locale = "en";
    if (encrypt) plan.account = ipc::AccountSetup{"ann", "box", "pw"};
    plan.encrypt = encrypt;
    return line_of(ipc::Request::Install{plan});
}

// The requests that write a disk with partitions 1-3 of 16, 64 and 64 MiB,
// each as the gate's matrices send it, the free-space ones at `gap`;
// `gap` in a row: it writes only in the free space (refused only where a
// use covers it).
struct WritePath {
    const char* name;
    std::function<std::string(const LoopDisk&)> request;
    bool gap;
};

inline std::vector<WritePath> write_paths(std::uint64_t gap, std::uint64_t gap_bytes) {
    using ipc::TargetMode;
    return {
        {"install on the whole disk", [](const LoopDisk& d) { return install_line(d.path(), TargetMode::WholeDisk{}); },
         false},
        {"install into partition 2", [](const LoopDisk& d) { return install_line(d.path(), TargetMode::Partition{2}); },
         false},
        {"install into the free space",
         [=](const LoopDisk& d) {
             return install_line(d.path(), TargetMode::FreeSpace{gap, gap_bytes});
         },
         true},
        {"resize partition 2",
         [](const LoopDisk& d) { return batch_line({resize(d, 2, 64 * base::MIB, 32 * base::MIB, std::nullopt)}); },
         false},
        {"new partition in the free space",
         [=](const LoopDisk& d) {
             return batch_line({RemoteDiskOp::Create{d.path(), gap, 32 * base::MIB}});
         },
         true},
        {"delete partition 2",
         [](const LoopDisk& d) {
             return batch_line({RemoteDiskOp::Delete{d.path(), {2}}});
         },
         false},
        {"wipe", [](const LoopDisk& d) { return batch_line({RemoteDiskOp::Wipe{d.path()}}); }, false},
    };
}

// ext4 made whole at once: lazy initialisation would go on writing the
// partition in the kernel after mkfs ends, under a test's digests.
inline int make_quiet_ext4(const std::string& node) {
    return run_command({"mkfs.ext4", "-q", "-E", "lazy_itable_init=0,lazy_journal_init=0", node}).exit_code;
}

// A process of the test's own holding a block device open: on its standard
// input, as "sleep 600 < node" does, or (`in_flight`) only as a descriptor
// sent over a socket that nobody reads, which no process's descriptor
// table shows. Killed and reaped when dropped.
class Holder {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<Holder>, std::string> start(const std::string& node,
                                                                                   bool in_flight = false) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
        const pid_t pid = ::fork();
        if (pid < 0) return std::unexpected("fork failed");
        if (pid == 0) {
            const int fd = ::open(node.c_str(), O_RDONLY);
            if (fd < 0) ::_exit(126);
            if (in_flight) {
                int sv[2];
                if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv) != 0) ::_exit(125);
                char byte = 0, control[CMSG_SPACE(sizeof(int))] = {};
                iovec iov{&byte, 1};
                msghdr msg{};
                msg.msg_iov = &iov;
                msg.msg_iovlen = 1;
                msg.msg_control = control;
                msg.msg_controllen = sizeof(control);
                cmsghdr* c = CMSG_FIRSTHDR(&msg);
                c->cmsg_level = SOL_SOCKET;
                c->cmsg_type = SCM_RIGHTS;
                c->cmsg_len = CMSG_LEN(sizeof(int));
                std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
                if (::sendmsg(sv[0], &msg, 0) != 1) ::_exit(124);
                ::close(fd);
                (void)::write(ready[1], "r", 1);
                for (;;) ::pause();
            }
            ::dup2(fd, 0);
            (void)::write(ready[1], "r", 1);
            ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        std::unique_ptr<Holder> h(new Holder(pid));
        pollfd pfd{ready[0], POLLIN, 0};
        char byte = 0;
        const bool up = ::poll(&pfd, 1, 30000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (!up) return std::unexpected("the holder of " + node + " did not start");
        // sleep itself, not the child before its exec, holds the node.
        if (!in_flight && !support::wait_until([&] {
                std::error_code ec;
                return stdfs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == "sleep";
            }))
            return std::unexpected("the holder of " + node + " did not become sleep");
        return h;
    }
    ~Holder() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    pid_t pid() const { return pid_; }

private:
    explicit Holder(pid_t pid) : pid_(pid) {}
    pid_t pid_;
};

// Another loop device over `backing` (a disk's image, or a partition),
// from byte `offset`, `size` bytes long (all of it when 0), with its
// partitions made when `partitions`; detached when dropped.
class SecondLoop {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<SecondLoop>, std::string>
    attach(const std::string& backing, bool partitions, std::uint64_t offset = 0, std::uint64_t size = 0) {
        std::vector<std::string> argv = {"losetup", "-f", "--show"};
        if (offset) argv.insert(argv.end(), {"-o", std::to_string(offset)});
        if (size) argv.insert(argv.end(), {"--sizelimit", std::to_string(size)});
        if (partitions) argv.push_back("-P");
        argv.push_back(backing);
        auto r = run_command(argv);
        if (r.exit_code != 0) return std::unexpected("losetup: " + r.err);
        std::unique_ptr<SecondLoop> l(new SecondLoop(r.out.substr(0, r.out.find('\n'))));
        if (partitions)
            if (auto p = disks::reread_partitions(l->path_); !p) return std::unexpected(p.error());
        return l;
    }
    ~SecondLoop() {
        (void)run_command({"partx", "-d", path_});
        (void)run_command({"losetup", "-d", path_});
    }
    SecondLoop(const SecondLoop&) = delete;
    SecondLoop& operator=(const SecondLoop&) = delete;
    const std::string& path() const { return path_; }
    std::string part(std::uint32_t n) const { return path_ + "p" + std::to_string(n); }

private:
    explicit SecondLoop(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

} // namespace disk_ops_fixtures
