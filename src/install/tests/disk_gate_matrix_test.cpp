// Every path that writes to a disk, through the real daemon on loop disks,
// against every kind of use of the disk's sectors: each write is refused
// before any byte of the disk changes, and the same writes on a disk
// nobody uses go through. Then a table another program rewrites between
// the listing and the write, or during the batch.
#include "disk_ops_fixtures.hpp"

#include "support/temp_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <set>
#include <sys/file.h>

namespace disk_gate_matrix_test {

using namespace disk_ops_fixtures;
using ipc::TargetMode;

namespace {

// p1 16 MiB, p2 64 MiB of ext4, and at 81 MiB the free space p3 left when
// it was deleted from the table (after the kinds of use that still see it
// were set up).
constexpr std::uint64_t GAP = 81 * MIB, GAP_BYTES = 64 * MIB;

// Loop devices over the disk's image or its partitions, as many as a kind
// of use needs.
using Loop = SecondLoop;

// A process holding the advisory lock on `node`, as a partitioner does
// while it works (sfdisk --lock, systemd-repart); killed when dropped.
class LockHolder {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<LockHolder>, std::string> start(const std::string& node) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
        const pid_t pid = ::fork();
        if (pid < 0) return std::unexpected("fork failed");
        if (pid == 0) {
            const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(126);
            (void)::write(ready[1], "r", 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        std::unique_ptr<LockHolder> h(new LockHolder(pid));
        pollfd pfd{ready[0], POLLIN, 0};
        char byte = 0;
        const bool up = ::poll(&pfd, 1, 30000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (!up) return std::unexpected("the lock on " + node + " was not taken");
        return h;
    }
    ~LockHolder() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

private:
    explicit LockHolder(pid_t pid) : pid_(pid) {}
    pid_t pid_;
};

// Whatever a kind of use holds, dropped in reverse order at the end.
using Held = std::vector<std::shared_ptr<void>>;

template <class T>
std::shared_ptr<void> keep(std::expected<std::unique_ptr<T>, std::string> r, std::string& error) {
    if (!r) {
        error = r.error();
        return nullptr;
    }
    return std::shared_ptr<void>(std::move(*r));
}

struct Swap {
    std::string node;
    ~Swap() { (void)run_command({"swapoff", node}); }
};

// A kind of use: `alias` set up while the table still has p3 (a device
// that keeps seeing it), `use` once p3 is gone; what its refusal says;
// whether it uses the free space too.
struct Kind {
    const char* name;
    std::function<void(const LoopDisk&, Held&, std::string&)> alias;
    std::function<void(const LoopDisk&, Held&, std::string&)> use;
    std::function<std::string(const LoopDisk&)> says;
    bool gap;
    // The use lets the kernel write into p2 while it lasts (pages swapped
    // out when memory is short): its bytes are no sign of a write of ours.
    bool kernel_writes_p2 = false;
};

std::string digest_of(const LoopDisk& d, const Kind* kind) {
    if (!kind || !kind->kernel_writes_p2) return support::digest(d.path());
    const std::string sys = "/sys/class/block/" + std::filesystem::path(d.part(2)).filename().string();
    auto bytes = [&](const char* attr) {
        std::uint64_t sectors = 0;
        std::ifstream(sys + "/" + attr) >> sectors;
        return sectors * 512;
    };
    return support::digest_except(d.path(), bytes("start"), bytes("size"));
}

// Attaches a second loop device over `under`, its table scanned, and mounts
// its partitions 2 and 3 read-only, as a user would.
void mount_both_through(const std::string& under, Held& held, std::string& error) {
    auto l = Loop::attach(under, true);
    if (!l) return void(error = l.error());
    Loop& loop = **l;
    held.push_back(std::shared_ptr<void>(std::move(*l)));
    for (std::uint32_t n : {2u, 3u})
        if (error.empty()) held.push_back(keep(support::Mounted::create(loop.part(n), true), error));
}

// The second loop device a kind of use made last, for its refusal's text.
std::string alias_made;

// A second loop device over the disk's image, attached through a name of
// the image that is then removed: the kernel keeps the file, its name is
// gone. Its partitions 2 and 3 mounted read-only.
void mount_both_through_deleted_name(const LoopDisk& d, Held& held, std::string& error) {
    const std::string name = d.image() + ".alias";
    if (::link(d.image().c_str(), name.c_str()) != 0) return void(error = "link failed");
    auto l = Loop::attach(name, true);
    ::unlink(name.c_str());
    if (!l) return void(error = l.error());
    alias_made = (*l)->path();
    held.push_back(std::shared_ptr<void>(std::move(*l)));
    for (std::uint32_t n : {2u, 3u})
        if (error.empty())
            held.push_back(keep(support::Mounted::create(alias_made + "p" + std::to_string(n), true), error));
}

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all = {
        {"mounted directly",
         {},
         [](const LoopDisk& d, Held& h, std::string& e) {
             h.push_back(keep(support::Mounted::create(d.part(2), true), e));
         },
         [](const LoopDisk& d) { return d.part(2) + " is in use"; },
         false},
        {"through a second loop device",
         [](const LoopDisk& d, Held& h, std::string& e) { mount_both_through(d.image(), h, e); },
         {},
         [](const LoopDisk& d) { return d.path() + " is also "; },
         true},
        {"at the partitions' offsets",
         [](const LoopDisk& d, Held& h, std::string& e) {
             for (std::uint64_t at : {17 * MIB, GAP}) {
                 auto l = Loop::attach(d.image(), false, at, 64 * MIB);
                 if (!l) return void(e = l.error());
                 const std::string node = (*l)->path();
                 h.push_back(std::shared_ptr<void>(std::move(*l)));
                 h.push_back(keep(support::Mounted::create(node, true), e));
                 if (!e.empty()) return;
             }
         },
         {},
         [](const LoopDisk& d) { return d.path() + " is also "; },
         true},
        {"through two loop hops",
         [](const LoopDisk& d, Held& h, std::string& e) {
             auto first = Loop::attach(d.image(), false);
             if (!first) return void(e = first.error());
             const std::string under = (*first)->path();
             h.push_back(std::shared_ptr<void>(std::move(*first)));
             mount_both_through(under, h, e);
         },
         {},
         [](const LoopDisk& d) { return d.path() + " is also "; },
         true},
        {"held open",
         {},
         [](const LoopDisk& d, Held& h, std::string& e) { h.push_back(keep(Holder::start(d.part(2)), e)); },
         [](const LoopDisk& d) { return d.part(2) + " is held open by process "; },
         false},
        {"swap",
         {},
         [](const LoopDisk& d, Held& h, std::string& e) {
             if (run_command({"mkswap", "-q", d.part(2)}).exit_code != 0) return void(e = "mkswap failed");
             auto r = run_command({"swapon", d.part(2)});
             if (r.exit_code != 0) return void(e = "swapon: " + r.err);
             auto swap = std::make_shared<Swap>();
             swap->node = d.part(2);
             h.push_back(swap);
         },
         [](const LoopDisk& d) { return d.part(2) + " is in use as swap"; },
         false,
         true},
        {"backing a loop device",
         {},
         [](const LoopDisk& d, Held& h, std::string& e) { h.push_back(keep(Loop::attach(d.part(2), false), e)); },
         [](const LoopDisk& d) { return d.part(2) + " is the backing of "; },
         false},
        {"the whole disk held open",
         {},
         [](const LoopDisk& d, Held& h, std::string& e) { h.push_back(keep(Holder::start(d.path()), e)); },
         [](const LoopDisk& d) { return d.path() + " is held open by process "; },
         true},
        {"a second loop device held open",
         {},
         [](const LoopDisk& d, Held& h, std::string& e) {
             auto l = Loop::attach(d.image(), false);
             if (!l) return void(e = l.error());
             alias_made = (*l)->path();
             h.push_back(std::shared_ptr<void>(std::move(*l)));
             h.push_back(keep(Holder::start(alias_made), e));
         },
         [](const LoopDisk& d) {
             return d.path() + " is also " + alias_made + ": " + alias_made + " is held open by process ";
         },
         true},
        {"through a second loop device whose file's name is gone",
         [](const LoopDisk& d, Held& h, std::string& e) { mount_both_through_deleted_name(d, h, e); },
         {},
         [](const LoopDisk& d) { return d.path() + " is also " + alias_made + ": "; },
         true},
        {"locked by another program",
         {},
         [](const LoopDisk& d, Held& h, std::string& e) { h.push_back(keep(LockHolder::start(d.path()), e)); },
         [](const LoopDisk& d) { return "another program is changing " + d.path(); },
         true},
    };
    return all;
}

const std::vector<WritePath>& paths() {
    static const std::vector<WritePath> all = write_paths(GAP, GAP_BYTES);
    return all;
}

// The disk every kind starts from; `alias` runs while p3 is still there.
std::expected<LoopDisk, std::string> matrix_disk(const Kind* kind, Held& held) {
    auto d = LoopDisk::partitioned(256 * MIB, "label: gpt\nsize=16MiB\nsize=64MiB\nsize=64MiB\n");
    if (!d) return d;
    if (make_quiet_ext4(d->part(2)) != 0 || make_quiet_ext4(d->part(3)) != 0) return std::unexpected("mkfs failed");
    std::string error;
    if (kind && kind->alias) kind->alias(*d, held, error);
    if (!error.empty()) return std::unexpected(error);
    if (auto r = run_command({"sfdisk", "-q", "--delete", d->path(), "3"}); r.exit_code != 0)
        return std::unexpected("sfdisk --delete: " + r.err);
    if (auto r = d->refresh(); !r) return std::unexpected(r.error());
    if (kind && kind->use) kind->use(*d, held, error);
    if (!error.empty()) return std::unexpected(error);
    return d;
}

} // namespace

// Each write path against each kind of use: refused before any byte of
// the disk changes, naming the use (never a later check of the install,
// such as the system's size). The free-space paths are refused where the
// use covers the free space. On a disk nobody uses, the batches go through
// and the installs pass on to the size checks, which this small disk does
// not pass, still without a write.
TEST(DiskGate, EveryWritePathIsRefusedForEveryKindOfUse) {
    REQUIRE_LOOP();
    auto daemon = pending_daemon();
    if (!daemon) GTEST_SKIP() << daemon.error();
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        Held held;
        auto disk = matrix_disk(&kind, held);
        ASSERT_TRUE(disk) << disk.error();
        const std::string says = kind.says(*disk);
        for (const auto& path : paths()) {
            if (path.gap && !kind.gap) continue;
            SCOPED_TRACE(path.name);
            const std::string before = digest_of(*disk, &kind);
            auto ex = support::exchange((*daemon)->socket_path(), path.request(*disk));
            const std::string failure = failure_of(ex.received);
            EXPECT_NE(failure.find(says), std::string::npos) << failure << "\n" << (*daemon)->log();
            EXPECT_EQ(digest_of(*disk, &kind), before);
        }
        while (!held.empty()) held.pop_back();
    }

