// Resizes through the real daemon on loop disks, where the file system and
// the table could part: contents that cannot be identified with certainty,
// sizes between two sectors, a tool that refuses after the table changed,
// and a daemon killed while a resize runs.
#include "disk_ops_fixtures.hpp"
#include "disks/resize_record.hpp"

#include <regex>
#include "support/own_disks.hpp"

namespace disk_ops_resize_test {

using namespace disk_ops_fixtures;

namespace {

std::string state_dir(const support::DaemonProcess& d) { return d.root() + "/var/lib/tavix-installer"; }

// The daemon with an install pending and, in its state directory, `files`
// (name and content) as an earlier run left them.
std::expected<std::unique_ptr<support::DaemonProcess>, std::string>
daemon_with(std::vector<std::pair<std::string, std::string>> files = {}) {
    return support::DaemonProcess::start(TAVIX_INSTALLER_EXE, [files](const std::string& root) {
        const std::string state = root + "/var/lib/tavix-installer";
        stdfs::create_directories(state);
        std::ofstream(state + "/install-pending") << "";
        for (const auto& [name, content] : files) std::ofstream(state + "/" + name) << content;
    });
}

// The partition of `disk` as this process lists it.
std::optional<disks::Partition> listed(const std::string& disk, std::uint32_t n) {
    if (const auto d = support::list_one(disk))
        for (const auto& p : d->partitions)
            if (!p.free && p.number == n) return p;
    return std::nullopt;
}

// The disk's identity as the listing reads it ("gpt:<disk GUID>").
std::string disk_identity(const std::string& disk) {
    auto json = nlohmann::json::parse(run_command({"sfdisk", "--json", disk}).out)["partitiontable"];
    return "gpt:" + json["id"].get<std::string>();
}

// The unique id of partition `n` of `disk`, as sfdisk reads it.
std::string unique_id(const std::string& disk, std::uint32_t n) {
    auto json = nlohmann::json::parse(run_command({"sfdisk", "--json", disk}).out)["partitiontable"];
    return json["partitions"][n - 1]["uuid"].get<std::string>();
}

bool have_ntfs_tools() { return run_command({"which", "mkntfs", "ntfsresize", "ntfsinfo", "ntfsfix"}).exit_code == 0; }

// What ntfsresize reports as the volume's size, in bytes.
std::uint64_t ntfs_bytes(const std::string& node) {
    auto r = run_command({"ntfsresize", "--info", "--force", "--no-progress-bar", node});
    std::smatch m;
    static const std::regex size(R"(Current volume size: (\d+) bytes)");
    return std::regex_search(r.out, m, size) ? std::stoull(m[1]) : 0;
}

// Marks a free cluster used in the NTFS's $Bitmap: the volume still
// mounts, and ntfsresize refuses it as inconsistent (on standard output).
void spoil_ntfs_bitmap(const std::string& node) {
    auto info = run_command({"ntfsinfo", "-i", "6", "-v", node});
    const auto at = info.out.find("Runlist:");
    ASSERT_NE(at, std::string::npos) << info.out << info.err;
    std::istringstream runs(info.out.substr(info.out.find('\n', at) + 1));
    std::string vcn, lcn;
    runs >> vcn >> lcn;
    const std::uint64_t byte = std::stoull(lcn, nullptr, 16) * 4096 + 1500; // clusters 12000..12007
    const int fd = ::open(node.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const char all = '\xff';
    EXPECT_EQ(::pwrite(fd, &all, 1, off_t(byte)), 1);
    ::fsync(fd);
    ::close(fd);
}

} // namespace

// An ext4 that keeps an old FAT boot sector in its first sector names no
// type to blkid ("ambivalent result"), yet holds every file: it is listed
// as what it is, and the daemon resizes it neither way.
TEST(DiskOpsResize, ContentsNotIdentifiedWithCertaintyAreNeverResized) {
    REQUIRE_LOOP();
    auto disk = two_partitions();
    ASSERT_TRUE(disk) << disk.error();
    support::TempDir files;
    std::ofstream(files.path() + "/letter.txt") << "kept\n";
    ASSERT_EQ(run_command({"mkfs.ext4", "-q", "-d", files.path(), disk->part(1)}).exit_code, 0);
    ASSERT_EQ(run_command({"mkfs.vfat", disk->part(2)}).exit_code, 0);
    ASSERT_EQ(run_command({"dd", "if=" + disk->part(2), "of=" + disk->part(1), "bs=512", "count=1", "conv=notrunc"})
                  .exit_code,
              0);
    ASSERT_EQ(run_command({"mkfs.vfat", disk->part(2)}).exit_code, 0);
    const std::string D = disk->path(), P1 = disk->part(1);

    auto p1 = listed(D, 1);
    ASSERT_TRUE(p1);
    EXPECT_EQ(p1->fs, std::nullopt);
    EXPECT_EQ(p1->unidentified, "vfat, ext4");
    EXPECT_EQ(listed(D, 2)->unidentified, std::nullopt);

    auto daemon = pending_daemon();
    if (!daemon) GTEST_SKIP() << daemon.error();
    const std::string before = support::digest(D);
    struct Case {
        const char* name;
        std::uint64_t to;
    };
    for (const Case& c : {Case{"shrink", 32 * MIB}, Case{"grow", 100 * MIB}}) {
        SCOPED_TRACE(c.name);
        // As the wizard sends it for a partition listed without a type.
        auto ex = support::exchange((*daemon)->socket_path(), batch_line({resize(*disk, 1, 64 * MIB, c.to, {})}));
        EXPECT_EQ(failure_of(ex.received), "resize partition: " + P1 +
                                               " holds vfat, ext4, which cannot be identified with certainty; it is "
                                               "not resized")
            << (*daemon)->log();
        EXPECT_EQ(reasons_of(ex.received),
                  std::vector{ipc::make_refusal(ipc::RefusalKind::Unidentified, {P1, "vfat, ext4"})});
        EXPECT_EQ(support::digest(D), before);
    }
    EXPECT_EQ(run_command({"debugfs", "-R", "cat /letter.txt", P1}).out, "kept\n");
}

// A slider's size is not whole sectors: the NTFS grows to the size the
// table takes, and no record of the resize is left behind.
TEST(DiskOpsResize, AnNtfsGrowsToASizeBetweenTwoSectors) {
    REQUIRE_LOOP();
    if (!have_ntfs_tools()) GTEST_SKIP() << "ntfs-3g's tools are not installed";
    auto disk = two_partitions();
    ASSERT_TRUE(disk) << disk.error();
    ASSERT_EQ(run_command({"mkntfs", "-q", "-f", "-c", "4096", disk->part(1)}).exit_code, 0);
    auto daemon = pending_daemon();
    if (!daemon) GTEST_SKIP() << daemon.error();
    auto ex =
        support::exchange((*daemon)->socket_path(), batch_line({resize(*disk, 1, 64 * MIB, 100 * MIB + 333, "ntfs")}));
    EXPECT_EQ(ex.received, "{\"event\":\"done\"}\n") << (*daemon)->log();
    EXPECT_EQ(sizes(*disk), (std::map<std::uint32_t, std::uint64_t>{{1, 100 * MIB}, {2, 64 * MIB}}));
    EXPECT_GT(ntfs_bytes(disk->part(1)), 99 * MIB);
    EXPECT_EQ(run_command({"ntfsfix", "--no-action", disk->part(1)}).exit_code, 0);
    EXPECT_FALSE(exists(state_dir(**daemon) + "/resize-under-way"));
}

// ntfsresize refuses an inconsistent NTFS after the table grew: its reason
// (on standard output) is in the failure, and the table is put back.
TEST(DiskOpsResize, AGrowItsToolRefusesPutsTheTableBack) {
    REQUIRE_LOOP();
    if (!have_ntfs_tools()) GTEST_SKIP() << "ntfs-3g's tools are not installed";
    auto disk = two_partitions();
    ASSERT_TRUE(disk) << disk.error();
    ASSERT_EQ(run_command({"mkntfs", "-q", "-f", "-c", "4096", disk->part(1)}).exit_code, 0);
    spoil_ntfs_bitmap(disk->part(1));
    const std::string fs_before = support::digest(disk->part(1));
    auto daemon = pending_daemon();
    if (!daemon) GTEST_SKIP() << daemon.error();
    auto ex = support::exchange((*daemon)->socket_path(), batch_line({resize(*disk, 1, 64 * MIB, 100 * MIB, "ntfs")}));
    const std::string failure = failure_of(ex.received);
    EXPECT_TRUE(failure.starts_with("FS grow " + disk->part(1) + ": ntfsresize failed: ")) << failure;
    EXPECT_NE(failure.find("NTFS is inconsistent"), std::string::npos) << failure;
    EXPECT_NE(failure.find("partition 1 was put back to 67108864 bytes"), std::string::npos) << failure;
    const auto reasons = reasons_of(ex.received);
    ASSERT_EQ(reasons.size(), 1u) << failure;
    EXPECT_EQ(reasons.front().kind, ipc::RefusalKind::GrowPutBack) << failure;
    EXPECT_EQ(reasons.front().value("number"), "1");
    EXPECT_EQ(reasons.front().value("bytes"), "67108864");
    EXPECT_EQ(sizes(*disk), (std::map<std::uint32_t, std::uint64_t>{{1, 64 * MIB}, {2, 64 * MIB}}));
    EXPECT_EQ(support::digest(disk->part(1)), fs_before);
    auto verified = run_command({"sgdisk", "-v", disk->path()});
    EXPECT_NE(verified.out.find("No problems found"), std::string::npos) << verified.out;
}

// A daemon killed while it resizes: its record was written before the
// resize began; the next daemon names the partition in its log, checks its
// file system and, where the check fails, keeps it marked: the listing says
// so, a resize is refused, and a delete (which takes the mark away) is not.
// One that checks clean is forgotten.
TEST(DiskOpsResize, AResizeADaemonNeverEndedIsToldToTheNextOne) {
    REQUIRE_LOOP();
    auto disk = two_partitions();
    ASSERT_TRUE(disk) << disk.error();
    const std::string D = disk->path(), P1 = disk->part(1), P2 = disk->part(2);
    {
        // Enough files that the check and the shrink take a while.
        support::TempDir files;
        for (int i = 0; i < 4000; ++i) std::ofstream(files.path() + "/f" + std::to_string(i)) << i;
        ASSERT_EQ(run_command({"mkfs.ext4", "-q", "-d", files.path(), P1}).exit_code, 0);
    }
    ASSERT_EQ(run_command({"mkfs.ext4", "-q", P2}).exit_code, 0);

    std::string record;
    {
        auto daemon = pending_daemon();
        if (!daemon) GTEST_SKIP() << daemon.error();
        const std::string under_way = state_dir(**daemon) + "/resize-under-way";
        const int fd = support::connect_unix((*daemon)->socket_path());
        ASSERT_GE(fd, 0);
        const std::string line = batch_line({resize(*disk, 1, 64 * MIB, 40 * MIB, "ext4")});
        ASSERT_EQ(::write(fd, line.data(), line.size()), ssize_t(line.size()));
        ASSERT_TRUE(support::wait_until([&] {
            record = support::read_file(under_way).value_or("");
            return !record.empty();
        })) << (*daemon)->log();
        ::kill((*daemon)->pid(), SIGKILL);
        (*daemon)->wait_exit();
        ::close(fd);
    }
    EXPECT_EQ(disks::decode_resize_records(record),
              (std::vector{disks::ResizeRecord{D, 1, MIB, P1, "ext4", disk_identity(D), unique_id(D, 1)}}));
    // The programs the daemon ran end with it.
    ASSERT_TRUE(support::wait_until([&] {
        const int fd = ::open(P1.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    }));
    // What a kill may leave, made certain: a file whose inode is gone.
    ASSERT_EQ(run_command({"debugfs", "-w", "-R", "clri <12>", P1}).exit_code, 0);
    // P2 was never resized: a record of it is checked and forgotten.
    const std::string clean = disks::encode_resize_records({{D, 2, 129 * MIB, P2, "ext4", "", ""}});

    auto daemon = daemon_with({{"resize-under-way", record}, {"resize-interrupted", clean}});
    if (!daemon) GTEST_SKIP() << daemon.error();
    const std::string log = (*daemon)->log();
    EXPECT_NE(log.find("daemon: a resize of " + P1 + " (partition 1 of " + D +
                       ") was under way when the daemon before this one ended; it may be damaged (e2fsck failed: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("daemon: a resize of " + P2 + " (partition 2 of " + D +
                       ") was interrupted by an earlier daemon's end; its file system checks clean"),
              std::string::npos)
        << log;
    EXPECT_FALSE(exists(state_dir(**daemon) + "/resize-under-way"));

    // The listing of any user reads the daemon's state directory.
    auto paths = platform::paths();
    const auto saved = paths;
    paths.state_dir = state_dir(**daemon);
    platform::set_paths(paths);
    auto p1 = listed(D, 1);
    auto p2 = listed(D, 2);
    platform::set_paths(saved);
    ASSERT_TRUE(p1 && p2);
    EXPECT_TRUE(p1->resize_interrupted);
    EXPECT_FALSE(p2->resize_interrupted);

    const std::string before = support::digest(D);
    auto ex = support::exchange((*daemon)->socket_path(), batch_line({resize(*disk, 1, 64 * MIB, 100 * MIB, "ext4")}));
    EXPECT_EQ(reasons_of(ex.received), std::vector{ipc::make_refusal(ipc::RefusalKind::ResizeInterrupted, {P1})})
        << ex.received;
    EXPECT_EQ(support::digest(D), before);

    ex = support::exchange((*daemon)->socket_path(), batch_line({RemoteDiskOp::Delete{D, {1}}}));
    EXPECT_EQ(ex.received, "{\"event\":\"done\"}\n") << (*daemon)->log();
    EXPECT_FALSE(exists(state_dir(**daemon) + "/resize-interrupted"));
}

// A record of an interrupted resize names its partition by the disk's
// identity, and a check of the file system by its own tool that finds it
// consistent forgets it: never "may be damaged" for a partition that is
// not the one resized, nor for one whose file system is whole. For each,
// the daemon starts with the record, the listing leaves the partition
// unmarked, and a resize of it goes through.
TEST(DiskOpsResize, ARecordNamesItsDiskAndACleanCheckForgetsIt) {
    REQUIRE_LOOP();
    if (!have_ntfs_tools()) GTEST_SKIP() << "no NTFS tools";
    struct Case {
        const char* name;
        std::string fs; // made on partition 1 of the disk
        // The records the daemon finds, made for the disk at `D` (p1 its node).
        std::function<std::string(const LoopDisk&)> records;
        // Done once the daemon is up, before the resize is asked for.
        std::function<void(const LoopDisk&)> then = {};
        std::uint64_t to = 32 * MIB;
    };
    const std::vector<Case> cases = {
        // Another disk had this path and was resized there (its NTFS, which
        // no check finds here): this disk was never resized.
        {"a record of another disk at the same path", "ext4",
         [](const LoopDisk& d) {
             return disks::encode_resize_records(
                 {{d.path(), 1, MIB, d.part(1), "ntfs", "gpt:0B1F5D3A-8E51-4C2B-9D0F-6A4E2B7C1D90",
                   "5D1E2C3B-4A59-4877-8665-544332211000"}});
         }},
        // Killed between the file-system step and the table's: the NTFS
        // is whole, only smaller than its partition.
        {"an NTFS shrink killed before its table was written", "ntfs",
         [](const LoopDisk& d) {
             EXPECT_EQ(run_command({"ntfsresize", "--size", std::to_string(40 * MIB), "--force", "--no-progress-bar",
                                    d.part(1)})
                           .exit_code,
                       0);
             return disks::encode_resize_records(
                 {{d.path(), 1, MIB, d.part(1), "ntfs", disk_identity(d.path()), unique_id(d.path(), 1)}});
         }},
        // Damaged when the daemon started (kept), repaired by its own tool
        // after: the check before the resize finds it whole.
        {"a file system repaired after the daemon started", "ext4",
         [](const LoopDisk& d) {
             // A file whose inode is then gone: what e2fsck -n finds.
             EXPECT_EQ(run_command({"debugfs", "-w", "-R", "write /etc/passwd kept", d.part(1)}).exit_code, 0);
             EXPECT_EQ(run_command({"debugfs", "-w", "-R", "clri kept", d.part(1)}).exit_code, 0);
             EXPECT_NE(run_command({"e2fsck", "-f", "-n", d.part(1)}).exit_code, 0);
             return disks::encode_resize_records(
                 {{d.path(), 1, MIB, d.part(1), "ext4", disk_identity(d.path()), unique_id(d.path(), 1)}});
         },
         [](const LoopDisk& d) {
             EXPECT_LE(run_command({"e2fsck", "-f", "-y", d.part(1)}).exit_code, 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto disk = two_partitions();
        ASSERT_TRUE(disk) << disk.error();
        const std::string D = disk->path();
        if (c.fs == "ntfs") {
            ASSERT_EQ(run_command({"mkntfs", "-q", "-f", "-c", "4096", disk->part(1)}).exit_code, 0);
        } else {
            ASSERT_EQ(run_command({"mkfs.ext4", "-q", disk->part(1)}).exit_code, 0);
        }
        auto daemon = daemon_with({{"resize-interrupted", c.records(*disk)}});
        if (!daemon) GTEST_SKIP() << daemon.error();
        if (c.then) c.then(*disk);
        auto paths = platform::paths();
        const auto saved = paths;
        paths.state_dir = state_dir(**daemon);
        platform::set_paths(paths);
        auto p1 = listed(D, 1);
        platform::set_paths(saved);
        ASSERT_TRUE(p1);
        // Marked only while the daemon has not yet checked it.
        if (!c.then) {
            EXPECT_FALSE(p1->resize_interrupted) << (*daemon)->log();
        }
        auto ex = support::exchange((*daemon)->socket_path(), batch_line({resize(*disk, 1, 64 * MIB, c.to, c.fs)}));
        EXPECT_EQ(ex.received, "{\"event\":\"done\"}\n") << (*daemon)->log();
        EXPECT_EQ(sizes(*disk).at(1), c.to);
    }
}

} // namespace disk_ops_resize_test
