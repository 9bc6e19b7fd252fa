// The disk-operation batch through the real daemon on loop disks that are
// in use in ways the mount table does not show: a partition a process
// holds open, a kernel that keeps a partition the new table dropped, and
// the same sectors reached through another block device.
#include "disk_ops_fixtures.hpp"
#include "install/disk_users.hpp"

#include <chrono>
#include <optional>

#include <iostream>

namespace disk_ops_holders_test {

using namespace disk_ops_fixtures;
using namespace std::chrono_literals;

namespace {

// A small GPT disk with two 16 MiB partitions at 1 MiB and 17 MiB.
std::expected<LoopDisk, std::string> small_disk() {
    return LoopDisk::partitioned(64 * MIB, "label: gpt\nsize=16MiB\nsize=16MiB\n");
}

// A device-mapper map over the whole of `disk`, removed when dropped.
class LinearMap {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<LinearMap>, std::string> create(const LoopDisk& disk) {
        const std::string name = "tavix-test-" + std::to_string(::getpid()) + "-" + disk.name();
        const std::string table = "0 " + std::to_string(disk.bytes() / 512) + " linear " + disk.path() + " 0";
        auto r = run_command({"dmsetup", "create", name, "--table", table});
        if (r.exit_code != 0) return std::unexpected("dmsetup: " + r.err);
        std::unique_ptr<LinearMap> m(new LinearMap(name));
        std::error_code ec;
        for (stdfs::directory_iterator it("/sys/block/" + disk.name() + "/holders", ec), end; !ec && it != end;
             it.increment(ec))
            m->kernel_name_ = it->path().filename().string();
        if (m->kernel_name_.empty()) return std::unexpected("the map does not hold " + disk.path());
        return m;
    }
    ~LinearMap() { (void)run_command({"dmsetup", "remove", name_}); }
    LinearMap(const LinearMap&) = delete;
    LinearMap& operator=(const LinearMap&) = delete;
    const std::string& kernel_name() const { return kernel_name_; } // dm-N

private:
    explicit LinearMap(std::string name) : name_(std::move(name)) {}
    std::string name_, kernel_name_;
};

} // namespace

// A process that opens a partition for a moment, as udev's probe does after
// every change of a table, holds nothing: the check waits for its close, and
// no longer (the close wakes it). One that stays is named. The process lives
// on after its close in both cases: it is the close that counts, not the end
// of the process. Each case sets the wait's bound so that what it tells apart
// is a whole bound wide, not a share of the product's 600 ms that a loaded
// machine under AddressSanitizer can eat: the closer's check is woken long
// before a 30 s bound, the stayer's waits a 3 s bound out.
TEST(DiskUsers, AnOpenerThatClosesSoonIsNoHolder) {
    REQUIRE_LOOP();
    auto disk = small_disk();
    ASSERT_TRUE(disk) << disk.error();
    const std::string node = disk->part(2);
    struct stat st {};
    ASSERT_EQ(::stat(node.c_str(), &st), 0);
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> closes_after;
        std::chrono::milliseconds bound;
    };
    const std::vector<Case> cases = {
        {"closes after a moment", 100ms, 30s},
        {"stays", std::nullopt, 3s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) ::_exit(126);
            (void)!::write(ready[1], "r", 1);
            if (c.closes_after) {
                ::usleep(static_cast<useconds_t>(c.closes_after->count() * 1000));
                ::close(fd);
            }
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        install::StayingOpeners openers(c.bound);
        auto ask = [&](install::StayingOpeners& by) {
            const auto started = std::chrono::steady_clock::now();
            auto why = by.opened_by(st.st_rdev, node);
            return std::pair{std::move(why), std::chrono::steady_clock::now() - started};
        };
        const auto [why, took] = ask(openers);
        // A holder found staying is waited for once by the work that found
        // it; another work (a new gate) knows nothing of it and waits again.
        std::optional<std::pair<std::optional<ipc::Failure>, std::chrono::steady_clock::duration>> again, fresh;
        if (!c.closes_after) {
            install::StayingOpeners other(c.bound);
            again = ask(openers);
            fresh = ask(other);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        if (c.closes_after) {
            EXPECT_FALSE(why) << why->text();
            EXPECT_LT(took, c.bound / 2);
        } else {
            ASSERT_TRUE(why);
            const std::string named = node + " is held open by process " + std::to_string(pid) + " (";
            EXPECT_EQ(why->text().rfind(named, 0), 0u) << why->text();
            EXPECT_GE(took, c.bound);
            EXPECT_EQ(again->first, why);
            EXPECT_LT(again->second, c.bound / 2);
            EXPECT_EQ(fresh->first, why);
            EXPECT_GE(fresh->second, c.bound);
        }
    }
}

// A partition a process holds open with a plain open (as "sleep 600 <
// /dev/loopNp2" does), nothing mounted: the kernel cannot drop or move it,
// so any batch that would change it is refused before a write, naming the
// process. Once the process has ended, the same delete goes through and the
// kernel follows the table.
TEST(DiskOpsDaemon, APartitionHeldOpenByAProcessIsNotChanged) {
    REQUIRE_LOOP();
    auto disk = small_disk();
    ASSERT_TRUE(disk) << disk.error();
    const std::string D = disk->path(), P2 = disk->part(2);
    auto daemon = pending_daemon();
    if (!daemon) GTEST_SKIP() << daemon.error();
    auto holder = Holder::start(P2);
    ASSERT_TRUE(holder) << holder.error();
    const std::string held =
        P2 + " is held open by process " + std::to_string((*holder)->pid()) + " (sleep); close it first";
    struct Case {
        const char* name;
        RemoteDiskOp op;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"delete", RemoteDiskOp::Delete{D, {2}}, "delete partitions: " + held},
        {"shrink", resize(*disk, 2, 16 * MIB, 8 * MIB, std::nullopt), "resize partition: " + held},
        {"wipe", RemoteDiskOp::Wipe{D}, "wipe disk: " + held},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = support::digest(D);
        auto ex = support::exchange((*daemon)->socket_path(), batch_line({c.op}));
        EXPECT_EQ(failure_of(ex.received), c.message) << (*daemon)->log();
        EXPECT_EQ(support::digest(D), before);
        EXPECT_TRUE(exists(P2));
    }

