#include "install/mounts.hpp"

#include <base/error.hpp>
#include <base/files.hpp>
#include "install/command.hpp"
#include "install/disk_users.hpp"
#include "install/encryption.hpp"
#include "ipc/protocol.hpp"
#include "platform/system_paths.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace install {

namespace fs = std::filesystem;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The mount table writes blanks, tabs, newlines and backslashes in paths as
// three-digit octal escapes.
std::string decode_mount_field(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// Whether `source` is the disk `device` or one of its partitions. Partition
// nodes follow the kernel's naming: the disk's name, a "p" when that name
// ends in a digit, and the number. So /dev/loop1 owns /dev/loop1p2 but not
// /dev/loop10, and /dev/sda owns /dev/sda12.
bool belongs_to(const std::string& source, const std::string& device) {
    if (source == device) return true;
    if (device.empty() || source.size() <= device.size() || source.compare(0, device.size(), device) != 0) return false;
    std::string_view suffix(source);
    suffix.remove_prefix(device.size());
    if (is_digit(device.back())) {
        if (suffix.front() != 'p') return false;
        suffix.remove_prefix(1);
    }
    return !suffix.empty() && std::all_of(suffix.begin(), suffix.end(), is_digit);
}

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream ss(line);
    std::string f;
    while (ss >> f) fields.push_back(f);
    return fields;
}

// One line of /proc/self/mountinfo.
struct MountInfo {
    dev_t dev = 0;
    std::string point;
    std::string type;
    std::string source;
    std::string options; // the file system's own options
};

std::vector<MountInfo> read_mountinfo() {
    std::vector<MountInfo> out;
    auto text = base::read_file(platform::paths().proc + "/self/mountinfo");
    if (!text) return out;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        auto f = fields_of(line);
        auto dash = std::find(f.begin(), f.end(), std::string("-"));
        if (f.size() < 6 || dash == f.end() || f.end() - dash < 3) continue;
        MountInfo m;
        unsigned maj = 0, min = 0;
        if (std::sscanf(f[2].c_str(), "%u:%u", &maj, &min) == 2) m.dev = ::makedev(maj, min);
        m.point = decode_mount_field(f[4]);
        m.type = decode_mount_field(dash[1]);
        m.source = decode_mount_field(dash[2]);
        if (f.end() - dash >= 4) m.options = dash[3];
        out.push_back(std::move(m));
    }
    return out;
}

bool inside(const std::string& path, const std::string& point) {
    if (point == "/") return path.starts_with("/");
    return path == point || (path.starts_with(point) && path[point.size()] == '/');
}

// Walks what a path, a mount or a device rests on, down to the block
// devices, and reports the first one `wanted` holds.
class Underneath {
public:
    Underneath(std::vector<MountInfo> mounts, const std::map<dev_t, std::string>& wanted)
        : mounts_(std::move(mounts)), wanted_(wanted) {}

