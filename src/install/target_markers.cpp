// How the target's next boot goes: the marker files that make it a system
// configured on its first boot, and GRUB listing the machine's other systems.

#include "install/target_config.hpp"

#include <base/error.hpp>
#include <base/files.hpp>

#include "install/target_config_internal.hpp"
#include "install/text_files.hpp"

#include <cerrno>
#include <filesystem>
#include <unistd.h>

namespace install {

using target_config_detail::target;

void enable_os_prober() {
    const std::string path = join(target(), "etc/default/grub");
    std::string out;
    for (const auto& line : split_lines(base::read_file(path).value_or(""))) {
        std::string_view t = target_config_detail::trim_start(line);
        if (t.starts_with("GRUB_DISABLE_OS_PROBER") || t == "#GRUB_DISABLE_OS_PROBER=false") continue;
        out += line + "\n";
    }
    out += "GRUB_DISABLE_OS_PROBER=false\n";
    (void)write_text(path, out);
}

std::expected<void, std::string> write_markers() {
    const std::string dir = join(target(), "var/lib/tavix-installer");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("mkdir " + dir + ": " + ec.message());
    // A copy that keeps "install-pending" or lacks "configure-pending"
    // would start as an installer again, or never ask for its account.
    const std::string pending = dir + "/install-pending";
    if (::unlink(pending.c_str()) != 0 && errno != ENOENT)
        return std::unexpected("remove " + pending + ": " + base::errno_text(errno));
    const std::string configure = dir + "/configure-pending";
    if (auto r = write_state_file(configure, ""); !r) return std::unexpected("write " + configure + ": " + r.error());
    return {};
}

} // namespace install
