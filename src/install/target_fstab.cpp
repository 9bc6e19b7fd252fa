// The target's mount table and crypttab.

#include "install/target_config.hpp"

#include <base/process.hpp>
#include <base/utf8.hpp>

#include "install/encryption.hpp"
#include "install/target_config_internal.hpp"
#include "install/text_files.hpp"

namespace install {

using target_config_detail::target;

std::optional<std::string> blkid_uuid(const std::string& node) {
    auto c = base::capture({"blkid", "-o", "value", "-s", "UUID", node});
    if (!c || !c->exited_ok()) return std::nullopt;
    std::string uuid = std::string(base::utf8::trim(base::utf8::lossy(c->out)));
    if (uuid.empty()) return std::nullopt;
    return uuid;
}

std::expected<void, std::string> write_fstab(const TargetLayout& layout) {
    const std::string& R = target();
    auto root_uuid = blkid_uuid(layout.root);
    if (!root_uuid) return std::unexpected("no UUID for " + layout.root);
    std::string text = "UUID=" + *root_uuid + "\t/\text4\terrors=remount-ro\t0\t1\n";
    if (layout.boot)
        if (auto u = blkid_uuid(*layout.boot)) text += "UUID=" + *u + "\t/boot\text4\tdefaults\t0\t2\n";
    if (layout.esp)
        if (auto u = blkid_uuid(*layout.esp)) text += "UUID=" + *u + "\t/boot/efi\tvfat\tumask=0077\t0\t1\n";
    if (auto r = write_text(join(R, "etc/fstab"), text); !r) return std::unexpected("write fstab: " + r.error());
    if (layout.luks) {
        auto luks_uuid = blkid_uuid(*layout.luks);
        if (!luks_uuid) return std::unexpected("no UUID for " + *layout.luks);
        const std::string line =
            std::string(CRYPT_NAME) + "\tUUID=" + *luks_uuid + "\tnone\t" + crypttab_options(R) + "\n";
        if (auto r = write_text(join(R, "etc/crypttab"), line); !r)
            return std::unexpected("write crypttab: " + r.error());
    }
    return {};
}

} // namespace install
