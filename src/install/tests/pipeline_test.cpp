#include "app/daemon_error.hpp"
#include "i18n/translate.hpp"
#include "install/bootloader.hpp"
#include "install/pipeline.hpp"
#include "platform/system_paths.hpp"
#include "support/command.hpp"
#include "support/loop_disk.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>
#include <gtest/gtest.h>

namespace pipeline_test {

namespace {

constexpr std::uint64_t GIB = 1ull << 30;

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A live system's root under `dir`, holding its host name.
void make_live_host(const support::TempDir& dir) {
    std::filesystem::create_directories(dir / "host/etc");
    std::ofstream(dir / "host/etc/hostname") << "live\n";
}

TEST(RootSizeCheck, NeedIsUsedPlusATenthPlusOneGib) {
    using K = ipc::RefusalKind;
    struct Case {
        std::optional<std::uint64_t> have, used;
        std::string error; // empty: passes
        K kind = K::RootTooSmall;
    };
    const std::uint64_t used = 5'000'000'000;
    const std::uint64_t need = used + used / 10 + GIB; // 6,573,741,824
    const std::vector<Case> cases = {
        {need, used, ""},
        {need - 1, used, "/dev/sdb2 has 6.6 GB but the system needs at least 6.6 GB"},
        {1'000'000'000, used, "/dev/sdb2 has 1.0 GB but the system needs at least 6.6 GB"},
        {0, 0, "/dev/sdb2 has 0.0 GB but the system needs at least 1.1 GB"},
        // Either number unknown: whether the system fits is unknown, which
        // refuses the install, naming the fact that could not be read.
        {std::nullopt, used, "the size of /dev/sdb2 could not be read", K::RootSizeUnread},
        {1, std::nullopt, "the size of the running system could not be measured", K::SystemUnmeasured},
        {std::nullopt, std::nullopt, "the size of the running system could not be measured", K::SystemUnmeasured},
    };
    for (const auto& c : cases) {
        auto r = install::check_root_size("/dev/sdb2", c.have, c.used);
        EXPECT_EQ(r ? std::string() : r.error().text(), c.error);
        if (!r) {
            EXPECT_EQ(r.error().kind(), c.kind) << c.error;
        }
    }
}

TEST(RootSizeCheck, SizeFromSysfs) {
    support::TempDir sys;
    auto saved = platform::paths();
    auto p = saved;
    p.sys = sys.path();
    platform::set_paths(p);
    struct Case {
        std::string name, content;
        std::optional<std::uint64_t> bytes;
    };
    const std::vector<Case> cases = {
        {"sdb2", "2048\n", 1048576}, {"sdc1", " +4 ", 2048}, {"sdd1", "x", std::nullopt}, {"sde1", "", std::nullopt}};
    for (const auto& c : cases) {
        std::filesystem::create_directories(sys / ("class/block/" + c.name));
        std::ofstream(sys / ("class/block/" + c.name + "/size")) << c.content;
        EXPECT_EQ(install::block_device_bytes("/dev/" + c.name), c.bytes) << c.name;
    }
    // An opened container has no entry of that name.
    EXPECT_EQ(install::block_device_bytes("/dev/mapper/tavix_crypt"), std::nullopt);
    platform::set_paths(saved);
}

TEST(Bootloader, UefiWithoutAnEspInstallsNothing) {
    ipc::InstallPlan plan;
    plan.disk = "/dev/tavix-none";
    plan.mode = ipc::TargetMode::Partition{2};
    install::TargetLayout layout{"/dev/tavix-none2", std::nullopt, std::nullopt, std::nullopt, false};
    auto r = install::install_bootloader(plan, layout, platform::BootScheme::Efi);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "no bootloader could be installed");
}

// On a U-Boot board a fresh whole-disk layout gets the medium's U-Boot area
// (32 KiB up to 16 MiB), unless the medium is the target itself or unknown;
// then the root is named in the copy's extlinux settings.
TEST(Bootloader, UbootAreaOfTheMediumOnAWholeDisk) {
    if (auto why = support::LoopDisk::unavailable()) GTEST_SKIP() << *why;
    auto medium = support::LoopDisk::create(20 << 20);
    ASSERT_TRUE(medium) << medium.error();
    {
        std::string pattern(20 << 20, '\0');
        for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = char('a' + i % 23);
        std::ofstream(medium->path(), std::ios::binary | std::ios::in | std::ios::out) << pattern;
    }
    struct Case {
        const char* name;
        std::string root_source; // "/" in the mount table; "" for the target itself
        bool copied;
        bool logged;
    };
    const std::vector<Case> cases = {
        {"medium elsewhere", medium->path(), true, false},
        {"medium is the target", "", false, false},
        {"live root on an overlay", "overlay", false, true},
    };
    auto saved = platform::paths();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = support::LoopDisk::create(20 << 20);
        ASSERT_TRUE(target) << target.error();
        // As a whole-disk layout for a board leaves it: the first partition
        // after the U-Boot area.
        ASSERT_EQ(support::run_command({"sfdisk", "-q", target->path()}, "label: gpt\nstart=32768\n").exit_code, 0);
        const std::string before = read(target->path());
        support::TempDir dir;
        std::filesystem::create_directories(dir / "proc/self");
        // The disk's gate reopens the disk through the process's own descriptors.
        std::filesystem::create_directory_symlink("/proc/self/fd", dir / "proc/self/fd");
        std::ofstream(dir / "proc/self/mounts")
            << (c.root_source.empty() ? target->path() : c.root_source) << " / ext4 rw 0 0\n";
        auto p = saved;
        p.proc = dir / "proc";
        p.target_root = dir / "root";
        std::filesystem::create_directories(p.target_root + "/etc/default");
        platform::set_paths(p);

        ipc::InstallPlan plan;
        plan.disk = target->path();
        plan.mode = ipc::TargetMode::WholeDisk{};
        install::TargetLayout layout{"/dev/mapper/tavix_crypt", std::nullopt, target->part(1), target->part(2), false};
        testing::internal::CaptureStderr();
        auto r = install::install_bootloader(plan, layout, platform::BootScheme::Extlinux);
        const std::string err = testing::internal::GetCapturedStderr();
        platform::set_paths(saved);
        // No u-boot-update in this bare root: the last step fails with chroot's text.
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text().starts_with("chroot exited with ")) << r.error();
        EXPECT_EQ(read(p.target_root + "/etc/default/u-boot"), "U_BOOT_ROOT=\"root=/dev/mapper/tavix_crypt\"\n");
        EXPECT_EQ(err.find("install: cannot locate the medium's disk, u-boot area not copied\n") != std::string::npos,
                  c.logged)
            << err;
        const std::string src = read(medium->path()), dst = read(target->path());
        ASSERT_EQ(dst.size(), std::size_t(20 << 20));
        EXPECT_EQ(dst.substr(0, 32768), before.substr(0, 32768));
        EXPECT_EQ(dst.substr(32768, (16 << 20) - 32768) == src.substr(32768, (16 << 20) - 32768), c.copied);
        EXPECT_EQ(dst.substr(16 << 20), before.substr(16 << 20));
    }
}

