// The disk-operation batch on loop devices, applied in the test's own process:
// real tables, real ext4 and LUKS. The same batch through the real daemon is
// in disk_ops_daemon_test.cpp.
#include "disk_ops_fixtures.hpp"

namespace disk_ops_test {

using namespace disk_ops_fixtures;

// The batch's failures as the log reads them.
std::vector<std::string> apply_texts(const std::vector<RemoteDiskOp>& ops) {
    std::vector<std::string> out;
    for (const auto& f : install::apply_disk_ops(ops)) out.push_back(f.text());
    return out;
}

TEST(DiskOps, EmptyBatch) { EXPECT_TRUE(apply_texts({}).empty()); }

// Requests name paths that must be block devices (and, for a resize, that
// disk's partition with that number) before anything is opened to write.
TEST(DiskOps, RefusesPathsThatAreNotTheDisksTheyClaim) {
    REQUIRE_LOOP();
    auto disk = two_partitions();
    ASSERT_TRUE(disk) << disk.error();
    support::TempDir dir;
    const std::string file = dir.path() + "/not-a-disk";
    std::ofstream(file) << "precious";
    const std::string D = disk->path();
    std::vector<RemoteDiskOp> ops = {
        RemoteDiskOp::Wipe{file},
        RemoteDiskOp::Delete{file, {1}},
        RemoteDiskOp::Create{file, MIB, MIB},
        RemoteDiskOp::Resize{file, disk->part(1), 1, 64 * MIB, 32 * MIB, std::nullopt},
        RemoteDiskOp::Resize{D, file, 1, 64 * MIB, 32 * MIB, std::nullopt},
        RemoteDiskOp::Resize{D, disk->part(2), 1, 64 * MIB, 32 * MIB, std::nullopt}, // wrong number
        RemoteDiskOp::Resize{D, D, 1, 64 * MIB, 32 * MIB, std::nullopt},             // the disk itself
    };
    auto errors = apply_texts(ops);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "wipe disk: " + file + " is not a block device",
                          "delete partitions: " + file + " is not a block device",
                          "create partition: " + file + " is not a block device",
                          "resize partition: " + file + " is not a block device",
                          "resize partition: " + file + " is not partition 1 of " + D,
                          "resize partition: " + disk->part(2) + " is not partition 1 of " + D,
                          "resize partition: " + D + " is not partition 1 of " + D,
                      }));
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "precious");
    EXPECT_EQ(sizes(*disk), (std::map<std::uint32_t, std::uint64_t>{{1, 64 * MIB}, {2, 64 * MIB}}));
}

TEST(DiskOps, AFailureDoesNotStopTheBatchAndNodesFollowTheTable) {
    REQUIRE_LOOP();
    auto disk = two_partitions();
    ASSERT_TRUE(disk) << disk.error();
    const std::string D = disk->path();
    auto errors = apply_texts({
        RemoteDiskOp::Create{D, 0, MIB}, // over the primary GPT: refused
        RemoteDiskOp::Delete{D, {2}},
        RemoteDiskOp::Create{D, 200 * MIB, 20 * MIB},
    });
    // The failure, then what the batch changed after it.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].rfind("create partition: range 0+1048576 on " + D + " lies outside the usable area", 0), 0u)
        << errors[0];
    EXPECT_EQ(errors[1], "partitions 2 of " + D + " were deleted");
    EXPECT_EQ(errors[2], "partition 2 of " + D + " was added with " + std::to_string(20 * MIB) + " bytes");
    EXPECT_EQ(sizes(*disk), (std::map<std::uint32_t, std::uint64_t>{{1, 64 * MIB}, {2, 20 * MIB}}));
    // The kernel was told: partition 2 is the new one.
    EXPECT_EQ(disks::partition_range(D, 2), std::pair(200 * MIB, 20 * MIB));
    std::ifstream size_file("/sys/block/" + disk->name() + "/" + disk->name() + "p2/size");
    std::uint64_t sectors = 0;
    size_file >> sectors;
    EXPECT_EQ(sectors * 512, 20 * MIB);
}

TEST(DiskOps, WipeLeavesNoTableAndNoPartitionNodes) {
    REQUIRE_LOOP();
    auto disk = two_partitions();
    ASSERT_TRUE(disk) << disk.error();
    ASSERT_TRUE(exists(disk->part(1)));
    testing::internal::CaptureStderr();
    auto errors = apply_texts({RemoteDiskOp::Wipe{disk->path()}});
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(errors.empty()) << errors[0];
    EXPECT_TRUE(sizes(*disk).empty());
    EXPECT_FALSE(exists(disk->part(1)));
}

