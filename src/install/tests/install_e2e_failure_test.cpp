// Whole installs through the real daemon that do not finish: refused before
// anything is written, cancelled at each point, a daemon killed in each
// phase, a target that fails its writes. What they leave behind is checked
// as a user would find it.
#include "install_e2e_fixture.hpp"
#include "app/daemon_error.hpp"
#include "i18n/translate.hpp"

#include <algorithm>
#include <sys/stat.h>

namespace install_e2e_failure_test {

using namespace install_e2e;

namespace {

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

TEST_F(InstallEndToEnd, TooSmallTargetFailsBeforeFormatting) {
    auto disk = support::LoopDisk::create(1024 * MIB);
    ASSERT_TRUE(disk) << disk.error();
    // Encryption asked for without an account: nothing to unlock with, so a
    // plain root (whose size is then checked) and no container.
    auto plan = plan_for(*disk, ipc::TargetMode::WholeDisk{}, true);
    plan.account.reset();
    const std::string before = support::digest(disk->path());
    auto o = install({"efi", {}}, plan);
    ASSERT_TRUE(o.end.error.has_value());
    // The live root is a fresh overlay over the Debian root: its upper
    // layer holds next to nothing, but the system is what the copy reads,
    // the whole Debian root at least. The root has 1024 - 513 MiB less a
    // few sectors.
    const std::string head = disk->part(2) + " has 0.5 GB but the system needs at least ";
    ASSERT_EQ(o.end.error->rfind(head, 0), 0u) << *o.end.error;
    const auto tree = install::system_bytes(tree_);
    ASSERT_TRUE(tree);
    const double need = std::stod(o.end.error->substr(head.size()));
    EXPECT_GE(need + 0.05, double(*tree + *tree / 10 + (1ull << 30)) / 1e9) << *o.end.error;
    EXPECT_TRUE(o.end.error->ends_with(" GB\nnothing was written to the disk")) << *o.end.error;
    // Its numbers travel beside the text; a German user reads them in German.
    ASSERT_FALSE(o.end.reasons.empty());
    const ipc::Refusal& small = o.end.reasons.front();
    EXPECT_EQ(small.kind, ipc::RefusalKind::RootTooSmall);
    EXPECT_EQ(small.value("node"), disk->part(2));
    EXPECT_EQ(small.value("have"), "0.5");
    i18n::set_locale("de");
    const std::string shown =
        app::daemon_error_text(app::DaemonError(*o.end.error, o.end.reasons), app::FailedWork::Install);
    i18n::set_locale("en");
    std::string need_de = small.value("need");
    std::replace(need_de.begin(), need_de.end(), '.', ',');
    EXPECT_TRUE(shown.starts_with(disk->part(2) + " hat 0,5\u00a0GB, aber das System braucht mindestens " + need_de +
                                  "\u00a0GB."))
        << shown;
    // Known before the first write: the disk is said to be untouched, not incomplete.
    EXPECT_TRUE(shown.ends_with("\nAuf den Datenträger wurde nichts geschrieben.")) << shown;
    EXPECT_EQ(o.end.phase, InstallPhase::Partition);
    // The refusal is known from the planned layout: not even the table is
    // written.
    EXPECT_EQ(support::digest(disk->path()), before) << "the disk was written";
    EXPECT_EQ(o.calls.find("cryptsetup luksFormat"), std::string::npos) << o.calls;
}

// An install whose own place to mount the target cannot be made ("/run"
// out of inodes) fails before the disk is touched, not after partitioning
// and formatting it.
TEST_F(InstallEndToEnd, AnInstallWithoutItsWorkDirectoryFailsBeforeTouchingTheDisk) {
    auto disk = support::LoopDisk::create(2560 * MIB);
    ASSERT_TRUE(disk) << disk.error();
    // The image is sparse: any write to the disk gives it blocks.
    auto allocated = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(disk->image().c_str(), &st), 0);
        return st.st_blocks;
    };
    const auto before = allocated();
    Live live{"efi", {}};
    live.before = [](const support::LiveDaemon& daemon) {
        for (const std::vector<std::string>& argv :
             {std::vector<std::string>{"/run/host-root/usr/bin/mkdir", "-p", "/run/tavix-install"},
              std::vector<std::string>{"/run/host-root/usr/bin/mount", "-t", "tmpfs", "-o", "nr_inodes=1", "no-inodes",
                                       "/run/tavix-install"}}) {
            auto r = support::run_command(daemon.enter_command(argv));
            ASSERT_EQ(r.exit_code, 0) << r.err;
        }
    };
    auto o = install(live, plan_for(*disk, ipc::TargetMode::WholeDisk{}, false));
    // Said so: the wizard then does not tell the user the disk is left
    // incomplete.
    const std::string why = "mkdir /run/tavix-install/root: No space left on device";
    EXPECT_EQ(o.end.error, why + "\nnothing was written to the disk") << o.log;
    EXPECT_EQ(o.end.phase, InstallPhase::Partition);
    EXPECT_EQ(allocated(), before) << "the disk was written";
    // A German user reads what could not be made in German, the system's
    // words beside it, never as the sentence.
    EXPECT_EQ(o.end.reasons,
              (std::vector{ipc::make_refusal(ipc::RefusalKind::MountPointFailed, {"/run/tavix-install/root", why}),
                           ipc::make_refusal(ipc::RefusalKind::Untouched, {})}));
    i18n::set_locale("de");
    const std::string shown =
        app::daemon_error_text(app::DaemonError(*o.end.error, o.end.reasons), app::FailedWork::Install);
    i18n::set_locale("en");
    EXPECT_EQ(shown, "Der Ordner /run/tavix-install/root für das neue System konnte nicht angelegt werden.\nAuf den "
                     "Datenträger wurde nichts geschrieben.\nEinzelheiten: " +
                         why);
}

