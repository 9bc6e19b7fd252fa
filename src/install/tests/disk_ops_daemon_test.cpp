// The disk-operation batch through the real daemon on its socket, over loop
// devices: hostile requests, partitions in use or missing, each step judged
// by the sectors it touches. Disks changed since they were listed are in
// disk_ops_listing_test.cpp.
#include "disk_ops_fixtures.hpp"
#include "support/debian_root.hpp"

namespace disk_ops_daemon_test {

using namespace disk_ops_fixtures;

// The request as the wizard sends it, through the real daemon.
TEST(DiskOpsDaemon, BatchOverTheSocket) {
    REQUIRE_LOOP();
    auto disk = two_partitions();
    ASSERT_TRUE(disk) << disk.error();
    auto daemon = support::DaemonProcess::start(TAVIX_INSTALLER_EXE, [](const std::string& root) {
        stdfs::create_directories(root + "/var/lib/tavix-installer");
        std::ofstream(root + "/var/lib/tavix-installer/install-pending") << "";
    });
    if (!daemon) GTEST_SKIP() << daemon.error();
    const std::string D = disk->path();
    const std::string line = R"({"cmd":"disk_ops","ops":[{"Delete":{"disk":")" + D + R"(","numbers":[2]}},)" +
                             R"({"Create":{"disk":")" + D + R"(","start_byte":0,"size_bytes":1048576}},)" +
                             R"({"Resize":{"disk":")" + D + R"(","part":")" + disk->part(1) +
                             R"(","number":1,"current_bytes":67108864,"new_bytes":134217728,"fs":null}}]})";
    auto ex = support::exchange((*daemon)->socket_path(), line + "\n");
    auto event = nlohmann::json::parse(ex.received);
    EXPECT_EQ(event["event"], "failed");
    EXPECT_EQ(event["message"].get<std::string>().rfind("create partition: range 0+1048576 on " + D, 0), 0u)
        << ex.received;
    EXPECT_EQ(sizes(*disk), (std::map<std::uint32_t, std::uint64_t>{{1, 128 * MIB}}))
        << ex.received << (*daemon)->log();
    EXPECT_FALSE(exists(disk->part(2))); // the kernel dropped the deleted partition

    ex = support::exchange((*daemon)->socket_path(), R"({"cmd":"disk_ops","ops":[{"Create":{"disk":")" + D +
                                                         R"(","start_byte":209715200,"size_bytes":10485760}}]})"
                                                         "\n");
    EXPECT_EQ(ex.received, "{\"event\":\"done\"}\n");
    EXPECT_EQ(sizes(*disk), (std::map<std::uint32_t, std::uint64_t>{{1, 128 * MIB}, {2, 10 * MIB}}));
}

namespace {

std::string ops_line(RemoteDiskOp op) { return line_of(ipc::Request::DiskOps{{std::move(op)}}); }

} // namespace