// Until the target is prepared nothing is written to the disk: a cancel
// asked meanwhile (the system is being measured) stops the install there,
// and a failure there says that the disk was not changed.
TEST(Pipeline, NothingIsWrittenBeforeTheTargetIsPrepared) {
    if (auto why = support::LoopDisk::unavailable()) GTEST_SKIP() << *why;
    struct Case {
        const char* name;
        bool cancel;
        bool mountable; // the target's mount point can be made
        std::string error;
    };
    const std::string untouched = "\nnothing was written to the disk";
    const std::vector<Case> cases = {
        {"a cancel asked while the system is measured", true, true, "cancelled" + untouched},
        {"no place to mount the target", false, false, "mkdir {root}: Not a directory" + untouched},
    };
    const auto saved = platform::paths();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = support::LoopDisk::partitioned(64 << 20, "label: gpt\n,16MiB\n");
        ASSERT_TRUE(target) << target.error();
        const std::string before = read(target->path());
        support::TempDir dir;
        make_live_host(dir);
        std::ofstream(dir / "file");
        auto p = saved;
        p.host_root = dir / "host";
        p.scratch_root = dir / "scratch";
        p.target_root = c.mountable ? dir / "root" : dir / "file/root";
        platform::set_paths(p);
        ipc::InstallPlan plan;
        plan.disk = target->path();
        plan.mode = ipc::TargetMode::WholeDisk{};
        plan.locale = "en";
        auto handle = std::make_shared<install::InstallStatus>();
        if (c.cancel) {
            EXPECT_TRUE(handle->request_cancel());
        }
        install::MountList mounts;
        auto r = install::run_pipeline(plan, handle, mounts);
        platform::set_paths(saved);
        ASSERT_FALSE(r);
        std::string want = c.error;
        if (auto at = want.find("{root}"); at != std::string::npos) want.replace(at, 6, p.target_root);
        EXPECT_EQ(r.error().text(), want);
        EXPECT_TRUE(read(target->path()) == before) << "the disk was written";
        EXPECT_TRUE(mounts.empty());
    }
}