// The initramfs rebuilt in the target is what opens an encrypted root at
// boot; the live system's one, left in place, cannot. Its failure fails the
// install with the command's text (without encryption it is only logged:
// FreeGapOnABootScriptBoardWithAFailingInitramfs).
TEST_F(InstallEndToEnd, AnEncryptedRootWhoseInitramfsFailsFailsTheInstall) {
    auto disk = support::LoopDisk::create(2560 * MIB);
    ASSERT_TRUE(disk) << disk.error();
    auto o = install({"extlinux", {"update-initramfs"}}, plan_for(*disk, ipc::TargetMode::WholeDisk{}, true));
    EXPECT_FALSE(o.end.done);
    const std::string failure = "chroot exited with exit status: 1: update-initramfs failed on purpose";
    EXPECT_EQ(o.end.error, failure) << o.log;
    EXPECT_EQ(o.end.phase, InstallPhase::Bootloader);
    EXPECT_NE(o.log.find("daemon: install failed: " + failure + "\n"), std::string::npos) << o.log;
    EXPECT_TRUE(o.calls.ends_with("cryptsetup close tavix_crypt\n")) << o.calls;
    // Said as the program of the install that failed, with its status, in
    // the user's language; the program's own words stand beside it.
    ASSERT_EQ(o.end.reasons.size(), 1u) << *o.end.error;
    EXPECT_EQ(o.end.reasons.front(),
              ipc::make_refusal(ipc::RefusalKind::ProgramFailed, {"update-initramfs", "1", failure}));
    i18n::set_locale("de");
    const std::string shown =
        app::daemon_error_text(app::DaemonError(*o.end.error, o.end.reasons), app::FailedWork::Install);
    i18n::set_locale("en");
    EXPECT_EQ(shown, "update-initramfs, ein Programm der Installation, ist mit dem Status 1 fehlgeschlagen. Der "
                     "Datenträger ist unvollständig; installiere erneut, bevor du neu startest.\nEinzelheiten: " +
                         failure);
}

