// What tells a caller holding a listing whether a new one could differ.

#include "disks/disks.hpp"

#include "disks/sysfs.hpp"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

namespace disks {

namespace stdfs = std::filesystem;
using namespace detail;

std::optional<std::string> listing_generation() {
    // Every disk added, removed, re-read or swapped for other media is an
    // event the kernel numbers: one number stands for all of them.
    const std::string sys = platform::paths().sys;
    auto seqnum = read_attr(sys + "/kernel", "uevent_seqnum");
    if (!seqnum) return std::nullopt;
    std::vector<std::string> names;
    std::error_code ec;
    stdfs::directory_iterator it(sys_block(), ec);
    if (ec) return std::nullopt;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::ostringstream out;
    out << *seqnum << '\n';
    for (const auto& name : names) {
        // A table or a file system written by any tool reaches the device
        // as writes, which the disk counts as they complete, and those in
        // flight are counted apart: with neither moved, a listing reads
        // the same bytes again. The reads (a listing's own) are left out.
        const std::string dir = sys_block() + "/" + name;
        auto stat = read_attr(dir, "stat");
        auto inflight = read_attr(dir, "inflight");
        if (!stat || !inflight) return std::nullopt;
        std::istringstream fields(*stat);
        std::vector<std::string> f;
        for (std::string v; fields >> v;) f.push_back(v);
        std::istringstream flight(*inflight);
        std::string reads, writes;
        if (f.size() < 8 || !(flight >> reads >> writes)) return std::nullopt;
        out << name << ' ' << read_attr(dir, "dev").value_or("-") << ' ' << read_attr(dir, "size").value_or("-") << ' '
            << read_attr(dir, "ro").value_or("-") << ' ' << f[4] << ' ' << f[5] << ' ' << f[6] << ' ' << writes;
        // Discards change what a partition holds too.
        if (f.size() >= 14) out << ' ' << f[11] << ' ' << f[13];
        out << '\n';
    }
    return out.str();
}

} // namespace disks