    std::optional<std::string> of_path(const std::string& path, int depth) {
        const MountInfo* best = nullptr;
        for (const auto& m : mounts_)
            if (inside(path, m.point) && (!best || m.point.size() >= best->point.size())) best = &m;
        return best ? of_mount(*best, depth) : std::nullopt;
    }

private:
    std::optional<std::string> of_mount(const MountInfo& m, int depth) {
        // An overlay whose layers lie below itself (as seen from inside a
        // chroot) must not send the walk round in circles.
        if (depth > 8 || !mounts_seen_.insert(&m).second) return std::nullopt;
        if (::major(m.dev) != 0) return of_device(m.dev, depth + 1);
        if (m.type == "overlay") {
            std::istringstream opts(m.options);
            for (std::string opt; std::getline(opts, opt, ',');) {
                for (const char* key : {"lowerdir=", "upperdir="}) {
                    if (!opt.starts_with(key)) continue;
                    std::istringstream dirs(opt.substr(std::string(key).size()));
                    for (std::string dir; std::getline(dirs, dir, ':');)
                        if (auto hit = of_path(dir, depth + 1)) return hit;
                }
            }
            return std::nullopt;
        }
        struct stat st {};
        if (m.source.starts_with("/") && ::stat(m.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
            return of_device(st.st_rdev, depth + 1);
        return std::nullopt;
    }

    std::optional<std::string> of_device(dev_t d, int depth) {
        if (depth > 8 || !seen_.insert(d).second) return std::nullopt;
        if (auto it = wanted_.find(d); it != wanted_.end()) return it->second;
        const fs::path dir = sys_dir(d);
        if (dir.empty()) return std::nullopt;
        // A stacked device (device-mapper, RAID) names what it is made of.
        std::error_code ec;
        for (fs::directory_iterator it(dir / "slaves", ec), end; !ec && it != end; it.increment(ec))
            if (auto slave = dev_attr(it->path()))
                if (auto hit = of_device(*slave, depth + 1)) return hit;
        // A loop device lives on a file of some other mount.
        if (auto backing = base::read_file((dir / "loop/backing_file").string())) {
            std::string file = *backing;
            while (!file.empty() && (file.back() == '\n' || file.back() == ' ')) file.pop_back();
            if (!file.empty())
                if (auto hit = of_path(file, depth + 1)) return hit;
        }
        return std::nullopt;
    }

    std::vector<MountInfo> mounts_;
    const std::map<dev_t, std::string>& wanted_;
    std::set<dev_t> seen_;
    std::set<const MountInfo*> mounts_seen_;
};

} // namespace

std::expected<void, std::string> mount(const std::string& source, const std::string& target,
                                       const std::vector<std::string>& options, MountList& list) {
    Command cmd{"mount"};
    cmd.insert(cmd.end(), options.begin(), options.end());
    cmd.push_back(source);
    cmd.push_back(target);
    if (auto r = run(cmd); !r) return r;
    list.push_back(target);
    return {};
}

std::expected<void, ipc::Failure> unmount_all(MountList& list) {
    std::expected<void, ipc::Failure> outcome;
    auto fail = [&](const std::string& point, std::string why) {
        if (outcome) outcome = std::unexpected(ipc::Failure(ipc::RefusalKind::UnmountFailed, {point, std::move(why)}));
    };
    while (!list.empty()) {
        std::string target = std::move(list.back());
        list.pop_back();
        auto plain = run({"umount", target});
        if (plain) continue;
        if (auto lazy = run({"umount", "-l", target}); !lazy) fail(target, plain.error());
        else
            fail(target,
                 plain.error() + "; " + target + " was detached lazily before its data was known to be on the disk");
    }
    return outcome;
}

std::expected<void, std::string> flush_disk(const std::string& disk) {
    auto file = disks::open_whole_disk(disk);
    if (!file) return std::unexpected("flush " + disk + ": " + file.error());
    if (::fsync(file->get()) != 0) return std::unexpected("flush " + disk + ": " + base::errno_text(errno));
    if (int err = file->close()) return std::unexpected("close " + disk + ": " + base::errno_text(err));
    return {};
}

void Writeback::fail(std::string why) {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::move(why);
}

std::optional<std::string> Writeback::failure() {
    std::lock_guard lock(mutex_);
    return failure_;
}

void Writeback::pass() {
    // Borrowed: the descriptors are closed only by `finish`, after the
    // thread's last pass.
    std::vector<std::pair<std::string, int>> open;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [point, fd] : open_) open.emplace_back(point, fd.get());
    }
    for (const auto& [point, fd] : open)
        if (::syncfs(fd) != 0) fail("writing " + point + " to " + disk_ + " failed: " + base::errno_text(errno));
}

void Writeback::add(std::string point) {
    base::Fd fd(::open(point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail("open " + point + ": " + base::errno_text(errno));
    std::lock_guard lock(mutex_);
    open_.emplace_back(std::move(point), std::move(fd));
}

void Writeback::start(std::vector<std::string> points, std::string disk) {
    (void)finish();
    last_ = false;
    started_ = true;
    failure_.reset();
    disk_ = std::move(disk);
    for (auto& point : points) add(std::move(point));
    try {
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            while (!last_) {
                lock.unlock();
                pass();
                lock.lock();
                // A pause between passes, so that a clean file system is not
                // asked over and over.
                wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return last_; });
            }
        });
    } catch (const std::system_error&) {}
}

