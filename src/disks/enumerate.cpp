// Listing the machine's disks: each disk's table read from its own bytes,
// each partition's file system probed on its own node, the kernel's mounts
// and the daemon's unfinished resizes marked on the rows.

#include "disks/disks.hpp"

#include <base/cores.hpp>
#include <base/utf8.hpp>

#include "disks/contents.hpp"
#include "disks/io.hpp"
#include "disks/resize_record.hpp"
#include "disks/sysfs.hpp"
#include "disks/windows.hpp"
#include "platform/system_paths.hpp"

#include <blkid/blkid.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/mman.h>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace disks {

namespace stdfs = std::filesystem;
using io::sat_mul;

namespace {

using namespace detail;

// The file-system types and labels one listing meets, read in this process
// as "blkid -o value -s TYPE NODE" reads them, without starting a program
// per partition, with the settings the program's verify step uses
// (superblocks with their type and label, and the partition chain, so that
// a table is not mistaken for a file system). A partition of a table this
// listing read is probed through its disk's own descriptor at the
// partition's place: no node, no sysfs lookup and no second read of the
// table per partition. Only a node this user cannot open is answered from
// libblkid's cache file, as the program does; that cache (every device the
// machine ever showed) is read once, into a map, so a listing stays linear
// in its partitions.
class TypeProbe {
public:
    struct Tags {
        std::optional<std::string> type, label;
        // The node could not be opened here: the type, if any, is the
        // cache's.
        bool unread = false;
    };
    // The cache file's answers, shared by the probes of one listing.
    struct Cache {
        std::once_flag once;
        std::map<std::string, Tags> tags;
    };

    explicit TypeProbe(Cache& cache) : cache_(cache) {
        // The library's debug mask is process-wide; set it once, before any
        // two listings (the daemon's connections) could race to.
        static std::once_flag debug_once;
        std::call_once(debug_once, [] { blkid_init_debug(0); });
    }
    ~TypeProbe() {
        if (probe_) blkid_free_probe(probe_);
    }
    TypeProbe(const TypeProbe&) = delete;
    TypeProbe& operator=(const TypeProbe&) = delete;

    std::optional<std::string> type(const std::string& node) { return tags(node).type; }
    std::optional<std::string> label(const std::string& node) { return tags(node).label; }
    bool unread(const std::string& node) { return tags(node).unread; }

    // The area [offset, offset + size) of the disk open as `fd`, whose
    // logical sectors are `sector` bytes; `window` is its head and tail read
    // directly from the device, where they could be.
    Tags area(int fd, const std::optional<AreaWindows::Window>& window, std::uint64_t offset, std::uint64_t size,
              std::uint32_t sector) {
        if (!probe_ && !(probe_ = blkid_new_probe())) return {};
        // The bytes must be the device's as they are now: a partition written
        // through its own node leaves this disk's cached pages stale, since
        // the kernel keeps a page cache per node and the two are not kept
        // coherent. A direct read bypasses the cache (and writes back any
        // dirty pages of this node's own in the range first), and a tool done
        // with the partition node has had its writes flushed as it closed it,
        // so the area is read once, from the device, and this disk's cache is
        // left as it is. The signatures crowd the area's first and last
        // stretch: those are probed in memory.
        if (window && load_window(*window, size) &&
            blkid_probe_set_device(probe_, window_.get(), 0, blkid_loff_t(size)) == 0) {
            blkid_probe_set_sectorsize(probe_, sector);
            Tags t = probe_tags();
            if (t.type) return t;
        }
        // Nothing known in those stretches (or no direct read to be had):
        // the probe looks wherever its rarer signatures lie, on the disk's
        // own descriptor, its pages dropped first so that none is stale.
        (void)::posix_fadvise(fd, off_t(offset), off_t(size), POSIX_FADV_DONTNEED);
        if (blkid_probe_set_device(probe_, fd, blkid_loff_t(offset), blkid_loff_t(size)) != 0) return {};
        return probe_tags();
    }

private:
    // One probe per node: the type and the label come from the same read.
    const Tags& tags(const std::string& node) {
        if (node != last_node_) {
            last_node_ = node;
            last_ = read_tags(node);
        }
        return last_;
    }