    holder->reset();
    auto ex = support::exchange((*daemon)->socket_path(), batch_line({RemoteDiskOp::Delete{D, {2}}}));
    EXPECT_EQ(ex.received, "{\"event\":\"done\"}\n") << (*daemon)->log();
    EXPECT_EQ(sizes(*disk), (std::map<std::uint32_t, std::uint64_t>{{1, 16 * MIB}}));
    EXPECT_FALSE(exists(P2));
}

// A partition held where no process's descriptors show it (a descriptor
// in flight on a socket nobody reads) passes every check, and the kernel
// then refuses to drop it after the table was written: the batch fails
// with that, naming the partition, instead of answering done over a
// table and kernel that disagree.
TEST(DiskOpsDaemon, AKernelThatKeepsADeletedPartitionFailsTheBatch) {
    REQUIRE_LOOP();
    auto disk = small_disk();
    ASSERT_TRUE(disk) << disk.error();
    const std::string D = disk->path(), P2 = disk->part(2);
    auto daemon = pending_daemon();
    if (!daemon) GTEST_SKIP() << daemon.error();
    auto holder = Holder::start(P2, true);
    ASSERT_TRUE(holder) << holder.error();

    auto ex = support::exchange((*daemon)->socket_path(), batch_line({RemoteDiskOp::Delete{D, {2}}}));
    const std::string message = failure_of(ex.received);
    const std::string head = "update the kernel's partitions of " + D + ": " + P2 +
                             " is not in the table written, and the kernel keeps it (";
    EXPECT_EQ(message.substr(0, head.size()), head) << message << (*daemon)->log();
    const std::string first = message.substr(0, message.find('\n'));
    EXPECT_TRUE(first.ends_with("); release it and list the disks again")) << message;
    // Told as what it is, whatever held it carried beside as its own
    // failure, never inside the English.
    const auto reasons = reasons_of(ex.received);
    // Then the change that stands on the disk: the delete was written.
    ASSERT_EQ(reasons.size(), 2u) << message;
    EXPECT_EQ(reasons.front().kind, ipc::RefusalKind::KernelKeeps) << message;
    EXPECT_EQ(reasons.back(), ipc::make_refusal(ipc::RefusalKind::PartitionsDeleted, {D, "2"})) << message;
    EXPECT_EQ(reasons.front().value("node"), P2);
    // The table lost the partition, the kernel kept it: what the answer says.
    EXPECT_EQ(sizes(*disk), (std::map<std::uint32_t, std::uint64_t>{{1, 16 * MIB}}));
    EXPECT_TRUE(exists(P2));

    holder->reset();
    ASSERT_TRUE(disk->refresh());
    EXPECT_FALSE(exists(P2));
}

