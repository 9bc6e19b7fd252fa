#pragma once
// What the files of the target's configuration share (target_*.cpp); not
// for use outside them.

#include "platform/system_paths.hpp"

#include <string>
#include <string_view>

namespace install::target_config_detail {

// The target's mount point, where the configuration is written.
inline const std::string& target() { return platform::paths().target_root; }

// `s` without the blanks it starts with (space, tab, line breaks, form
// feed, vertical tab).
inline std::string_view trim_start(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r' ||
                          s.front() == '\f' || s.front() == '\v'))
        s.remove_prefix(1);
    return s;
}

} // namespace install::target_config_detail
