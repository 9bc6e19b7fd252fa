#include "install/disk_users.hpp"

#include <base/fd.hpp>
#include <base/error.hpp>
#include <base/files.hpp>
#include "install/mounts.hpp"
#include "ipc/protocol.hpp"
#include "platform/system_paths.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <cstdio>
#include <thread>
#include <fcntl.h>
#include <linux/loop.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace install {

namespace {

namespace stdfs = std::filesystem;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::optional<std::uint64_t> number_attr(const std::string& path) {
    auto text = base::read_file(path);
    if (!text) return std::nullopt;
    return disks::parse_unsigned(trimmed(*text));
}

bool holds(const stdfs::path& dir, dev_t dev) {
    std::error_code ec;
    for (stdfs::directory_iterator f(dir, ec), end; !ec && f != end; f.increment(ec)) {
        struct stat st {};
        if (::stat(f->path().c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == dev) return true;
    }
    return false;
}

// Whether the process at `pid_dir` has `dev` mapped, a mapping keeping the
// device open after its descriptor was closed. Only mappings of device
// nodes are looked at: a process maps hundreds of libraries.
bool maps(const stdfs::path& pid_dir, dev_t dev) {
    auto text = base::read_file((pid_dir / "maps").string());
    if (!text) return false;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        const auto path = line.find(" /dev/");
        if (path == std::string::npos) continue;
        struct stat st {};
        const std::string range = line.substr(0, line.find(' '));
        if (::stat((pid_dir / "map_files" / range).c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == dev)
            return true;
    }
    return false;
}

// The first process found with `dev` open, through a descriptor or a
// mapping that outlived it: its id and name. This process is none: its
// descriptors are the gate's, through which its own writes go, and its
// probes' for a moment.
std::optional<std::string> first_opener(dev_t dev) {
    const std::string proc = platform::paths().proc, self = std::to_string(::getpid());
    std::error_code ec;
    for (stdfs::directory_iterator p(proc, ec), end; !ec && p != end; p.increment(ec)) {
        const std::string pid = p->path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        if (!holds(p->path() / "fd", dev) && !maps(p->path(), dev)) continue;
        const std::string name = trimmed(base::read_file(p->path().string() + "/comm").value_or("?"));
        return pid + " (" + name + ")";
    }
    return std::nullopt;
}

// What a block device's sectors rest on, as far as another device may
// share them: a loop device's backing file or device and its offset.
struct Store {
    bool block = false; // backed by a block device `dev`, else by a file (dev, ino)
    dev_t dev = 0;
    ino_t ino = 0;
    std::uint64_t offset = 0;
    bool same(const Store& o) const { return block == o.block && dev == o.dev && (block || ino == o.ino); }
};

// A device number as the kernel's loop status gives it (its stable 32-bit
// encoding), as the C library's.
dev_t kernel_dev(std::uint64_t v) {
    return makedev(unsigned((v >> 8) & 0xfff), unsigned((v & 0xff) | ((v >> 12) & 0xfff00)));
}

// A bound loop device: its store as the kernel names it, or why it cannot
// be named.
struct LoopStore {
    std::optional<Store> store;
    std::string unknown;
};

// The device `dev` through a node of our own, where this /dev has none for
// it (a private /dev, as a service or a test may have): made beside the
// others, opened and removed at once. Fails as the open of the missing node
// did when no node can be made.
base::Fd open_own_node(const std::string& name, dev_t dev) {
    const std::string node = platform::paths().dev + "/.tavix-" + name + "-" + std::to_string(::getpid());
    if (::mknod(node.c_str(), S_IFBLK | 0600, dev) != 0) {
        errno = ENOENT;
        return base::Fd();
    }
    base::Fd fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    const int saved = errno;
    ::unlink(node.c_str());
    errno = saved;
    return fd;
}

// The store of the loop device `name` (number `dev`), from the kernel's
// own record of its backing (LOOP_GET_STATUS64: the backing's device and
// inode, never its path, which may be deleted or lie in another mount
// namespace); nothing when it is not bound (or going away).
std::optional<LoopStore> loop_store(const stdfs::path& sys_dir, const std::string& name, dev_t dev) {
    std::error_code ec;
    auto bound = [&] { return stdfs::exists(sys_dir / "loop", ec); };
    if (!bound()) return std::nullopt;
    const std::string node = platform::paths().dev + "/" + name;
    auto unknown = [&](std::string why) -> std::optional<LoopStore> {
        // Detached since, or removed: it lies over nothing now.
        if (!bound()) return std::nullopt;
        return LoopStore{std::nullopt, std::move(why)};
    };
    base::Fd fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd && errno == ENOENT) fd = open_own_node(name, dev);
    if (!fd) {
        // The kernel refuses to open a loop device being detached or removed.
        if (errno == ENXIO) return std::nullopt;
        return unknown("open " + node + ": " + base::errno_text(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != dev)
        return unknown(node + " is not the device " + dev_text(dev));
    loop_info64 info{};
    if (::ioctl(fd.get(), LOOP_GET_STATUS64, &info) != 0) {
        if (errno == ENXIO) return std::nullopt; // not bound
        return unknown("LOOP_GET_STATUS64: " + base::errno_text(errno));
    }
    Store s;
    s.block = info.lo_rdevice != 0;
    s.dev = kernel_dev(s.block ? info.lo_rdevice : info.lo_device);
    s.ino = ino_t(info.lo_inode);
    s.offset = info.lo_offset;
    return LoopStore{s, {}};
}

// Another device over the disk's sectors: its byte x is the disk's byte
// x + delta.
struct Alias {
    std::string name;
    dev_t dev = 0;
    std::int64_t delta = 0;
};

// A stretch of an alias, as the disk's bytes, within the disk.
std::optional<disks::InUse> on_disk(std::uint64_t start, std::uint64_t size, std::int64_t delta,
                                    std::uint64_t disk_size, ipc::Failure why) {
    const __int128 first = __int128(start) + delta, end = __int128(start) + size + delta;
    const __int128 lo = first < 0 ? 0 : first, hi = end > __int128(disk_size) ? __int128(disk_size) : end;
    if (hi <= lo) return std::nullopt;
    return disks::InUse{std::uint64_t(lo), std::uint64_t(hi - lo), std::move(why)};
}

// What is in use on alias `a`, as stretches of the disk.
void alias_uses(const Alias& a, const std::string& disk, std::uint64_t disk_size, StayingOpeners& openers,
                std::vector<disks::InUse>& out) {
    const std::string node = platform::paths().dev + "/" + a.name;
    const std::string same = disk + " is also " + node;
    const stdfs::path dir = stdfs::path(platform::paths().sys) / "block" / a.name;
    const auto size = number_attr((dir / "size").string());
    auto whole = [&](ipc::Failure why) {
        if (auto u = on_disk(0, size.value_or(0) * 512, a.delta, disk_size, std::move(why).in(same)))
            out.push_back(std::move(*u));
    };
    // A process holding the whole device open (a virtual machine given
    // it, a copy, a backup) may read or write any of it.
    if (auto why = openers.opened_by(a.dev, node)) whole(std::move(*why));
    // Its partitions are found through the device itself: one that cannot
    // be opened, or whose partitions cannot be read, may have any of them
    // in use.
    base::Fd fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd && errno == ENOENT) fd = open_own_node(a.name, a.dev);
    if (!fd) return whole(ipc::Failure(ipc::RefusalKind::UseUnknown, {node, "open: " + base::errno_text(errno)}));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != a.dev)
        return whole(
            ipc::Failure(ipc::RefusalKind::UseUnknown, {node, node + " is not the device " + dev_text(a.dev)}));
    disks::File file(fd.release());
    auto partitions = kernel_partitions(file);
    if (!partitions) return whole(std::move(partitions.error()));
    bool any = false;
    for (const auto& p : *partitions)
        if (auto why = partition_in_use(p, openers))
            if (auto u = on_disk(p.start, p.size, a.delta, disk_size, std::move(*why).in(same))) {
                out.push_back(std::move(*u));
                any = true;
            }
    // A claim on one of its partitions refuses the whole device's
    // exclusive open too: that one is the reason then.
    if (any) return;
    // The whole device: mounted, held by a map, or claimed elsewhere.
    std::error_code ec;
    for (stdfs::directory_iterator it(dir / "holders", ec), end; !ec && it != end; it.increment(ec))
        return whole(ipc::Failure(ipc::RefusalKind::HeldBy, {node, it->path().filename().string()}));
    // Our own descriptor of it is no claim: only an exclusive one is.
    if (auto why = busy_elsewhere(node, a.dev)) whole(std::move(*why));
}

// The opener of `dev` once the openers that come and go have closed it, or
// the one still there after a while. Every close of the node wakes the wait
// (the kernel tells each one to a watch on the node, as it tells udev); one
// made through another node of the same device is seen at the end.
std::optional<std::string> opener_after_closes(dev_t dev, const std::string& node, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    base::Fd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    // Watched before looking again, so that no close falls between the two.
    if (watch && ::inotify_add_watch(watch.get(), node.c_str(), IN_CLOSE) < 0) watch.reset();
    auto who = first_opener(dev);
    while (who && watch) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{watch.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        alignas(inotify_event) char events[4096];
        // What closed does not matter: whoever is left is looked for.
        while (::read(watch.get(), events, sizeof events) > 0) continue;
        who = first_opener(dev);
    }
    if (!who) return who;
    // Without a watch (no inotify instance or watch left to this user) the
    // look at the end decides alone.
    if (!watch) std::this_thread::sleep_until(deadline);
    return first_opener(dev);
}

} // namespace

