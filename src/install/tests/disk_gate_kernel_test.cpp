// The kernel's view of a disk's table against the table, through the real
// daemon on loop disks: where the kernel still holds an older table than
// the disk's (another tool rewrote it while a partition was busy, or a
// daemon was ended after its batch wrote it), every path that formats or
// writes a partition node is refused before any byte of the disk changes,
// naming the node, the kernel's place of it and the table's. Then a free
// space whose new partition the kernel could not take.
#include "disk_ops_fixtures.hpp"

#include <fstream>

namespace disk_gate_kernel_test {

using namespace disk_ops_fixtures;
using ipc::TargetMode;

namespace {

// Start and size in bytes of partition `n` as the kernel has it now.
std::pair<std::uint64_t, std::uint64_t> kernel_range(const LoopDisk& d, std::uint32_t n) {
    const std::string sys = "/sys/class/block/" + stdfs::path(d.part(n)).filename().string();
    std::uint64_t start = 0, size = 0;
    std::ifstream(sys + "/start") >> start;
    std::ifstream(sys + "/size") >> size;
    return {start * 512, size * 512};
}

// Start and size in bytes of partition `n` as the table on the disk has it.
std::pair<std::uint64_t, std::uint64_t> table_range(const LoopDisk& d, std::uint32_t n) {
    auto json = nlohmann::json::parse(run_command({"sfdisk", "--json", d.path()}).out)["partitiontable"];
    for (const auto& p : json["partitions"])
        if (p["node"] == d.part(n))
            return {p["start"].get<std::uint64_t>() * 512, p["size"].get<std::uint64_t>() * 512};
    return {};
}

// How the kernel came to hold an older table: the disk as made, then what
// another program (or a batch of a daemon that was ended) wrote without
// the kernel following; the partition the paths name, and a free space.
struct Row {
    const char* name;
    std::string script;
    std::vector<std::string> rewrite; // the program writing the table, its disk last
    std::uint32_t number;
    std::uint64_t gap, gap_bytes;
};

const std::vector<Row>& rows() {
    static const std::vector<Row> all = {
        // Entries 2 and 3 swapped: the kernel's p2 lies over the table's 3.
        {"reordered",
         "label: gpt\nsize=16MiB\nsize=64MiB\nsize=64MiB\n",
         {"sgdisk", "--transpose=2:3"},
         2,
         150 * MIB,
         64 * MIB},
        // Logical 5 deleted: the table's 5 is the old 6, the kernel's 5 the
        // deleted one's sectors.
        {"a logical deleted",
         "label: dos\nsize=16MiB\ntype=5\nsize=64MiB\nsize=64MiB\n",
         {"sfdisk", "-q", "--no-reread", "--delete"},
         5,
         160 * MIB,
         64 * MIB},
        // A batch's shrink of p2 written, its daemon ended before the kernel
        // was told: the kernel's p2 still has the old size.
        {"a daemon ended after its table write",
         "label: gpt\nsize=16MiB\nsize=64MiB\nsize=64MiB\n",
         {"sfdisk", "-q", "--no-reread", "-N", "2"},
         2,
         150 * MIB,
         64 * MIB},
    };
    return all;
}

std::expected<void, std::string> rewrite(const Row& row, const LoopDisk& d) {
    std::vector<std::string> argv = row.rewrite;
    argv.push_back(d.path());
    std::string input;
    if (std::string_view(row.name).starts_with("a logical")) argv.push_back("5");
    if (std::string_view(row.name).starts_with("a daemon")) input = ",32MiB\n";
    auto r = run_command(argv, input);
    if (r.exit_code != 0) return std::unexpected(argv.front() + ": " + r.err);
    return {};
}

} // namespace

// Each way the kernel keeps an older table, against each path that formats
// or writes a partition node before or after a write of its own: the
// install into the partition, the install into free space (whose new node
// the kernel would make from a table it cannot take), and the batch's
// resize (its file-system step on the node). Each is refused before any
// byte of the disk changes, naming the node, where the kernel has it and
// where the table has it. A process keeps partition 1 busy throughout, as
// the program that held the disk did. The whole-disk install, a wipe, a
// delete and a new partition write only a table, judged by the sectors the
// kernel's partitions use, and the kernel re-reads all of it after them:
// the fact is not theirs.
TEST(DiskGate, AKernelHoldingAnOlderTableIsNeverWrittenThrough) {
    REQUIRE_LOOP();
    auto daemon = pending_daemon();
    if (!daemon) GTEST_SKIP() << daemon.error();
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        auto d = LoopDisk::partitioned(256 * MIB, row.script);
        ASSERT_TRUE(d) << d.error();
        const std::uint32_t n = row.number;
        for (std::uint32_t p : {n, n + 1}) ASSERT_EQ(run_command({"mkfs.ext4", "-q", d->part(p)}).exit_code, 0);
        auto busy = Holder::start(d->part(1));
        ASSERT_TRUE(busy) << busy.error();
        const auto kernel_before = kernel_range(*d, n);
        auto rewritten = rewrite(row, *d);
        ASSERT_TRUE(rewritten) << rewritten.error();
        const auto kernel = kernel_range(*d, n), table = table_range(*d, n);
        ASSERT_EQ(kernel, kernel_before);
        ASSERT_NE(kernel, table);
        const std::string says = "the kernel's " + d->part(n) + " starts at byte " + std::to_string(kernel.first) +
                                 " with " + std::to_string(kernel.second) +
                                 " bytes, but the partition table has it at byte " + std::to_string(table.first) +
                                 " with " + std::to_string(table.second) + " bytes";
        const std::vector<std::pair<const char*, std::string>> paths = {
            {"install into the partition", install_line(d->path(), TargetMode::Partition{n})},
            {"install into the free space", install_line(d->path(), TargetMode::FreeSpace{row.gap, row.gap_bytes})},
            {"resize", batch_line({resize(*d, n, table.second, table.second / 2, std::nullopt)})},
        };
        for (const auto& [name, request] : paths) {
            SCOPED_TRACE(name);
            const std::string before = support::digest(d->path());
            auto ex = support::exchange((*daemon)->socket_path(), request);
            EXPECT_NE(failure_of(ex.received).find(says), std::string::npos) << failure_of(ex.received) << "\n"
                                                                             << (*daemon)->log();
            const auto reasons = reasons_of(ex.received);
            EXPECT_TRUE(std::any_of(reasons.begin(), reasons.end(), [](const auto& r) {
                return r.kind == ipc::RefusalKind::KernelStale;
            })) << ex.received;
            EXPECT_EQ(support::digest(d->path()), before);
        }
    }
}