// Requests a local user could send (the socket is open to all) or a wizard
// holding a stale disk list would send, through the real daemon. Each is
// refused before anything is written: the file or disk it names keeps
// every byte.
TEST(DiskOpsDaemon, HostileRequestsChangeNothing) {
    REQUIRE_LOOP();
    auto gpt = two_partitions();
    ASSERT_TRUE(gpt) << gpt.error();
    ASSERT_EQ(run_command({"mkfs.ext4", "-q", gpt->part(1)}).exit_code, 0);
    // Logical 5 ends at sector 88063; the listed gap after it starts at 88064.
    auto mbr = LoopDisk::partitioned(256 * MIB, "label: dos\nstart=2048, size=20480\n"
                                                "start=40960, size=400000, type=5\nstart=43008, size=45056\n");
    ASSERT_TRUE(mbr) << mbr.error();
    support::TempDir dir;
    const std::string file = dir.path() + "/shadow";
    {
        std::string content;
        for (int i = 0; i < 60 * 1024; ++i) content.push_back(char('a' + i % 26));
        std::ofstream(file) << content;
    }
    const std::string link = dir.path() + "/disk-link";
    stdfs::create_symlink(gpt->path(), link);
    const std::string part_link = dir.path() + "/part-link";
    stdfs::create_symlink(gpt->part(1), part_link);
    auto daemon = support::DaemonProcess::start(TAVIX_INSTALLER_EXE, [](const std::string& root) {
        std::ofstream(root + "/var/lib/tavix-installer/install-pending") << "";
    });
    if (!daemon) GTEST_SKIP() << daemon.error();

    const std::string G = gpt->path(), M = mbr->path(), P1 = gpt->part(1), P2 = gpt->part(2);
    using ipc::TargetMode;
    struct Case {
        const char* name;
        std::string request;
        std::string watched; // the file or disk that must keep its bytes
        std::string message;
    };
    // An install refused in the system's words says that it wrote nothing.
    const std::string untouched = "\nnothing was written to the disk";
    const std::vector<Case> cases = {
        {"install on a regular file", install_line(file, TargetMode::WholeDisk{}), file,
         file + " is not a block device" + untouched},
        {"free-space install on a regular file", install_line(file, TargetMode::FreeSpace{MIB, MIB}), file,
         file + " is not a block device" + untouched},
        {"install on a character device", install_line("/dev/null", TargetMode::WholeDisk{}), G,
         "/dev/null is not a block device" + untouched},
        {"install on a partition", install_line(P2, TargetMode::WholeDisk{}), G,
         P2 + " is a partition, not a whole disk" + untouched},
        {"install through a symbolic link", install_line(link, TargetMode::WholeDisk{}), G,
         link + " is a symbolic link, not a disk" + untouched},
        {"encrypted install into a partition too small", install_line(G, TargetMode::Partition{2}, true), G,
         "target region too small for an encrypted install" + untouched},
        {"install into a partition the table lacks", install_line(G, TargetMode::Partition{4294967295}), G,
         "partition 4294967295 of " + G +
             " is not the one that was listed (the table has no partition 4294967295 now); nothing was written, "
             "list the disks again"},
        {"wipe of a regular file", ops_line(RemoteDiskOp::Wipe{file}), file,
         "wipe disk: " + file + " is not a block device"},
        {"wipe of a partition", ops_line(RemoteDiskOp::Wipe{P1}), G,
         "wipe disk: " + P1 + " is a partition, not a whole disk"},
        {"wipe through a symbolic link", ops_line(RemoteDiskOp::Wipe{link}), G,
         "wipe disk: " + link + " is a symbolic link, not a disk"},
        {"shrink through a link to the partition",
         ops_line(RemoteDiskOp::Resize{G, part_link, 1, 64 * MIB, 32 * MIB, "ext4"}), G,
         "resize partition: " + part_link + " is not partition 1 of " + G},
        {"grow below the real size", ops_line(resize(*gpt, 1, 1, 20 * MIB, "ext4")), G,
         "resize partition: " + P1 + " has 67108864 bytes, not 1 as the request says; list the disks again"},
        {"shrink above the real size", ops_line(resize(*gpt, 1, 100 * MIB, 80 * MIB, "ext4")), G,
         "resize partition: " + P1 + " has 67108864 bytes, not 104857600 as the request says; list the disks again"},
        {"logical without room for its boot record", ops_line(RemoteDiskOp::Create{M, 88064 * 512, 20 * MIB}), M,
         "create partition: push logical on " + M + ": no room for the extended boot record in front of sector 88064"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = support::digest(c.watched);
        auto ex = support::exchange((*daemon)->socket_path(), c.request);
        EXPECT_EQ(failure_of(ex.received), c.message) << (*daemon)->log();
        EXPECT_EQ(support::digest(c.watched), before);
    }
    // To the kernel a path ends at its first NUL: one escaped in a request
    // would have the disk before it acted on. A bad request, never acted on.
    auto with_nul = [&](std::string line) {
        const std::string quoted = "\"" + G + "\"";
        for (auto at = line.find(quoted); at != std::string::npos; at = line.find(quoted, at + 1))
            line.replace(at, quoted.size(), "\"" + G + "\\u0000x\"");
        return line;
    };
    const std::vector<std::pair<const char*, std::string>> nul_cases = {
        {"wipe", ops_line(RemoteDiskOp::Wipe{G})},
        {"delete", ops_line(RemoteDiskOp::Delete{G, {2}})},
    };
    for (const auto& [name, line] : nul_cases) {
        SCOPED_TRACE(name);
        const std::string before = support::digest(G);
        auto ex = support::exchange((*daemon)->socket_path(), with_nul(line));
        const std::string failure = failure_of(ex.received);
        EXPECT_TRUE(failure.starts_with("bad request: ")) << failure;
        EXPECT_NE(failure.find("expected a path without NUL bytes"), std::string::npos) << failure;
        EXPECT_EQ(support::digest(G), before);
    }
    // The tools agree nothing moved.
    EXPECT_EQ(sizes(*gpt), (std::map<std::uint32_t, std::uint64_t>{{1, 64 * MIB}, {2, 64 * MIB}}));
    EXPECT_EQ(run_command({"e2fsck", "-f", "-n", P1}).exit_code, 0);
    auto verified = run_command({"sgdisk", "-v", G});
    EXPECT_NE(verified.out.find("No problems found"), std::string::npos) << verified.out;
    EXPECT_EQ(run_command({"blkid", "-p", "-o", "value", "-s", "TYPE", P1}).out, "ext4\n");
}

// Edits that name no partition, or that would land inside one a damaged
// MBR hides behind its extended container, through the real daemon: each
// is refused with a text naming the partition, and no byte moves.
TEST(DiskOpsDaemon, EditsOnMissingOrHiddenPartitionsAreRefused) {
    REQUIRE_LOOP();
    auto gpt = two_partitions();
    ASSERT_TRUE(gpt) << gpt.error();
    // Primary 1 over sectors 2048..43007 filled with data; a container
    // claiming 20480..81919, which overlaps it, with no chain inside.
    auto damaged = LoopDisk::create(64 * MIB);
    ASSERT_TRUE(damaged) << damaged.error();
    {
        std::string sector0(512, '\0');
        auto entry = [&](int i, unsigned char type, std::uint32_t start, std::uint32_t count) {
            char* e = sector0.data() + 446 + 16 * i;
            e[4] = char(type);
            for (int b = 0; b < 4; ++b) {
                e[8 + b] = char(start >> (8 * b));
                e[12 + b] = char(count >> (8 * b));
            }
        };
        entry(0, 0x83, 2048, 40960);
        entry(1, 0x05, 20480, 61440);
        sector0[510] = char(0x55);
        sector0[511] = char(0xAA);
        const std::string data(40960 * 512, 'p');
        const int fd = ::open(damaged->path().c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 2048 * 512), ssize_t(data.size()));
        ASSERT_EQ(::pwrite(fd, sector0.data(), 512, 0), 512);
        ::fsync(fd);
        ::close(fd);
    }
    auto daemon = support::DaemonProcess::start(TAVIX_INSTALLER_EXE, [](const std::string& root) {
        std::ofstream(root + "/var/lib/tavix-installer/install-pending") << "";
    });
    if (!daemon) GTEST_SKIP() << daemon.error();

    const std::string G = gpt->path(), M = damaged->path();
    const std::string overlap = "the partition table of " + M +
                                " is not valid: partitions 1 and 2 overlap; only erasing the whole disk can "
                                "change it";
    struct Case {
        const char* name;
        RemoteDiskOp op;
        std::string watched;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"delete of an empty GPT slot", RemoteDiskOp::Delete{G, {3}}, G, "delete partitions: p3: not in GPT"},
        {"delete of a number past the GPT", RemoteDiskOp::Delete{G, {1, 200}}, G,
         "delete partitions: p200: not in GPT"},
        // The container over primary 1 makes the table invalid: no edit of
        // it is made, whatever it names.
        {"delete of a logical that does not exist", RemoteDiskOp::Delete{M, {5}}, M, "delete partitions: " + overlap},
        {"delete of an empty primary slot", RemoteDiskOp::Delete{M, {4}}, M, "delete partitions: " + overlap},
        {"create inside primary 1 where the container claims the space",
         RemoteDiskOp::Create{M, 22528ull * 512, 8 * MIB}, M, "create partition: " + overlap},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = support::digest(c.watched);
        auto ex = support::exchange((*daemon)->socket_path(), ops_line(c.op));
        EXPECT_EQ(failure_of(ex.received), c.message) << (*daemon)->log();
        EXPECT_EQ(support::digest(c.watched), before);
    }
    EXPECT_EQ(sizes(*gpt), (std::map<std::uint32_t, std::uint64_t>{{1, 64 * MIB}, {2, 64 * MIB}}));
}

