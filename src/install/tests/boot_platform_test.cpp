// Boot scheme detection and the U-Boot steps. Commands inside a root run in a
// writable overlay of the Debian test root, where u-boot-update and mkimage
// are logging stand-ins (no board to build for here).
#include "install/boot_platform.hpp"
#include "install/bootloader.hpp"
#include "support/command.hpp"
#include "platform/system_paths.hpp"
#include "support/debian_root.hpp"
#include "support/files.hpp"
#include "support/loop_disk.hpp"
#include "support/rooted_process.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace boot_platform_test {

namespace {

namespace stdfs = std::filesystem;

using support::PathsGuard;
using support::read_file;
using support::write_file;

TEST(BootScheme, FirstExistingProbeWins) {
    struct Case {
        const char* name;
        std::vector<std::string> present; // below the temp dir: sys/..., root/...
        platform::BootScheme scheme;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, platform::BootScheme::Efi},
        {"EFI firmware", {"sys/firmware/efi/", "root/boot/extlinux/extlinux.conf"}, platform::BootScheme::Efi},
        {"extlinux and a boot script",
         {"root/boot/extlinux/extlinux.conf", "root/boot/boot.scr"},
         platform::BootScheme::Extlinux},
        {"boot script", {"root/boot/boot.scr"}, platform::BootScheme::BootScr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        stdfs::create_directories(dir.path() + "/sys");
        stdfs::create_directories(dir.path() + "/root");
        for (const auto& p : c.present) {
            if (p.ends_with("/")) stdfs::create_directories(dir.path() + "/" + p);
            else write_file(dir.path() + "/" + p, "");
        }
        platform::SystemPaths paths;
        paths.sys = dir.path() + "/sys";
        paths.host_root = dir.path() + "/root";
        PathsGuard guard(paths);
        EXPECT_EQ(platform::detect_boot_scheme(), c.scheme);
    }
}

TEST(BootScheme, LineRewriters) {
    EXPECT_EQ(platform::set_envtxt_rootdev("rootdev=/dev/mmcblk0p2", "UUID=ab"), "rootdev=UUID=ab");
    EXPECT_EQ(platform::set_envtxt_rootdev(" rootdev=x", "UUID=ab"), " rootdev=x");
    EXPECT_EQ(platform::set_bootcmd_rootdev("setenv rootdev /dev/sda1", "UUID=ab"), "setenv rootdev \"UUID=ab\"");
    EXPECT_EQ(platform::set_bootcmd_rootdev("setenv rootdevice x", "UUID=ab"), "setenv rootdevice x");
}

// The medium's U-Boot area goes to the same place of the target through
// its disk's gate: bytes 32 KiB up to 16 MiB (fewer from a shorter medium)
// where the new layout leaves them free, and nothing at all where they
// meet a partition of the table, the table's own records, a partition the
// kernel kept from an older table, or a use of the disk.
TEST(UbootArea, IsWrittenOnlyWhereNothingElseLies) {
    if (auto why = support::LoopDisk::unavailable()) GTEST_SKIP() << *why;
    constexpr std::uint64_t MiB = 1 << 20;
    struct Case {
        const char* name;
        std::string table;      // sfdisk's input for the target
        std::size_t source = 0; // bytes of the medium
        // Done to the target after its table is written; holds what it needs.
        std::function<std::shared_ptr<void>(const support::LoopDisk&)> then = {};
        std::string says = {}; // the refusal's text holds this; empty: written
    };
    auto gpt_at_16 = std::string("label: gpt\nstart=32768\n");
    const std::vector<Case> cases = {
        {"a layout made for a board", gpt_at_16, 20 * MiB},
        {"a medium shorter than the area", gpt_at_16, 5 * MiB},
        {"a partition inside the area", "label: gpt\nstart=2048\n", 20 * MiB, {}, "partition 1 of the partition table"},
        {"the table's entries inside the area", gpt_at_16, 20 * MiB,
         [](const support::LoopDisk& d) -> std::shared_ptr<void> {
             EXPECT_EQ(support::run_command({"sgdisk", "-j", "4096", d.path()}).exit_code, 0);
             return nullptr;
         },
         "the partition table's own records"},
        {"a partition the kernel kept", "label: gpt\nstart=2048, size=8MiB\nstart=32768\n", 20 * MiB,
         [](const support::LoopDisk& d) -> std::shared_ptr<void> {
             EXPECT_TRUE(d.refresh());
             EXPECT_EQ(
                 support::run_command({"sfdisk", "-q", "--force", "--no-reread", "--delete", d.path(), "1"}).exit_code,
                 0);
             return nullptr;
         },
         "partition 1 as the kernel sees it"},
        {"a file system mounted through a loop device inside the area", gpt_at_16, 20 * MiB,
         [](const support::LoopDisk& d) -> std::shared_ptr<void> {
             auto l = support::run_command({"losetup", "-f", "--show", "-o", std::to_string(4 * MiB), "--sizelimit",
                                            std::to_string(8 * MiB), d.image()});
             const std::string loop = l.out.substr(0, l.out.find('\n'));
             EXPECT_EQ(support::run_command({"mkfs.ext4", "-q", loop}).exit_code, 0);
             auto m = support::Mounted::create(loop, true);
             EXPECT_TRUE(m) << (m ? "" : m.error());
             std::shared_ptr<support::Mounted> mounted(m ? std::move(*m) : nullptr);
             return std::shared_ptr<void>(new int(0), [loop, mounted](int* p) mutable {
                 mounted.reset();
                 (void)support::run_command({"losetup", "-d", loop});
                 delete p;
             });
         },
         " is also "},
    };
    support::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = dir.path() + "/medium";
        std::string medium(c.source, '\0');
        for (std::size_t i = 0; i < medium.size(); ++i) medium[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
        write_file(src, medium);
        auto target = support::LoopDisk::create(24 * MiB);
        ASSERT_TRUE(target) << target.error();
        ASSERT_EQ(support::run_command({"sfdisk", "-q", "--no-reread", target->path()}, c.table).exit_code, 0);
        std::shared_ptr<void> held = c.then ? c.then(*target) : nullptr;
        const std::string before = *read_file(target->path());

        auto r = install::copy_uboot_area(src, target->path());
        const std::string after = *read_file(target->path());
        held.reset();
        if (!c.says.empty()) {
            ASSERT_FALSE(r) << "written over " << c.name;
            EXPECT_NE(r.error().text().find(c.says), std::string::npos) << r.error();
            EXPECT_TRUE(after == before) << "the disk changed";
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        const std::size_t end = std::min<std::size_t>(c.source, 16 * MiB);
        EXPECT_TRUE(after.substr(0, 32768) == before.substr(0, 32768));
        EXPECT_TRUE(after.substr(32768, end - 32768) == medium.substr(32768, end - 32768));
        EXPECT_TRUE(after.substr(end) == before.substr(end));
    }
    // The target is a disk that is there: never made, never a file.
    auto r = install::copy_uboot_area(dir.path() + "/medium", dir.path() + "/missing");
    ASSERT_FALSE(r);
    EXPECT_FALSE(stdfs::exists(dir.path() + "/missing"));
    r = install::copy_uboot_area(dir.path() + "/none", dir.path() + "/medium");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "open " + dir.path() + "/none: No such file or directory");
}

class BootFiles : public ::testing::Test {
protected:
    void SetUp() override {
        auto pristine = support::debian_root();
        if (!pristine) GTEST_SKIP() << pristine.error();
        auto o = support::OverlayRoot::create(*pristine, "overlay");
        ASSERT_TRUE(o) << o.error();
        root_ = std::move(*o);
        R = root_->path();
        for (const char* s : {"u-boot-update", "mkimage"}) support::install_standin(R, s);
    }
    std::unique_ptr<support::OverlayRoot> root_;
    std::string R;
};

TEST_F(BootFiles, UbootRootIsNamedAndTheMenuRegenerated) {
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"missing file", std::nullopt, "U_BOOT_ROOT=\"root=UUID=42\"\n"},
        {"commented line", "# settings\r\n#U_BOOT_ROOT=\"root=/dev/sda\"\nU_BOOT_TIMEOUT=\"10\"",
         "# settings\nU_BOOT_ROOT=\"root=UUID=42\"\nU_BOOT_TIMEOUT=\"10\"\n"},
        {"no such line", "U_BOOT_TIMEOUT=\"10\"\n", "U_BOOT_TIMEOUT=\"10\"\nU_BOOT_ROOT=\"root=UUID=42\"\n"},
        {"two lines", "U_BOOT_ROOT=\"a\"\nU_BOOT_ROOT=\"b\"\n",
         "U_BOOT_ROOT=\"root=UUID=42\"\nU_BOOT_ROOT=\"root=UUID=42\"\n"},
    };
    const std::string path = R + "/etc/default/u-boot";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove(path);
        if (c.before) write_file(path, *c.before);
        ASSERT_TRUE(platform::set_uboot_root(R, "root=UUID=42"));
        EXPECT_EQ(read_file(path), c.after);
    }
    EXPECT_EQ(support::standin_calls(R), std::vector<std::string>(cases.size(), "u-boot-update"));
    // The generator's failure is the outcome; the rewritten file stays.
    support::standin_answer(R, "u-boot-update", "", 2, "broken\n");
    auto r = platform::set_uboot_root(R, "root=UUID=43");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "chroot exited with exit status: 2: broken");
    EXPECT_EQ(read_file(path), "U_BOOT_ROOT=\"root=UUID=43\"\nU_BOOT_ROOT=\"root=UUID=43\"\n");
}

