// Batches and installs through the real daemon for a disk that changed
// since the wizard listed it (its table made again, its image grown): the
// daemon refuses them before anything is written.
#include "disk_ops_fixtures.hpp"
#include "support/own_disks.hpp"

namespace disk_ops_listing_test {

using namespace disk_ops_fixtures;

namespace {

// The identity the wizard would send for `disk`: the one in the listing.
std::optional<ipc::DiskIdentity> listed_identity(const LoopDisk& disk) {
    if (const auto d = support::list_one(disk.path())) return install::to_wire(d->identity);
    return std::nullopt;
}

// What happens to a listed disk before the wizard's request reaches the
// daemon: a table of the same kind made again (a new disk GUID or MBR
// signature), or the image grown under the same loop device.
struct DiskChange {
    const char* name;
    const char* label;                                 // the disk's table before the change
    std::function<std::string(const LoopDisk&)> apply; // error text, empty when done
    const char* what;                                  // as the refusal names it
};

std::string run_ok(const std::vector<std::string>& argv) {
    auto r = run_command(argv);
    return r.exit_code == 0 ? std::string() : argv[0] + ": " + r.err;
}

const std::vector<DiskChange>& disk_changes() {
    static const std::vector<DiskChange> changes = {
        {"a new GPT disk GUID", "gpt",
         [](const LoopDisk& d) {
             return run_ok({"sfdisk", "-q", "--disk-id", d.path(), "8C2D3E4F-1A2B-4C3D-9E8F-0A1B2C3D4E5F"});
         },
         "partition table was replaced"},
        {"a new MBR signature", "dos",
         [](const LoopDisk& d) {
             return run_ok({"sfdisk", "-q", "--disk-id", d.path(), "0x5eedf00d"});
         },
         "partition table was replaced"},
        {"the image grown", "gpt",
         [](const LoopDisk& d) {
             if (auto e = run_ok({"truncate", "-s", "+64M", d.image()}); !e.empty()) return e;
             return run_ok({"losetup", "-c", d.path()});
         },
         "size changed"},
    };
    return changes;
}

// A disk with `change`'s table and two 64 MiB partitions, listed, then
// changed: the disk and the identity the listing showed before the change.
struct ChangedDisk {
    LoopDisk disk;
    ipc::DiskIdentity listed;
};

std::expected<ChangedDisk, std::string> listed_then_changed(const DiskChange& change) {
    auto disk = LoopDisk::partitioned(256 * MIB, std::string("label: ") + change.label + "\nsize=64MiB\nsize=64MiB\n");
    if (!disk) return std::unexpected(disk.error());
    const auto listed = listed_identity(*disk);
    if (!listed) return std::unexpected(disk->path() + " is not in the listing");
    if (auto e = change.apply(*disk); !e.empty()) return std::unexpected(e);
    if (auto r = disk->refresh(); !r) return std::unexpected(r.error());
    return ChangedDisk{std::move(*disk), *listed};
}

std::string not_listed(const std::string& disk, const std::string& what) {
    return disk + " is not the disk that was listed (its " + what + "); nothing was written, list the disks again";
}

} // namespace

// A batch staged against one disk never reaches another that now has its
// path: every operation carries the identity the listing showed, and a
// difference refuses the whole batch before the first write. The same batch
// with the identity as listed goes through.
TEST(DiskOpsDaemon, ABatchForADiskThatChangedSinceTheListingIsRefused) {
    REQUIRE_LOOP();
    auto daemon = pending_daemon();
    if (!daemon) GTEST_SKIP() << daemon.error();
    for (const auto& change : disk_changes()) {
        SCOPED_TRACE(change.name);
        auto changed = listed_then_changed(change);
        ASSERT_TRUE(changed) << changed.error();
        const LoopDisk* disk = &changed->disk;
        const std::string D = disk->path();
        const std::optional<ipc::DiskIdentity> listed = changed->listed;
        std::vector<RemoteDiskOp> batch = {
            RemoteDiskOp::Resize{D, disk->part(1), 1, 64 * MIB, 32 * MIB, std::nullopt, listed},
            RemoteDiskOp::Create{D, 200 * MIB, 8 * MIB, listed},
            RemoteDiskOp::Delete{D, {2}, listed},
            RemoteDiskOp::Wipe{D, listed},
        };
        const std::string why = not_listed(D, change.what);
        const std::string before = support::digest(D);
        auto ex = support::exchange((*daemon)->socket_path(), batch_line(batch));
        EXPECT_EQ(failure_of(ex.received), "resize partition: " + why + "\ncreate partition: " + why +
                                               "\ndelete partitions: " + why + "\nwipe disk: " + why)
            << (*daemon)->log();
        const auto changed_disk = ipc::make_refusal(ipc::RefusalKind::DiskChanged, {D, change.what});
        EXPECT_EQ(reasons_of(ex.received), std::vector<ipc::Refusal>(4, changed_disk)) << ex.received;
        EXPECT_EQ(support::digest(D), before);
        EXPECT_TRUE(exists(disk->part(2)));
        // The daemon's log says each refusal with its reason, as it does an
        // install's.
        EXPECT_TRUE(
            (*daemon)->wait_for_log("daemon: 4 disk operation(s) failed; the first: resize partition: " + why + "\n"))
            << (*daemon)->log();

        // Listed again, the same disk takes the batch.
        const auto again = listed_identity(*disk);
        ASSERT_TRUE(again);
        EXPECT_NE(*again, *listed);
        ex = support::exchange((*daemon)->socket_path(),
                               batch_line({RemoteDiskOp::Delete{D, {2}, again}, RemoteDiskOp::Wipe{D, again}}));
        EXPECT_EQ(ex.received, "{\"event\":\"done\"}\n") << (*daemon)->log();
        EXPECT_TRUE(sizes(*disk).empty());
    }
}

// An install planned for a listed disk is refused in every target mode,
// before anything is written, once another disk (a new table, a larger
// image) stands at the path.
TEST(DiskOpsDaemon, AnInstallOnADiskThatChangedSinceTheListingIsRefused) {
    REQUIRE_LOOP();
    auto daemon = pending_daemon();
    if (!daemon) GTEST_SKIP() << daemon.error();
    using ipc::TargetMode;
    struct Mode {
        const char* name;
        TargetMode mode;
        bool encrypt;
    };
    const std::vector<Mode> modes = {
        {"whole disk", TargetMode::WholeDisk{}, false},
        {"whole disk, encrypted", TargetMode::WholeDisk{}, true},
        {"partition", TargetMode::Partition{2}, false},
        {"partition, encrypted", TargetMode::Partition{2}, true},
        {"free space", TargetMode::FreeSpace{129 * MIB, 127 * MIB}, false},
    };
    for (const auto& change : disk_changes()) {
        SCOPED_TRACE(change.name);
        auto changed = listed_then_changed(change);
        ASSERT_TRUE(changed) << changed.error();
        const LoopDisk* disk = &changed->disk;
        const std::string D = disk->path();
        const std::optional<ipc::DiskIdentity> listed = changed->listed;
        for (const auto& m : modes) {
            SCOPED_TRACE(m.name);
            ipc::InstallPlan plan;
            plan.disk = D;
            plan.mode = m.mode;
            plan.locale = "en";
            if (m.encrypt) plan.account = ipc::AccountSetup{"ann", "box", "pw"};
            plan.encrypt = m.encrypt;
            plan.identity = listed;
            const std::string before = support::digest(D);
            auto ex = support::exchange((*daemon)->socket_path(), line_of(ipc::Request::Install{plan}));
            EXPECT_EQ(failure_of(ex.received), not_listed(D, change.what)) << (*daemon)->log();
            EXPECT_EQ(reasons_of(ex.received),
                      std::vector{ipc::make_refusal(ipc::RefusalKind::DiskChanged, {D, change.what})})
                << ex.received;
            EXPECT_EQ(support::digest(D), before);
        }
    }
}

namespace {

// Partition `n` of `disk` as the wizard's listing shows it, which a staged
// operation on it carries.
std::optional<ipc::ListedPartition> listed_partition(const LoopDisk& disk, std::uint32_t n) {
    if (const auto d = support::list_one(disk.path()))
        for (const auto& p : d->partitions)
            if (!p.free && p.number == n) return ipc::ListedPartition{n, p.start, p.size, p.unique_id};
    return std::nullopt;
}

} // namespace

// Another tool renumbers the table between the listing and the batch, on
// the same disk (same size, same disk GUID): partition 1 deleted, one
// appended and the entries sorted, so that 1 is the former 2; or partition
// 1 made again in its place, a new partition with the old one's range.
// The staged operations name partition 1 by number with what the listing
// showed of it, and the batch is refused before a write; listed again, the
// same delete takes the partition the new listing shows as 1.
TEST(DiskOpsDaemon, ANumberThatNamesAnotherPartitionSinceTheListingIsRefused) {
    REQUIRE_LOOP();
    auto daemon = pending_daemon();
    if (!daemon) GTEST_SKIP() << daemon.error();
    struct Renumbering {
        const char* name;
        std::function<std::string(const LoopDisk&)> apply;
        // What the refusal says changed, from the listings before and after.
        std::function<std::string(const ipc::ListedPartition& was, const ipc::ListedPartition& now)> what;
    };
    const std::vector<Renumbering> renumberings = {
        {"1 deleted, one appended, the table sorted",
         [](const LoopDisk& d) {
             if (auto e = run_ok({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", "--delete", d.path(), "1"});
                 !e.empty())
                 return e;
             auto r = run_command({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", "--append", d.path()},
                                  "start=264192, size=32MiB\n");
             if (r.exit_code != 0) return "sfdisk --append: " + r.err;
             return run_ok({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", "-r", d.path()});
         },
         [](const ipc::ListedPartition& was, const ipc::ListedPartition& now) {
             return "it starts at byte " + std::to_string(now.start_byte) + ", not " + std::to_string(was.start_byte);
         }},
        {"1 made again in its place",
         [](const LoopDisk& d) {
             if (auto e = run_ok({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", "--delete", d.path(), "1"});
                 !e.empty())
                 return e;
             auto r = run_command({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", "--append", d.path()},
                                  "start=2048, size=64MiB\n");
             return r.exit_code == 0 ? std::string() : "sfdisk --append: " + r.err;
         },
         [](const ipc::ListedPartition& was, const ipc::ListedPartition& now) {
             return "its unique id is " + now.unique_id.value_or("?") + ", not " + was.unique_id.value_or("?");
         }},
    };
    for (const auto& change : renumberings) {
        SCOPED_TRACE(change.name);
        auto disk = LoopDisk::partitioned(256 * MIB, "label: gpt\nsize=64MiB\nsize=64MiB\n");
        ASSERT_TRUE(disk) << disk.error();
        const std::string D = disk->path();
        const auto identity = listed_identity(*disk);
        const auto was = listed_partition(*disk, 1);
        ASSERT_TRUE(identity && was && was->unique_id);
        ASSERT_EQ(change.apply(*disk), "");
        ASSERT_TRUE(disk->refresh());
        ASSERT_EQ(listed_identity(*disk), identity); // the disk itself is the one listed
        const auto now = listed_partition(*disk, 1);
        ASSERT_TRUE(now);

        const std::string why = "partition 1 of " + D + " is not the one that was listed (" + change.what(*was, *now) +
                                "); nothing was written, list the disks again";
        const std::string before = support::digest(D);
        auto ex = support::exchange(
            (*daemon)->socket_path(),
            batch_line({RemoteDiskOp::Resize{D, disk->part(1), 1, 64 * MIB, 32 * MIB, std::nullopt, identity, was},
                        RemoteDiskOp::Delete{D, {1}, identity, {*was}}}));
        EXPECT_EQ(failure_of(ex.received), "resize partition: " + why + "\ndelete partitions: " + why)
            << (*daemon)->log();
        const auto moved = ipc::make_refusal(ipc::RefusalKind::PartitionChanged, {"1", D, change.what(*was, *now)});
        EXPECT_EQ(reasons_of(ex.received), std::vector<ipc::Refusal>(2, moved)) << ex.received;
        EXPECT_EQ(support::digest(D), before);

        // Listed again: the delete takes the partition now numbered 1, and
        // only that one.
        auto others = sizes(*disk);
        others.erase(1);
        ex = support::exchange((*daemon)->socket_path(), batch_line({RemoteDiskOp::Delete{D, {1}, identity, {*now}}}));
        EXPECT_EQ(ex.received, "{\"event\":\"done\"}\n") << (*daemon)->log();
        EXPECT_EQ(sizes(*disk), others);
    }
}

} // namespace disk_ops_listing_test
