#include "install/kernel_partitions.hpp"

#include <base/error.hpp>
#include <base/fd.hpp>
#include <base/files.hpp>
#include "platform/system_paths.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace install {

namespace fs = std::filesystem;

std::string dev_text(dev_t d) { return std::to_string(::major(d)) + ":" + std::to_string(::minor(d)); }

fs::path sys_dir(dev_t d) {
    std::error_code ec;
    fs::path dir = fs::canonical(fs::path(platform::paths().sys) / "dev/block" / dev_text(d), ec);
    return ec ? fs::path() : dir;
}

std::optional<dev_t> dev_attr(const fs::path& dir) {
    auto text = base::read_file((dir / "dev").string());
    unsigned maj = 0, min = 0;
    if (!text || std::sscanf(text->c_str(), "%u:%u", &maj, &min) != 2) return std::nullopt;
    return ::makedev(maj, min);
}

namespace {

std::string entry_trimmed(std::string t) {
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    return t;
}

// The node the descriptor was opened as, for the texts: the kernel's name
// for it where sysfs has one.
std::string node_of(const disks::File& file, const fs::path& dir) {
    if (!dir.empty()) return platform::paths().dev + "/" + dir.filename().string();
    char path[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(file.get());
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, std::size_t(n)) : link;
}

// One number of a partition's sysfs entry, or the text of why it is none.
std::expected<std::uint64_t, std::string> entry_number(const fs::path& entry, const char* name) {
    const fs::path path = entry / name;
    auto text = base::read_file(path.string());
    if (!text) return std::unexpected(path.string() + ": " + text.error());
    const std::string t = entry_trimmed(*text);
    auto n = disks::parse_unsigned(t);
    if (!n) return std::unexpected(path.string() + ": not a number: \"" + t + "\"");
    return *n;
}

// The same in bytes, from the kernel's 512-byte units.
std::expected<std::uint64_t, std::string> entry_bytes(const fs::path& entry, const char* name) {
    auto n = entry_number(entry, name);
    if (!n) return n;
    if (*n > UINT64_MAX / 512) return std::unexpected((entry / name).string() + ": out of range");
    return *n * 512;
}

} // namespace

std::expected<std::vector<KernelPartition>, ipc::Failure> kernel_partitions(const disks::File& file) {
    std::vector<KernelPartition> out;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        return std::unexpected(
            ipc::Failure(ipc::RefusalKind::KernelUnread, {node_of(file, {}), "fstat: " + base::errno_text(errno)}));
    if (!S_ISBLK(st.st_mode)) return out;
    const fs::path dir = sys_dir(st.st_rdev);
    const std::string disk = node_of(file, dir);
    auto unread = [&](std::string detail) {
        return std::unexpected(ipc::Failure(ipc::RefusalKind::KernelUnread, {disk, std::move(detail)}));
    };
    if (dir.empty())
        return unread("no entry for " + dev_text(st.st_rdev) + " in " + platform::paths().sys + "/dev/block");
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        // Only a partition's entry has the file "partition"; the others
        // (queue, holders, power) are no partitions.
        struct stat ps {};
        if (::stat((entry / "partition").c_str(), &ps) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) continue;
            return unread((entry / "partition").string() + ": " + base::errno_text(errno));
        }
        auto number = entry_number(entry, "partition");
        if (!number) return unread(number.error());
        if (*number == 0 || *number > UINT32_MAX)
            return unread((entry / "partition").string() + ": not a partition number");
        auto d = dev_attr(entry);
        if (!d) return unread((entry / "dev").string() + ": no device number");
        auto start = entry_bytes(entry, "start");
        if (!start) return unread(start.error());
        auto size = entry_bytes(entry, "size");
        if (!size) return unread(size.error());
        out.push_back(
            {std::uint32_t(*number), platform::paths().dev + "/" + entry.filename().string(), *start, *size, *d});
    }
    if (ec) return unread("list " + dir.string() + ": " + ec.message());
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
    return out;
}

std::optional<ipc::Failure> busy_elsewhere(const std::string& node, dev_t dev) {
    base::Fd fd(::open(node.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        const int err = errno;
        if (err == EBUSY) return ipc::Failure(ipc::RefusalKind::InUse, {node});
        return ipc::Failure(ipc::RefusalKind::UseUnknown, {node, "exclusive open: " + base::errno_text(err)});
    }
    // An exclusive open of another device (a node replaced or bound over)
    // says nothing of this one.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != dev)
        return ipc::Failure(ipc::RefusalKind::UseUnknown, {node, node + " is not the device " + dev_text(dev)});
    return std::nullopt;
}

} // namespace install