// The swap file's line cannot be added to the target's fstab (a tool run in
// the target made it immutable): the install fails with why, instead of
// finishing with an fstab that may be cut short. What the tool left running
// in the target has ended before the failure is reported.
TEST_F(InstallEndToEnd, ASwapLineThatCannotBeWrittenFailsTheInstallAndNothingStaysRunning) {
    auto disk = support::LoopDisk::create(6144 * MIB);
    ASSERT_TRUE(disk) << disk.error();
    Live live{"efi", {}};
    const std::string tag = leftover_tag();
    live.layer = leaving_programs(tag, "chattr +i /etc/fstab\n");
    std::vector<std::string> left;
    bool root_free = false;
    live.after = [&](const support::LiveDaemon&) {
        left = left_running(tag);
        root_free = free_to_open(disk->part(2));
    };
    auto o = install(live, plan_for(*disk, ipc::TargetMode::WholeDisk{}, false));
    EXPECT_FALSE(o.end.done);
    EXPECT_EQ(o.end.error, "write fstab: Operation not permitted") << o.log;
    EXPECT_EQ(o.end.phase, InstallPhase::Finalize);
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_TRUE(root_free) << "the root partition is still in use";
}

TEST_F(InstallEndToEnd, CancelPoints) {
    // Each program is slowed down (or, for rsync, never ends) so that the
    // cancel surely arrives while it runs.
    const std::string slow_blockdev = "#!/bin/sh\nsleep 2\nexec /run/host-root/usr/sbin/blockdev \"$@\"\n";
    const std::string slow_mkfs = "#!/bin/sh\nsleep 2\nexec /run/host-root/usr/sbin/mkfs.ext4 \"$@\"\n";
    // Stands for a copy that takes long; its child stands for rsync's
    // receiver, which must die with it.
    const std::string endless_rsync = "#!/bin/sh\nsleep 600 & echo $! > /run/standins/child.pid\n"
                                      "while :; do printf '  1,000  12%%  1MB/s  0:01:00\\r'; sleep 0.1; done\n";
    struct Case {
        const char* name;
        std::pair<std::string, std::string> standin;
        InstallPhase at;
        bool encrypt;
        std::string root_type; // of the root partition afterwards
    };
    const std::vector<Case> cases = {
        {"while partitioning", {"blockdev", slow_blockdev}, InstallPhase::Partition, false, ""},
        {"while formatting", {"mkfs.ext4", slow_mkfs}, InstallPhase::Format, false, "ext4"},
        {"during the copy of an encrypted install", {"rsync", endless_rsync}, InstallPhase::Copy, true, "crypto_LUKS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto disk = support::LoopDisk::create(2560 * MIB);
        ASSERT_TRUE(disk) << disk.error();
        Live live{"efi", {}, {c.standin}};
        const InstallPhase at = c.at;
        // The partitioning begins at 0.02, once the system is measured (a
        // cancel during the measuring leaves the disk untouched).
        live.cancel_at = [at](InstallPhase phase, float fraction) {
            return phase == at && fraction > (at == InstallPhase::Partition ? 0.01f : 0.0f);
        };
        auto o = install(live, plan_for(*disk, ipc::TargetMode::WholeDisk{}, c.encrypt));
        EXPECT_EQ(o.end.error, "cancelled") << o.log;
        EXPECT_EQ(o.end.phase, c.at);
        EXPECT_NE(o.log.find("daemon: install failed: cancelled\n"), std::string::npos) << o.log;
        // The new table stays; nothing is rolled back.
        EXPECT_EQ(sfdisk(disk->path())["label"], "gpt");
        const std::string root = disk->part(c.encrypt ? 3 : 2);
        EXPECT_EQ(blkid(root, "TYPE"), c.root_type);
        if (c.encrypt) {
            EXPECT_TRUE(o.calls.ends_with("cryptsetup close tavix_crypt\n")) << o.calls;
            const std::string pid = trim(read_file(dir_.path() + "/standins/child.pid"));
            ASSERT_FALSE(pid.empty());
            const std::string stat = read_file("/proc/" + pid + "/stat");
            EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos) << "rsync's child survived: " << stat;
        }
    }
}