    static std::optional<std::string> clean(const char* value) {
        std::string t(base::utf8::trim(base::utf8::lossy(value ? value : "")));
        if (t.empty()) return std::nullopt;
        return t;
    }

    Tags read_tags(const std::string& node) {
        const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        const int err = errno;
        File f(fd);
        if (fd < 0) {
            Tags t = err == EACCES || err == EPERM ? from_cache(node) : Tags{};
            t.unread = true;
            return t;
        }
        if (!probe_ && !(probe_ = blkid_new_probe())) return {};
        if (blkid_probe_set_device(probe_, f.get(), 0, 0) != 0) return {};
        return probe_tags();
    }

    // The area's head and tail in a sparse in-memory file the area's size:
    // the probe sees zeros everywhere else.
    bool load_window(const AreaWindows::Window& w, std::uint64_t size) {
        if (!window_.valid()) window_ = base::Fd(::memfd_create("probe", MFD_CLOEXEC));
        if (!window_.valid()) return false;
        if (::ftruncate(window_.get(), 0) != 0 || ::ftruncate(window_.get(), off_t(size)) != 0) return false;
        if (::pwrite(window_.get(), w.head, w.head_len, 0) != ssize_t(w.head_len)) return false;
        return w.tail_len == 0 ||
               ::pwrite(window_.get(), w.tail, w.tail_len, off_t(size - w.tail_len)) == ssize_t(w.tail_len);
    }

    // Probes the device the probe was set to and lets go of it.
    Tags probe_tags() {
        blkid_probe_enable_superblocks(probe_, 1);
        blkid_probe_set_superblocks_flags(probe_, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE |
                                                      BLKID_SUBLKS_SECTYPE);
        blkid_probe_enable_partitions(probe_, 1);
        blkid_probe_set_partitions_flags(probe_, BLKID_PARTS_ENTRY_DETAILS);
        Tags t;
        if (blkid_do_safeprobe(probe_) == 0) {
            const char* value = nullptr;
            if (blkid_probe_lookup_value(probe_, "TYPE", &value, nullptr) == 0) t.type = clean(value);
            value = nullptr;
            if (blkid_probe_lookup_value(probe_, "LABEL", &value, nullptr) == 0) t.label = clean(value);
        }
        // The probe lets go of the descriptor before it is closed.
        blkid_reset_probe(probe_);
        return t;
    }

    Tags from_cache(const std::string& node) {
        std::call_once(cache_.once, [this] { cache_.tags = read_cache(); });
        auto it = cache_.tags.find(node);
        return it == cache_.tags.end() ? Tags{} : it->second;
    }

    // Every device of the cache file with what the program would print for
    // it: each value of the tag on a line. Devices this user cannot open are
    // what it is asked about, and those the library's verify step keeps as
    // they are.
    static std::map<std::string, Tags> read_cache() {
        std::map<std::string, Tags> out;
        blkid_cache cache = nullptr;
        if (blkid_get_cache(&cache, nullptr) < 0 || !cache) return out;
        blkid_dev_iterate devs = blkid_dev_iterate_begin(cache);
        blkid_dev dev = nullptr;
        while (devs && blkid_dev_next(devs, &dev) == 0) {
            std::string type, label;
            blkid_tag_iterate it = blkid_tag_iterate_begin(dev);
            const char* name = nullptr;
            const char* value = nullptr;
            while (it && blkid_tag_next(it, &name, &value) == 0) {
                if (std::strcmp(name, "TYPE") == 0) type.append(value).push_back('\n');
                if (std::strcmp(name, "LABEL") == 0) label.append(value).push_back('\n');
            }
            if (it) blkid_tag_iterate_end(it);
            if (const char* devname = blkid_dev_devname(dev))
                out.try_emplace(devname, Tags{clean(type.c_str()), clean(label.c_str())});
        }
        if (devs) blkid_dev_iterate_end(devs);
        blkid_put_cache(cache);
        return out;
    }

