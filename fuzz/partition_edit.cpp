// Partition edits on a disk image whose table a mutation may have damaged
// (overlapping entries, a container that overlaps a primary, a chain that
// runs through a partition): create, delete or resize, as the wizard's
// partition editor asks them, with some partitions in use by the running
// system. Whatever the edit answers, no sector of a partition the edit
// does not name may change; only the table's own sectors may. A partition
// in use keeps every byte, stays in the table as it was, and no partition
// that was not there before (a new one, a moved end, a container's new
// stretch) overlaps it, even when the operation runs twice in one batch,
// the second time on the table the first one left.
//
// Input: one byte of operation, one byte of partition number, two 32-bit
// little-endian sector counts (start and size, or the new size), one byte
// whose low seven bits mark partitions in use (in the order listed below)
// and whose high bit asks for the operation twice, then the image.
#include "disks/disks.hpp"
#include "disks/edit.hpp"
#include "disks/table.hpp"
#include "fuzz_input.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* DISK = "/dev/fuzz-edit"; // no sysfs entry: 512-byte sectors
constexpr std::size_t HEAD = 11;

std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

struct Span {
    std::uint64_t first, last; // sectors, inclusive
    std::uint32_t number;
};

bool meet(std::uint64_t a_first, std::uint64_t a_last, std::uint64_t b_first, std::uint64_t b_last) {
    return a_first <= b_last && b_first <= a_last;
}

// The partitions of the image as the edits will read it, and the sectors
// that hold the table itself, in bytes.
struct Before {
    std::uint64_t sector = 512;
    std::vector<Span> partitions;
    std::optional<Span> container;                                    // an MBR's extended partition
    std::vector<std::pair<std::uint64_t, std::uint64_t>> table_bytes; // [from, to)
};

Before survey(int fd) {
    Before b;
    if (auto g = disks::find_gpt(fd)) {
        const std::uint64_t S = g->sector_size;
        b.sector = S;
        for (std::size_t i = 0; i < g->entries.size(); ++i)
            if (g->entries[i].used())
                b.partitions.push_back({g->entries[i].first_lba, g->entries[i].last_lba, std::uint32_t(i + 1)});
        const std::uint64_t array = g->entry_array_sectors();
        b.table_bytes = {{0, 2 * S},
                         {g->entries_lba * S, (g->entries_lba + array) * S},
                         {g->backup_entries_lba() * S, (g->backup_entries_lba() + array) * S},
                         {g->backup_lba * S, (g->backup_lba + 1) * S}};
        return b;
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) return b;
    auto m = disks::read_mbr(fd, 512);
    if (!m) return b;
    b.table_bytes.push_back({0, 512});
    for (std::uint32_t i = 0; i < 4; ++i) {
        const auto& p = m->primary[i];
        if (p.type == 0 || p.count == 0) continue;
        // The container's first sector is a record only when a chain was
        // read from it (then it is the first logical's record, below).
        if (disks::is_extended_type(p.type)) {
            if (!b.container) b.container = Span{p.start, std::uint64_t(p.start) + p.count - 1, i + 1};
            continue;
        }
        b.partitions.push_back({p.start, std::uint64_t(p.start) + p.count - 1, i + 1});
    }
    for (std::size_t i = 0; i < m->logicals.size(); ++i) {
        const auto& l = m->logicals[i];
        b.table_bytes.push_back({l.ebr * 512, (l.ebr + 1) * 512});
        if (l.entry.count != 0) b.partitions.push_back({l.start(), l.last(), std::uint32_t(i + 5)});
    }
    return b;
}

bool in_table(const Before& b, std::uint64_t byte) {
    for (const auto& [from, to] : b.table_bytes)
        if (byte >= from && byte < to) return true;
    return false;
}

std::vector<std::uint8_t> contents(int fd, std::size_t size) {
    std::vector<std::uint8_t> out(size);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, out.data() + done, size - done, off_t(done));
        if (n <= 0) std::abort();
        done += std::size_t(n);
    }
    return out;
}

// The byte range of a partition the image holds, clipped to the image.
std::pair<std::uint64_t, std::uint64_t> bytes_of(const Span& p, std::uint64_t S, std::size_t image) {
    const std::uint64_t from = p.first >= image / S ? image : p.first * S;
    const std::uint64_t to = std::min<std::uint64_t>(image, p.last >= UINT64_MAX / S - 1 ? image : (p.last + 1) * S);
    return {from, std::max(from, to)};
}