// Real ext4: a grow is seen by the file system (the kernel learns the new
// size first), a shrink moves the file system before the table.
TEST(DiskOps, ExtGrowAndShrinkReachTheFileSystem) {
    REQUIRE_LOOP();
    auto disk = two_partitions();
    ASSERT_TRUE(disk) << disk.error();
    ASSERT_EQ(run_command({"mkfs.ext4", "-q", disk->part(1)}).exit_code, 0);
    ASSERT_EQ(run_command({"mkfs.ext4", "-q", disk->part(2)}).exit_code, 0);
    testing::internal::CaptureStderr();
    auto errors = apply_texts({
        resize(*disk, 1, 64 * MIB, 128 * MIB, "ext4"),
        resize(*disk, 2, 64 * MIB, 40 * MIB, "ext4"),
    });
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(sizes(*disk), (std::map<std::uint32_t, std::uint64_t>{{1, 128 * MIB}, {2, 40 * MIB}}));
    EXPECT_EQ(ext_bytes(disk->part(1)), 128 * MIB);
    EXPECT_EQ(ext_bytes(disk->part(2)), 40 * MIB);
    EXPECT_EQ(run_command({"e2fsck", "-f", "-n", disk->part(1)}).exit_code, 0);
    EXPECT_EQ(run_command({"e2fsck", "-f", "-n", disk->part(2)}).exit_code, 0);
}

TEST(DiskOps, FailedFileSystemShrinkLeavesThePartitionAlone) {
    REQUIRE_LOOP();
    auto disk = two_partitions();
    ASSERT_TRUE(disk) << disk.error();
    ASSERT_EQ(run_command({"mkfs.ext4", "-q", disk->part(1)}).exit_code, 0);
    testing::internal::CaptureStderr();
    auto errors = apply_texts({resize(*disk, 1, 64 * MIB, 512 * 1024, "ext4")});
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("FS shrink " + disk->part(1) + ": resize2fs failed: ", 0), 0u) << errors[0];
    EXPECT_EQ(sizes(*disk)[1], 64 * MIB);
}

// What cannot be shrunk is refused whether the request names it or the
// device reveals it; only a partition with nothing in it moves alone.
TEST(DiskOps, ShrinkRefusalsAndFileSystemFreeMoves) {
    REQUIRE_LOOP();
    auto disk = two_partitions();
    ASSERT_TRUE(disk) << disk.error();
    auto luks = run_command({"cryptsetup", "luksFormat", "-q", "--type", "luks2", "--pbkdf", "pbkdf2",
                             "--pbkdf-force-iterations", "1000", disk->part(2), "-"},
                            "secret");
    if (luks.exit_code != 0) GTEST_SKIP() << "cryptsetup luksFormat: " << luks.err;
    const std::string P1 = disk->part(1), P2 = disk->part(2);
    auto errors = apply_texts({
        resize(*disk, 1, 64 * MIB, 32 * MIB, "btrfs"), resize(*disk, 1, 64 * MIB, 32 * MIB, "swap"),
        resize(*disk, 2, 64 * MIB, 32 * MIB, "crypto_LUKS"),
        resize(*disk, 2, 64 * MIB, 32 * MIB, std::nullopt), // the request is silent; the device is not
    });
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "FS shrink unsupported for Btrfs on " + P1,
                          "FS shrink unsupported for Swap on " + P1,
                          "FS shrink unsupported for crypto_LUKS on " + P2,
                          "FS shrink unsupported for crypto_LUKS on " + P2,
                      }));
    EXPECT_EQ(sizes(*disk), (std::map<std::uint32_t, std::uint64_t>{{1, 64 * MIB}, {2, 64 * MIB}}));

    // Partition 1 holds nothing: shrink and grow move only its end, and an
    // unrecognised type on a grow touches no file system.
    errors = apply_texts({resize(*disk, 1, 64 * MIB, 32 * MIB, std::nullopt)});
    EXPECT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(sizes(*disk)[1], 32 * MIB);
    errors = apply_texts({resize(*disk, 1, 32 * MIB, 100 * MIB, "crypto_LUKS"),
                          resize(*disk, 1, 100 * MIB, 100 * MIB, "ext4")}); // equal: nothing
    EXPECT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(sizes(*disk)[1], 100 * MIB);
}

TEST(DiskOps, GrowIntoTheNextPartitionIsRefused) {
    REQUIRE_LOOP();
    auto disk = two_partitions();
    ASSERT_TRUE(disk) << disk.error();
    auto errors = apply_texts({resize(*disk, 1, 64 * MIB, 200 * MIB, std::nullopt)});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "resize partition: range 1048576+209715200 on " + disk->path() + " overlaps partition 2");
    EXPECT_EQ(sizes(*disk)[1], 64 * MIB);
}

namespace {

std::string dev_of(const std::string& node) {
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0) return "0:0";
    return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

// A /proc of the test's making: the mount table and swap list it holds,
// and the process's real descriptors (the disk is reopened through them).
platform::SystemPaths with_proc(const std::string& dir, const std::string& mountinfo, const std::string& swaps) {
    stdfs::create_directories(dir + "/self");
    support::write_file(dir + "/self/mountinfo", mountinfo);
    support::write_file(dir + "/swaps", "Filename\tType\tSize\tUsed\tPriority\n" + swaps);
    std::error_code ec;
    stdfs::create_symlink("/proc/self/fd", dir + "/self/fd", ec);
    platform::SystemPaths p = platform::paths();
    p.proc = dir;
    return p;
}

} // namespace

