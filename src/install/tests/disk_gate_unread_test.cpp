// What the checks before a write cannot read, through the real daemon on
// loop disks: the kernel's entry of a partition that does not read (of the
// disk, or of a second loop device over it), and a partition node whose
// exclusive open cannot tell whether the device is in use. The faults are
// made only in the daemon's own mount namespace, over its sysfs and /dev,
// so the test's own view and the disk stay as they are. Every write path
// that relies on the fact is refused before any byte of the disk changes,
// naming the entry or the node.
#include "disk_ops_fixtures.hpp"

#include "support/temp_dir.hpp"

#include <base/files.hpp>

#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace disk_gate_unread_test {

using namespace disk_ops_fixtures;
using ipc::RefusalKind;
using ipc::TargetMode;

namespace {

// p1 16 MiB, p2 64 MiB of ext4, p3 64 MiB; free space after p3.
constexpr std::uint64_t GAP = 150 * MIB, GAP_BYTES = 64 * MIB;

// Runs `script` with /bin/sh in the daemon's mount namespace, to its end.
std::expected<void, std::string> beside(const support::DaemonProcess& daemon, const std::string& script) {
    support::TempDir dir;
    const std::string log = dir.path() + "/log";
    const pid_t pid = daemon.run_beside({"/bin/sh", "-c", "set -e; " + script}, log);
    if (pid < 0) return std::unexpected("could not run beside the daemon");
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::unexpected(script + ": " + base::read_file(log).value_or("?"));
    return {};
}

// The sysfs directory of a partition node, as the kernel names it.
std::string entry_of(const std::string& node) {
    return stdfs::canonical("/sys/class/block/" + stdfs::path(node).filename().string()).string();
}

std::string attr(const std::string& dir, const char* name) {
    std::string text;
    std::ifstream(dir + "/" + name) >> text;
    return text;
}

// A partition's sysfs entry replaced, in the daemon's view, by one with its
// number and device number but `start` missing or `size` unreadable.
std::string fake_entry(const std::string& node, bool start, const std::string& size) {
    const std::string e = entry_of(node);
    std::string script = "mount -t tmpfs none " + e + "; printf " + attr(e, "partition") + " > " + e +
                         "/partition; printf " + attr(e, "dev") + " > " + e + "/dev; printf '" + size + "' > " + e +
                         "/size";
    if (start) script += "; printf " + attr(e, "start") + " > " + e + "/start";
    return script;
}

// One fault: the disk (and a second loop device over it, when `alias`)
// as made; what is done in the daemon's namespace and undone after; the
// kind and words of the refusal; whether a write to the free space alone
// relies on it (a fault of one partition says nothing of the rest).
struct Fault {
    const char* name;
    bool alias;
    std::function<std::string(const LoopDisk&, const SecondLoop*)> make, undo;
    RefusalKind kind;
    std::function<std::string(const LoopDisk&, const SecondLoop*)> says;
    bool gap;
};

const std::vector<Fault>& faults() {
    static const std::vector<Fault> all = {
        {"a partition of the disk whose entry has no start", false,
         [](const LoopDisk& d, const SecondLoop*) {
             return fake_entry(d.part(2), false, attr(entry_of(d.part(2)), "size"));
         },
         [](const LoopDisk& d, const SecondLoop*) { return "umount " + entry_of(d.part(2)); },
         RefusalKind::KernelUnread,
         [](const LoopDisk& d, const SecondLoop*) {
             return "the partitions the kernel has of " + d.path() + " could not be read (" + entry_of(d.part(2)) +
                    "/start: ";
         },
         true},
        {"a partition of the disk whose size is no number", false,
         [](const LoopDisk& d, const SecondLoop*) { return fake_entry(d.part(2), true, "12x"); },
         [](const LoopDisk& d, const SecondLoop*) { return "umount " + entry_of(d.part(2)); },
         RefusalKind::KernelUnread,
         [](const LoopDisk& d, const SecondLoop*) {
             return "the partitions the kernel has of " + d.path() + " could not be read (" + entry_of(d.part(2)) +
                    "/size: not a number: \"12x\")";
         },
         true},
        {"a partition of a second loop device whose entry has no start", true,
         [](const LoopDisk&, const SecondLoop* a) {
             return fake_entry(a->part(3), false, attr(entry_of(a->part(3)), "size"));
         },
         [](const LoopDisk&, const SecondLoop* a) { return "umount " + entry_of(a->part(3)); },
         RefusalKind::KernelUnread,
         [](const LoopDisk& d, const SecondLoop* a) {
             return d.path() + " is also " + a->path() + ": the partitions the kernel has of " + a->path() +
                    " could not be read (" + entry_of(a->part(3)) + "/start: ";
         },
         true},
        {"a partition node of the disk that is another device", false,
         [](const LoopDisk& d, const SecondLoop*) { return "mount --bind /dev/null " + d.part(2); },
         [](const LoopDisk& d, const SecondLoop*) { return "umount " + d.part(2); }, RefusalKind::UseUnknown,
         [](const LoopDisk& d, const SecondLoop*) {
             return "whether " + d.part(2) + " is in use could not be told (" + d.part(2) + " is not the device ";
         },
         false},
        {"a partition node of a second loop device that is another device", true,
         [](const LoopDisk&, const SecondLoop* a) { return "mount --bind /dev/null " + a->part(2); },
         [](const LoopDisk&, const SecondLoop* a) { return "umount " + a->part(2); }, RefusalKind::UseUnknown,
         [](const LoopDisk& d, const SecondLoop* a) {
             return d.path() + " is also " + a->path() + ": whether " + a->part(2) + " is in use could not be told (" +
                    a->part(2) + " is not the device ";
         },
         false},
    };
    return all;
}

const std::vector<WritePath>& paths() {
    static const std::vector<WritePath> all = write_paths(GAP, GAP_BYTES);
    return all;
}

} // namespace

