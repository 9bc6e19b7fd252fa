#include "install/disk_gate.hpp"

#include "disks/io.hpp"
#include "install/boot_platform.hpp"
#include "install/disk_identity.hpp"
#include "install/disk_users.hpp"
#include "ipc/protocol.hpp"

#include <base/error.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <linux/fs.h>
#include <unistd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace install {

namespace {

// How long another holder of the disk's lock is waited for: udev probing
// a disk after a change holds it for a moment, a partitioner for as long
// as it works.
constexpr auto LOCK_WAIT = std::chrono::seconds(3);

// Sectors read where the disk has no table: where any table would have
// its records at the head.
constexpr std::uint64_t BARE_HEAD = 34 * 512;

std::expected<void, ipc::Failure> take_lock(const disks::File& file, const std::string& disk) {
    const auto deadline = std::chrono::steady_clock::now() + LOCK_WAIT;
    while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return {}; // no lock to be had: nobody else has one either
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(ipc::Failure(ipc::RefusalKind::DiskLocked, {disk}));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

ipc::Failure with_reread(ipc::Failure why, std::string_view reread) {
    if (reread.empty()) return why;
    return std::move(why).with_inner(ipc::Failure(std::string(reread)));
}

bool meets(const disks::InUse& u, std::uint64_t start, std::uint64_t size) {
    return u.size > 0 && size > 0 && u.start < start + size && start < u.start + u.size;
}

} // namespace

std::expected<DiskGate, ipc::Failure> DiskGate::open(const std::string& disk) {
    auto file = disks::open_whole_disk(disk);
    if (!file) return std::unexpected(ipc::Failure(file.error()));
    if (auto r = take_lock(*file, disk); !r) return std::unexpected(r.error());
    DiskGate g;
    g.disk_ = disk;
    g.file_ = std::move(*file);
    struct stat st {};
    if (::fstat(g.file_.get(), &st) == 0) g.dev_ = st.st_rdev;
    g.rewritten();
    return g;
}

std::string DiskGate::snapshot() const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans; // bytes: start, length
    if (table_) {
        const std::uint64_t S = table_->sector_size();
        for (const auto& [first, last] : table_->record_sectors())
            if (S > 0 && last >= first && last - first < (std::uint64_t(1) << 20) / S)
                spans.emplace_back(first * S, (last - first + 1) * S);
    } else {
        spans.emplace_back(0, BARE_HEAD);
    }
    std::string out;
    for (const auto& [at, length] : spans) {
        std::string bytes(length, '\0');
        const ssize_t n = ::pread(file_.get(), bytes.data(), bytes.size(), off_t(at));
        bytes.resize(n > 0 ? std::size_t(n) : 0);
        out += std::to_string(at) + ":" + std::to_string(bytes.size()) + ":" + bytes;
    }
    return out;
}

void DiskGate::rewritten() {
    table_ = disks::TableEdit::read(file_, disk_);
    records_ = snapshot();
    // The kernel's sector size, from the descriptor the writes go through.
    int sector = 0;
    if (::ioctl(file_.get(), BLKSSZGET, &sector) != 0 || sector <= 0) sector = 0;
    fault_ = table_ ? table_->fault(std::uint64_t(sector)) : std::nullopt;
}

const std::expected<std::vector<KernelPartition>, ipc::Failure>& DiskGate::partitions() {
    if (!partitions_) partitions_ = kernel_partitions(file_);
    return *partitions_;
}

std::vector<disks::InUse> DiskGate::in_use(std::uint32_t except) {
    // Through other devices first: a map holding the whole disk is the
    // reason its partitions' refusals follow from.
    if (!others_) others_ = used_through_others(file_, disk_, openers_);
    if (!own_) {
        own_.emplace();
        if (partitions())
            for (const auto& p : *partitions())
                if (auto why = partition_in_use(p, openers_)) own_->push_back({p.number, {p.start, p.size, *why}});
    }
    std::vector<disks::InUse> out;
    // Partitions that could not be read may be in use anywhere on it.
    if (!partitions()) out.push_back({0, UINT64_MAX, partitions().error()});
    out.insert(out.end(), others_->begin(), others_->end());
    for (const auto& [number, u] : *own_)
        if (number != except) out.push_back(u);
    return out;
}

std::optional<ipc::Failure> DiskGate::node_in_use(std::uint32_t n) {
    (void)in_use();
    for (const auto& [number, u] : *own_)
        if (number == n) return u.why;
    return std::nullopt;
}

