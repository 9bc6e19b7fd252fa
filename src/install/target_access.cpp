#include "install/target_access.hpp"

#include <base/error.hpp>
#include <base/fd.hpp>
#include <base/files.hpp>
#include "platform/system_paths.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace install {

namespace {

namespace sfs = std::filesystem;

// A program closing its last file on the target (a shell's child ending)
// is given this long before it counts as holding it.
constexpr auto HOLDER_WAIT = std::chrono::seconds(3);

// The device of each file system named by a line of /proc/PID/maps
// ("start-end perms offset MM:mm inode path", the device in hex); files
// with no inode (anonymous memory, the stack) name none.
bool maps_on(const std::string& text, const std::set<dev_t>& devices) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, dev, inode;
        if (!(fields >> range >> perms >> offset >> dev >> inode) || inode == "0") continue;
        unsigned maj = 0, min = 0;
        if (std::sscanf(dev.c_str(), "%x:%x", &maj, &min) == 2 && devices.contains(::makedev(maj, min))) return true;
    }
    return false;
}

bool on(const std::string& path, const std::set<dev_t>& devices) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && devices.contains(st.st_dev);
}

// How the process at `dir` (under /proc) holds one of `devices`; empty when
// it does not.
std::string holding(const std::string& dir, const std::set<dev_t>& devices) {
    if (on(dir + "/cwd", devices)) return "working directory";
    if (on(dir + "/root", devices)) return "root directory";
    std::error_code ec;
    for (sfs::directory_iterator it(dir + "/fd", ec), end; !ec && it != end; it.increment(ec))
        if (on(it->path().string(), devices)) return "open file";
    if (auto maps = base::read_file(dir + "/maps"); maps && maps_on(*maps, devices)) return "mapped file";
    return {};
}

std::string holders_text(const std::vector<TargetHolder>& holders) {
    std::string out;
    for (const auto& h : holders)
        out += (out.empty() ? "" : ", ") + std::to_string(h.pid) + " (" + h.name + ", " + h.how + ")";
    return out;
}

} // namespace

std::expected<void, std::string> private_mount_point(const std::string& point) {
    const sfs::path parent = sfs::path(point).parent_path();
    if (parent.empty() || parent == parent.root_path())
        return std::unexpected(point + ": no directory of its own above it");
    std::error_code ec;
    sfs::create_directories(parent.parent_path(), ec);
    if (ec) return std::unexpected("mkdir " + parent.parent_path().string() + ": " + ec.message());
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected("mkdir " + parent.string() + ": " + base::errno_text(errno));
    // Made by an earlier daemon, or by someone else before it: taken only
    // as this user's own directory (never through a link), and closed to
    // everyone else before anything is mounted below it.
    base::Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return std::unexpected("mkdir " + point + ": " + base::errno_text(errno));
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0)
        return std::unexpected("stat " + parent.string() + ": " + base::errno_text(errno));
    if (st.st_uid != ::geteuid())
        return std::unexpected(parent.string() + " belongs to user " + std::to_string(st.st_uid));
    if ((st.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0)
        return std::unexpected("chmod " + parent.string() + ": " + base::errno_text(errno));
    const std::string name = sfs::path(point).filename().string();
    if (::mkdirat(dir.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
        return std::unexpected("mkdir " + point + ": " + base::errno_text(errno));
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return std::unexpected(point + " is not a directory");
    return {};
}

std::vector<TargetHolder> target_holders(const std::vector<std::string>& points) {
    std::set<dev_t> devices;
    for (const auto& point : points) {
        struct stat st {};
        if (::stat(point.c_str(), &st) == 0) devices.insert(st.st_dev);
    }
    std::vector<TargetHolder> out;
    if (devices.empty()) return out;
    const std::string& proc = platform::paths().proc;
    const pid_t self = ::getpid();
    std::error_code ec;
    for (sfs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        char* rest = nullptr;
        const long n = std::strtol(name.c_str(), &rest, 10);
        if (n <= 0 || !rest || *rest || n == self) continue;
        const std::string dir = proc + "/" + name;
        std::string how = holding(dir, devices);
        if (how.empty()) continue;
        std::string comm = base::read_file(dir + "/comm").value_or("");
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        out.push_back({pid_t(n), std::move(comm), std::move(how)});
    }
    return out;
}

std::expected<void, ipc::Failure> target_released(const std::string& root, const std::vector<std::string>& points) {
    const auto deadline = std::chrono::steady_clock::now() + HOLDER_WAIT;
    for (;;) {
        auto holders = target_holders(points);
        if (holders.empty()) return {};
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(ipc::Failure(ipc::RefusalKind::TargetHeld, {root, holders_text(holders)}));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace install