std::optional<ipc::Failure> StayingOpeners::opened_by(dev_t dev, const std::string& node) {
    // udev's probe opens each partition for a moment after every change
    // of the table; a holder that stays is what counts. One found staying
    // is remembered, so that the checks of a batch wait for it only once.
    auto who = first_opener(dev);
    if (!who) return std::nullopt;
    auto it = staying_.find(dev);
    if (it == staying_.end() || it->second != *who) who = opener_after_closes(dev, node, probe_wait_);
    if (!who) {
        staying_.erase(dev);
        return std::nullopt;
    }
    staying_[dev] = *who;
    return ipc::Failure(ipc::RefusalKind::HeldOpen, {node, *who});
}

std::optional<ipc::Failure> opened_by(dev_t dev, const std::string& node) {
    StayingOpeners once;
    return once.opened_by(dev, node);
}

std::vector<disks::InUse> used_through_others(const disks::File& file, const std::string& disk,
                                              StayingOpeners& openers) {
    std::vector<disks::InUse> out;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISBLK(st.st_mode)) return out;
    const stdfs::path sys = platform::paths().sys;
    const std::string dev_dir = platform::paths().dev;
    std::error_code ec;
    const stdfs::path dir = stdfs::canonical(sys / "dev/block" / dev_text(st.st_rdev), ec);
    if (ec) return out;
    const auto sectors = number_attr((dir / "size").string());
    if (!sectors) return out;
    const std::uint64_t disk_size = *sectors * 512;

    // A map over the whole disk (device-mapper, multipath, RAID) uses all
    // of it, whatever its own partitions are called; so does a process
    // holding the disk itself open (a virtual machine given it raw, a
    // copy, a backup).
    for (stdfs::directory_iterator it(dir / "holders", ec), end; !ec && it != end; it.increment(ec)) {
        out.push_back({0, disk_size, ipc::Failure(ipc::RefusalKind::HeldBy, {disk, it->path().filename().string()})});
        return out;
    }
    if (auto why = openers.opened_by(st.st_rdev, disk)) {
        out.push_back({0, disk_size, std::move(*why)});
        return out;
    }

    // Every bound loop device, its store named by the kernel. One whose
    // store cannot be named may lie over any of the disk.
    struct Loop {
        std::string name;
        dev_t dev = 0;
        Store store;
    };
    std::vector<Loop> loops;
    for (stdfs::directory_iterator it(sys / "block", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with("loop")) continue;
        auto dev = base::read_file((it->path() / "dev").string());
        unsigned major = 0, minor = 0;
        if (!dev || std::sscanf(dev->c_str(), "%u:%u", &major, &minor) != 2) continue;
        const auto found = loop_store(it->path(), name, ::makedev(major, minor));
        if (!found) continue;
        if (found->store) {
            loops.push_back({name, ::makedev(major, minor), *found->store});
        } else {
            out.push_back(
                {0, disk_size, ipc::Failure(ipc::RefusalKind::LoopUnknown, {dev_dir + "/" + name, found->unknown})});
        }
    }
    auto store_of = [&](dev_t dev) -> std::optional<Store> {
        for (const auto& l : loops)
            if (l.dev == dev) return l.store;
        return std::nullopt;
    };

    // Every device over the disk's sectors, however many loop devices lie
    // between: what a device rests on (a loop's backing, and the whole
    // disk of a backing partition), the loop devices over it, and those
    // over the same file. Each is followed once; `delta` carries the
    // offsets along the way.
    struct View {
        std::string name;
        dev_t dev = 0;
        std::int64_t delta = 0;
    };
    std::vector<View> views{{dir.filename().string(), st.st_rdev, 0}};
    std::set<dev_t> seen{st.st_rdev};
    auto add = [&](const std::string& name, dev_t dev, std::int64_t delta) {
        if (seen.insert(dev).second) views.push_back({name, dev, delta});
    };
    for (std::size_t i = 0; i < views.size(); ++i) {
        const View v = views[i];
        if (!stdfs::exists(sys / "dev/block" / dev_text(v.dev), ec)) continue;
        const auto store = store_of(v.dev);
        if (store && store->block) {
            const stdfs::path under = stdfs::canonical(sys / "dev/block" / dev_text(store->dev), ec);
            if (!ec) {
                const auto part_start = number_attr((under / "start").string());
                const stdfs::path whole = part_start ? under.parent_path() : under;
                const auto whole_dev = base::read_file((whole / "dev").string());
                unsigned major = 0, minor = 0;
                if (whole_dev && std::sscanf(whole_dev->c_str(), "%u:%u", &major, &minor) == 2)
                    add(whole.filename().string(), ::makedev(major, minor),
                        v.delta - std::int64_t(store->offset) - std::int64_t(part_start.value_or(0) * 512));
            }
        }
        const std::string same = i == 0 ? std::string() : disk + " is also " + dev_dir + "/" + v.name;
        // A loop device may be backed by any partition of a view whose
        // partitions cannot be read; an alias that cannot be opened is
        // `alias_uses`'s to refuse.
        std::vector<KernelPartition> partitions;
        disks::File opened;
        if (i > 0) {
            base::Fd fd(::open((dev_dir + "/" + v.name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
            if (!fd && errno == ENOENT) fd = open_own_node(v.name, v.dev);
            opened = disks::File(fd.release());
        }
        if (i == 0 || opened) {
            auto found = kernel_partitions(i == 0 ? file : opened);
            if (found) {
                partitions = std::move(*found);
            } else {
                out.push_back({0, disk_size, same.empty() ? found.error() : std::move(found.error()).in(same)});
            }
        }
        auto backing = [&](const std::string& node, const std::string& loop) {
            ipc::Failure f(ipc::RefusalKind::LoopBacking, {node, loop});
            return same.empty() ? f : std::move(f).in(same);
        };
        for (const auto& l : loops) {
            if (l.dev == v.dev) continue;
            if (l.store.block && l.store.dev == v.dev) {
                add(l.name, l.dev, v.delta + std::int64_t(l.store.offset));
            } else if (store && l.store.same(*store)) {
                add(l.name, l.dev, v.delta + std::int64_t(l.store.offset) - std::int64_t(store->offset));
            } else if (l.store.block) {
                for (const auto& p : partitions)
                    if (p.dev == l.store.dev && !seen.contains(l.dev))
                        if (auto u =
                                on_disk(p.start, p.size, v.delta, disk_size, backing(p.node, dev_dir + "/" + l.name)))
                            out.push_back(std::move(*u));
            }
        }
    }
    for (std::size_t i = 1; i < views.size(); ++i)
        alias_uses({views[i].name, views[i].dev, views[i].delta}, disk, disk_size, openers, out);
    return out;
}

} // namespace install
