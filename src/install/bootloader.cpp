#include "install/bootloader.hpp"

#include "install/command.hpp"
#include "install/disk_gate.hpp"
#include "install/encryption.hpp"
#include "install/target_config.hpp"
#include "install/mounts.hpp"
#include "platform/system_paths.hpp"

#include <base/files.hpp>

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <vector>

namespace install {

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::expected<void, std::string> install_grub(const TargetLayout& layout) {
    if (!layout.esp) return std::unexpected(std::string("no bootloader could be installed"));
    const auto& paths = platform::paths();
    const bool booted_efi = exists(paths.sys + "/firmware/efi");
    Command grub{"chroot",
                 paths.target_root,
                 "grub-install",
                 "--target=arm64-efi",
                 "--efi-directory=/boot/efi",
                 "--boot-directory=/boot",
                 "--bootloader-id=Vessara",
                 "--removable",
                 "--recheck"};
    if (auto r = run(grub); !r) return std::unexpected("EFI grub-install: " + r.error());
    if (booted_efi) {
        // The same again without --removable registers a firmware boot entry.
        std::erase(grub, std::string("--removable"));
        (void)run(grub);
    }
    return {};
}

} // namespace

std::expected<void, ipc::Failure> copy_uboot_area(const std::string& source, const std::string& disk) {
    auto area = platform::read_uboot_area(source);
    if (!area) return std::unexpected(ipc::Failure(area.error()));
    auto gate = DiskGate::open(disk);
    if (!gate) return std::unexpected(gate.error());
    return gate->write_area(platform::UBOOT_AREA_START, *area);
}

std::expected<void, ipc::Failure> install_bootloader(const ipc::InstallPlan& plan, const TargetLayout& layout,
                                                     platform::BootScheme scheme) {
    // The boot loader's programs and files speak for themselves; the
    // install's step gives them their kind.
    auto said = [](std::expected<void, std::string> r) -> std::expected<void, ipc::Failure> {
        if (!r) return std::unexpected(ipc::Failure(std::move(r.error())));
        return {};
    };
    if (scheme == platform::BootScheme::Efi) return said(install_grub(layout));

    const std::string disk = plan.disk.string();
    if (plan.mode.get<ipc::TargetMode::WholeDisk>()) {
        auto medium = medium_disk();
        if (!medium) {
            std::fputs("install: cannot locate the medium's disk, u-boot area not copied\n", stderr);
        } else if (!base::same_path(*medium, disk)) {
            if (auto r = copy_uboot_area(*medium, disk); !r) return r;
        }
    }

    std::string root_text;
    if (layout.luks) {
        root_text = CRYPT_DEVICE;
    } else {
        auto uuid = blkid_uuid(layout.root);
        if (!uuid) return std::unexpected(ipc::Failure("no UUID for " + layout.root));
        root_text = "UUID=" + *uuid;
    }
    const std::string& target = platform::paths().target_root;
    if (scheme == platform::BootScheme::Extlinux) return said(platform::set_uboot_root(target, "root=" + root_text));
    return said(platform::update_boot_scr(target, root_text));
}

} // namespace install
