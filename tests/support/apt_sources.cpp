#include "support/apt_sources.hpp"

#include <base/files.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

namespace support {

namespace {

namespace stdfs = std::filesystem;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && blank(s[i])) ++i;
        std::size_t start = i;
        while (i < s.size() && !blank(s[i])) ++i;
        if (i > start) out.emplace_back(s.substr(start, i - start));
    }
    return out;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        out.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

bool fetchable(std::string_view uri) {
    return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("file:/");
}

// apt reads only files whose names are made of these, and ignores the rest.
bool apt_file_name(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

} // namespace

std::vector<AptSource> parse_one_line_sources(std::string_view text) {
    std::vector<AptSource> out;
    for (std::string_view line : lines(text)) {
        // A "#" anywhere starts a comment.
        line = trim(line.substr(0, line.find('#')));
        std::size_t type_end = 0;
        while (type_end < line.size() && !blank(line[type_end])) ++type_end;
        if (line.substr(0, type_end) != "deb") continue;
        std::string_view rest = trim(line.substr(type_end));
        if (rest.starts_with('[')) {
            auto close = rest.find(']');
            if (close == std::string_view::npos) continue; // malformed: apt refuses the line too
            rest = trim(rest.substr(close + 1));
        }
        auto w = words(rest);
        if (w.size() < 2) continue;
        AptSource s;
        s.uri = w[0];
        s.suites = {w[1]};
        s.components.assign(w.begin() + 2, w.end());
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<AptSource> parse_deb822_sources(std::string_view text) {
    std::vector<AptSource> out;
    std::map<std::string, std::string> fields;
    std::string last;
    auto finish = [&] {
        if (!fields.empty()) {
            const auto types = words(fields["types"]);
            const bool enabled = lower(trim(fields["enabled"])) != "no";
            if (enabled && contains(types, "deb")) {
                for (const auto& uri : words(fields["uris"]))
                    out.push_back({uri, words(fields["suites"]), words(fields["components"])});
            }
        }
        fields.clear();
        last.clear();
    };
    for (std::string_view line : lines(text)) {
        if (line.starts_with('#')) continue;
        if (trim(line).empty()) {
            finish();
            continue;
        }
        if (blank(line.front())) {
            // A continuation of the field before.
            if (!last.empty()) fields[last] += " " + std::string(trim(line));
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        last = lower(trim(line.substr(0, colon)));
        fields[last] = std::string(trim(line.substr(colon + 1)));
    }
    finish();
    return out;
}

std::vector<AptSource> read_apt_sources(const std::string& etc_apt) {
    std::vector<AptSource> out;
    auto add = [&](std::vector<AptSource> more) { out.insert(out.end(), more.begin(), more.end()); };
    if (auto text = base::read_file(etc_apt + "/sources.list")) add(parse_one_line_sources(*text));
    std::vector<stdfs::path> files;
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(etc_apt + "/sources.list.d", ec)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        const std::string name = f.filename().string();
        if (!apt_file_name(name)) continue;
        const bool one_line = name.ends_with(".list"), deb822 = name.ends_with(".sources");
        if (!one_line && !deb822) continue;
        auto text = base::read_file(f.string());
        if (!text) continue;
        add(one_line ? parse_one_line_sources(*text) : parse_deb822_sources(*text));
    }
    return out;
}

std::expected<std::string, std::string> apt_mirror(const std::string& suite, const std::string& etc_apt) {
    for (const auto& s : read_apt_sources(etc_apt))
        if (fetchable(s.uri) && contains(s.suites, suite)) return s.uri;
    return std::unexpected("no apt source of this machine (" + etc_apt + ") serves " + suite);
}

} // namespace support