namespace {

// ext4 that writes nothing by itself once mounted (no background zeroing of
// inode tables), so a mounted partition's bytes stay what the test made.

} // namespace

// A batch that changes, removes or overlaps a partition in use is refused
// as a whole before anything is written: mounted in the daemon's own table
// (found by device number), or mounted where the daemon cannot see it.
TEST(DiskOpsDaemon, PartitionsInUseRefuseTheWholeBatch) {
    REQUIRE_LOOP();
    auto disk = LoopDisk::partitioned(256 * MIB, "label: gpt\nsize=64MiB\nsize=64MiB\nsize=64MiB\n");
    ASSERT_TRUE(disk) << disk.error();
    const std::string D = disk->path(), P1 = disk->part(1), P2 = disk->part(2), P3 = disk->part(3);
    ASSERT_EQ(make_quiet_ext4(P1), 0);
    ASSERT_EQ(make_quiet_ext4(P3), 0);
    auto seen = support::Mounted::create(P1, true);
    ASSERT_TRUE(seen) << seen.error();
    auto daemon = pending_daemon();
    if (!daemon) GTEST_SKIP() << daemon.error();
    auto unseen = support::Mounted::create(P3, true);
    ASSERT_TRUE(unseen) << unseen.error();
    const std::string mounted = P1 + " is mounted at " + (*seen)->path() + "; unmount it first";
    const std::string elsewhere = P3 + " is in use (mounted or held open elsewhere); release it first";
    const std::string held = P1 + " is in use (mounted or held open elsewhere); release it first";
    // Beside the text, what each line is, so that the wizard can say it in
    // its user's language.
    const ipc::Refusal mounted_at = ipc::make_refusal(ipc::RefusalKind::Mounted, {P1, (*seen)->path()});
    auto in_use = [](std::string node) { return ipc::make_refusal(ipc::RefusalKind::InUse, {std::move(node)}); };
    struct Case {
        const char* name;
        std::vector<RemoteDiskOp> ops;
        std::string message;
        std::vector<ipc::Refusal> reasons;
    };
    const std::vector<Case> cases = {
        {"delete a mounted partition", {RemoteDiskOp::Delete{D, {1}}}, "delete partitions: " + mounted, {mounted_at}},
        {"a free partition's delete goes with the batch",
         {RemoteDiskOp::Delete{D, {2}}, RemoteDiskOp::Delete{D, {1}}},
         "delete partitions: " + mounted,
         {mounted_at}},
        {"delete and create again over the same range",
         {RemoteDiskOp::Delete{D, {1}}, RemoteDiskOp::Create{D, MIB, 64 * MIB}},
         "delete partitions: " + mounted + "\ncreate partition: " + mounted,
         {mounted_at, mounted_at}},
        {"shrink a mounted partition",
         {resize(*disk, 1, 64 * MIB, 32 * MIB, "ext4")},
         "resize partition: " + mounted,
         {mounted_at}},
        {"delete a partition mounted elsewhere",
         {RemoteDiskOp::Delete{D, {3}}},
         "delete partitions: " + elsewhere,
         {in_use(P3)}},
        // The wipe releases the daemon's own mount of partition 1; the
        // test's stays.
        {"a wipe after a delete",
         {RemoteDiskOp::Delete{D, {2}}, RemoteDiskOp::Wipe{D}},
         "wipe disk: " + held,
         {in_use(P1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = support::digest(D);
        auto ex = support::exchange((*daemon)->socket_path(), batch_line(c.ops));
        EXPECT_EQ(failure_of(ex.received), c.message) << (*daemon)->log();
        EXPECT_EQ(reasons_of(ex.received), c.reasons) << ex.received;
        EXPECT_EQ(support::digest(D), before);
    }
    EXPECT_EQ(sizes(*disk).size(), 3u);
    EXPECT_TRUE(exists(P2));
    EXPECT_EQ(run_command({"e2fsck", "-f", "-n", P1}).exit_code, 0);
}

// Each operation of a batch is judged by the sectors it changes, removes or
// claims, on the table as the operations before it leave it: a container
// takes its logicals with it, a logical's number moves down after a delete
// in front of it, and a GPT table may no longer show a partition the
// kernel still has mounted. Each batch is refused whole; a delete in front
// of the mounted logical, which only renumbers it, goes ahead.
TEST(DiskOpsDaemon, EachStepIsJudgedByTheSectorsItTouches) {
    REQUIRE_LOOP();
    // MBR: primary 1, container 2 with logicals 5 and 6 of 32 MiB each.
    auto mbr = LoopDisk::partitioned(256 * MIB, "label: dos\nstart=2048, size=64MiB\nstart=133120, type=5\n"
                                                "start=135168, size=32MiB\nstart=202752, size=32MiB\n");
    ASSERT_TRUE(mbr) << mbr.error();
    auto gpt = LoopDisk::partitioned(256 * MIB, "label: gpt\nsize=64MiB\nsize=64MiB\nsize=64MiB\n");
    ASSERT_TRUE(gpt) << gpt.error();
    const std::string M = mbr->path(), P5 = mbr->part(5), P6 = mbr->part(6);
    const std::string G = gpt->path(), G2 = gpt->part(2), G3 = gpt->part(3);
    ASSERT_EQ(make_quiet_ext4(P6), 0);
    ASSERT_EQ(make_quiet_ext4(G3), 0);
    auto logical = support::Mounted::create(P6, true);
    ASSERT_TRUE(logical) << logical.error();
    auto hidden = support::Mounted::create(G3, true);
    ASSERT_TRUE(hidden) << hidden.error();
    // Another tool dropped partition 3 from the table, and the kernel,
    // which cannot let a mounted partition go, still has it.
    auto dropped = run_command({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", "--delete", G, "3"});
    ASSERT_EQ(dropped.exit_code, 0) << dropped.err;
    ASSERT_TRUE(exists(G3));
    auto daemon = pending_daemon();
    if (!daemon) GTEST_SKIP() << daemon.error();
    const std::string p6 = P6 + " is mounted at " + (*logical)->path() + "; unmount it first";
    const std::string g3 = G3 + " is mounted at " + (*hidden)->path() + "; unmount it first";
    struct Case {
        const char* name;
        std::vector<RemoteDiskOp> ops;
        std::string watched;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"the container of a mounted logical", {RemoteDiskOp::Delete{M, {2}}}, M, "delete partitions: " + p6},
        {"number 5 again once the mounted 6 has become 5",
         {RemoteDiskOp::Delete{M, {5}}, RemoteDiskOp::Delete{M, {5}}},
         M,
         "delete partitions: " + p6},
        {"a shrink of number 5 once the mounted 6 has become 5",
         {RemoteDiskOp::Delete{M, {5}}, RemoteDiskOp::Resize{M, P5, 5, 32 * MIB, 16 * MIB, std::nullopt}},
         M,
         "resize partition: " + p6},
        {"a new partition grown over one the table no longer shows",
         {RemoteDiskOp::Delete{G, {2}}, RemoteDiskOp::Create{G, 100 * MIB, 10 * MIB},
          RemoteDiskOp::Resize{G, G2, 2, 10 * MIB, 60 * MIB, std::nullopt}},
         G,
         "resize partition: " + g3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = support::digest(c.watched);
        auto ex = support::exchange((*daemon)->socket_path(), batch_line(c.ops));
        EXPECT_EQ(failure_of(ex.received), c.message) << (*daemon)->log();
        EXPECT_EQ(support::digest(c.watched), before);
    }

    const std::string p6_bytes = support::digest(P6);
    auto ex = support::exchange((*daemon)->socket_path(), batch_line({RemoteDiskOp::Delete{M, {5}}}));
    EXPECT_EQ(ex.received, "{\"event\":\"done\"}\n") << (*daemon)->log();
    EXPECT_EQ(disks::partition_range(M, 5), std::pair(std::uint64_t(202752) * 512, 32 * MIB));
    EXPECT_TRUE(support::is_mount_point((*logical)->path()));
    EXPECT_EQ(support::digest(P6), p6_bytes);
    EXPECT_EQ(run_command({"e2fsck", "-f", "-n", P6}).exit_code, 0);
}

// A resize's file-system step works on the node the request names and its
// table step on the number. Once an earlier operation of the batch has put
// another partition under that number (logical 6 becomes 5 when 5 is
// deleted) while the kernel's node is still the old one, a shrink would
// shrink the deleted partition's file system and cut 6's. Nothing is
// mounted, so only that stops it: the batch is refused whole, whether the
// request names the file system or leaves it to the device, and for a grow
// too. The same two operations in the other order go ahead.
TEST(DiskOpsDaemon, AResizeWhoseNodeNoLongerHasItsNumberIsRefused) {
    REQUIRE_LOOP();
    // MBR: primary 1, container 2 with logicals 5 and 6 of 32 MiB each.
    auto mbr = LoopDisk::partitioned(256 * MIB, "label: dos\nstart=2048, size=64MiB\nstart=133120, type=5\n"
                                                "start=135168, size=32MiB\nstart=202752, size=32MiB\n");
    ASSERT_TRUE(mbr) << mbr.error();
    const std::string M = mbr->path(), P5 = mbr->part(5), P6 = mbr->part(6);
    ASSERT_EQ(make_quiet_ext4(P5), 0);
    ASSERT_EQ(make_quiet_ext4(P6), 0);
    auto daemon = pending_daemon();
    if (!daemon) GTEST_SKIP() << daemon.error();
    const std::string stale =
        "resize partition: " + P5 + " is not partition 5 of " + M + " as the batch leaves it; list the disks again";
    struct Case {
        const char* name;
        RemoteDiskOp::Resize resize;
    };
    const std::vector<Case> cases = {
        {"shrink of ext4", {M, P5, 5, 32 * MIB, 16 * MIB, "ext4"}},
        {"shrink, file system left to the device", {M, P5, 5, 32 * MIB, 16 * MIB, std::nullopt}},
        {"grow", {M, P5, 5, 32 * MIB, 40 * MIB, "ext4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = support::digest(M);
        auto ex = support::exchange((*daemon)->socket_path(), batch_line({RemoteDiskOp::Delete{M, {5}}, c.resize}));
        EXPECT_EQ(failure_of(ex.received), stale) << (*daemon)->log();
        EXPECT_EQ(reasons_of(ex.received),
                  std::vector{ipc::make_refusal(ipc::RefusalKind::PartitionMoved, {P5, "5", M})})
            << ex.received;
        EXPECT_EQ(support::digest(M), before);
        EXPECT_EQ(run_command({"e2fsck", "-f", "-n", P5}).exit_code, 0);
        EXPECT_EQ(run_command({"e2fsck", "-f", "-n", P6}).exit_code, 0);
    }

    auto ex =
        support::exchange((*daemon)->socket_path(),
                          batch_line({resize(*mbr, 6, 32 * MIB, 16 * MIB, "ext4"), RemoteDiskOp::Delete{M, {5}}}));
    EXPECT_EQ(ex.received, "{\"event\":\"done\"}\n") << (*daemon)->log();
    EXPECT_EQ(disks::partition_range(M, 5), std::pair(std::uint64_t(202752) * 512, 16 * MIB));
    EXPECT_EQ(ext_bytes(P5), 16 * MIB);
    EXPECT_EQ(run_command({"e2fsck", "-f", "-n", P5}).exit_code, 0);
}

// An install into a partition that is in use and cannot be released is
// refused before the table or the partition is touched: encrypting would
// otherwise cut the partition and write a LUKS header into its data.
TEST(DiskOpsDaemon, AnInstallNeverWritesOverAPartitionInUse) {
    REQUIRE_LOOP();
    auto disk = LoopDisk::partitioned(2048 * MIB, "label: gpt\nsize=64MiB\nsize=900MiB\n");
    ASSERT_TRUE(disk) << disk.error();
    const std::string D = disk->path(), P2 = disk->part(2);
    ASSERT_EQ(make_quiet_ext4(P2), 0);
    auto daemon = pending_daemon();
    if (!daemon) GTEST_SKIP() << daemon.error();
    auto busy = support::Mounted::create(P2, true);
    ASSERT_TRUE(busy) << busy.error();
    const std::string in_use = P2 + " is in use (mounted or held open elsewhere); release it first";
    for (bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "encrypted" : "plain");
        const std::string before = support::digest(D);
        auto ex = support::exchange((*daemon)->socket_path(), install_line(D, ipc::TargetMode::Partition{2}, encrypt));
        EXPECT_EQ(failure_of(ex.received), in_use) << (*daemon)->log();
        EXPECT_EQ(support::digest(D), before);
    }
    EXPECT_TRUE(support::is_mount_point((*busy)->path()));
    EXPECT_EQ(sizes(*disk), (std::map<std::uint32_t, std::uint64_t>{{1, 64 * MIB}, {2, 900 * MIB}}));
}

// A running system larger than any region of a 2 GiB disk: every target
// mode says so before the first write, and the disk keeps its own table. The
// daemon runs on a small Debian root holding a sparse 4 GiB file (the copy
// counts a file at its length), so it measures a system that is too large in
// moments instead of this machine's whole root.
TEST(DiskOpsDaemon, TooSmallForTheSystemIsRefusedBeforeAnyWrite) {
    REQUIRE_LOOP();
    auto pristine = support::debian_root();
    if (!pristine) GTEST_SKIP() << pristine.error();
    auto disk = LoopDisk::partitioned(2048 * MIB, "label: gpt\nsize=64MiB\nsize=900MiB\n");
    ASSERT_TRUE(disk) << disk.error();
    const std::string D = disk->path();
    auto root = support::OverlayRoot::create(*pristine, "overlay");
    ASSERT_TRUE(root) << root.error();
    {
        std::ofstream big((*root)->path() + "/srv/system-data", std::ios::binary);
        ASSERT_TRUE(big);
    }
    stdfs::resize_file((*root)->path() + "/srv/system-data", 4096 * MIB);
    support::RootedOptions o;
    o.args = {"daemon"};
    o.private_run_and_state = true;
    const std::string name = D.substr(5);
    o.dev_nodes = {name, name + "p1", name + "p2"};
    auto daemon = support::RootedProcess::start(TAVIX_INSTALLER_EXE, (*root)->path(), o);
    ASSERT_TRUE(daemon) << daemon.error();
    ASSERT_TRUE((*daemon)->wait_for_log("listening on")) << (*daemon)->log();
    std::ofstream((*daemon)->view() + "/var/lib/tavix-installer/install-pending") << "";
    const std::string socket = (*daemon)->view() + "/run/tavix-installer/daemon.sock";
    using ipc::TargetMode;
    const std::uint64_t gap = 965 * MIB;
    struct Case {
        const char* name;
        TargetMode mode;
        bool encrypt;
    };
    const std::vector<Case> cases = {
        {"whole disk", TargetMode::WholeDisk{}, false},
        {"whole disk, encrypted", TargetMode::WholeDisk{}, true},
        {"partition, encrypted", TargetMode::Partition{2}, true},
        {"free space", TargetMode::FreeSpace{gap, 1000 * MIB}, false},
        {"free space, encrypted", TargetMode::FreeSpace{gap, 1000 * MIB}, true},
    };
    // Each case's hash afterwards is the next one's before.
    std::string before = support::digest(D);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ex = support::exchange(socket, install_line(D, c.mode, c.encrypt));
        EXPECT_NE(failure_of(ex.received).find(" but the system needs at least "), std::string::npos)
            << failure_of(ex.received) << (*daemon)->log();
        const std::string after = support::digest(D);
        EXPECT_EQ(after, before);
        before = after;
    }
    EXPECT_EQ(sizes(*disk), (std::map<std::uint32_t, std::uint64_t>{{1, 64 * MIB}, {2, 900 * MIB}}));
}

} // namespace disk_ops_daemon_test
