// Partition edits on a disk image whose table a mutation may have damaged
// (overlapping entries, a container that overlaps a primary, a chain that
// runs through a partition): create, delete or resize, as the wizard's
// partition editor asks them. Whatever the edit answers, no sector of a
// partition the edit does not name may change; only the table's own
// sectors may.
//
// Input: one byte of operation, one byte of partition number, two 32-bit
// little-endian sector counts (start and size, or the new size), then the
// image.
#include "disks/disks.hpp"
#include "disks/edit.hpp"
#include "disks/table.hpp"
#include "fuzz_input.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* DISK = "/dev/fuzz-edit"; // no sysfs entry: 512-byte sectors

std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

struct Span {
    std::uint64_t first, last; // sectors, inclusive
    std::uint32_t number;
};

// The partitions of the image as the edits will read it, and the sectors
// that hold the table itself, in bytes.
struct Before {
    std::uint64_t sector = 512;
    std::vector<Span> partitions;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> table_bytes; // [from, to)
};

Before survey(int fd) {
    Before b;
    if (auto g = disks::find_gpt(fd)) {
        const std::uint64_t S = g->sector_size;
        b.sector = S;
        for (std::size_t i = 0; i < g->entries.size(); ++i)
            if (g->entries[i].used()) b.partitions.push_back({g->entries[i].first_lba, g->entries[i].last_lba, std::uint32_t(i + 1)});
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
        if (disks::is_extended_type(p.type)) continue;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 10) return 0;
    const std::uint8_t op = data[0] % 3;
    const std::uint32_t number = data[1];
    const std::uint64_t a = le32(data + 2), b = le32(data + 6);
    fuzz::InputFd in(data + 10, size - 10);
    if (!in) return 0;
    const std::size_t image = size - 10;
    const Before before = survey(in.fd());
    const std::vector<std::uint8_t> old = contents(in.fd(), image);

    const int dup = ::dup(in.fd());
    if (dup < 0) return 0;
    disks::File file(dup);
    std::set<std::uint32_t> named;
    const std::uint64_t S = before.sector;
    if (op == 0) {
        (void)disks::create_partition(file, DISK, a * S, b * S);
    } else if (op == 1) {
        // Now and then a second number, which may repeat the first or name
        // nothing.
        std::vector<std::uint32_t> numbers{number};
        if (b % 4 == 0) numbers.push_back(std::uint32_t(a % 16));
        if (disks::delete_partitions(file, DISK, numbers)) named.insert(numbers.begin(), numbers.end());
    } else {
        (void)disks::resize_partition(file, DISK, number, b * S);
        named.insert(number);
    }

    const std::vector<std::uint8_t> now = contents(in.fd(), image);
    for (const auto& p : before.partitions) {
        if (named.count(p.number)) continue;
        const std::uint64_t from = p.first * S;
        if (from >= image) continue;
        const std::uint64_t to = std::min<std::uint64_t>(image, p.last >= UINT64_MAX / S - 1 ? image : (p.last + 1) * S);
        for (std::uint64_t i = from; i < to; ++i) {
            if (old[i] == now[i] || in_table(before, i)) continue;
            std::fprintf(stderr, "operation %u (number %u, %llu, %llu) changed byte %llu of partition %u\n", op,
                         number, (unsigned long long)a, (unsigned long long)b, (unsigned long long)i, p.number);
            std::abort();
        }
    }
    return 0;
}