std::expected<void, std::string> Writeback::finish() {
    if (!started_) return {};
    started_ = false;
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            last_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // The last pass runs after everything the install wrote.
    pass();
    if (auto r = flush_disk(disk_); !r) fail(r.error());
    std::vector<std::pair<std::string, base::Fd>> open;
    {
        std::lock_guard lock(mutex_);
        open.swap(open_);
    }
    for (auto& [point, fd] : open)
        if (int err = fd.close()) fail("close " + point + ": " + base::errno_text(err));
    if (auto why = failure()) return std::unexpected(*why);
    return {};
}

std::vector<std::string> mounts_of_device(const std::string& mounts, const std::string& device) {
    std::vector<std::string> points;
    std::istringstream in(mounts);
    std::string line;
    while (std::getline(in, line)) {
        auto fields = fields_of(line);
        if (fields.size() < 2) continue;
        if (belongs_to(decode_mount_field(fields[0]), device)) points.push_back(decode_mount_field(fields[1]));
    }
    // Byte order puts /a before /a/b; unmounting from the end releases the
    // deeper mount first.
    std::sort(points.begin(), points.end());
    std::reverse(points.begin(), points.end());
    return points;
}

void unmount_disk(const std::string& device) {
    auto mounts = base::read_file(platform::paths().proc + "/self/mounts");
    if (!mounts) return;
    for (const auto& point : mounts_of_device(*mounts, device)) (void)run({"umount", point});
}

namespace {

// What keeps the devices of `wanted` from being released by an unmount:
// the running system's root and boot files, swap, holders.
std::optional<ipc::Failure> pinned(const std::map<dev_t, std::string>& wanted) {
    const auto mounts = read_mountinfo();
    using K = ipc::RefusalKind;
    if (auto hit = Underneath(mounts, wanted).of_path("/", 0)) return ipc::Failure(K::RunningSystem, {*hit});
    for (const auto& m : mounts) {
        auto it = wanted.find(m.dev);
        if (it != wanted.end() && (m.point == "/boot" || m.point.starts_with("/boot/")))
            return ipc::Failure(K::RunningBoot, {it->second, m.point});
    }
    if (auto swaps = base::read_file(platform::paths().proc + "/swaps")) {
        std::istringstream in(*swaps);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            auto f = fields_of(line);
            if (f.empty()) continue;
            const std::string name = decode_mount_field(f[0]);
            struct stat sw {};
            if (::stat(name.c_str(), &sw) == 0 && S_ISBLK(sw.st_mode)) {
                if (auto it = wanted.find(sw.st_rdev); it != wanted.end()) return ipc::Failure(K::Swap, {it->second});
            } else if (auto hit = Underneath(mounts, wanted).of_path(name, 0)) {
                return ipc::Failure(K::SwapFile, {*hit, name});
            }
        }
    }
    for (const auto& [dev, node] : wanted) {
        const fs::path dir = sys_dir(dev);
        if (dir.empty()) continue;
        std::error_code ec;
        for (fs::directory_iterator it(dir / "holders", ec), end; !ec && it != end; it.increment(ec))
            return ipc::Failure(ipc::RefusalKind::HeldBy, {node, it->path().filename().string()});
    }
    return std::nullopt;
}

} // namespace

std::optional<ipc::Failure> partition_in_use(const KernelPartition& p, StayingOpeners& openers) {
    const std::map<dev_t, std::string> wanted{{p.dev, p.node}};
    if (auto why = pinned(wanted)) return why;
    for (const auto& m : read_mountinfo())
        if (m.dev == p.dev) return ipc::Failure(ipc::RefusalKind::Mounted, {p.node, m.point});
    if (auto why = busy_elsewhere(p.node, p.dev)) return why;
    return openers.opened_by(p.dev, p.node);
}