TEST_F(BootFiles, BootScriptNamesTheRootAndIsCompiled) {
    write_file(R + "/boot/env.txt", "verbosity=1\nrootdev=/dev/mmcblk0p2\nrootdev=/dev/sda1\r\noverlays=x");
    write_file(R + "/boot/boot.cmd", "setenv rootdev /dev/mmcblk0p2\nsetenv rootdevice keep\nload ${devtype}\n");
    ASSERT_TRUE(platform::update_boot_scr(R, "UUID=42"));
    EXPECT_EQ(read_file(R + "/boot/env.txt"), "verbosity=1\nrootdev=UUID=42\nrootdev=UUID=42\noverlays=x\n");
    EXPECT_EQ(read_file(R + "/boot/boot.cmd"), "setenv rootdev \"UUID=42\"\nsetenv rootdevice keep\nload ${devtype}\n");
    EXPECT_EQ(support::standin_calls(R),
              std::vector<std::string>{"mkimage -C none -A arm64 -T script -d /boot/boot.cmd /boot/boot.scr"});

    // Without a rootdev line env.txt only gains line ends; without boot.cmd
    // the step fails before compiling, env.txt already rewritten.
    write_file(R + "/boot/env.txt", "verbosity=1\r\noverlays=x");
    stdfs::remove(R + "/boot/boot.cmd");
    auto r = platform::update_boot_scr(R, "UUID=42");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "read " + R + "/boot/boot.cmd: No such file or directory");
    EXPECT_EQ(read_file(R + "/boot/env.txt"), "verbosity=1\noverlays=x\n");
    EXPECT_EQ(support::standin_calls(R).size(), 1u);
}

