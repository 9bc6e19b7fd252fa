#include <base/files.hpp>
#include "app/daemon_error.hpp"
#include "i18n/translate.hpp"
#include "install/copy.hpp"
#include "install/engine.hpp"
#include "platform/system_paths.hpp"
#include "support/debian_root.hpp"
#include "support/loop_disk.hpp"
#include "support/rooted_process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace copy_test {

namespace sfs = std::filesystem;

namespace {

using namespace std::chrono_literals;

void write_file(const std::string& path, const std::string& text, sfs::perms mode = sfs::perms(0644)) {
    sfs::create_directories(sfs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    sfs::permissions(path, mode);
}

std::string read_file(const std::string& path) { return base::read_file(path).value_or(""); }

TEST(CopyProgress, PercentOfALine) {
    struct Case {
        std::string line;
        std::optional<std::uint32_t> percent;
    };
    const std::vector<Case> cases = {
        {"    1,234,567  42%   10.00MB/s    0:00:01 (xfr#3, to-chk=10/20)", 42},
        {"100%", 100},
        {"  0%", 0},
        {"+7%", 7},
        {"sending incremental file list", std::nullopt},
        {"%", std::nullopt},
        {"12abc% x", std::nullopt},
        {"-5%", std::nullopt},
        {"4294967295%", 4294967295u},
        {"4294967296%", std::nullopt},
        // Only the text before the first "%" counts.
        {"x 3% 90%", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(install::progress_percent(c.line), c.percent) << c.line;
}

TEST(CopyProgress, FractionRange) {
    EXPECT_FLOAT_EQ(install::copy_fraction(0), 0.10f);
    EXPECT_FLOAT_EQ(install::copy_fraction(42), 0.415f);
    EXPECT_FLOAT_EQ(install::copy_fraction(100), 0.85f);
}

TEST(CopyFailure, TextKeepsTheLastFiveLines) {
    EXPECT_EQ(install::rsync_failure(12, "a\nb\r\nc\nd\ne\nf\ng\n"), "rsync failed (Some(12)): c\nd\ne\nf\ng");
    EXPECT_EQ(install::rsync_failure(std::nullopt, "only\n"), "rsync failed (None): only");
    EXPECT_EQ(install::rsync_failure(1, ""), "rsync failed (Some(1)): ");
}

TEST(CopyCommand, ArgumentsInOrder) {
    const install::Command want{"rsync",
                                "-aHAXx",
                                "--numeric-ids",
                                "--no-inc-recursive",
                                "--info=progress2",
                                "--exclude",
                                "/dev/*",
                                "--exclude",
                                "/proc/*",
                                "--exclude",
                                "/sys/*",
                                "--exclude",
                                "/run/*",
                                "--exclude",
                                "/tmp/*",
                                "--exclude",
                                "/var/tmp/*",
                                "--exclude",
                                "/mnt/*",
                                "--exclude",
                                "/media/*",
                                "--exclude",
                                "/boot/efi/*",
                                "--exclude",
                                "/lost+found",
                                "/",
                                "/run/tavix-install/root/"};
    EXPECT_EQ(install::rsync_command("/", "/run/tavix-install/root"), want);
    auto other = install::rsync_command("/srv/live", "/mnt/t");
    EXPECT_EQ(other[other.size() - 2], "/srv/live/");
    EXPECT_EQ(other.back(), "/mnt/t/");
}

// Copies with SystemPaths pointing at a source tree and a target directory;
// optionally with a stand-in rsync first on PATH.
class SystemCopy : public ::testing::Test {
protected:
    void SetUp() override {
        saved_paths_ = platform::paths();
        saved_path_env_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        source_ = dir_ / "source";
        target_ = dir_ / "target";
        sfs::create_directories(source_);
        sfs::create_directories(target_);
        platform::SystemPaths p = saved_paths_;
        p.host_root = source_;
        p.target_root = target_;
        platform::set_paths(p);
    }
    void TearDown() override {
        platform::set_paths(saved_paths_);
        ::setenv("PATH", saved_path_env_.c_str(), 1);
    }
    // Puts an executable script named rsync first on PATH.
    void stand_in(const std::string& script) {
        write_file(dir_ / "bin/rsync", "#!/bin/sh\n" + script, sfs::perms(0755));
        ::setenv("PATH", (dir_ / "bin:" + saved_path_env_).c_str(), 1);
    }

    support::TempDir dir_;
    std::string source_, target_;
    platform::SystemPaths saved_paths_;
    std::string saved_path_env_;
    install::InstallHandle handle_ = std::make_shared<install::InstallStatus>();
};

TEST_F(SystemCopy, RealRsyncCopiesTheTreeWithoutTheExcludedContents) {
    write_file(source_ + "/etc/hostname", "live\n");
    write_file(source_ + "/usr/bin/tool", std::string(300000, 'x'), sfs::perms(0755));
    sfs::create_symlink("usr/bin", source_ + "/bin");
    ASSERT_EQ(::link((source_ + "/usr/bin/tool").c_str(), (source_ + "/usr/bin/tool-hard").c_str()), 0);
    for (const char* d : {"dev", "proc", "sys", "run", "tmp", "var/tmp", "mnt", "media", "boot/efi"})
        write_file(source_ + "/" + d + "/leftover", "x");
    write_file(source_ + "/lost+found/x", "x");
    write_file(source_ + "/boot/vmlinuz", "kernel");

    auto r = install::copy_system(handle_);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(target_ + "/etc/hostname"), "live\n");
    EXPECT_EQ(sfs::status(target_ + "/usr/bin/tool").permissions(), sfs::perms(0755));
    EXPECT_EQ(sfs::read_symlink(target_ + "/bin"), "usr/bin");
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat((target_ + "/usr/bin/tool").c_str(), &a), 0);
    ASSERT_EQ(::stat((target_ + "/usr/bin/tool-hard").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino) << "hard links stay hard links";
    EXPECT_EQ(read_file(target_ + "/boot/vmlinuz"), "kernel");
    // The excluded directories arrive empty; lost+found not at all.
    for (const char* d : {"dev", "proc", "sys", "run", "tmp", "var/tmp", "mnt", "media", "boot/efi"}) {
        EXPECT_TRUE(sfs::is_directory(target_ + "/" + d)) << d;
        EXPECT_FALSE(sfs::exists(target_ + "/" + d + "/leftover")) << d;
    }
    EXPECT_FALSE(sfs::exists(target_ + "/lost+found"));
    auto s = handle_->snapshot();
    EXPECT_EQ(s.phase, ipc::InstallPhase::Copy);
    // rsync counts hard-linked bytes in its total but never sends them
    // twice, so its last percentage need not be 100.
    EXPECT_GT(s.fraction, 0.10f);
    EXPECT_LE(s.fraction, 0.85f);
}

TEST_F(SystemCopy, ExitCodesAndProgressLines) {
    struct Case {
        const char* name;
        std::string script;
        std::optional<std::string> error; // nothing: success
        float fraction;
        // What the wizard words: a copy error in rsync's words, or the
        // signal that ended it.
        ipc::RefusalKind kind = ipc::RefusalKind::CopyError;
    };
    const std::vector<Case> cases = {
        {"partial transfer with its first error",
         "printf '  10  42%%  1MB/s 0:00:01\\r'; printf '\\nrsync: first\\r\\nsecond\\nrsync error: code 23\\n' >&2; exit 23\n",
         std::string("rsync failed (Some(23)): rsync: first"), 0.415f},
        {"vanished files", "printf '100%%\\n'; exit 24\n", std::nullopt, 0.85f},
        {"a line without a number changes nothing", "printf 'abc%%\\r 5%%\\rnothing\\r'; exit 0\n", std::nullopt,
         0.1375f},
        {"exit 12 with its error tail",
         "for i in 1 2 3 4 5 6; do echo \"err $i\" >&2; done; printf ' 7%%\\r'; exit 12\n",
         std::string("rsync failed (Some(12)): err 2\nerr 3\nerr 4\nerr 5\nerr 6"), 0.1525f},
        // Which signal, not rsync's own failure: the user can be told it.
        {"killed by a signal", "echo dying >&2; kill -TERM $$\n", std::string("rsync was ended by signal 15 (SIGTERM)"),
         0.0f, ipc::RefusalKind::Signal},
    };
    for (const auto& c : cases) {
        stand_in(c.script);
        auto handle = std::make_shared<install::InstallStatus>();
        auto r = install::copy_system(handle);
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().text(), *c.error) << c.name;
            EXPECT_EQ(r.error().kind(), c.kind) << c.name;
        } else {
            EXPECT_TRUE(r) << c.name << ": " << r.error();
        }
        EXPECT_FLOAT_EQ(handle->snapshot().fraction, c.fraction) << c.name;
    }
}

// A target that runs out of inodes half-way: rsync copies what fits and
// exits 23. That is an unfinished system, not an install.
TEST_F(SystemCopy, TargetOutOfInodesIsAFailureWithRsyncsFirstError) {
    REQUIRE_LOOP();
    auto disk = support::LoopDisk::create(32 << 20);
    ASSERT_TRUE(disk) << disk.error();
    ASSERT_EQ(support::run_command({"mkfs.ext4", "-q", "-F", "-N", "64", disk->path()}).exit_code, 0);
    auto small = support::Mounted::create(disk->path());
    ASSERT_TRUE(small) << small.error();
    platform::SystemPaths p = platform::paths();
    p.target_root = (*small)->path();
    platform::set_paths(p);
    for (int i = 0; i < 400; ++i) write_file(source_ + "/usr/share/doc/f" + std::to_string(i), "x");

    auto r = install::copy_system(handle_);
    ASSERT_FALSE(r) << "a partial copy passed as an install";
    const std::string text = r.error().text();
    EXPECT_EQ(text.rfind("rsync failed (Some(23)): rsync: ", 0), 0u) << text;
    EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    // Named as the cause with its errno, which the wizard says as a full
    // target, and rsync's exit code beside it.
    EXPECT_EQ(r.error(), ipc::Failure(ipc::RefusalKind::CopyFailed, {text, "No space left on device", "23", "28"}));
}

// A target that fills up while a file is written: rsync ends on a broken
// pipe, its last lines say only that, and the cause (the full target) is
// lines before them. The text keeps its wording; the cause stands beside
// it as its reason.
TEST_F(SystemCopy, ATargetFilledMidCopyNamesTheCauseBesideTheText) {
    REQUIRE_LOOP();
    auto disk = support::LoopDisk::create(32 << 20);
    ASSERT_TRUE(disk) << disk.error();
    ASSERT_EQ(support::run_command({"mkfs.ext4", "-q", "-F", disk->path()}).exit_code, 0);
    auto small = support::Mounted::create(disk->path());
    ASSERT_TRUE(small) << small.error();
    platform::SystemPaths p = platform::paths();
    p.target_root = (*small)->path();
    platform::set_paths(p);
    write_file(source_ + "/usr/lib/big", std::string(48 << 20, 'x'));

    auto r = install::copy_system(handle_);
    ASSERT_FALSE(r) << "a copy into a full target passed";
    const std::string text = r.error().text();
    const std::string code = r.error().reason.value("code");
    EXPECT_TRUE(text.starts_with("rsync failed (Some(" + code + ")): ")) << text;
    EXPECT_EQ(r.error(), ipc::Failure(ipc::RefusalKind::CopyFailed, {text, "No space left on device", code, "28"}));
}

// A real system copied onto a disk too small for it, root's reserved blocks
// included: rsync's receiver dies of the full disk, mostly without a word,
// its sender only saying that the pipe broke. The disk is said to be full
// all the same, in the user's language, from the values the failure
// carries; rsync's own lines only follow as the detail.
TEST_F(SystemCopy, ARealSystemOntoATooSmallDiskIsAFullTarget) {
    REQUIRE_LOOP();
    auto root = support::debian_root();
    if (!root) GTEST_SKIP() << root.error();
    auto disk = support::LoopDisk::create(48 << 20);
    ASSERT_TRUE(disk) << disk.error();
    ASSERT_EQ(support::run_command({"mkfs.ext4", "-q", "-F", "-m", "5", disk->path()}).exit_code, 0);
    auto small = support::Mounted::create(disk->path());
    ASSERT_TRUE(small) << small.error();
    platform::SystemPaths p = platform::paths();
    p.host_root = *root; // only read
    p.target_root = (*small)->path();
    platform::set_paths(p);

    auto r = install::copy_system(handle_);
    ASSERT_FALSE(r) << "a system copied into a disk a third of its size";
    const ipc::Refusal& why = r.error().reason;
    const std::string code = why.value("code");
    EXPECT_TRUE(r.error().text().starts_with("rsync failed (Some(" + code + ")): ")) << r.error();
    // When rsync named the cause it is the cause; otherwise the target
    // showed it. Either way with the errno of a full disk and rsync's code.
    if (why.kind == ipc::RefusalKind::CopyFailed) {
        EXPECT_EQ(why.value("cause"), "No space left on device") << r.error();
    } else {
        EXPECT_EQ(why,
                  ipc::make_refusal(ipc::RefusalKind::TargetFull, {(*small)->path(), code, "28", why.value("detail")}));
    }
    EXPECT_EQ(why.value("errno"), "28") << r.error();
    EXPECT_FALSE(code.empty()) << r.error();
    i18n::set_locale("de");
    const std::string shown =
        app::daemon_error_text(app::DaemonError(r.error().text(), {why}), app::FailedWork::Install);
    i18n::set_locale("en");
    EXPECT_TRUE(shown.starts_with("Das Kopieren des Systems ist fehlgeschlagen: das Ziel ist voll (kein Platz mehr "
                                  "auf dem Gerät). Der Datenträger ist unvollständig, und eine erneute Installation "
                                  "auf dasselbe Ziel hilft nicht"))
        << shown;
}

// rsync ending without a word of why (its receiver died): the target's own
// state names the cause, each as a kind with rsync's exit code and the errno
// the state stands for; a target that is fine leaves rsync's words alone.
TEST_F(SystemCopy, ACopyEndingWithoutACauseIsExplainedByTheTargetsState) {
    REQUIRE_LOOP();
    struct Row {
        const char* name;
        std::string before; // what befalls the target ($t) before rsync ends
        bool on_disk;       // the target is an ext4 disk of its own, not a directory
        ipc::RefusalKind kind;
        std::string error; // errno
    };
    const std::vector<Row> rows = {
        {"mounted read-only under the copy", "mount -o remount,ro \"$t\"\n", true, ipc::RefusalKind::TargetReadOnly,
         "30"},
        // Every block taken, root's reserve too; inodes are left.
        {"filled to the last block", "dd if=/dev/zero of=\"$t/fill\" bs=1M 2>/dev/null\n", true,
         ipc::RefusalKind::TargetFull, "28"},
        {"its mount point gone", "rm -rf \"$t\"\n", false, ipc::RefusalKind::TargetGone, "2"},
        {"fine", "", true, ipc::RefusalKind::CopyError, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<support::LoopDisk> disk;
        std::unique_ptr<support::Mounted> mounted;
        std::string target = dir_ / "gone-target";
        sfs::create_directories(target);
        if (row.on_disk) {
            auto d = support::LoopDisk::create(32 << 20);
            ASSERT_TRUE(d) << d.error();
            disk.emplace(std::move(*d));
            ASSERT_EQ(support::run_command({"mkfs.ext4", "-q", "-F", disk->path()}).exit_code, 0);
            auto m = support::Mounted::create(disk->path());
            ASSERT_TRUE(m) << m.error();
            mounted = std::move(*m);
            target = mounted->path();
        }
        platform::SystemPaths p = platform::paths();
        p.target_root = target;
        platform::set_paths(p);
        // rsync's last argument is the target with a slash.
        stand_in("for a; do t=${a%/}; done\n" + row.before +
                 "echo 'rsync: [sender] write error: Broken pipe (32)' >&2\nexit 10\n");

        auto r = install::copy_system(handle_);
        ASSERT_FALSE(r);
        const std::string text = "rsync failed (Some(10)): rsync: [sender] write error: Broken pipe (32)";
        if (row.kind == ipc::RefusalKind::CopyError)
            EXPECT_EQ(r.error(), ipc::Failure(ipc::RefusalKind::CopyError, {text}));
        else EXPECT_EQ(r.error(), ipc::Failure(row.kind, {target, "10", row.error, text}));
        // The English line stays rsync's, for the log and older wizards.
        EXPECT_EQ(r.error().text(), text);
    }
}

TEST_F(SystemCopy, TheCauseIsTheFirstLineThatSaysWhy) {
    const std::string full = "rsync: [receiver] write failed on \"/t/usr/lib/big\": No space left on device (28)\n"
                             "rsync error: error in file IO (code 11) at receiver.c(380) [receiver=3.2.7]\n"
                             "rsync: [sender] write error: Broken pipe (32)\n";
    EXPECT_EQ(install::rsync_cause(full), (install::RsyncCause{"No space left on device", 28}));
    // The same in another language: the errno does not change.
    EXPECT_EQ(install::rsync_cause("rsync: [Empfänger] write failed on \"/t/a\": Auf dem Gerät ist kein "
                                   "Speicherplatz mehr verfügbar (28)\n"),
              (install::RsyncCause{"Auf dem Gerät ist kein Speicherplatz mehr verfügbar", 28}));
    EXPECT_EQ(install::rsync_cause("rsync error: received SIGUSR1 (code 19) at main.c(1613)\n"), std::nullopt);
    EXPECT_EQ(install::rsync_cause(""), std::nullopt);
    // A broken pipe says only that the other end died first.
    EXPECT_EQ(install::rsync_cause("\nrsync: [sender] write error: Broken pipe (32)\n"
                                   "rsync error: error in socket IO (code 10) at io.c(949) [sender=3.2.7]\n"),
              std::nullopt);
    // No cause, and a target that is fine: a copy error, rsync's words its
    // detail and its English.
    EXPECT_EQ(install::rsync_failure_reasons("rsync failed (Some(12)): x", 12, "x\n", target_),
              ipc::Failure(ipc::RefusalKind::CopyError, {"rsync failed (Some(12)): x"}));
    EXPECT_EQ(install::rsync_failure_reasons("rsync failed (Some(12)): x", 12, "x\n", target_).text(),
              "rsync failed (Some(12)): x");
}

// The measure of the system is what the copy writes. The source sits on a
// tmpfs of its own, whose directories take no blocks, so every file that
// counts shows as its own bytes.
TEST_F(SystemCopy, SystemBytesCountWhatTheCopyWrites) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    ASSERT_EQ(::mount("tmpfs", source_.c_str(), "tmpfs", 0, "size=64m"), 0);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{source_};
    write_file(source_ + "/etc/hostname", std::string(5000, 'h'));
    const auto base = install::system_bytes(source_);
    ASSERT_TRUE(base);
    EXPECT_EQ(*base, 8192u);

    struct Case {
        const char* name;
        std::function<void()> add;
        std::uint64_t more;
    };
    const std::string other = source_ + "/srv/other";
    const std::vector<Case> cases = {
        {"a file", [&] { write_file(source_ + "/usr/bin/tool", std::string(10, 'x')); }, 4096},
        {"a second name of the same file",
         [&] { ASSERT_EQ(::link((source_ + "/usr/bin/tool").c_str(), (source_ + "/usr/bin/alias").c_str()), 0); }, 0},
        // The copy writes a sparse file in full.
        {"a sparse file",
         [&] {
             write_file(source_ + "/var/big", "");
             ASSERT_EQ(::truncate((source_ + "/var/big").c_str(), 1 << 30), 0);
         },
         1u << 30},
        {"contents of the excluded directories",
         [&] {
             for (const char* d : {"dev", "proc", "sys", "run", "tmp", "var/tmp", "mnt", "media", "boot/efi"})
                 write_file(source_ + "/" + d + "/leftover", std::string(9000, 'x'));
         },
         0},
        {"lost+found", [&] { write_file(source_ + "/lost+found/x", std::string(9000, 'x')); }, 0},
        {"an excluded name deeper down counts", [&] { write_file(source_ + "/srv/tmp/kept", "x"); }, 4096},
        {"another file system inside",
         [&] {
             sfs::create_directories(other);
             ASSERT_EQ(::mount("tmpfs", other.c_str(), "tmpfs", 0, "size=8m"), 0);
             write_file(other + "/elsewhere", std::string(9000, 'x'));
         },
         0},
    };
    std::uint64_t want = *base;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.add();
        want += c.more;
        EXPECT_EQ(install::system_bytes(source_), std::optional<std::uint64_t>(want));
    }
    ::umount2(other.c_str(), MNT_DETACH);
    EXPECT_EQ(install::system_bytes(dir_ / "missing"), std::nullopt);
}

