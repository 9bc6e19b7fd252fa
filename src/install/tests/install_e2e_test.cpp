// Whole installs through the real daemon, from a Debian root tree onto loop
// disks, checked afterwards the way a user would look at the result: each
// kind of target (whole disk, encrypted, free gap, existing partition) on
// each kind of board. The installs that fail, are cancelled or are cut short
// are in install_e2e_failure_test.cpp; the fixture in install_e2e_fixture.hpp.
#include "install_e2e_fixture.hpp"

namespace install_e2e_test {

using namespace install_e2e;

namespace {

TEST_F(InstallEndToEnd, WholeDiskOnUefi) {
    auto disk = support::LoopDisk::create(6144 * MIB);
    ASSERT_TRUE(disk) << disk.error();
    // A tool run in the target leaves programs running there: they have
    // ended by the time the install says done, and the target was unmounted,
    // not detached while still in use.
    Live live{"efi", {}};
    const std::string tag = leftover_tag();
    live.layer = leaving_programs(tag);
    std::vector<std::string> left;
    bool root_free = false;
    live.after = [&](const support::LiveDaemon&) {
        left = left_running(tag);
        root_free = free_to_open(disk->part(2));
    };
    auto o = install(live, plan_for(*disk, ipc::TargetMode::WholeDisk{}, false));
    ASSERT_TRUE(o.end.done) << o.end.error.value_or("") << "\n" << o.log;
    check_progress(o);
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_TRUE(root_free) << "the root partition is still in use";
    EXPECT_NE(o.log.find("(sh), still running in the target\n"), std::string::npos) << o.log;

    auto table = sfdisk(disk->path());
    EXPECT_EQ(table["label"], "gpt");
    ASSERT_EQ(table["partitions"].size(), 2u);
    EXPECT_EQ(table["partitions"][0]["start"], 2048);
    EXPECT_EQ(table["partitions"][0]["size"], 1048576);
    EXPECT_EQ(table["partitions"][0]["type"], "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
    EXPECT_EQ(table["partitions"][0]["name"], "esp");
    EXPECT_EQ(table["partitions"][1]["start"], 1050624);
    EXPECT_EQ(table["partitions"][1]["name"], "root");
    EXPECT_EQ(blkid(disk->part(1), "TYPE"), "vfat");
    EXPECT_EQ(blkid(disk->part(1), "LABEL"), "EFI");
    EXPECT_EQ(blkid(disk->part(2), "TYPE"), "ext4");
    EXPECT_EQ(blkid(disk->part(2), "LABEL"), "tavix-root");

    const std::string t = look_inside(disk->part(2));
    check_configured(t);
    EXPECT_EQ(read_file(t + "/etc/fstab"), "UUID=" + blkid(disk->part(2), "UUID") +
                                               "\t/\text4\terrors=remount-ro\t0\t1\n"
                                               "UUID=" +
                                               blkid(disk->part(1), "UUID") +
                                               "\t/boot/efi\tvfat\tumask=0077\t0\t1\n"
                                               "/swapfile\tnone\tswap\tsw\t0\t0\n");
    EXPECT_FALSE(sfs::exists(t + "/etc/crypttab"));
    EXPECT_EQ(read_file(t + "/swapfile.stat"), "2147483648 600\n");
    EXPECT_NE(read_file(t + "/etc/default/grub").find("GRUB_DISABLE_OS_PROBER=false\n"), std::string::npos);
    // The kernel finds its root by UUID, not by the name the disk had here.
    const std::string root_uuid = blkid(disk->part(2), "UUID");
    EXPECT_EQ(read_file(t + "/boot/grub/grub.cfg"), "linux /vmlinuz root=UUID=" + root_uuid + " ro\n");
    EXPECT_FALSE(sfs::is_symlink("/dev/disk/by-uuid/" + root_uuid)) << "the stand-in's link outlived the daemon";
    // No UEFI firmware here: only the removable-path GRUB.
    EXPECT_EQ(read_file(t + "/var/log/tavix-standins.log"),
              "grub-install --target=arm64-efi --efi-directory=/boot/efi --boot-directory=/boot "
              "--bootloader-id=Vessara --removable --recheck\n"
              "update-grub \nupdate-initramfs -u\n");
    // GRUB wrote into the ESP mounted at /boot/efi.
    auto esp = support::run_command({"mdir", "-b", "-i", disk->part(1), "::/EFI/BOOT"});
    EXPECT_NE(esp.out.find("BOOTAA64.EFI"), std::string::npos) << esp.out << esp.err;
    EXPECT_EQ(o.calls, "mount " + disk->part(1) + " /run/tavix-install/root/boot/efi\n");
    EXPECT_NE(o.log.find("install: rereadpt " + disk->path() + ": "), std::string::npos);
}

// The account is made while the boot loader and its image are, not after
// them: the copied system's update-initramfs, which waits for the image's
// user to be renamed (half a minute at most), finds it renamed, and the
// install still ends with everything in place.
TEST_F(InstallEndToEnd, TheAccountIsMadeWhileTheBootImageIsBuilt) {
    auto disk = support::LoopDisk::create(2560 * MIB);
    ASSERT_TRUE(disk) << disk.error();
    Live live{"extlinux", {}};
    live.layer = [](const std::string& layer) {
        const std::string sbin = layer + "/usr/local/sbin/";
        sfs::rename(sbin + "update-initramfs", sbin + "update-initramfs.standin");
        write_file(sbin + "update-initramfs",
                   "#!/bin/sh\n"
                   "i=0\n"
                   "while ! grep -q '^ann:' /etc/passwd && [ $i -lt 1500 ]; do sleep 0.02; i=$((i + 1)); done\n"
                   "if grep -q '^ann:' /etc/passwd; then echo renamed; else echo 'not yet'; fi > /etc/account-seen\n"
                   "exec /usr/local/sbin/update-initramfs.standin \"$@\"\n",
                   sfs::perms(0755));
    };
    auto o = install(live, plan_for(*disk, ipc::TargetMode::WholeDisk{}, false));
    ASSERT_TRUE(o.end.done) << o.end.error.value_or("") << "\n" << o.log;
    check_progress(o);
    const std::string t = look_inside(disk->part(1));
    EXPECT_EQ(read_file(t + "/etc/account-seen"), "renamed\n");
    check_configured(t);
    EXPECT_EQ(read_file(t + "/var/log/tavix-standins.log"), "u-boot-update \nupdate-initramfs -u\n");
}

TEST_F(InstallEndToEnd, EncryptedWholeDiskOnAnExtlinuxBoard) {
    auto disk = support::LoopDisk::create(2560 * MIB);
    ASSERT_TRUE(disk) << disk.error();
    // A cancel after the copy comes too late to stop anything.
    Live live{"extlinux", {}};
    live.cancel_at = [](InstallPhase phase, float) { return phase >= InstallPhase::Bootloader; };
    auto o = install(live, plan_for(*disk, ipc::TargetMode::WholeDisk{}, true));
    ASSERT_TRUE(o.end.done) << o.end.error.value_or("") << "\n" << o.log;
    check_progress(o);

    auto table = sfdisk(disk->path());
    ASSERT_EQ(table["partitions"].size(), 2u);
    // The first 16 MiB stay free for the board's U-Boot area.
    EXPECT_EQ(table["partitions"][0]["start"], 32768);
    EXPECT_EQ(table["partitions"][0]["size"], 768 * 2048);
    EXPECT_EQ(table["partitions"][0]["name"], "boot");
    EXPECT_EQ(table["partitions"][1]["start"], 784 * 2048);
    EXPECT_EQ(table["partitions"][1]["name"], "root");
    EXPECT_EQ(blkid(disk->part(1), "LABEL"), "tavix-boot");
    EXPECT_EQ(blkid(disk->part(2), "TYPE"), "crypto_LUKS");
    // The password is the passphrase, as typed: no newline added.
    EXPECT_EQ(o.key, "s3cret pass");
    const std::string luks = disk->part(2);
    EXPECT_EQ(o.calls, "cryptsetup luksFormat --type luks2 --batch-mode --key-file - " + luks +
                           "\n"
                           "cryptsetup open --key-file - " +
                           luks +
                           " tavix_crypt\n"
                           "clevis luks list -d " +
                           luks +
                           "\n"
                           // The pipeline's close, then the engine thread's, which
                           // finds nothing open.
                           "cryptsetup close tavix_crypt\n"
                           "cryptsetup close tavix_crypt\n");
    EXPECT_NE(o.log.find("install: no TPM 2.0 present, boot will ask for the password\n"), std::string::npos);
    EXPECT_NE(o.log.find("install: cannot locate the medium's disk, u-boot area not copied\n"), std::string::npos);

    const std::string t = look_inside(luks, 16 * MIB);
    check_configured(t);
    const std::string fstab = read_file(t + "/etc/fstab");
    EXPECT_NE(fstab.find("\t/boot\text4\tdefaults\t0\t2\n"), std::string::npos) << fstab;
    EXPECT_EQ(fstab.find("/boot/efi"), std::string::npos) << fstab;
    EXPECT_EQ(read_file(t + "/etc/crypttab"), "tavix_crypt\tUUID=" + blkid(luks, "UUID") + "\tnone\tluks,discard\n");
    EXPECT_NE(read_file(t + "/etc/default/u-boot").find("U_BOOT_ROOT=\"root=/dev/mapper/tavix_crypt\"\n"),
              std::string::npos);
    EXPECT_EQ(read_file(t + "/var/log/tavix-standins.log"), "u-boot-update \nupdate-initramfs -u\n");
    const std::string b = look_inside(disk->part(1));
    EXPECT_TRUE(sfs::exists(b + "/extlinux/extlinux.conf")) << "the copy's /boot landed on the boot partition";
}

TEST_F(InstallEndToEnd, FreeGapOnABootScriptBoardWithAFailingInitramfs) {
    auto disk = support::LoopDisk::create(2048 * MIB);
    ASSERT_TRUE(disk) << disk.error();
    ASSERT_EQ(support::run_command({"sfdisk", "-q", disk->path()}, "label: gpt\n,100MiB,L\n").exit_code, 0);
    ASSERT_TRUE(disk->refresh());
    auto o = install({"bootscr", {"update-initramfs"}},
                     plan_for(*disk, ipc::TargetMode::FreeSpace{101 * MIB, 1900 * MIB}, false));
    ASSERT_TRUE(o.end.done) << o.end.error.value_or("") << "\n" << o.log;
    // A failing initramfs rebuild is only logged.
    EXPECT_NE(o.log.find(
                  "install: update-initramfs: chroot exited with exit status: 1: update-initramfs failed on purpose\n"),
              std::string::npos)
        << o.log;
    auto table = sfdisk(disk->path());
    ASSERT_EQ(table["partitions"].size(), 2u);
    EXPECT_EQ(table["partitions"][1]["start"], 101 * 2048);
    EXPECT_EQ(table["partitions"][1]["size"], 1900 * 2048);
    const std::string root = disk->part(2);
    const std::string t = look_inside(root);
    check_configured(t);
    const std::string uuid = blkid(root, "UUID");
    EXPECT_EQ(read_file(t + "/boot/boot.cmd"), "setenv rootdev \"UUID=" + uuid + "\"\nbooti ${kernel_addr_r}\n");
    EXPECT_EQ(read_file(t + "/boot/env.txt"), "verbosity=1\nrootdev=UUID=" + uuid + "\n");
    EXPECT_EQ(read_file(t + "/boot/uInitrd-6.1.0"), "image\n");
    EXPECT_EQ(
        read_file(t + "/var/log/tavix-standins.log"),
        "mkimage -C none -A arm64 -T script -d /boot/boot.cmd /boot/boot.scr\n"
        "update-initramfs -u\n"
        "mkimage -n uInitrd -A arm64 -O linux -T ramdisk -C gzip -d /boot/initrd.img-6.1.0 /boot/uInitrd-6.1.0\n");
    // Only a whole disk gets the medium's U-Boot area.
    EXPECT_EQ(o.log.find("u-boot area"), std::string::npos) << o.log;
    // Too small for a swap file of twice its size.
    EXPECT_FALSE(sfs::exists(t + "/swapfile.stat") && !read_file(t + "/swapfile.stat").empty());
    EXPECT_NE(o.log.find("install: skipping swapfile, only "), std::string::npos);
}

TEST_F(InstallEndToEnd, ExistingPartitionKeepsTheEspAndAFailingUpdateGrubEndsTheInstall) {
    auto disk = support::LoopDisk::create(2048 * MIB);
    ASSERT_TRUE(disk) << disk.error();
    ASSERT_EQ(support::run_command({"sfdisk", "-q", disk->path()},
                                   "label: gpt\n,64MiB,C12A7328-F81F-11D2-BA4B-00A0C93EC93B\n,,L\n")
                  .exit_code,
              0);
    ASSERT_TRUE(disk->refresh());
    ASSERT_EQ(support::run_command({"mkfs.vfat", "-F", "32", "-n", "OTHER", disk->part(1)}).exit_code, 0);
    ASSERT_EQ(support::run_command({"mmd", "-i", disk->part(1), "::/other-os"}).exit_code, 0);
    auto o = install({"efi", {"update-grub"}}, plan_for(*disk, ipc::TargetMode::Partition{2}, false));
    EXPECT_FALSE(o.end.done);
    EXPECT_EQ(o.end.error, "chroot exited with exit status: 1: update-grub failed on purpose");
    EXPECT_EQ(o.end.reasons,
              std::vector<ipc::Refusal>{ipc::make_refusal(ipc::RefusalKind::BootLoaderFailed, {*o.end.error})});
    EXPECT_EQ(o.end.phase, InstallPhase::Bootloader);
    EXPECT_NE(o.log.find("daemon: install failed: chroot exited with exit status: 1: update-grub failed on purpose\n"),
              std::string::npos);
    // The ESP that was there is used, never formatted.
    EXPECT_EQ(blkid(disk->part(1), "LABEL"), "OTHER");
    auto dir = support::run_command({"mdir", "-b", "-i", disk->part(1), "::/"});
    EXPECT_NE(dir.out.find("other-os"), std::string::npos) << dir.out;
    EXPECT_NE(dir.out.find("EFI"), std::string::npos) << dir.out;
    const std::string t = look_inside(disk->part(2));
    EXPECT_NE(read_file(t + "/etc/fstab").find("UUID=" + blkid(disk->part(1), "UUID") + "\t/boot/efi\tvfat\t"),
              std::string::npos);
}

} // namespace

} // namespace install_e2e_test