// A name the running system's accounts already have would only fail the
// rename at the end: refused before the disk is touched, with the rule it
// broke beside the English, so a German user reads it in German.
TEST(Pipeline, AnExistingAccountNameIsRefusedInTheUsersLanguage) {
    if (auto why = support::LoopDisk::unavailable()) GTEST_SKIP() << *why;
    auto target = support::LoopDisk::partitioned(64 << 20, "label: gpt\n,16MiB\n");
    ASSERT_TRUE(target) << target.error();
    const std::string before = read(target->path());
    support::TempDir dir;
    make_live_host(dir);
    std::ofstream(dir / "host/etc/passwd") << "root:x:0:0:root:/root:/bin/sh\nbob:x:1001:1001::/home/bob:/bin/sh\n";
    const auto saved = platform::paths();
    auto p = saved;
    p.host_root = dir / "host";
    p.scratch_root = dir / "scratch";
    p.target_root = dir / "root";
    platform::set_paths(p);
    ipc::InstallPlan plan;
    plan.disk = target->path();
    plan.mode = ipc::TargetMode::WholeDisk{};
    plan.locale = "de";
    plan.account = ipc::AccountSetup{"bob", "box", "pw"};
    auto handle = std::make_shared<install::InstallStatus>();
    install::MountList mounts;
    auto r = install::run_pipeline(plan, handle, mounts);
    platform::set_paths(saved);
    ASSERT_FALSE(r);
    EXPECT_TRUE(read(target->path()) == before) << "the disk was written";
    // The English stays the log's, word for word.
    const std::string english = "the user name \"bob\" belongs to an existing account";
    EXPECT_EQ(r.error().text(), english + "\nnothing was written to the disk");
    EXPECT_EQ(r.error().failure.reason, ipc::make_refusal(ipc::RefusalKind::AccountRefused, {"user-taken", english}));
    std::vector<ipc::Refusal> reasons;
    for (const auto& f : r.error().failures()) reasons.push_back(f.reason);
    i18n::set_locale("de");
    const std::string shown =
        app::daemon_error_text(app::DaemonError(r.error().text(), reasons), app::FailedWork::Install);
    i18n::set_locale("en");
    EXPECT_EQ(shown, "Das Konto kann so nicht angelegt werden. Benutzername: Dieser Name gehört zu einem Systemkonto. "
                     "Wähle einen anderen.\nAuf den Datenträger wurde nichts geschrieben.");
}

} // namespace

} // namespace pipeline_test