[[noreturn]] void fail(const char* what, std::uint8_t op, std::uint32_t number, std::uint64_t a, std::uint64_t b,
                       std::uint32_t partition, std::uint64_t detail) {
    std::fprintf(stderr, "operation %u (number %u, %llu, %llu): %s partition %u (%llu)\n", op, number,
                 (unsigned long long)a, (unsigned long long)b, what, partition, (unsigned long long)detail);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < HEAD) return 0;
    const std::uint8_t op = data[0] % 3;
    const std::uint32_t number = data[1];
    const std::uint64_t a = le32(data + 2), b = le32(data + 6);
    const bool twice = data[10] & 0x80;
    fuzz::InputFd in(data + HEAD, size - HEAD);
    if (!in) return 0;
    const std::size_t image = size - HEAD;
    const Before before = survey(in.fd());
    const std::vector<std::uint8_t> old = contents(in.fd(), image);
    const std::uint64_t S = before.sector;

    // The partitions the mask marks, as the running system would report
    // them: byte ranges, whatever the table says about their numbers.
    std::vector<Span> busy;
    std::vector<disks::InUse> in_use;
    for (std::size_t i = 0; i < before.partitions.size() && i < 7; ++i) {
        const Span& p = before.partitions[i];
        if (!(data[10] & (1u << i)) || p.last < p.first || p.last >= UINT64_MAX / S - 1) continue;
        busy.push_back(p);
        in_use.push_back({p.first * S, (p.last - p.first + 1) * S, ipc::Failure("in use")});
    }

    const int dup = ::dup(in.fd());
    if (dup < 0) return 0;
    disks::File file(dup);
    std::set<std::uint32_t> named;
    std::vector<std::uint32_t> numbers{number};
    // Now and then a second number, which may repeat the first or name
    // nothing.
    if (op == 1 && b % 4 == 0) numbers.push_back(std::uint32_t(a % 16));
    if (!twice) {
        if (op == 0) {
            (void)disks::create_partition(file, DISK, a * S, b * S, in_use);
        } else if (op == 1) {
            if (disks::delete_partitions(file, DISK, numbers, in_use)) named.insert(numbers.begin(), numbers.end());
        } else {
            (void)disks::resize_partition(file, DISK, number, b * S, in_use);
            named.insert(number);
        }
    } else if (auto t = disks::TableEdit::read(file, DISK, in_use)) {
        // A batch of two: each judged on the table the one before left;
        // one the table refuses is skipped, one that touches a partition
        // in use leaves nothing to write.
        for (int i = 0; i < 2; ++i) {
            if (op == 0) (void)t->create(a * S, b * S);
            else if (op == 1) (void)t->remove(numbers);
            else (void)t->resize(number, b * S);
        }
        (void)t->write(file);
    }

    const std::vector<std::uint8_t> now = contents(in.fd(), image);
    for (const auto& p : busy) {
        const auto [from, to] = bytes_of(p, S, image);
        for (std::uint64_t i = from; i < to; ++i)
            if (old[i] != now[i]) fail("changed a byte of", op, number, a, b, p.number, i);
    }
    if (!twice)
        for (const auto& p : before.partitions) {
            if (named.count(p.number)) continue;
            const auto [from, to] = bytes_of(p, S, image);
            for (std::uint64_t i = from; i < to; ++i)
                if (old[i] != now[i] && !in_table(before, i)) fail("changed a byte of", op, number, a, b, p.number, i);
        }
    if (busy.empty()) return 0;

    // The table as the edit left it.
    fuzz::InputFd again(now.data(), now.size());
    if (!again) return 0;
    const Before after = survey(again.fd());
    auto had = [](const Before& t, const Span& p) {
        return std::any_of(t.partitions.begin(), t.partitions.end(),
                           [&](const Span& q) { return q.first == p.first && q.last == p.last; });
    };
    for (const auto& p : busy) {
        if (!had(after, p)) fail("removed or moved", op, number, a, b, p.number, p.first);
        for (const auto& q : after.partitions)
            if (!had(before, q) && meet(q.first, q.last, p.first, p.last))
                fail("overlapped", op, number, a, b, p.number, q.first);
        // What a container gave up or took.
        const auto& c0 = before.container;
        const auto& c1 = after.container;
        if (c0 && c1 && c0->first == c1->first) {
            const std::uint64_t lo = std::min(c0->last, c1->last), hi = std::max(c0->last, c1->last);
            if (lo != hi && meet(lo + 1, hi, p.first, p.last))
                fail("changed the container over", op, number, a, b, p.number, hi);
        } else if (c0.has_value() != c1.has_value() || (c0 && (c0->first != c1->first || c0->last != c1->last))) {
            for (const auto& c : {c0, c1})
                if (c && meet(c->first, c->last, p.first, p.last))
                    fail("changed the container over", op, number, a, b, p.number, c->first);
        }
    }
    return 0;
}
