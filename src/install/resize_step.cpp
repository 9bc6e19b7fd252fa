#include "install/resize_step.hpp"

#include "disks/contents.hpp"
#include "disks/disks.hpp"
#include "disks/kernel.hpp"
#include "fs/fs.hpp"
#include "install/disk_gate.hpp"
#include "install/text_files.hpp"

#include "platform/system_paths.hpp"

#include <base/files.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace install {

namespace {

using disks::ResizeRecord;

// The records are read by every user's listing: written whole (a reader
// meets the old text or the new) and never through a link.
std::expected<void, std::string> write_records(const std::string& path, const std::vector<ResizeRecord>& records) {
    if (records.empty()) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected("remove " + path);
        return {};
    }
    if (auto w = write_state_file(path, disks::encode_resize_records(records)); !w)
        return std::unexpected("write " + path + ": " + w.error());
    return {};
}

bool names_block_device(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// The disk at a path now: its identity and its table's layout, read
// without writing.
struct DiskNow {
    std::optional<std::string> identity;
    std::optional<disks::TableLayout> layout;
};

DiskNow disk_now(const std::string& disk) {
    disks::File f(::open(disk.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (f.get() < 0) return {};
    DiskNow now;
    if (auto id = disks::identity_of(f)) now.identity = id->table;
    now.layout = disks::read_table_layout(f.get(), disk, disks::logical_block_size(disk));
    return now;
}

// Whether the disk at the record's path now is the record's disk (or an
// older record's, named by its path alone).
bool same_disk(const ResizeRecord& r, const DiskNow& now) {
    return disks::names_partition(r, r.disk, now.identity, r.start, std::nullopt);
}

// The number of the partition the record names in `now`: at its place,
// with its unique id where both have one.
std::optional<std::uint32_t> partition_at(const ResizeRecord& r, const DiskNow& now) {
    if (!now.layout) return std::nullopt;
    for (const auto& p : now.layout->partitions)
        if (!p.free && disks::names_partition(r, r.disk, now.identity, p.start, p.unique_id)) return p.number;
    return std::nullopt;
}

std::string partition_words(const ResizeRecord& r) {
    return r.node + " (partition " + std::to_string(r.number) + " of " + r.disk + ")";
}

// Past the numbers any table here holds (a GPT's 128 entries, an MBR's
// logicals): the partitions compared after a tool wrote the table.
constexpr std::uint32_t NUMBERS_COMPARED = 256;

// Why the table a tool left is not the batch's with partition `n`'s end
// moved: another partition moved or went, or `n` starts elsewhere.
std::optional<std::string> other_than_end(const disks::TableEdit& meant, const disks::TableEdit& left,
                                          std::uint32_t n) {
    for (std::uint32_t i = 1; i <= NUMBERS_COMPARED; ++i) {
        const auto a = meant.range(i), b = left.range(i);
        const bool same = i == n ? a && b && a->first == b->first : a == b;
        if (!same) return "partition " + std::to_string(i) + " is not where the table had it";
    }
    return std::nullopt;
}

} // namespace

std::expected<void, std::string> resize_file_system(DiskGate& gate, const disks::TableEdit& table,
                                                    const fs::Volume& volume, fs::FsKind kind, std::uint64_t new_bytes,
                                                    bool grow) {
    if (!fs::writes_table(kind)) return grow ? fs::grow(volume, kind, new_bytes) : fs::shrink(volume, kind, new_bytes);
    // The tool reads the table itself, by number: it must be the one the
    // batch holds.
    if (auto r = gate.before_write(); !r) return std::unexpected(r.error().text());
    auto ran = grow ? fs::grow(volume, kind, new_bytes) : fs::shrink(volume, kind, new_bytes);
    if (!gate.changed()) return ran;
    const std::string tool_wrote = "the table " + std::string(ran ? "it" : "a failed resize") + " wrote";
    gate.rewritten();
    const auto& left = gate.table();
    if (!left) return std::unexpected(tool_wrote + " cannot be read: " + left.error().text());
    if (auto why = other_than_end(table, *left, volume.number))
        return std::unexpected(tool_wrote + " is left on the disk: " + *why);
    // Its entry's end is where its file system ends: the entry written
    // back must hold it.
    const auto made = left->range(volume.number), meant = table.range(volume.number);
    const auto too_small = [&](std::uint64_t room) {
        return "its file system of " + std::to_string(made->second) + " bytes does not fit the partition's " +
               std::to_string(room);
    };
    if (made && meant && made->second > meant->second)
        return std::unexpected(tool_wrote + " is left on the disk: " + too_small(meant->second));
    // Its entry's type is not the table's either.
    if (auto w = gate.write(table); !w)
        return std::unexpected(tool_wrote + " is left on the disk: " + w.error().text());
    (void)disks::reread_partitions(gate.disk());
    if (ran && made && made->second > new_bytes) return std::unexpected(too_small(new_bytes));
    return ran;
}

std::vector<ipc::RemoteDiskOp> whole_sector_sizes(std::vector<ipc::RemoteDiskOp> ops) {
    for (auto& op : ops)
        if (auto* z = std::get_if<ipc::RemoteDiskOp::Resize>(&op.kind)) {
            const std::uint64_t sector = std::max<std::uint64_t>(disks::logical_block_size(z->disk.string()), 512);
            z->new_bytes -= z->new_bytes % sector;
        }
    return ops;
}

std::expected<std::optional<std::string>, ipc::Failure> resize_contents(const std::string& part) {
    const disks::Contents c = disks::probe_contents(part);
    if (c.type) return c.type;
    if (!c.uncertain()) return std::nullopt;
    const std::string found = c.unread               ? std::string("contents that could not be read")
                              : c.signatures.empty() ? std::string("more than one file system")
                                                     : c.signature_text();
    return std::unexpected(ipc::Failure(ipc::RefusalKind::Unidentified, {part, found}));
}

disks::ResizeRecord resize_record(const DiskGate& gate, const disks::TableEdit& table, std::uint32_t n,
                                  const std::string& part, const std::string& fs) {
    ResizeRecord r;
    r.disk = gate.disk();
    r.number = n;
    if (auto range = table.range(n)) r.start = range->first;
    r.node = part;
    r.fs = fs;
    if (auto id = disks::identity_of(gate.file()); id && id->table) r.table = *id->table;
    r.unique_id = table.unique_id(n).value_or("");
    return r;
}

std::optional<ipc::Failure> interrupted_refusal(const DiskGate& gate, const disks::TableEdit& table, std::uint32_t n,
                                                const std::string& part) {
    const auto range = table.range(n);
    if (!range) return std::nullopt;
    const auto id = disks::identity_of(gate.file());
    const std::optional<std::string> identity = id ? id->table : std::nullopt;
    const std::optional<std::string> unique_id = table.unique_id(n);
    const std::string path = disks::resize_interrupted_path();
    auto records = disks::read_resize_records(path);
    auto names = [&](const ResizeRecord& r) {
        return disks::names_partition(r, gate.disk(), identity, range->first, unique_id);
    };
    const auto hit = std::find_if(records.begin(), records.end(), names);
    if (hit == records.end()) return std::nullopt;
    // Checked since (repaired by its own tool, or never damaged: a resize
    // killed after the file-system step and before the table's): a record
    // of a consistent file system is forgotten.
    if (fs::check(part, fs::FsKind::from_name(hit->fs))) {
        std::fprintf(stderr, "resize: %s checks clean; its interrupted resize is forgotten\n", part.c_str());
        std::erase_if(records, names);
        if (auto w = write_records(path, records); !w) std::fprintf(stderr, "resize: %s\n", w.error().c_str());
        return std::nullopt;
    }
    return ipc::Failure(ipc::RefusalKind::ResizeInterrupted, {part});
}

std::expected<ResizeUnderWay, std::string> ResizeUnderWay::begin(disks::ResizeRecord record) {
    // A daemon always has its state directory (its markers admit the
    // batch); the engine in the wizard's own process, without a daemon on
    // the machine, may find none, and then no daemon is there to be told.
    struct stat st {};
    if (::stat(platform::paths().state_dir.c_str(), &st) != 0 && errno == ENOENT) {
        std::fprintf(stderr, "resize: no state directory %s: the resize goes unrecorded\n",
                     platform::paths().state_dir.c_str());
        ResizeUnderWay none;
        none.armed_ = false;
        return none;
    }
    if (auto w = write_records(disks::resize_under_way_path(), {std::move(record)}); !w)
        return std::unexpected(w.error());
    return ResizeUnderWay();
}

ResizeUnderWay::~ResizeUnderWay() {
    if (armed_) ::unlink(disks::resize_under_way_path().c_str());
}

void recover_interrupted_resizes(const std::function<void(const std::string&)>& log) {
    const std::string under_way = disks::resize_under_way_path();
    const std::string interrupted = disks::resize_interrupted_path();
    auto records = disks::read_resize_records(interrupted);
    const auto found = disks::read_resize_records(under_way);
    for (const auto& r : found)
        if (std::find(records.begin(), records.end(), r) == records.end()) records.push_back(r);
    std::vector<ResizeRecord> kept;
    for (const auto& r : records) {
        const bool now = std::find(found.begin(), found.end(), r) != found.end();
        const std::string head = "daemon: a resize of " + partition_words(r) +
                                 (now ? " was under way when the daemon before this one ended"
                                      : " was interrupted by an earlier daemon's end");
        const DiskNow disk = disk_now(r.disk);
        // Another disk at its path now: the record waits for its own
        // disk, and nothing of the other is checked or forgotten.
        if (!same_disk(r, disk)) {
            log(head + "; its disk is not attached");
            kept.push_back(r);
            continue;
        }
        const auto number = partition_at(r, disk);
        // Deleted since, or its disk wiped: nothing is left to damage. A
        // disk not there (unplugged) keeps its record.
        if (!number && names_block_device(r.disk)) {
            log(head + "; its partition is no longer there");
            continue;
        }
        const std::string node = number ? disks::partition_path(r.disk, *number) : r.node;
        auto checked = fs::check(node, fs::FsKind::from_name(r.fs));
        if (checked) {
            log(head + "; its file system checks clean");
            continue;
        }
        // The checker's first line says enough for the log; the log takes
        // no line breaks of a program's.
        const std::string why = checked.error().substr(0, checked.error().find('\n'));
        log(head + "; it may be damaged (" + why + "), and only its deletion is offered until it is checked");
        kept.push_back(r);
    }
    if (auto w = write_records(interrupted, kept); !w) log("daemon: " + w.error());
    else ::unlink(under_way.c_str());
}

void forget_resizes_gone(const std::string& disk) {
    const std::string path = disks::resize_interrupted_path();
    auto records = disks::read_resize_records(path);
    if (records.empty() || !names_block_device(disk)) return;
    const DiskNow now = disk_now(disk);
    const auto before = records.size();
    std::erase_if(records, [&](const ResizeRecord& r) {
        ResizeRecord here = r;
        here.disk = disk; // the disk may have another path than when it was recorded
        return disks::names_partition(r, disk, now.identity, r.start, std::nullopt) && !partition_at(here, now);
    });
    if (records.size() != before)
        if (auto w = write_records(path, records); !w) std::fprintf(stderr, "%s\n", w.error().c_str());
}

} // namespace install
