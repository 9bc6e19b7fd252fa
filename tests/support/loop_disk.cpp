#include "support/loop_disk.hpp"

#include "disks/kernel.hpp"
#include "support/wait.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <filesystem>
#include <unistd.h>

namespace support {

namespace stdfs = std::filesystem;

namespace {

// Partition nodes the kernel still has for a loop device. A partition that
// was open when its device was detached outlives the detach, and a later
// attach of the same number inherits it; a disk made for a test must not.
bool has_partition_nodes(const std::string& name) {
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator("/sys/block/" + name, ec))
        if (e.path().filename().string().starts_with(name + "p")) return true;
    return false;
}

// Drops the partition nodes. Any process on the machine that probes block
// devices (another test listing disks, blkid) holds a node open for a moment
// and makes the kernel refuse, so this tries again until none are left.
bool drop_partition_nodes(const std::string& device, const std::string& name) {
    return wait_until([&] {
        if (!has_partition_nodes(name)) return true;
        run_command({"partx", "-d", device});
        return !has_partition_nodes(name);
    });
}

// Makes `image` a sparse file of `bytes` and attaches it to a free loop
// device (with `options` for losetup), with no partition nodes of an
// earlier disk: the device's path.
std::expected<std::string, std::string> attach_sparse_image(const std::string& image, std::uint64_t bytes,
                                                            std::vector<std::string> options) {
    int fd = ::open(image.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, off_t(bytes)) != 0) {
        if (fd >= 0) ::close(fd);
        return std::unexpected("cannot create image " + image);
    }
    ::close(fd);
    std::vector<std::string> argv{"losetup", "-f", "--show"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(image);
    auto r = run_command(argv);
    if (r.exit_code != 0) return std::unexpected("losetup: " + r.err);
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == ' ')) r.out.pop_back();
    const std::string name = stdfs::path(r.out).filename().string();
    if (!drop_partition_nodes(r.out, name))
        return std::unexpected(r.out + " keeps partition nodes of an earlier disk that something holds open");
    return r.out;
}

} // namespace

std::optional<std::string> LoopDisk::unavailable() {
    if (::geteuid() != 0) return "needs root to attach loop devices";
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) return "no /dev/loop-control on this machine";
    auto r = run_command({"losetup", "-f"});
    if (r.exit_code != 0) return "no free loop device: " + r.err;
    return std::nullopt;
}

std::expected<LoopDisk, std::string> LoopDisk::create(std::uint64_t bytes, std::uint32_t sector_size) {
    LoopDisk d;
    std::string tmpl = (stdfs::temp_directory_path() / "tavix-loop-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return std::unexpected(std::string("mkdtemp failed"));
    d.dir_ = tmpl;
    d.image_ = d.dir_ + "/disk.img";
    d.bytes_ = bytes;
    auto device = attach_sparse_image(d.image_, bytes, {"--sector-size", std::to_string(sector_size)});
    if (!device) return std::unexpected(device.error());
    d.device_ = *device;
    return d;
}

std::expected<LoopDisk, std::string> LoopDisk::failing(std::uint64_t bytes, std::uint64_t room) {
    std::string tmpl = (stdfs::temp_directory_path() / "tavix-room-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return std::unexpected(std::string("mkdtemp failed"));
    auto r = run_command({"mount", "-t", "tmpfs", "-o", "mode=0700,size=" + std::to_string(room), "tavix-room", tmpl});
    if (r.exit_code != 0) {
        std::error_code ec;
        stdfs::remove(tmpl, ec);
        return std::unexpected("mount tmpfs: " + r.err);
    }
    // Made in the tmpfs, so that the destructor takes it down with the image.
    LoopDisk d;
    d.room_ = tmpl;
    d.dir_ = tmpl;
    d.image_ = d.dir_ + "/disk.img";
    d.bytes_ = bytes;
    auto device = attach_sparse_image(d.image_, bytes, {});
    if (!device) return std::unexpected(device.error());
    d.device_ = *device;
    return d;
}

std::expected<void, std::string> LoopDisk::shrink_room(std::uint64_t spare) const {
    if (room_.empty()) return std::unexpected(std::string("not a failing disk"));
    // A write under way may take a page more between the look and the
    // remount, which refuses a size below what is held: looked at again.
    std::string err;
    for (int tries = 0; tries < 20; ++tries) {
        struct statvfs vfs {};
        if (::statvfs(room_.c_str(), &vfs) != 0) return std::unexpected("statvfs " + room_);
        const std::uint64_t used = std::uint64_t(vfs.f_blocks - vfs.f_bfree) * vfs.f_frsize;
        auto r = run_command({"mount", "-o", "remount,size=" + std::to_string(used + spare + 65536), room_});
        if (r.exit_code != 0) {
            err = r.err;
            continue;
        }
        // What the look left over is taken too.
        if (spare == 0) run_command({"dd", "if=/dev/zero", "of=" + room_ + "/slack", "bs=4096"});
        return {};
    }
    return std::unexpected("remount " + room_ + ": " + err);
}

std::expected<LoopDisk, std::string> LoopDisk::partitioned(std::uint64_t bytes, const std::string& script) {
    auto d = create(bytes);
    if (!d) return d;
    auto r = run_command({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", d->path()}, script);
    if (r.exit_code != 0) return std::unexpected("sfdisk: " + r.err);
    if (auto nodes = d->refresh(); !nodes) return std::unexpected(nodes.error());
    return d;
}

LoopDisk::LoopDisk(LoopDisk&& o) noexcept
    : dir_(std::move(o.dir_)), image_(std::move(o.image_)), device_(std::move(o.device_)), room_(std::move(o.room_)),
      bytes_(o.bytes_) {
    o.dir_.clear();
    o.image_.clear();
    o.device_.clear();
    o.room_.clear();
}

LoopDisk::~LoopDisk() {
    if (!device_.empty()) {
        // Detaching while a partition node is held leaves that node behind
        // for whoever attaches this number next.
        drop_partition_nodes(device_, name());
        run_command({"losetup", "-d", device_});
    }
    if (!room_.empty()) {
        // The detached device lets go of its image a moment later.
        std::error_code ec;
        stdfs::remove(image_, ec);
        if (!wait_until([&] { return run_command({"umount", room_}).exit_code == 0; }))
            run_command({"umount", "-l", room_});
    }
    if (!dir_.empty()) {
        std::error_code ec;
        stdfs::remove_all(dir_, ec);
    }
}

std::string LoopDisk::name() const { return stdfs::path(device_).filename().string(); }

std::string LoopDisk::part(std::uint32_t n) const { return device_ + "p" + std::to_string(n); }

std::expected<void, std::string> LoopDisk::refresh() const { return disks::reread_partitions(device_); }

} // namespace support
