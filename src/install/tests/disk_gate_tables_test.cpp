// Invalid partition tables, through the real daemon on loop disks: entries
// that overlap, run past the end or end before they start, a GPT for
// another sector size than the kernel's, a GPT whose backup lies past the
// end of a disk that shrank. The listing shows each with its partitions and
// the fault, as sfdisk names one; every write path that would place
// something by the table is refused before any byte changes, naming the
// fault; erasing the whole disk (a wipe, a whole-disk install) still writes
// over it, which is how a user recovers the disk.
#include "disk_ops_fixtures.hpp"

#include "disks/disks.hpp"
#include "disks/table.hpp"

#include <algorithm>
#include <functional>
#include "support/own_disks.hpp"

namespace disk_gate_tables_test {

using namespace disk_ops_fixtures;
using ipc::RefusalKind;
using ipc::TargetMode;

namespace {

// p1 16 MiB of ext4 at 1 MiB, p2 64 MiB of ext4 at 17 MiB, free space
// from 81 MiB: in 512-byte sectors.
constexpr std::uint64_t P1 = 2048, P2 = 34816, P2_LAST = 165887;
constexpr std::uint64_t GAP = 81 * MIB, GAP_BYTES = 64 * MIB;
constexpr const char* SCRIPT = "size=16MiB\nsize=64MiB\n";

// Rewrites the GPT of `d` through the codec, which writes whatever entries
// it is given with sound checksums, as a tool with a fault of its own would.
std::string edit_gpt(const LoopDisk& d, const std::function<void(disks::Gpt&)>& change) {
    auto f = disks::open_rw(d.path());
    if (!f) return f.error();
    auto g = disks::find_gpt(f->get());
    if (!g) return g.error().text;
    change(*g);
    if (auto r = disks::write_gpt(f->get(), *g); !r) return r.error();
    return {};
}

std::string edit_mbr(const LoopDisk& d, const std::function<void(disks::Mbr&)>& change) {
    auto f = disks::open_rw(d.path());
    if (!f) return f.error();
    auto m = disks::read_mbr(f->get(), 512);
    if (!m) return m.error();
    change(*m);
    if (auto r = disks::write_mbr(f->get(), *m); !r) return r.error();
    return {};
}

// A GPT of `table_sector` bytes a sector on a disk whose kernel reads
// sectors of `disk_sector`, with p1 and p2 where the others have them.
std::expected<LoopDisk, std::string> foreign_sectors(std::uint32_t table_sector, std::uint32_t disk_sector) {
    auto d = LoopDisk::create(256 * MIB, disk_sector);
    if (!d) return d;
    auto f = disks::open_rw(d->path());
    if (!f) return std::unexpected(f.error());
    auto g = disks::Gpt::create(d->bytes(), table_sector, disks::random_guid());
    if (!g) return std::unexpected(g.error());
    const std::uint64_t per = table_sector / 512;
    for (auto [i, first, last] : {std::tuple{0, P1, P2 - 1}, std::tuple{1, P2, P2_LAST}}) {
        g->entries[i].type = *disks::parse_guid(disks::LINUX_DATA_GUID);
        g->entries[i].unique = disks::random_guid();
        g->entries[i].first_lba = first / per;
        g->entries[i].last_lba = (last + 1) / per - 1;
    }
    if (auto r = disks::write_protective_mbr(f->get(), table_sector); !r) return std::unexpected(r.error());
    if (auto r = disks::write_gpt(f->get(), *g); !r) return std::unexpected(r.error());
    (void)d->refresh(); // the kernel finds no partition there
    return d;
}

// One invalid table: how it is made, and the fault the gate names.
struct Table {
    const char* name;
    std::function<std::expected<LoopDisk, std::string>()> make;
    RefusalKind kind;
    std::vector<std::string> values; // after the disk
};

std::expected<LoopDisk, std::string> with_ext4(const std::string& label, std::uint64_t bytes = 256 * MIB) {
    auto d = LoopDisk::partitioned(bytes, "label: " + label + "\n" + SCRIPT);
    if (!d) return d;
    for (std::uint32_t n : {1u, 2u})
        if (run_command({"mkfs.ext4", "-q", d->part(n)}).exit_code != 0) return std::unexpected("mkfs failed");
    return d;
}

// Applies `edit` (an empty text when it worked) to a disk made by `make`,
// and lets the kernel see what it can of the result.
std::expected<LoopDisk, std::string> edited(std::expected<LoopDisk, std::string> d,
                                            const std::function<std::string(const LoopDisk&)>& edit) {
    if (!d) return d;
    if (auto e = edit(*d); !e.empty()) return std::unexpected(e);
    (void)d->refresh(); // partx may refuse what the table says
    return d;
}

const std::vector<Table>& tables() {
    static const std::vector<Table> all = {
        {"GPT: p2 starts inside p1's file system",
         [] {
             return edited(with_ext4("gpt"), [](const LoopDisk& d) {
                 return edit_gpt(d, [](disks::Gpt& g) { g.entries[1].first_lba = P1 + 8 * MIB / 512; });
             });
         },
         RefusalKind::TableOverlap,
         {"1", "2"}},
        {"GPT: p2 runs past the usable area",
         [] {
             return edited(with_ext4("gpt"), [](const LoopDisk& d) {
                 return edit_gpt(d, [](disks::Gpt& g) { g.entries[1].last_lba = g.last_usable + 2048; });
             });
         },
         RefusalKind::TablePastEnd,
         {"2"}},
        {"GPT: p3 ends before it starts",
         [] {
             return edited(with_ext4("gpt"), [](const LoopDisk& d) {
                 return edit_gpt(d, [](disks::Gpt& g) {
                     g.entries[2].type = *disks::parse_guid(disks::LINUX_DATA_GUID);
                     g.entries[2].unique = disks::random_guid();
                     g.entries[2].first_lba = 200000;
                     g.entries[2].last_lba = 190000;
                 });
             });
         },
         RefusalKind::TableInverted,
         {"3"}},
        {"GPT for 512-byte sectors on a 4096-byte disk",
         [] { return foreign_sectors(512, 4096); },
         RefusalKind::TableSectorSize,
         {"512", "4096"}},
        {"GPT for 4096-byte sectors on a 512-byte disk",
         [] { return foreign_sectors(4096, 512); },
         RefusalKind::TableSectorSize,
         {"4096", "512"}},
        {"MBR: p2 starts inside p1's file system",
         [] {
             return edited(with_ext4("dos"), [](const LoopDisk& d) {
                 return edit_mbr(d, [](disks::Mbr& m) { m.primary[1].start = std::uint32_t(P1 + 8 * MIB / 512); });
             });
         },
         RefusalKind::TableOverlap,
         {"1", "2"}},
        {"MBR: p2 runs past the end of the disk",
         [] {
             return edited(with_ext4("dos"), [](const LoopDisk& d) {
                 return edit_mbr(d, [](disks::Mbr& m) { m.primary[1].count = std::uint32_t(m.disk_sectors); });
             });
         },
         RefusalKind::TablePastEnd,
         {"2"}},
        {"GPT of a disk that shrank: its backup past the end",
         [] {
             // Made on 320 MiB, the disk then cut to 256 MiB under it.
             return edited(with_ext4("gpt", 320 * MIB), [](const LoopDisk& d) -> std::string {
                 if (run_command({"truncate", "-s", std::to_string(256 * MIB), d.image()}).exit_code != 0)
                     return "truncate failed";
                 if (auto r = run_command({"losetup", "-c", d.path()}); r.exit_code != 0) return "losetup -c: " + r.err;
                 return {};
             });
         },
         RefusalKind::TableBackupPastEnd,
         {}},
    };
    return all;
}

// A write path, and whether it writes a new table over the whole disk.
struct Path {
    const char* name;
    std::function<std::string(const LoopDisk&)> request;
    bool whole;
};

const std::vector<Path>& paths() {
    static const std::vector<Path> all = {
        {"install on the whole disk", [](const LoopDisk& d) { return install_line(d.path(), TargetMode::WholeDisk{}); },
         true},
        {"install into partition 2", [](const LoopDisk& d) { return install_line(d.path(), TargetMode::Partition{2}); },
         false},
        {"install into the free space",
         [](const LoopDisk& d) {
             return install_line(d.path(), TargetMode::FreeSpace{GAP, GAP_BYTES});
         },
         false},
        {"resize partition 2",
         [](const LoopDisk& d) { return batch_line({resize(d, 2, 64 * MIB, 32 * MIB, std::nullopt)}); }, false},
        {"new partition in the free space",
         [](const LoopDisk& d) {
             return batch_line({RemoteDiskOp::Create{d.path(), GAP, 32 * MIB}});
         },
         false},
        {"delete partition 2",
         [](const LoopDisk& d) {
             return batch_line({RemoteDiskOp::Delete{d.path(), {2}}});
         },
         false},
        {"wipe", [](const LoopDisk& d) { return batch_line({RemoteDiskOp::Wipe{d.path()}}); }, true},
    };
    return all;
}

const disks::Disk* listed(const std::vector<disks::Disk>& list, const std::string& path) {
    auto it = std::find_if(list.begin(), list.end(), [&](const disks::Disk& d) { return d.path == path; });
    return it == list.end() ? nullptr : &*it;
}

} // namespace

// Each invalid table: sfdisk, the peer, finds it faulty; the listing keeps
// its partitions and marks the fault.
TEST(DiskGateTables, AnInvalidTableIsListedWithItsFault) {
    REQUIRE_LOOP();
    for (const auto& t : tables()) {
        SCOPED_TRACE(t.name);
        auto disk = t.make();
        ASSERT_TRUE(disk) << disk.error();
        const auto peer = run_command({"sfdisk", "--verify", disk->path()});
        EXPECT_TRUE(peer.exit_code != 0 || peer.out.find("0 errors detected") == std::string::npos)
            << peer.out << peer.err;
        const auto list = support::list_own({disk->path()});
        const disks::Disk* d = listed(list, disk->path());
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(d->table_fault);
        EXPECT_EQ(d->table_fault->kind(), t.kind) << *d->table_fault;
        std::vector<std::string> values{disk->path()};
        values.insert(values.end(), t.values.begin(), t.values.end());
        EXPECT_EQ(d->table_fault->reason, ipc::make_refusal(t.kind, values));
        // Its partitions are listed, not a disk that looks empty.
        EXPECT_GE(std::count_if(d->partitions.begin(), d->partitions.end(), [](const auto& p) { return !p.free; }), 2);
    }
    // The same disk with its table sound carries no mark.
    auto sound = with_ext4("gpt");
    ASSERT_TRUE(sound) << sound.error();
    const auto list = support::list_own({sound->path()});
    ASSERT_NE(listed(list, sound->path()), nullptr);
    EXPECT_EQ(listed(list, sound->path())->table_fault, std::nullopt);
}

// Each invalid table against each write path: a path that places anything
// by the table is refused, naming the fault, before any byte of the disk
// changes; a wipe writes over it (the user's way out) and a whole-disk
// install passes the table on to its size check, which this disk fails.
TEST(DiskGateTables, EveryWritePathButErasingRefusesAnInvalidTable) {
    REQUIRE_LOOP();
    auto daemon = pending_daemon();
    if (!daemon) GTEST_SKIP() << daemon.error();
    for (const auto& t : tables()) {
        SCOPED_TRACE(t.name);
        for (const auto& path : paths()) {
            SCOPED_TRACE(path.name);
            // A disk of its own per path: a wipe leaves no table behind.
            auto disk = t.make();
            ASSERT_TRUE(disk) << disk.error();
            const std::string before = support::digest(disk->path());
            auto ex = support::exchange((*daemon)->socket_path(), path.request(*disk));
            const auto reasons = reasons_of(ex.received);
            const bool names_fault =
                std::any_of(reasons.begin(), reasons.end(), [&](const auto& r) { return r.kind == t.kind; });
            if (std::string_view(path.name) == "wipe") {
                EXPECT_EQ(ex.received, "{\"event\":\"done\"}\n") << (*daemon)->log();
                EXPECT_NE(support::digest(disk->path()), before);
                continue;
            }
            EXPECT_EQ(names_fault, !path.whole) << ex.received << (*daemon)->log();
            if (path.whole) {
                const std::string failure = failure_of(ex.received);
                EXPECT_TRUE(failure.find(" but the system needs at least ") != std::string::npos ||
                            failure.find(" is too small for an install") != std::string::npos)
                    << ex.received << (*daemon)->log();
            }
            EXPECT_EQ(support::digest(disk->path()), before);
        }
    }
}

} // namespace disk_gate_tables_test
