#pragma once
// The package sources the machine's own apt uses, so the tests fetch Debian
// from wherever this machine does (a local mirror, a caching proxy named as
// the source) and the repository names no archive of its own.
//
//   auto mirror = support::apt_mirror("bookworm");   // the URI apt itself uses
//
// Both formats apt reads: one-line entries ("deb [options] URI suite
// component...", in /etc/apt/sources.list and sources.list.d/*.list) and
// deb822 paragraphs (sources.list.d/*.sources: "Types:", "URIs:",
// "Suites:", "Components:", "Enabled:"). Comments, source-package entries
// ("deb-src") and disabled paragraphs ("Enabled: no") are left out; files of
// other names (".list.disabled", ".sources.save") are not read, as apt does
// not read them.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// One URI of a binary-package entry.
struct AptSource {
    std::string uri;
    std::vector<std::string> suites;
    std::vector<std::string> components;
    bool operator==(const AptSource&) const = default;
};

// The binary-package entries of one file's text, in order; a paragraph with
// several URIs gives one entry per URI.
std::vector<AptSource> parse_one_line_sources(std::string_view text);
std::vector<AptSource> parse_deb822_sources(std::string_view text);

// Every entry of the apt configuration below `etc_apt`, in the order apt
// reads them: sources.list, then sources.list.d's files by name.
std::vector<AptSource> read_apt_sources(const std::string& etc_apt = "/etc/apt");

// The first URI that serves `suite` (one of its entry's suites, exactly)
// over a method debootstrap can fetch with (http, https or file), or why
// there is none.
[[nodiscard]] std::expected<std::string, std::string> apt_mirror(const std::string& suite,
                                                                 const std::string& etc_apt = "/etc/apt");

} // namespace support