    blkid_probe probe_ = nullptr;
    base::Fd window_;
    Cache& cache_;
    std::string last_node_;
    Tags last_;
};

// What the type lookup cannot say: signatures without a certain type, and
// a resize the daemon never finished.
void mark_contents(Partition& p, const std::vector<ResizeRecord>& interrupted, const std::string& disk,
                   const std::optional<std::string>& identity, int disk_fd) {
    if (!p.fs) {
        const Contents c = probe_contents(disk_fd, p.start, p.size);
        if (c.uncertain() && !c.unread) p.unidentified = c.signatures.empty() ? "?" : c.signature_text();
        p.unread = c.unread;
    }
    p.resize_interrupted = resize_interrupted(interrupted, disk, identity, p.start, p.unique_id);
}

std::vector<Partition> sysfs_partitions(const std::string& name, const std::string& disk, std::uint64_t size_bytes,
                                        TypeProbe& probe) {
    std::fprintf(stderr, "disks::enumerate: native readers found no table for %s \u2014 sysfs fallback\n",
                 disk.c_str());
    std::vector<Partition> parts;
    std::error_code ec;
    const std::string dir = sys_block() + "/" + name;
    stdfs::directory_iterator it(dir, ec);
    if (ec) return parts;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string entry = it->path().filename().string();
        if (!starts_with(entry, name)) continue;
        std::string rest = entry.substr(name.size());
        rest.erase(0, rest.find_first_not_of('p') == std::string::npos ? rest.size() : rest.find_first_not_of('p'));
        auto n = parse_unsigned(rest);
        if (!n || *n == 0 || *n > UINT32_MAX) continue;
        const std::string pdir = dir + "/" + entry;
        Partition p;
        p.path = platform::paths().dev + "/" + entry;
        p.fs = probe.type(p.path);
        p.unread = probe.unread(p.path);
        p.number = std::uint32_t(*n);
        p.start = sat_mul(read_u64_attr(pdir, "start"), 512);
        p.size = sat_mul(read_u64_attr(pdir, "size"), 512);
        parts.push_back(std::move(p));
    }
    insert_gaps(parts, disk, 0, size_bytes);
    return parts;
}