    SCOPED_TRACE("nothing in use");
    Held none;
    auto disk = matrix_disk(nullptr, none);
    ASSERT_TRUE(disk) << disk.error();
    const std::string D = disk->path();
    for (const auto& path : paths()) {
        SCOPED_TRACE(path.name);
        const std::string before = support::digest(D);
        auto ex = support::exchange((*daemon)->socket_path(), path.request(*disk));
        if (std::string_view(path.name).starts_with("install")) {
            const std::string failure = failure_of(ex.received);
            EXPECT_TRUE(failure.find(" but the system needs at least ") != std::string::npos ||
                        failure.find(" is too small for an install\n") != std::string::npos)
                << ex.received << (*daemon)->log();
            // A disk too small, said in the system's words, was refused
            // before its table was written, which it says.
            if (failure.find(" is too small for an install") != std::string::npos) {
                EXPECT_TRUE(failure.ends_with("\nnothing was written to the disk")) << ex.received;
            }
            EXPECT_EQ(support::digest(D), before);
        } else {
            EXPECT_EQ(ex.received, "{\"event\":\"done\"}\n") << (*daemon)->log();
            EXPECT_NE(support::digest(D), before);
        }
    }
}

// A daemon that cannot open a bound loop device to ask the kernel for its
// backing (here its own /dev holds only the disk's nodes, as a service
// with private devices would, and names one loop device with another
// device's node; loop devices it has no node for it opens through a node
// of its own) cannot tell whether that device lies over
// the disk: every write path is refused, naming the device, before any
// byte of the disk changes.
TEST(DiskGate, ALoopDeviceWhoseBackingCannotBeNamedRefusesEveryWritePath) {
    REQUIRE_LOOP();
    Held none;
    auto disk = matrix_disk(nullptr, none);
    ASSERT_TRUE(disk) << disk.error();
    // At least one such device, whatever else is bound on the machine.
    auto unnamed = LoopDisk::create(4 * MIB);
    ASSERT_TRUE(unnamed) << unnamed.error();
    auto node = [](const std::string& root, const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            (void)::mknod((root + path).c_str(), st.st_mode & (S_IFMT | 0777), st.st_rdev);
    };
    auto daemon = support::DaemonProcess::start(
        TAVIX_INSTALLER_EXE,
        [&](const std::string& root) {
            stdfs::create_directories(root + "/var/lib/tavix-installer");
            std::ofstream(root + "/var/lib/tavix-installer/install-pending") << "";
            for (const std::string& path : {std::string("/dev/null"), disk->path(), disk->part(1), disk->part(2)})
                node(root, path);
            // Its /dev names one loop device with the node of another
            // device: the daemon cannot ask that loop device what backs it.
            (void)::mknod((root + "/dev/" + unnamed->name()).c_str(), S_IFCHR | 0600, ::makedev(1, 3));
        },
        true, {"/dev"});
    if (!daemon) GTEST_SKIP() << daemon.error();
    for (const auto& path : paths()) {
        SCOPED_TRACE(path.name);
        const std::string before = support::digest(disk->path());
        auto ex = support::exchange((*daemon)->socket_path(), path.request(*disk));
        const auto reasons = reasons_of(ex.received);
        const auto named = std::find_if(reasons.begin(), reasons.end(),
                                        [](const ipc::Refusal& r) { return r.kind == ipc::RefusalKind::LoopUnknown; });
        ASSERT_NE(named, reasons.end()) << ex.received << (*daemon)->log();
        EXPECT_TRUE(named->value("loop").starts_with("/dev/loop")) << ex.received;
        EXPECT_NE(named->value("loop"), disk->path());
        EXPECT_NE(failure_of(ex.received).find(" cannot be identified ("), std::string::npos) << ex.received;
        EXPECT_EQ(support::digest(disk->path()), before);
    }
}

namespace {

// Partition `n` of `disk` as the wizard lists it: number, start, size and
// unique id as sfdisk reads them.
ipc::ListedPartition listed(const LoopDisk& disk, std::uint32_t n) {
    auto json = nlohmann::json::parse(run_command({"sfdisk", "--json", disk.path()}).out)["partitiontable"];
    for (const auto& p : json["partitions"])
        if (p["node"] == disk.part(n))
            return {n, p["start"].get<std::uint64_t>() * 512, p["size"].get<std::uint64_t>() * 512,
                    p["uuid"].get<std::string>()};
    return {};
}

// The unique ids of the partitions in the table now.
std::set<std::string> unique_ids(const LoopDisk& disk) {
    std::set<std::string> out;
    auto json = nlohmann::json::parse(run_command({"sfdisk", "--json", disk.path()}).out)["partitiontable"];
    for (const auto& p : json["partitions"]) out.insert(p["uuid"].get<std::string>());
    return out;
}

} // namespace

// Another program swaps the table's entries 2 and 3 (as sgdisk
// --transpose does) after the wizard listed the disk: before the request
// reaches the daemon, or while the batch runs (here, while its first
// operation shrinks partition 1's file system; resize2fs on the daemon's
// path does it first). The delete of the partition listed as 2 is refused
// and never takes the one the listing showed as 3; nothing of the table is
// written from a read older than the rewrite.
TEST(DiskGate, ATableRewrittenAfterTheListingIsNeverActedOnByNumber) {
    REQUIRE_LOOP();
    struct Case {
        const char* name;
        bool during;
        std::string says;
        ipc::RefusalKind kind; // what the wizard is told it is
    };
    const std::vector<Case> cases = {
        {"rewritten before the request", false, "partition 2 of ", ipc::RefusalKind::PartitionChanged},
        // The shrink's file system step went before the table's: the
        // ending no longer says nothing was written.
        {"rewritten during the batch", true, "was rewritten by another program after the batch had changed the disk",
         ipc::RefusalKind::TableRewritten},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto disk = LoopDisk::partitioned(128 * MIB, "label: gpt\nsize=32MiB\nsize=16MiB\nsize=16MiB\n");
        ASSERT_TRUE(disk) << disk.error();
        const std::string D = disk->path();
        ASSERT_EQ(make_quiet_ext4(disk->part(1)), 0);
        const ipc::ListedPartition p2 = listed(*disk, 2), p3 = listed(*disk, 3);
        ASSERT_TRUE(p2.unique_id && p3.unique_id);
        support::TempDir bin;
        const std::string mark = bin.path() + "/rewritten", transpose = "sgdisk --transpose=2:3 " + D;
        std::ofstream(bin.path() + "/resize2fs") << "#!/bin/sh\n[ -e " + mark + " ] || { " + transpose +
                                                        " >/dev/null 2>&1; touch " + mark +
                                                        "; }\nexec /usr/sbin/resize2fs \"$@\"\n";
        ::chmod((bin.path() + "/resize2fs").c_str(), 0755);
        if (!c.during) {
            ASSERT_EQ(std::system((transpose + " >/dev/null 2>&1; touch " + mark).c_str()), 0);
        }
        // The daemon finds the stand-in first on its path.
        const std::string saved = std::getenv("PATH");
        ::setenv("PATH", (bin.path() + ":" + saved).c_str(), 1);
        auto daemon = pending_daemon();
        ::setenv("PATH", saved.c_str(), 1);
        if (!daemon) GTEST_SKIP() << daemon.error();

        RemoteDiskOp::Delete del{D, {2}};
        del.listed = {p2};
        auto ex = support::exchange((*daemon)->socket_path(),
                                    batch_line({resize(*disk, 1, 32 * MIB, 16 * MIB, "ext4"), del}));
        const std::string failure = failure_of(ex.received);
        EXPECT_NE(failure.find(c.says), std::string::npos) << failure << "\n" << (*daemon)->log();
        const auto reasons = reasons_of(ex.received);
        EXPECT_TRUE(std::any_of(reasons.begin(), reasons.end(), [&](const auto& r) { return r.kind == c.kind; }))
            << ex.received;
        EXPECT_TRUE(exists(mark));
        // Both partitions are still in the table, the listed 2 now under 3.
        EXPECT_EQ(unique_ids(*disk).count(*p2.unique_id), 1u);
        EXPECT_EQ(unique_ids(*disk).count(*p3.unique_id), 1u);
        EXPECT_EQ(listed(*disk, 3).unique_id, p2.unique_id);
    }
}

namespace {

// The daemon with an install pending, on a machine whose sys shows
// firmware/efi (`efi`) or does not, whatever the host's firmware: a tmpfs
// over the namespace's /sys/firmware holds what it shows.
std::expected<std::unique_ptr<support::DaemonProcess>, std::string> daemon_on_firmware(bool efi) {
    return support::DaemonProcess::start(TAVIX_INSTALLER_EXE,
                                         [efi](const std::string& root) {
                                             std::ofstream(root + "/var/lib/tavix-installer/install-pending") << "";
                                             if (efi) std::filesystem::create_directories(root + "/sys/firmware/efi");
                                         },
                                         true, {"/sys/firmware"});
}

} // namespace

// An install that keeps the disk's table starts from the EFI system
// partition it keeps, on a machine that starts through EFI: where the table
// keeps none (the chosen partition, formatted as the root, is none), the
// install is refused before any byte of the disk changes, naming the disk.
// With an ESP beside the target, into the whole disk, or on a machine that
// does not start through EFI, it passes on to the size checks, which this
// small disk does not pass, still without a write.
TEST(DiskGate, AnInstallThatCouldNeverStartIsRefusedBeforeAnyWrite) {
    REQUIRE_LOOP();
    auto efi = daemon_on_firmware(true);
    if (!efi) GTEST_SKIP() << efi.error();
    auto plain = daemon_on_firmware(false);
    if (!plain) GTEST_SKIP() << plain.error();
    const std::string bare = "label: gpt\nsize=16MiB\nsize=64MiB\n",
                      esp = "label: gpt\nsize=16MiB, type=U\nsize=64MiB\n";
    const TargetMode p1 = TargetMode::Partition{1}, p2 = TargetMode::Partition{2};
    const TargetMode gap = TargetMode::FreeSpace{GAP, GAP_BYTES};
    struct Case {
        const char* name;
        const std::string& table;
        bool efi;
        TargetMode mode;
        bool encrypt;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"partition, no esp", bare, true, p2, false, true},
        {"free space, no esp", bare, true, gap, false, true},
        {"encrypted partition, no esp", bare, true, p2, true, true},
        {"encrypted free space, no esp", bare, true, gap, true, true},
        {"the only esp chosen", esp, true, p1, false, true},
        {"partition beside an esp", esp, true, p2, false, false},
        {"free space beside an esp", esp, true, gap, false, false},
        {"whole disk, no esp", bare, true, TargetMode::WholeDisk{}, false, false},
        {"partition, no esp, no efi", bare, false, p2, false, false},
        {"free space, no esp, no efi", bare, false, gap, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto disk = LoopDisk::partitioned(256 * MIB, c.table);
        ASSERT_TRUE(disk) << disk.error();
        ASSERT_EQ(make_quiet_ext4(disk->part(2)), 0);
        const std::string before = support::digest(disk->path());
        const auto& daemon = c.efi ? *efi : *plain;
        auto ex = support::exchange(daemon->socket_path(), install_line(disk->path(), c.mode, c.encrypt));
        const std::string failure = failure_of(ex.received);
        const auto reasons = reasons_of(ex.received);
        const bool no_esp = std::any_of(reasons.begin(), reasons.end(), [&](const ipc::Refusal& r) {
            return r.kind == ipc::RefusalKind::NoEsp && r.value("disk") == disk->path();
        });
        EXPECT_EQ(no_esp, c.refused) << ex.received << daemon->log();
        if (c.refused) {
            EXPECT_TRUE(failure.starts_with(disk->path() + " keeps no EFI system partition")) << failure;
            EXPECT_TRUE(failure.ends_with("; nothing was written")) << failure;
        } else {
            EXPECT_TRUE(failure.find(" but the system needs at least ") != std::string::npos ||
                        failure.find(" is too small for an install") != std::string::npos)
                << ex.received << daemon->log();
        }
        EXPECT_EQ(support::digest(disk->path()), before);
    }
}

} // namespace disk_gate_matrix_test