TEST_F(BootFiles, RamdisksForEveryInitramfs) {
    for (const char* f : {"initrd.img-6.1.0", "initrd.img-6.6.3", "vmlinuz-6.6.3"}) write_file(R + "/boot/" + f, "x");
    ASSERT_TRUE(platform::make_uinitrd(R));
    auto calls = support::standin_calls(R);
    EXPECT_EQ(
        std::set<std::string>(calls.begin(), calls.end()),
        (std::set<std::string>{
            "mkimage -n uInitrd -A arm64 -O linux -T ramdisk -C gzip -d /boot/initrd.img-6.1.0 /boot/uInitrd-6.1.0",
            "mkimage -n uInitrd -A arm64 -O linux -T ramdisk -C gzip -d /boot/initrd.img-6.6.3 /boot/uInitrd-6.6.3"}));
    EXPECT_EQ(calls.size(), 2u);
    // The first failing build ends the step.
    support::standin_answer(R, "mkimage", "", 1, "bad image\n");
    auto r = platform::make_uinitrd(R);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "chroot exited with exit status: 1: bad image");
    EXPECT_EQ(support::standin_calls(R).size(), 3u);

    stdfs::remove_all(R + "/boot");
    r = platform::make_uinitrd(R);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "read " + R + "/boot: No such file or directory");
}

} // namespace

} // namespace boot_platform_test