TEST_F(SystemCopy, MissingRsyncCannotStart) {
    ::setenv("PATH", (dir_ / "empty-bin").c_str(), 1);
    auto r = install::copy_system(handle_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ipc::Failure(ipc::RefusalKind::CopyError, {"spawn rsync: No such file or directory"}));
    EXPECT_EQ(r.error().text(), "spawn rsync: No such file or directory");
    // A German user reads that the system could not be copied and that the
    // disk is left incomplete, rsync's words only after as a detail.
    i18n::set_locale("de");
    const std::string shown =
        app::daemon_error_text(app::DaemonError(r.error().text(), {r.error().reason}), app::FailedWork::Install);
    i18n::set_locale("en");
    EXPECT_EQ(shown, "Das System konnte nicht kopiert werden. Der Datenträger ist unvollständig; installiere erneut, "
                     "bevor du neu startest.\nEinzelheiten: spawn rsync: No such file or directory");
}

// A cancel kills rsync and the processes it started, whether rsync keeps
// printing progress or has gone silent, and whatever it would have exited
// with.
TEST_F(SystemCopy, CancelKillsRsyncAndItsChildren) {
    struct Case {
        const char* name;
        std::string loop;
    };
    const std::vector<Case> cases = {
        {"printing", "while :; do printf ' 1  12%%  1MB/s\\r'; sleep 0.05; done\n"},
        {"silent", "printf ' 1 12%%\\r'; sleep 600\n"},
    };
    for (const auto& c : cases) {
        const std::string pidfile = dir_ / (std::string("child-") + c.name);
        // The child stands for rsync's receiver: same process group.
        stand_in("trap '' TERM\nsleep 600 & echo $! > " + pidfile + "\n" + c.loop);
        auto handle = std::make_shared<install::InstallStatus>();
        std::thread canceller([&] {
            // Once rsync's progress has been seen it is either printing or
            // silent for good, whichever the case asks.
            support::wait_until([&] { return handle->snapshot().fraction >= 0.19f; });
            EXPECT_TRUE(handle->request_cancel());
        });
        const auto started = std::chrono::steady_clock::now();
        auto r = install::copy_system(handle);
        canceller.join();
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), ipc::Failure(ipc::RefusalKind::Cancelled)) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.name;
        pid_t child = std::atoi(read_file(pidfile).c_str());
        ASSERT_GT(child, 0) << c.name;
        // Gone, or at most a zombie waiting for its new parent.
        std::string stat = read_file("/proc/" + std::to_string(child) + "/stat");
        if (!stat.empty()) {
            EXPECT_NE(stat.find(") Z"), std::string::npos) << c.name << ": " << stat;
        }
    }
}

} // namespace

} // namespace copy_test
