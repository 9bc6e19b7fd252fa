#pragma once
// Names and sysfs attributes the disk module's sources share.

#include "disks/disks.hpp"
#include "platform/system_paths.hpp"

#include <base/utf8.hpp>

#include <fcntl.h>
#include <string>
#include <string_view>

namespace disks::detail {

inline std::string last_component(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

inline bool valid_utf8(const std::string& s) { return base::utf8::lossy(s) == s; }

inline bool starts_with(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

inline std::string sys_block() { return platform::paths().sys + "/block"; }

inline File open_ro(const std::string& path) { return File(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

inline std::uint64_t read_u64_attr(const std::string& dir, const std::string& name) {
    auto v = read_attr(dir, name);
    if (!v) return 0;
    return parse_unsigned(*v).value_or(0);
}

} // namespace disks::detail