namespace {

bool mounted_here(dev_t dev, const std::vector<MountInfo>& mounts) {
    return std::any_of(mounts.begin(), mounts.end(), [dev](const MountInfo& m) { return m.dev == dev; });
}

} // namespace

std::optional<ipc::Failure> release_refusal(const KernelPartition& p, StayingOpeners& openers) {
    if (auto why = pinned({{p.dev, p.node}})) return why;
    // No unmount closes what a process holds open.
    if (auto why = openers.opened_by(p.dev, p.node)) return why;
    // A mount of this namespace also refuses the exclusive open; it may be
    // let go. Without one, something else holds the partition.
    if (mounted_here(p.dev, read_mountinfo())) return std::nullopt;
    return busy_elsewhere(p.node, p.dev);
}

std::expected<void, ipc::Failure> release_partition(const KernelPartition& p, StayingOpeners& openers) {
    if (auto why = release_refusal(p, openers)) return std::unexpected(*why);
    std::vector<std::string> points;
    for (const auto& m : read_mountinfo())
        if (m.dev == p.dev) points.push_back(m.point);
    std::sort(points.rbegin(), points.rend());
    for (const auto& point : points) (void)run({"umount", point});
    for (const auto& m : read_mountinfo())
        if (m.dev == p.dev) return std::unexpected(ipc::Failure(ipc::RefusalKind::StillMounted, {p.node, m.point}));
    if (auto why = busy_elsewhere(p.node, p.dev)) return std::unexpected(*why);
    return {};
}

void release_leftovers() {
    const auto& p = platform::paths();
    std::vector<std::string> points;
    for (const auto& m : read_mountinfo())
        if (inside(m.point, p.target_root) || inside(m.point, p.scratch_root)) points.push_back(m.point);
    // A point mounted twice is listed twice; each entry takes one unmount.
    std::sort(points.begin(), points.end());
    for (auto it = points.rbegin(); it != points.rend(); ++it)
        if (!run({"umount", *it})) (void)run({"umount", "-l", *it});
    // The container's name is the engine's own only on the installer
    // medium; an installed system may stand on a container of that name.
    struct stat st {};
    if (::stat(p.marker("install-pending").c_str(), &st) == 0 &&
        ::stat((p.dev + "/mapper/" + std::string(CRYPT_NAME)).c_str(), &st) == 0)
        (void)close_crypt();
}

namespace {

// The disk open as `file` and its partitions as the kernel numbers them,
// with the node names the texts use; why not when it is no block device or
// its partitions cannot be read.
std::expected<std::pair<dev_t, std::map<dev_t, std::string>>, ipc::Failure> disk_devices(const disks::File& file,
                                                                                         const std::string& disk) {
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISBLK(st.st_mode))
        return std::unexpected(ipc::Failure(disk + " is not a block device"));
    auto partitions = kernel_partitions(file);
    if (!partitions) return std::unexpected(std::move(partitions.error()));
    std::map<dev_t, std::string> ours{{st.st_rdev, disk}};
    for (const auto& p : *partitions) ours[p.dev] = p.node;
    return std::pair{st.st_rdev, std::move(ours)};
}

// What no unmount of this disk frees: a partition a process holds open,
// or the disk's sectors in use through another device.
std::optional<ipc::Failure> held_otherwise(const disks::File& file, const std::string& disk,
                                           const std::map<dev_t, std::string>& ours, dev_t whole,
                                           StayingOpeners& openers) {
    for (const auto& [dev, node] : ours)
        if (dev != whole)
            if (auto why = openers.opened_by(dev, node)) return why;
    if (auto others = used_through_others(file, disk, openers); !others.empty()) return others.front().why;
    return std::nullopt;
}

} // namespace

