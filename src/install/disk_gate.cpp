#include "install/disk_gate.hpp"

#include "disks/io.hpp"
#include <base/error.hpp>
#include "install/disk_users.hpp"
#include "ipc/protocol.hpp"

#include <cerrno>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <sys/file.h>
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

bool meets(const disks::InUse& u, std::uint64_t start, std::uint64_t size) {
    return u.size > 0 && size > 0 && u.start < start + size && start < u.start + u.size;
}

} // namespace

std::expected<DiskGate, ipc::Failure> DiskGate::open(const std::string& disk) {
    auto file = disks::open_whole_disk(disk);
    if (!file) return std::unexpected(file.error());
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
}

const std::vector<KernelPartition>& DiskGate::partitions() {
    if (!partitions_) partitions_ = kernel_partitions(file_);
    return *partitions_;
}

std::vector<disks::InUse> DiskGate::in_use(std::uint32_t except) {
    // Through other devices first: a map holding the whole disk is the
    // reason its partitions' refusals follow from.
    if (!others_) others_ = used_through_others(file_, disk_, openers_);
    if (!own_) {
        own_.emplace();
        for (const auto& p : partitions())
            if (auto why = partition_in_use(p, openers_)) own_->push_back({p.number, {p.start, p.size, *why}});
    }
    std::vector<disks::InUse> out = *others_;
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
    for (const auto& p : partitions())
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
    for (const auto& p : partitions())
        if (p.number == n) return install::release_partition(p, openers_);
    return {};
}

std::optional<ipc::Failure> DiskGate::area_refusal(std::uint64_t start, std::uint64_t size) {
    if (!table_) return table_.error();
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
    for (const auto& p : partitions())
        if (over(p.start, p.size)) return taken("partition " + std::to_string(p.number) + " as the kernel sees it");
    return region_refusal(start, size);
}

std::expected<void, ipc::Failure> DiskGate::write_area(std::uint64_t at, std::string_view bytes) {
    if (auto why = area_refusal(at, bytes.size())) return std::unexpected(*why);
    if (auto r = before_write(); !r) return r;
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t put = ::pwrite(file_.get(), bytes.data() + done, bytes.size() - done, off_t(at + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return std::unexpected("write " + disk_ + ": " + base::errno_text(put < 0 ? errno : EIO));
        done += std::size_t(put);
    }
    if (::fsync(file_.get()) != 0) return std::unexpected("flush " + disk_ + ": " + base::errno_text(errno));
    return {};
}

std::optional<ipc::Failure> DiskGate::growth_refusal(std::uint32_t n, std::uint64_t new_size) {
    if (!table_) return table_.error();
    const std::string part = "partition " + std::to_string(n) + " of " + disk_;
    const auto range = table_->range(n);
    if (!range) return ipc::Failure(part + ": the partition table has no such partition");
    const KernelPartition* kernel = nullptr;
    for (const auto& p : partitions())
        if (p.number == n) kernel = &p;
    if (!kernel) return ipc::Failure(part + ": the kernel has no such partition");
    if (kernel->start != range->first || kernel->size != range->second)
        return ipc::Failure(part + ": the kernel has it at byte " + std::to_string(kernel->start) + " with " +
                            std::to_string(kernel->size) + " bytes, the partition table at byte " +
                            std::to_string(range->first) + " with " + std::to_string(range->second) +
                            " bytes (the kernel kept an older table)");
    if (new_size <= range->second) return std::nullopt;
    const std::uint64_t from = range->first + range->second, added = new_size - range->second;
    for (const auto& p : partitions())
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
    if (auto r = before_write(); !r) return r;
    if (auto r = edit.write(file_); !r) return r;
    table_ = edit;
    records_ = snapshot();
    return {};
}

disks::File DiskGate::release() { return std::move(file_); }

} // namespace install