// A disk the running system stands on is never wiped, neither by a batch
// nor by a whole-disk install: the root on one of its partitions (directly,
// or under a live system's overlay whose lower layer is a loop device
// backed by a file on it), a partition that is active swap, and a mount
// that cannot be released. The running system's view comes from a /proc of
// the test's making (the busy mount is real).
TEST(DiskOps, TheRunningSystemsDiskIsNotWiped) {
    REQUIRE_LOOP();
    // The busy mount must be ours alone: a mount namespace another process
    // makes meanwhile would copy it and keep the partition busy after the
    // release below.
    ASSERT_TRUE(support::enter_private_mounts());
    auto disk = LoopDisk::partitioned(256 * MIB, "label: gpt\nsize=64MiB\nsize=64MiB\nsize=64MiB\n");
    ASSERT_TRUE(disk) << disk.error();
    ASSERT_EQ(run_command({"mkfs.ext4", "-q", disk->part(1)}).exit_code, 0);
    // The live system's squashfs: a loop device over a file that, in the
    // made-up mount table, lies on partition 3.
    auto squash = LoopDisk::create(8 * MIB);
    ASSERT_TRUE(squash) << squash.error();
    const std::string medium_dir = stdfs::path(squash->image()).parent_path().string();
    const std::string D = disk->path(), P1 = disk->part(1), P2 = disk->part(2), P3 = disk->part(3);

    support::TempDir dir;
    auto busy = support::Mounted::create(P1, true);
    ASSERT_TRUE(busy) << busy.error();
    const std::string busy_dir = (*busy)->path();

    struct Case {
        const char* name;
        std::optional<platform::SystemPaths> paths; // absent: the real /proc
        std::string message;
    };
    int n = 0;
    auto proc = [&](const std::string& mountinfo, const std::string& swaps) {
        return with_proc(dir.path() + "/proc" + std::to_string(++n), mountinfo, swaps);
    };
    const std::vector<Case> cases = {
        {"root on partition 2", proc("20 1 " + dev_of(P2) + " / / rw - ext4 " + P2 + " rw\n", ""),
         P2 + " holds the running system"},
        {"live overlay on a loop file of partition 3",
         proc("20 1 0:30 / / rw - overlay overlay rw,lowerdir=/run/live/rootfs,upperdir=/run/live/cow/up,"
              "workdir=/run/live/cow/work\n"
              "21 20 0:31 / /run/live/cow rw - tmpfs tmpfs rw\n"
              "22 20 " +
                  dev_of(P3) + " / " + medium_dir + " ro - ext4 " + P3 +
                  " ro\n"
                  "23 20 " +
                  dev_of(squash->path()) + " / /run/live/rootfs ro - squashfs " + squash->path() + " ro\n",
              ""),
         P3 + " holds the running system"},
        {"partition 3 is swap",
         proc("20 1 0:30 / / rw - overlay overlay rw,lowerdir=/lower\n", P3 + "\tpartition\t65532\t0\t-2\n"),
         P3 + " is in use as swap"},
        {"a mount that stays", std::nullopt, P1 + " is still mounted at " + busy_dir + " and could not be unmounted"},
    };
    // Keeps the mount busy: an unmount now fails with EBUSY.
    const int held = ::open((busy_dir + "/lost+found").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<support::PathsGuard> guard;
        if (c.paths) guard.emplace(*c.paths);
        const std::string before = support::digest(D);
        testing::internal::CaptureStderr();
        auto errors = apply_texts({RemoteDiskOp::Wipe{D}});
        ipc::InstallPlan plan;
        plan.disk = D;
        plan.mode = ipc::TargetMode::WholeDisk{};
        auto layout = install::prepare_target(plan, false, "");
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors, std::vector<std::string>{"wipe disk: " + c.message});
        ASSERT_FALSE(layout);
        // A mount that stays is found only by trying to release it, which
        // comes after what is known beforehand: this disk is too small.
        EXPECT_EQ(layout.error().text(), c.paths ? c.message : D + " is too small for an install");
        // What the running system uses is refused as a kind of its own.
        if (c.paths) {
            EXPECT_NE(layout.error().kind(), ipc::RefusalKind::Other);
        }
        EXPECT_EQ(support::digest(D), before);
    }
    ::close(held);
    EXPECT_EQ(sizes(*disk).size(), 3u);
    EXPECT_EQ(run_command({"e2fsck", "-f", "-n", P1}).exit_code, 0);

    // Once the mount can be released, it is, and the wipe goes ahead.
    testing::internal::CaptureStderr();
    auto errors = apply_texts({RemoteDiskOp::Wipe{D}});
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(errors.empty()) << errors[0];
    EXPECT_FALSE(support::is_mount_point(busy_dir));
    EXPECT_TRUE(sizes(*disk).empty());
}

} // namespace disk_ops_test