std::optional<ipc::Failure> DiskGate::region_refusal(std::uint64_t start, std::uint64_t size, std::uint32_t except) {
    for (const auto& u : in_use(except))
        if (meets(u, start, size)) return u.why;
    return std::nullopt;
}

std::optional<ipc::Failure> DiskGate::whole_refusal() { return disk_release_refusal(file_, disk_, openers_); }

std::expected<void, ipc::Failure> DiskGate::release_whole() { return release_disk(file_, disk_, openers_); }

std::optional<ipc::Failure> DiskGate::partition_refusal(std::uint32_t n) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    if (!partitions()) return partitions().error();
    for (const auto& p : *partitions())
        if (p.number == n) {
            if (auto why = release_refusal(p, openers_)) return why;
            ranges.emplace_back(p.start, p.size);
        }
    if (table_)
        if (auto r = table_->range(n)) ranges.push_back(*r);
    for (const auto& [start, size] : ranges)
        if (auto why = region_refusal(start, size, n)) return why;
    return std::nullopt;
}

std::expected<void, ipc::Failure> DiskGate::release_partition(std::uint32_t n) {
    if (!partitions()) return std::unexpected(partitions().error());
    for (const auto& p : *partitions())
        if (p.number == n) return install::release_partition(p, openers_);
    return {};
}