std::optional<ipc::Failure> disk_release_refusal(const disks::File& file, const std::string& disk,
                                                 StayingOpeners& openers) {
    auto devices = disk_devices(file, disk);
    if (!devices) return std::move(devices.error());
    const auto& [whole, ours] = *devices;
    if (auto why = pinned(ours)) return why;
    if (auto why = held_otherwise(file, disk, ours, whole, openers)) return why;
    const auto mounts = read_mountinfo();
    for (const auto& [dev, node] : ours)
        if (dev != whole && !mounted_here(dev, mounts))
            if (auto why = busy_elsewhere(node, dev)) return why;
    return std::nullopt;
}

std::expected<void, ipc::Failure> release_disk(const disks::File& file, const std::string& disk,
                                               StayingOpeners& openers) {
    auto devices = disk_devices(file, disk);
    if (!devices) return std::unexpected(std::move(devices.error()));
    const auto& [whole, ours] = *devices;

    // The root, swap and holders first, before any unmount could take
    // pieces of the running system away.
    if (auto why = pinned(ours)) return std::unexpected(*why);
    if (auto why = held_otherwise(file, disk, ours, whole, openers)) return std::unexpected(*why);

    unmount_disk(disk);
    // Mounts made under another name of the same device (a by-uuid link)
    // are found by device number; deepest first.
    std::vector<std::string> points;
    for (const auto& m : read_mountinfo())
        if (ours.contains(m.dev)) points.push_back(m.point);
    std::sort(points.rbegin(), points.rend());
    for (const auto& point : points) (void)run({"umount", point});
    for (const auto& m : read_mountinfo())
        if (auto it = ours.find(m.dev); it != ours.end())
            return std::unexpected(ipc::Failure(ipc::RefusalKind::StillMounted, {it->second, m.point}));
    for (const auto& [dev, node] : ours)
        if (dev != whole)
            if (auto why = busy_elsewhere(node, dev)) return std::unexpected(*why);
    return {};
}

std::expected<void, ipc::Failure> bind_mounts(MountList& list) {
    const auto& p = platform::paths();
    const fs::path root = p.target_root;
    auto put = [&](const std::string& source, const fs::path& point,
                   std::vector<std::string> options) -> std::expected<void, ipc::Failure> {
        if (auto r = mount(source, point.string(), options, list); !r)
            return std::unexpected(
                ipc::Failure(std::move(r.error())).as_step(ipc::RefusalKind::MountFailed, {source, point.string()}));
        return {};
    };
    if (auto r = put(p.dev, root / "dev", {"--bind"}); !r) return r;
    if (auto r = put("devpts", root / "dev/pts", {"-t", "devpts"}); !r) return r;
    if (auto r = put("proc", root / "proc", {"-t", "proc"}); !r) return r;
    if (auto r = put("sysfs", root / "sys", {"-t", "sysfs"}); !r) return r;
    std::error_code ec;
    if (fs::exists(fs::path(p.sys) / "firmware/efi/efivars", ec))
        (void)mount("efivarfs", (root / "sys/firmware/efi/efivars").string(), {"-t", "efivarfs"}, list);
    return {};
}

std::optional<std::string> medium_disk() {
    const auto& p = platform::paths();
    auto mounts = base::read_file(p.proc + "/self/mounts");
    if (!mounts) return std::nullopt;
    std::istringstream in(*mounts);
    std::string line;
    while (std::getline(in, line)) {
        auto fields = fields_of(line);
        if (fields.size() < 2 || fields[1] != "/") continue;
        const std::string source = decode_mount_field(fields[0]);
        if (!source.starts_with("/dev/")) return std::nullopt;
        const std::string name = fs::path(source).filename().string();
        std::error_code ec;
        fs::path dir = fs::canonical(fs::path(p.sys) / "class/block" / name, ec);
        if (ec) return std::nullopt;
        std::string disk = name;
        struct stat st {};
        if (::stat((dir / "partition").c_str(), &st) == 0) disk = dir.parent_path().filename().string();
        return (fs::path(p.dev) / disk).string();
    }
    return std::nullopt;
}

} // namespace install