// A mount point as mountinfo writes it: blanks, tabs, newlines and
// backslashes as three octal digits after a backslash.
std::string unescape_mount_point(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view oct = field.substr(i + 1, 3);
            if (oct.size() == 3 && std::all_of(oct.begin(), oct.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += char((oct[0] - '0') * 64 + (oct[1] - '0') * 8 + (oct[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// This process's mounts by device ("major:minor"), the first mount point
// of each.
std::map<std::string, std::string> mounts_by_device() {
    std::map<std::string, std::string> out;
    std::ifstream in(platform::paths().proc + "/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point ...
        std::istringstream fields(line);
        std::string id, parent, dev, root, point;
        if (!(fields >> id >> parent >> dev >> root >> point)) continue;
        out.emplace(dev, unescape_mount_point(point));
    }
    return out;
}

// The mount point of each listed partition the kernel knows.
void mark_mounted(std::vector<Partition>& parts, const std::string& disk_name,
                  const std::map<std::string, std::string>& mounts) {
    if (mounts.empty()) return;
    for (Partition& p : parts) {
        if (p.free) continue;
        const auto dev = read_attr(sys_block() + "/" + disk_name + "/" + last_component(p.path), "dev");
        if (!dev) continue;
        if (auto it = mounts.find(*dev); it != mounts.end()) p.mount_point = it->second;
    }
}

// One disk of /sys/block with its partitions; nothing for a device that is
// no disk to offer (an eMMC's boot areas, an empty drive).
std::optional<Disk> list_disk(const std::string& name, TypeProbe& probe, AreaWindows& reader,
                              const std::vector<ResizeRecord>& interrupted,
                              const std::map<std::string, std::string>& mounts) {
    if (starts_with(name, "mmcblk") &&
        (name.find("boot") != std::string::npos || name.find("rpmb") != std::string::npos))
        return std::nullopt;
    Disk d;
    d.path = platform::paths().dev + "/" + name;
    d.sector_size = logical_block_size(d.path);
    const std::string dir = sys_block() + "/" + name;
    auto size_text = read_attr(dir, "size");
    auto sectors = size_text ? parse_unsigned(*size_text) : std::nullopt;
    if (!sectors || *sectors == 0) return std::nullopt;
    d.size_bytes = sat_mul(*sectors, 512);

    auto vendor = read_attr(dir + "/device", "vendor");
    auto model = read_attr(dir + "/device", "model");
    if (vendor && model) d.label = *vendor + " " + *model;
    else if (vendor) d.label = *vendor;
    else if (model) d.label = *model;
    else d.label = read_attr(dir + "/device", "name").value_or(name);

    d.kind = device_kind(name);
    d.removable = read_attr(dir, "removable") == std::optional<std::string>("1");
    d.read_only = read_attr(dir, "ro") == std::optional<std::string>("1");

    File f = open_ro(d.path);
    // A second descriptor for the probes' direct reads; none where the
    // device refuses them (the probes then read through `f`).
    const File direct(f.get() >= 0 ? ::open(d.path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT) : -1);
    d.identity = read_identity(f.get(), dir);
    std::optional<TableLayout> layout;
    if (f.get() >= 0) layout = read_table_layout(f.get(), d.path, d.sector_size);
    if (layout) {
        d.table = std::move(layout->table);
        d.partitions = std::move(layout->partitions);
        d.usable_end = layout->usable_end;
        d.extended = layout->extended;
        d.entries_full = layout->entries_full;
        d.table_fault = std::move(layout->fault);
        // The partitions' windows are read a batch at a time, all of a
        // batch's reads in flight together.
        std::vector<Partition*> used;
        for (auto& p : d.partitions)
            if (!p.free) used.push_back(&p);
        for (std::size_t first = 0; first < used.size(); first += AreaWindows::BATCH) {
            const std::size_t n = std::min(AreaWindows::BATCH, used.size() - first);
            std::vector<std::pair<std::uint64_t, std::uint64_t>> areas;
            for (std::size_t i = 0; i < n; ++i) areas.emplace_back(used[first + i]->start, used[first + i]->size);
            const auto windows = reader.read(direct.get(), areas, std::uint32_t(d.sector_size));
            for (std::size_t i = 0; i < n; ++i) {
                Partition& p = *used[first + i];
                p.fs = probe.area(f.get(), windows[i], p.start, p.size, std::uint32_t(d.sector_size)).type;
                mark_contents(p, interrupted, d.path, d.identity.table, f.get());
            }
        }
    } else {
        d.partitions = sysfs_partitions(name, d.path, d.size_bytes, probe);
        // A file system on the whole device fills it: a gap offered over
        // it would have the install overwrite that data unannounced.
        if (d.partitions.empty() ||
            std::all_of(d.partitions.begin(), d.partitions.end(), [](const Partition& p) { return p.free; })) {
            d.fs = probe.type(d.path);
            if (d.fs) {
                d.fs_label = probe.label(d.path);
                d.partitions.clear();
            }
        }
    }
    mark_mounted(d.partitions, name, mounts);
    return d;
}

} // namespace

std::size_t listing_threads(std::size_t disks) {
    // The processors this process may run on, not those the machine has: a
    // process held to two of eight gains nothing from a third thread.
    const auto cpus = std::size_t(std::max(1, base::usable_cores()));
    return std::max<std::size_t>(1, std::min(disks, cpus));
}

std::vector<Disk> enumerate() {
    std::vector<Disk> disks;
    std::vector<std::string> names;
    std::error_code ec;
    stdfs::directory_iterator it(sys_block(), ec);
    if (ec) {
        std::fprintf(stderr, "disks::enumerate: read /sys/block: %s\n", ec.message().c_str());
        return disks;
    }
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string n = it->path().filename().string();
        if (valid_utf8(n)) names.push_back(std::move(n));
    }
    std::sort(names.begin(), names.end());

    const auto interrupted = read_resize_records(resize_interrupted_path());
    const std::map<std::string, std::string> mounts = mounts_by_device();
    TypeProbe::Cache cache;
    std::vector<std::optional<Disk>> found(names.size());
    // Disks are listed side by side: a probe mostly waits for its disk's
    // reads, and disks answer independently.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        TypeProbe probe(cache);
        AreaWindows reader;
        for (std::size_t i; (i = next.fetch_add(1)) < names.size();)
            found[i] = list_disk(names[i], probe, reader, interrupted, mounts);
    };
    const std::size_t helpers = listing_threads(names.size()) - 1;
    std::vector<std::thread> threads;
    for (std::size_t n = 0; n < helpers; ++n) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break; // the calling thread lists what is left alone
        }
    }
    work();
    for (auto& t : threads) t.join();
    for (auto& d : found)
        if (d) disks.push_back(std::move(*d));
    return disks;
}

} // namespace disks