// A daemon killed (SIGKILL, as a crash or the OOM killer would) in any phase
// of an install, then started again in the same live system as its service
// would be: nothing the killed install started is left running (a program
// still writing into the target kept its mounts busy and the disk "in use"),
// nothing of the target is left mounted, and the same disk installs again.
// The phases are killed in turn on one disk and one live system, each
// install after a kill reaching the next phase (so getting past the in-use
// checks), and a last one finishing. A program of each phase is held while
// it runs, with a child of its own (inside the target for the tools run
// there with chroot), so that the kill surely finds a program and a
// grandchild; the copy is the real rsync, slowed down.
TEST_F(InstallEndToEnd, ADaemonKilledInAnyPhaseLeavesNothingRunningAndTheDiskInstallsAgain) {
    const std::string hold = "#!/bin/sh\n"
                             "# In front of the real program: while /run/standins/hold-NAME exists and\n"
                             "# the words it holds are among the arguments, it stays with a child of\n"
                             "# its own (in the target for chroot) until killed; rsync copies slowly.\n"
                             "name=${0##*/}\n"
                             "hold=/run/standins/hold-$name\n"
                             "PATH=${PATH#/run/standins:}\n"
                             "held() { [ -e \"$hold\" ] || return 1; w=$(cat \"$hold\"); [ -z \"$w\" ] && return 0\n"
                             "  case \" $* \" in *\" $w \"*) return 0;; esac; return 1; }\n"
                             "if held \"$@\"; then\n"
                             "  echo $$ > /run/standins/held\n"
                             "  [ \"$name\" = rsync ] && exec rsync --bwlimit=10000 \"$@\"\n"
                             "  if [ \"$name\" = chroot ]; then chroot \"$1\" sleep 600 & else sleep 600 & fi\n"
                             "  wait\n"
                             "fi\n"
                             "exec \"$name\" \"$@\"\n";
    struct Kill {
        InstallPhase phase;
        const char* program; // held in that phase
        const char* words;   // among its arguments
    };
    const std::vector<Kill> kills = {
        {InstallPhase::Partition, "blockdev", ""},
        {InstallPhase::Format, "mkfs.ext4", ""},
        {InstallPhase::Copy, "rsync", ""},
        {InstallPhase::Bootloader, "chroot", "update-grub"},
        {InstallPhase::Finalize, "chroot", "chpasswd"},
    };

    auto disk = support::LoopDisk::create(2560 * MIB);
    ASSERT_TRUE(disk) << disk.error();
    const auto plan = plan_for(*disk, ipc::TargetMode::WholeDisk{}, false);
    const std::string standins = dir_.path() + "/standins";
    support::write_live_standins(standins);
    for (const char* program : {"blockdev", "mkfs.ext4", "rsync", "chroot"})
        write_file(standins + "/" + program, hold, sfs::perms(0755));
    auto daemon = support::LiveDaemon::start(TAVIX_INSTALLER_EXE, tree_, {make_layer({})}, standins);
    ASSERT_TRUE(daemon) << daemon.error();
    auto& d = **daemon;

    for (const auto& k : kills) {
        SCOPED_TRACE(ipc::phase_name(k.phase));
        write_file(standins + "/hold-" + k.program, k.words);
        platform::set_paths(d.client_paths());
        auto handle = support::route_install(plan);
        install::InstallSnapshot s;
        const bool reached = support::wait_until(
            [&] {
                s = handle->snapshot();
                return s.error.has_value() || (s.phase == k.phase && sfs::exists(standins + "/held") &&
                                               (k.phase != InstallPhase::Copy || s.fraction > 0.10f));
            },
            240s);
        ASSERT_TRUE(reached && !s.error) << "phase " << ipc::phase_name(s.phase) << ": " << s.error.value_or("") << "\n"
                                         << d.log();
        d.kill_daemon();
        sfs::remove(standins + "/hold-" + k.program);
        sfs::remove(standins + "/held");
        auto restarted = d.restart();
        ASSERT_TRUE(restarted) << restarted.error();

        for (const auto& left : d.strangers()) ADD_FAILURE() << "left running: " << left;
        std::istringstream table(d.mounts());
        for (std::string line; std::getline(table, line);) {
            std::istringstream fields(line);
            std::string source, point;
            fields >> source >> point;
            if (point.starts_with("/run/host-root")) continue;
            EXPECT_FALSE(point.starts_with("/run/tavix-install/")) << line;
            EXPECT_FALSE(source.starts_with(disk->path())) << line;
        }
    }

    platform::set_paths(d.client_paths());
    auto handle = support::route_install(plan);
    install::InstallSnapshot s;
    ASSERT_TRUE(support::wait_until(
        [&] {
            s = handle->snapshot();
            return s.done || s.error.has_value();
        },
        240s))
        << d.log();
    ASSERT_TRUE(s.done) << s.error.value_or("") << "\n" << d.log();
    check_configured(look_inside(disk->part(2)));
}

} // namespace