// Each fault against each write path that relies on it: refused before any
// byte of the disk changes, with the fault's kind, naming the entry or the
// node that could not be read. Unknown is never "not in use".
TEST(DiskGate, WhatCannotBeReadOfTheDisksUsersIsNeverWrittenThrough) {
    REQUIRE_LOOP();
    auto daemon = pending_daemon();
    if (!daemon) GTEST_SKIP() << daemon.error();
    for (const auto& fault : faults()) {
        SCOPED_TRACE(fault.name);
        auto d = LoopDisk::partitioned(256 * MIB, "label: gpt\nsize=16MiB\nsize=64MiB\nsize=64MiB\n");
        ASSERT_TRUE(d) << d.error();
        ASSERT_EQ(make_quiet_ext4(d->part(2)), 0);
        std::unique_ptr<SecondLoop> alias;
        if (fault.alias) {
            auto a = SecondLoop::attach(d->image(), true);
            ASSERT_TRUE(a) << a.error();
            alias = std::move(*a);
        }
        auto made = beside(**daemon, fault.make(*d, alias.get()));
        ASSERT_TRUE(made) << made.error();
        const std::string says = fault.says(*d, alias.get());
        for (const auto& path : paths()) {
            if (path.gap && !fault.gap) continue;
            SCOPED_TRACE(path.name);
            const std::string before = support::digest(d->path());
            auto ex = support::exchange((*daemon)->socket_path(), path.request(*d));
            const std::string failure = failure_of(ex.received);
            EXPECT_NE(failure.find(says), std::string::npos) << failure << "\n" << (*daemon)->log();
            const auto reasons = reasons_of(ex.received);
            EXPECT_TRUE(std::any_of(reasons.begin(), reasons.end(), [&](const ipc::Refusal& r) {
                return r.kind == fault.kind ||
                       std::any_of(r.inner.begin(), r.inner.end(), [&](const auto& i) { return i.kind == fault.kind; });
            })) << ex.received;
            EXPECT_EQ(support::digest(d->path()), before);
        }
        auto undone = beside(**daemon, fault.undo(*d, alias.get()));
        ASSERT_TRUE(undone) << undone.error();
    }
}

} // namespace disk_gate_unread_test