std::expected<std::vector<KernelPartition>, ipc::Failure> DiskGate::kernel_now() const {
    if (file_) return kernel_partitions(file_);
    // Let go for the kernel's re-read: the same disk opened again, only to
    // name it to sysfs (no lock, nothing written through it).
    disks::File again(::open(disk_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!again || ::fstat(again.get(), &st) != 0 || st.st_rdev != dev_)
        return std::unexpected(ipc::Failure(ipc::RefusalKind::KernelUnread,
                                            {disk_, "open " + disk_ + ": no longer the device " + dev_text(dev_)}));
    return kernel_partitions(again);
}

std::optional<ipc::Failure> DiskGate::node_refusal(std::uint32_t n, std::string_view reread) const {
    const auto range = table_ ? table_->range(n) : std::nullopt;
    if (!range) return missing_partition(n, disk_);
    return node_refusal(n, range->first, range->second, reread);
}

std::optional<ipc::Failure> DiskGate::node_refusal(std::uint32_t n, std::uint64_t start, std::uint64_t size,
                                                   std::string_view reread) const {
    // Read at this moment, never from the findings the gate made when it
    // opened: a re-read since (the install's own) changes them. Entries
    // that cannot be read are the refusal, never "no such partition".
    const auto kernel = kernel_now();
    if (!kernel) return kernel.error();
    for (const auto& p : *kernel)
        if (p.number == n) {
            if (p.start == start && p.size == size) return std::nullopt;
            return with_reread(
                ipc::Failure(ipc::RefusalKind::KernelStale, {p.node, std::to_string(p.start), std::to_string(p.size),
                                                             std::to_string(start), std::to_string(size)}),
                reread);
        }
    return with_reread(ipc::Failure(ipc::RefusalKind::KernelMissing, {std::to_string(start)}), reread);
}

std::optional<ipc::Failure> DiskGate::reread_refusal() {
    // The kernel's view must be the table read, every partition of it: a
    // re-read that failed before (a partition kept busy while another tool
    // or a daemon that was ended wrote the table) fails again after the
    // write, and the new partition would be a node over other sectors, or
    // none.
    if (file_ && table_) {
        const auto layout = disks::read_table_layout(file_.get(), disk_, table_->sector_size());
        if (!layout) return ipc::Failure(ipc::RefusalKind::NoTable, {disk_});
        const auto kernel = kernel_now();
        if (!kernel) return kernel.error();
        auto entries = layout->partitions;
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
        for (const auto& t : entries)
            if (!t.free && !(layout->extended && t.start == layout->extended->first))
                if (auto why = node_refusal(t.number, t.start, t.size)) return why;
        for (const auto& p : *kernel) {
            // The kernel shows an MBR's container as a stub of a sector or two.
            if (layout->extended && p.start == layout->extended->first) continue;
            const bool listed = std::any_of(layout->partitions.begin(), layout->partitions.end(),
                                            [&](const auto& t) { return !t.free && t.number == p.number; });
            if (!listed) return ipc::Failure(ipc::RefusalKind::KernelKeeps, {p.node});
        }
    }
    // A device over the same sectors with something in use keeps the disk
    // busy: the kernel does not take the new table while it lasts.
    (void)in_use();
    if (!others_->empty()) return others_->front().why;
    return std::nullopt;
}

std::optional<ipc::Failure> DiskGate::area_refusal(std::uint64_t start, std::uint64_t size) {
    if (!table_) return table_.error();
    // An invalid table's entries say nothing sure of where its partitions lie.
    if (fault_) return fault_;
    const std::string first = std::to_string(start), end = std::to_string(start + size);
    auto taken = [&](std::string what) {
        return ipc::Failure(ipc::RefusalKind::AreaTaken, {disk_, first, end, std::move(what)});
    };
    auto over = [&](std::uint64_t at, std::uint64_t length) {
        return length > 0 && size > 0 && at < start + size && start < at + length;
    };
    for (std::uint32_t n = 1; n <= table_->last_number(); ++n)
        if (auto r = table_->range(n); r && over(r->first, r->second))
            return taken("partition " + std::to_string(n) + " of the partition table");
    const std::uint64_t S = table_->sector_size();
    for (const auto& [from, to] : table_->record_sectors())
        if (to >= from && over(from * S, (to - from + 1) * S)) return taken("the partition table's own records");
    // A kernel that kept an older table may still let a partition be
    // written there through its node.
    if (!partitions()) return partitions().error();
    for (const auto& p : *partitions())
        if (over(p.start, p.size)) return taken("partition " + std::to_string(p.number) + " as the kernel sees it");
    return region_refusal(start, size);
}

std::expected<void, ipc::Failure> DiskGate::write_area(std::uint64_t at, std::string_view bytes) {
    if (auto why = area_refusal(at, bytes.size())) return std::unexpected(*why);
    if (auto r = before_write(); !r) return r;
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t put = ::pwrite(file_.get(), bytes.data() + done, bytes.size() - done, off_t(at + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0)
            return std::unexpected(ipc::Failure("write " + disk_ + ": " + base::errno_text(put < 0 ? errno : EIO)));
        done += std::size_t(put);
    }
    if (::fsync(file_.get()) != 0)
        return std::unexpected(ipc::Failure("flush " + disk_ + ": " + base::errno_text(errno)));
    return {};
}

std::optional<ipc::Failure> DiskGate::growth_refusal(std::uint32_t n, std::uint64_t new_size) {
    if (!table_) return table_.error();
    const std::string part = "partition " + std::to_string(n) + " of " + disk_;
    const auto range = table_->range(n);
    if (!range) return ipc::Failure(part + ": the partition table has no such partition");
    if (fault_) return fault_;
    // The same fact every write of a partition's node rests on: the
    // kernel's partition n is the table's.
    if (auto why = node_refusal(n)) return std::move(*why).in(part);
    if (new_size <= range->second) return std::nullopt;
    const std::uint64_t from = range->first + range->second, added = new_size - range->second;
    if (!partitions()) return partitions().error();
    for (const auto& p : *partitions())
        if (p.number != n && p.size > 0 && p.start < from + added && from < p.start + p.size)
            return ipc::Failure(part + ": the kernel's partition " + std::to_string(p.number) +
                                " lies where it would grow (the kernel kept an older table)");
    return region_refusal(from, added, n);
}

std::optional<ipc::Failure> DiskGate::changed() const {
    if (snapshot() == records_) return std::nullopt;
    return ipc::Failure(ipc::RefusalKind::DiskChanged, {disk_, "partition table was rewritten by another program"});
}

std::expected<void, ipc::Failure> DiskGate::before_write() {
    if (auto why = changed()) return std::unexpected(*why);
    written_ = true;
    return {};
}

std::expected<void, ipc::Failure> DiskGate::write(const disks::TableEdit& edit) {
    if (fault_) return std::unexpected(*fault_);
    if (auto r = before_write(); !r) return r;
    if (auto r = edit.write(file_); !r) return r;
    table_ = edit;
    records_ = snapshot();
    return {};
}

disks::File DiskGate::release() { return std::move(file_); }

std::optional<ipc::Failure> DiskGate::boot_refusal(std::uint32_t replaced) const {
    if (!platform::starts_through_efi()) return std::nullopt;
    if (!table_) return table_.error();
    for (std::uint32_t n : table_->esp_numbers())
        if (n != replaced) return std::nullopt;
    return ipc::Failure(ipc::RefusalKind::NoEsp, {disk_});
}

} // namespace install
