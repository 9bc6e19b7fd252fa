// The target's swap file.

#include "install/target_config.hpp"

#include <base/error.hpp>
#include <base/fd.hpp>
#include <base/files.hpp>

#include "disks/disks.hpp"
#include "install/preflight.hpp"
#include "install/target_config_internal.hpp"
#include "install/text_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace install {

namespace {

constexpr std::uint64_t SWAP_LIMIT = 2147483648ull;

void log_line(const std::string& line) {
    const std::string text = line + "\n";
    std::fputs(text.c_str(), stderr);
}

} // namespace

std::expected<void, std::string> make_swapfile() {
    using target_config_detail::trim_start;
    const std::string& R = target_config_detail::target();
    auto meminfo = base::read_file(platform::paths().proc + "/meminfo");
    if (!meminfo) return {};
    std::optional<std::uint64_t> kib;
    for (const auto& line : split_lines(*meminfo)) {
        if (!line.starts_with("MemTotal:")) continue;
        std::string_view rest = trim_start(std::string_view(line).substr(9));
        kib = disks::parse_unsigned(rest.substr(0, rest.find_first_of(" \t")));
        break;
    }
    if (!kib || *kib == 0) return {};
    const std::uint64_t size = (*kib > SWAP_LIMIT / 1024) ? SWAP_LIMIT : std::min(*kib * 1024, SWAP_LIMIT);
    auto avail = df_field(R, "avail");
    if (!avail) return {};
    if (*avail < 2 * size) {
        log_line("install: skipping swapfile, only " + std::to_string(*avail) + " bytes free on target");
        return {};
    }
    const std::string swapfile = join(R, "swapfile");
    if (auto r = run({"chroot", R, "fallocate", "-l", std::to_string(size), "/swapfile"}); !r) {
        log_line("install: skipping swapfile: " + r.error());
        ::unlink(swapfile.c_str());
        return {};
    }
    ::chmod(swapfile.c_str(), 0600);
    if (auto r = run({"chroot", R, "mkswap", "/swapfile"}); !r) {
        log_line("install: skipping swapfile: " + r.error());
        ::unlink(swapfile.c_str());
        return {};
    }
    const std::string fstab = join(R, "etc/fstab");
    base::Fd fd(::open(fstab.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!fd) return std::unexpected("write fstab: " + base::errno_text(errno));
    const std::string line = "/swapfile\tnone\tswap\tsw\t0\t0\n";
    if (int e = base::write_all(fd.get(), line); e != 0) return std::unexpected("write fstab: " + base::errno_text(e));
    if (fd.close() != 0) return std::unexpected("write fstab: " + base::errno_text(errno));
    return {};
}

} // namespace install