// A gap outside the extended partition of an MBR whose four primary entries
// are taken can only fail, whatever else is wrong with it (here: too small
// as well): the table's own limit is named, and nothing is written.
TEST_F(InstallEndToEnd, AFullMbrIsRefusedForEveryNewPartitionBeforeAnyWrite) {
    struct Case {
        const char* name;
        std::string script;
        std::uint64_t gap_start;
        bool encrypt;
        std::string error;
    };
    const std::string four = "label: dos\n,100MiB,83\n,100MiB,83\n,100MiB,83\n,100MiB,83\n";
    const std::string logicals = "label: dos\n,100MiB,83\n,100MiB,83\n,100MiB,83\n,200MiB,5\n,50MiB,83\n";
    const std::vector<Case> cases = {
        {"four primaries, plain install", four, 401 * MIB, false,
         "the MBR partition table is full; a new partition needs a free primary entry"},
        {"three primaries and an extended one, plain install", logicals, 501 * MIB, false,
         "the MBR partition table is full; a new partition needs a free primary entry"},
        {"four primaries, encrypted install", four, 401 * MIB, true,
         "the MBR partition table is full; encryption needs room for a /boot partition"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto disk = support::LoopDisk::create(1024 * MIB);
        ASSERT_TRUE(disk) << disk.error();
        ASSERT_EQ(support::run_command({"sfdisk", "-q", disk->path()}, c.script).exit_code, 0);
        ASSERT_TRUE(disk->refresh());
        const std::string before = support::digest(disk->path());
        auto o = install(
            {"efi", {}},
            plan_for(*disk, ipc::TargetMode::FreeSpace{c.gap_start, 1024 * MIB - c.gap_start - MIB}, c.encrypt));
        ASSERT_TRUE(o.end.error.has_value()) << o.log;
        EXPECT_EQ(*o.end.error, c.error + "\nnothing was written to the disk");
        // The table's words are the detail of a disk that could not be
        // prepared, which the wizard words itself, and says that nothing
        // was written: no advice to install again, which would fail the
        // same way.
        EXPECT_EQ(o.end.reasons,
                  (std::vector{ipc::make_refusal(ipc::RefusalKind::PrepareFailed, {disk->path(), c.error}),
                               ipc::make_refusal(ipc::RefusalKind::Untouched, {})}));
        i18n::set_locale("de");
        const std::string shown =
            app::daemon_error_text(app::DaemonError(*o.end.error, o.end.reasons), app::FailedWork::Install);
        i18n::set_locale("en");
        EXPECT_EQ(shown, disk->path() +
                             " konnte nicht für die Installation vorbereitet werden.\nAuf den Datenträger wurde nichts "
                             "geschrieben.\nEinzelheiten: " +
                             c.error);
        EXPECT_EQ(o.end.phase, InstallPhase::Partition);
        EXPECT_EQ(support::digest(disk->path()), before) << "the disk was written";
    }
}

namespace {

// A live-side stand-in in front of `program` (the host's, at `real`) that
// makes the failing disk's tmpfs hold no more than its image holds now and
// `spare` bytes more (about, or exactly nothing more when 0), when its
// second argument is `when` (any call when empty): from then on the disk
// fails every write to a block not yet written, as a disk that dies under
// the install. Each shrink is logged to
// "/run/standins/shrunk".
std::pair<std::string, std::string> disk_dies_at(const std::string& program, const std::string& real,
                                                 const std::string& when, const support::LoopDisk& disk,
                                                 std::uint64_t spare) {
    const std::string room = "/run/host-root" + disk.room_dir();
    return {program,
            "#!/bin/sh\n"
            "if [ -z '" +
                when + "' ] || [ \"$2\" = '" + when +
                "' ]; then\n"
                // The writeback may take a page more between the look
                // and the remount, which refuses a size below what is
                // held: looked at again until it takes.
                "  for try in 1 2 3 4 5 6 7 8 9 10; do\n"
                "    used=$(df -B1 --output=used '" +
                room +
                "' | tail -n 1)\n"
                "    /run/host-root/usr/bin/mount -o remount,size=$((used + " +
                std::to_string(spare) + " + 65536)) '" + room + "' 2>/dev/null && { echo \"" + program +
                " $*\" >> /run/standins/shrunk; break; }\n"
                "  done\n"
                // What the look left over is taken too: not a block more.
                + (spare == 0 ? "  dd if=/dev/zero of='" + room + "/slack' bs=4096 2>/dev/null\n" : std::string()) +
                "fi\n"
                "exec " +
                real + " \"$@\"\n"};
}

} // namespace

// A target disk that stops taking writes, while the system is copied or
// only after it (its boot loader written, its configuration made): the
// install fails with the write error, never "done", whatever step then
// tripped over the file system the kernel gave up on.
TEST_F(InstallEndToEnd, ATargetThatFailsItsWritesFailsTheInstall) {
    struct Case {
        const char* name;
        std::string program, real, when;
        std::uint64_t spare;
    };
    const std::vector<Case> cases = {
        {"during the copy", "rsync", "/run/host-root/usr/bin/rsync", "", 32 * MIB},
        {"in the boot-loader phase", "chroot", "/run/host-root/usr/sbin/chroot", "grub-install", 0},
        {"in the finalize phase", "chroot", "/run/host-root/usr/sbin/chroot", "chpasswd", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Room for everything the install writes; the stand-in takes it away.
        auto disk = support::LoopDisk::failing(5120 * MIB, 5120 * MIB);
        ASSERT_TRUE(disk) << disk.error();
        Live live{"efi", {}, {disk_dies_at(c.program, c.real, c.when, *disk, c.spare)}};
        auto o = install(live, plan_for(*disk, ipc::TargetMode::WholeDisk{}, false));
        ASSERT_NE(read_file(dir_.path() + "/standins/shrunk"), "") << "the disk never failed:\n" << o.log;
        EXPECT_FALSE(o.end.done) << o.log;
        ASSERT_TRUE(o.end.error.has_value()) << o.log;
        const std::string head = "writing /run/tavix-install/root to " + disk->path() + " failed: ";
        EXPECT_TRUE(o.end.error->starts_with(head)) << *o.end.error << "\n" << o.log;
        EXPECT_NE(o.log.find("daemon: install failed: " + head), std::string::npos) << o.log;
        ASSERT_FALSE(o.end.reasons.empty());
        EXPECT_EQ(o.end.reasons.front().kind, ipc::RefusalKind::WritebackFailed);
        EXPECT_EQ(o.end.reasons.front().value("disk"), disk->path());
        if (c.program == "rsync") {
            EXPECT_EQ(o.end.phase, InstallPhase::Copy);
        }
    }
}

// A target whose file system fills while the system is copied: the failure
// keeps the copy's wording, and its first reason names the cause rsync gave
// before its last lines ("No space left on device"), which the wizard says
// in its user's language.
TEST_F(InstallEndToEnd, ATargetFilledMidCopyNamesTheCause) {
    auto disk = support::LoopDisk::create(5120 * MIB);
    ASSERT_TRUE(disk) << disk.error();
    const std::string root = "/run/tavix-install/root";
    Live live{"efi",
              {},
              {{"rsync", "#!/bin/sh\n"
                         // All but 256 blocks of the target, those kept for
                         // root included, are taken before the copy.
                         "free=$(stat -f -c %f '" +
                             root + "')\nblock=$(stat -f -c %S '" + root +
                             "')\n"
                             "/run/host-root/usr/bin/fallocate -l $(((free - 256) * block)) '" +
                             root +
                             "/filler'\n"
                             "exec /run/host-root/usr/bin/rsync \"$@\"\n"}}};
    auto o = install(live, plan_for(*disk, ipc::TargetMode::WholeDisk{}, false));
    ASSERT_TRUE(o.end.error.has_value()) << o.log;
    const std::string& error = *o.end.error;
    EXPECT_TRUE(error.starts_with("rsync failed (Some(")) << error;
    EXPECT_EQ(o.end.phase, InstallPhase::Copy);
    ASSERT_FALSE(o.end.reasons.empty()) << error;
    // Through the daemon's wire, the errno and rsync's exit code beside the
    // English; rsync named the cause, or the target showed it.
    const ipc::Refusal& why = o.end.reasons.front();
    EXPECT_EQ(why.value("errno"), "28") << error;
    EXPECT_TRUE(error.starts_with("rsync failed (Some(" + why.value("code") + ")): ")) << error;
    if (why.kind == ipc::RefusalKind::CopyFailed) {
        EXPECT_EQ(why.value("cause"), "No space left on device");
        EXPECT_EQ(why.value("detail"), error);
    } else {
        EXPECT_EQ(why.kind, ipc::RefusalKind::TargetFull) << error;
        EXPECT_EQ(why.value("point"), root);
    }
    const std::string shown = app::daemon_error_text(app::DaemonError(error, o.end.reasons), app::FailedWork::Install);
    EXPECT_TRUE(shown.starts_with(i18n::translate("refusal.copy_no_space"))) << shown;
}

// Without the stand-in that mounts FAT here, the install meets what this
// machine's kernel really lacks: the new EFI system partition cannot be
// mounted. That is said as the running system's lack, with mount's words
// only after the user's sentence and no advice to install again.
TEST_F(InstallEndToEnd, AFileSystemTheKernelLacksIsSaidAsTheRunningSystemsLack) {
    ASSERT_EQ(read_file("/proc/filesystems").find("\tvfat\n"), std::string::npos)
        << "this kernel mounts vfat: the stand-in's absence shows nothing";
    auto disk = support::LoopDisk::create(5120 * MIB);
    ASSERT_TRUE(disk) << disk.error();
    Live live{"efi", {}, {{"mount", "#!/bin/sh\nexec /run/host-root/usr/bin/mount \"$@\"\n"}}};
    auto o = install(live, plan_for(*disk, ipc::TargetMode::WholeDisk{}, false));
    EXPECT_FALSE(o.end.done) << o.log;
    ASSERT_TRUE(o.end.error.has_value()) << o.log;
    EXPECT_EQ(o.end.phase, InstallPhase::Bootloader);
    const std::string efi = "/run/tavix-install/root/boot/efi";
    ASSERT_EQ(o.end.reasons.size(), 1u) << *o.end.error;
    const ipc::Refusal& lack = o.end.reasons.front();
    EXPECT_EQ(lack.kind, ipc::RefusalKind::FsUnsupported) << *o.end.error;
    EXPECT_EQ(lack.value("node"), disk->part(1));
    EXPECT_EQ(lack.value("point"), efi);
    EXPECT_EQ(lack.value("type"), "vfat");
    const std::string mount_said = lack.value("detail");
    EXPECT_NE(mount_said.find("unknown filesystem type 'vfat'"), std::string::npos) << mount_said;
    struct Words {
        const char* language;
        std::string sentences;
        std::string detail;
    };
    const std::vector<Words> shown_as = {
        {"de",
         "Das System, auf dem das Installationsprogramm läuft, kann das vfat-Dateisystem auf " + disk->part(1) +
             " nicht verwenden. Der Datenträger ist unvollständig, und eine erneute Installation von diesem System "
             "aus hilft nicht: Starte den Computer von einem anderen Installationsmedium.",
         "Einzelheiten: "},
        {"hi",
         "जिस सिस्टम पर इंस्टॉलर चल रहा है, वह " + disk->part(1) +
             " पर मौजूद vfat फ़ाइल सिस्टम का उपयोग नहीं कर सकता। डिस्क अधूरी रह गई है, और इस सिस्टम से फिर से "
             "इंस्टॉल करने से कोई लाभ नहीं होगा: कंप्यूटर को किसी दूसरे इंस्टॉलेशन मीडिया से शुरू करें।",
         "विवरण: "},
    };
    for (const auto& w : shown_as) {
        SCOPED_TRACE(w.language);
        i18n::set_locale(w.language);
        const std::string shown =
            app::daemon_error_text(app::DaemonError(*o.end.error, o.end.reasons), app::FailedWork::Install);
        EXPECT_EQ(shown, w.sentences + "\n" + w.detail + mount_said);
    }
    i18n::set_locale("en");
}

// Every refusal that can be known before the target is touched comes before
// the user's mounted file system on it is released: too small for the
// system, with or without encryption, on a whole disk, and an MBR without a
// slot for encryption's /boot.
TEST_F(InstallEndToEnd, ARefusedInstallLeavesTheTargetMounted) {
    struct Case {
        const char* name;
        std::string table;
        ipc::TargetMode mode;
        std::uint32_t mounted;
        bool encrypt;
        std::function<std::string(const support::LoopDisk&)> error_head;
    };
    const std::string gpt = "label: gpt\n,100MiB,L\n,900MiB,L\n";
    const std::string four = "label: dos\n,100MiB,83\n,100MiB,83\n,100MiB,83\n,600MiB,83\n";
    const std::vector<Case> cases = {
        {"an encrypted install into a partition too small for the system", gpt, ipc::TargetMode::Partition{2}, 2, true,
         [](const support::LoopDisk&) {
             return std::string("/dev/mapper/tavix_crypt has 0.1 GB but the system needs at least ");
         }},
        {"a plain install into a partition too small for the system", gpt, ipc::TargetMode::Partition{2}, 2, false,
         [](const support::LoopDisk& d) { return d.part(2) + " has 0.9 GB but the system needs at least "; }},
        {"a whole disk too small for the system", gpt, ipc::TargetMode::WholeDisk{}, 2, false,
         [](const support::LoopDisk& d) { return d.part(2) + " has 0.5 GB but the system needs at least "; }},
        {"an encrypted install on an MBR without a free slot", four, ipc::TargetMode::Partition{4}, 4, true,
         [](const support::LoopDisk&) {
             return std::string("the MBR partition table is full; encryption needs room for a /boot partition");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto disk = support::LoopDisk::create(1024 * MIB);
        ASSERT_TRUE(disk) << disk.error();
        ASSERT_EQ(support::run_command({"sfdisk", "-q", disk->path()}, c.table).exit_code, 0);
        ASSERT_TRUE(disk->refresh());
        const std::string node = disk->part(c.mounted);
        ASSERT_EQ(support::run_command({"mkfs.ext4", "-F", "-q", "-L", "user-data", node}).exit_code, 0);
        Live live{"efi", {}};
        live.user_mounts = {"/media/data"};
        live.before = [&](const support::LiveDaemon& d) {
            auto r = support::run_command(
                d.enter_command({"/bin/sh", "-c", "mkdir -p /media/data && mount " + node + " /media/data"}));
            ASSERT_EQ(r.exit_code, 0) << r.err;
        };
        auto o = install(live, plan_for(*disk, c.mode, c.encrypt));
        ASSERT_TRUE(o.end.error.has_value()) << o.log;
        EXPECT_TRUE(o.end.error->starts_with(c.error_head(*disk))) << *o.end.error;
        EXPECT_EQ(o.end.phase, InstallPhase::Partition);
        EXPECT_NE(o.mounts.find(node + " /media/data ext4 "), std::string::npos)
            << "the user's file system was released:\n"
            << o.mounts;
        EXPECT_EQ(blkid(node, "LABEL"), "user-data");
    }
}

} // namespace install_e2e_failure_test