// The same sectors reached through another block device count as in use:
// a second loop device over the same image with its partition 2 mounted,
// a loop device whose backing is partition 1, a device-mapper map over the
// whole disk. Each batch is refused before a write, naming what uses the
// sectors; the wipe unmounts nothing.
TEST(DiskOpsDaemon, TheSameDiskThroughAnotherDeviceIsInUse) {
    REQUIRE_LOOP();
    auto twin = small_disk();
    ASSERT_TRUE(twin) << twin.error();
    auto backing = small_disk();
    ASSERT_TRUE(backing) << backing.error();
    auto mapped = small_disk();
    ASSERT_TRUE(mapped) << mapped.error();
    auto second = SecondLoop::attach(twin->image(), true);
    ASSERT_TRUE(second) << second.error();
    ASSERT_EQ(
        run_command({"mkfs.ext4", "-q", "-E", "lazy_itable_init=0,lazy_journal_init=0", (*second)->part(2)}).exit_code,
        0);
    auto mounted = support::Mounted::create((*second)->part(2), true);
    ASSERT_TRUE(mounted) << mounted.error();
    auto over_partition = SecondLoop::attach(backing->part(1), false);
    ASSERT_TRUE(over_partition) << over_partition.error();
    // Without device-mapper in this kernel the map's cases are left out.
    auto map = LinearMap::create(*mapped);
    if (!map) std::cerr << "no map over " << mapped->path() << ": " << map.error() << "\n";
    auto daemon = pending_daemon();
    if (!daemon) GTEST_SKIP() << daemon.error();

    const std::string T = twin->path(), B = backing->path(), M = mapped->path();
    const std::string through_twin = T + " is also " + (*second)->path() + ": " + (*second)->part(2) +
                                     " is mounted at " + (*mounted)->path() + "; unmount it first";
    const std::string backs =
        backing->part(1) + " is the backing of " + (*over_partition)->path() + "; detach it first";
    struct Case {
        const char* name;
        RemoteDiskOp op;
        std::string watched;
        std::string message;
    };
    std::vector<Case> cases = {
        {"delete of a partition mounted through a second loop device", RemoteDiskOp::Delete{T, {2}}, T,
         "delete partitions: " + through_twin},
        {"wipe of a disk mounted through a second loop device", RemoteDiskOp::Wipe{T}, T, "wipe disk: " + through_twin},
        {"delete of a partition backing a loop device", RemoteDiskOp::Delete{B, {1}}, B, "delete partitions: " + backs},
    };
    if (map) {
        const std::string held = M + " is held by " + (*map)->kernel_name() + "; release it first";
        cases.push_back(
            {"delete on a disk a map holds", RemoteDiskOp::Delete{M, {2}}, M, "delete partitions: " + held});
        cases.push_back({"new partition on a disk a map holds", RemoteDiskOp::Create{M, 40 * MIB, 8 * MIB}, M,
                         "create partition: " + held});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = support::digest(c.watched);
        auto ex = support::exchange((*daemon)->socket_path(), batch_line({c.op}));
        EXPECT_EQ(failure_of(ex.received), c.message) << (*daemon)->log();
        EXPECT_EQ(support::digest(c.watched), before);
    }
    EXPECT_TRUE(support::is_mount_point((*mounted)->path()));
    EXPECT_EQ(sizes(*twin).size(), 2u);
    EXPECT_EQ(run_command({"e2fsck", "-f", "-n", (*second)->part(2)}).exit_code, 0);
}

} // namespace disk_ops_holders_test