// A second loop device over the same image with a partition mounted (not
// the free space): the kernel cannot be counted on to take the disk's new
// table while it lasts, so the install into free space is refused before
// its table is written, naming the device and the mount, never failing
// after the write for a node that did not appear.
TEST(DiskGate, AFreeSpaceInstallBesideAnAliasInUseIsRefusedBeforeItsWrite) {
    REQUIRE_LOOP();
    auto d = LoopDisk::partitioned(256 * MIB, "label: gpt\nsize=16MiB\nsize=64MiB\nsize=64MiB\n");
    ASSERT_TRUE(d) << d.error();
    ASSERT_EQ(run_command({"mkfs.ext4", "-q", d->part(2)}).exit_code, 0);
    auto alias = SecondLoop::attach(d->image(), true);
    ASSERT_TRUE(alias) << alias.error();
    auto mounted = support::Mounted::create((*alias)->part(2), true);
    ASSERT_TRUE(mounted) << mounted.error();
    auto daemon = pending_daemon();
    if (!daemon) GTEST_SKIP() << daemon.error();
    const std::string before = support::digest(d->path());
    auto ex = support::exchange((*daemon)->socket_path(),
                                install_line(d->path(), TargetMode::FreeSpace{150 * MIB, 64 * MIB}));
    const std::string says =
        d->path() + " is also " + (*alias)->path() + ": " + (*alias)->part(2) + " is mounted at " + (*mounted)->path();
    EXPECT_NE(failure_of(ex.received).find(says), std::string::npos) << failure_of(ex.received) << "\n"
                                                                     << (*daemon)->log();
    EXPECT_EQ(support::digest(d->path()), before);
    EXPECT_TRUE(support::is_mount_point((*mounted)->path()));
}

} // namespace disk_gate_kernel_test
