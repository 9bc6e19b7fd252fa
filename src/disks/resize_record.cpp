#include "disks/resize_record.hpp"

#include "platform/system_paths.hpp"

#include <base/files.hpp>
#include <base/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace disks {

namespace {

// A record is a few hundred bytes; a file far larger is no record of ours.
constexpr std::size_t MAX_RECORD_BYTES = 64 * 1024;

std::optional<std::string> record_string(const base::json::Value& v, std::string_view key) {
    const auto* m = v.find(key);
    if (!m || !m->is_string()) return std::nullopt;
    return m->string;
}

std::optional<std::uint64_t> record_number(const base::json::Value& v, std::string_view key) {
    const auto* m = v.find(key);
    if (!m || !m->is_number() || m->number_kind != base::json::NumberKind::Unsigned) return std::nullopt;
    return m->u;
}

} // namespace

std::string resize_under_way_path() { return platform::paths().marker("resize-under-way"); }
std::string resize_interrupted_path() { return platform::paths().marker("resize-interrupted"); }

std::string encode_resize_records(const std::vector<ResizeRecord>& records) {
    std::string out;
    for (const auto& r : records) {
        base::json::Writer w(out);
        w.begin_object();
        w.key("disk").string(r.disk);
        w.key("number").number(r.number);
        w.key("start").number(r.start);
        w.key("node").string(r.node);
        w.key("fs").string(r.fs);
        if (!r.table.empty()) w.key("table").string(r.table);
        if (!r.unique_id.empty()) w.key("unique_id").string(r.unique_id);
        w.end_object();
        out += '\n';
    }
    return out;
}

std::vector<ResizeRecord> decode_resize_records(std::string_view text) {
    std::vector<ResizeRecord> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        auto v = base::json::parse(line);
        if (!v || !v->is_object()) continue;
        auto disk = record_string(*v, "disk");
        auto node = record_string(*v, "node");
        auto number = record_number(*v, "number");
        auto start = record_number(*v, "start");
        if (!disk || !node || !number || !start || *number > UINT32_MAX) continue;
        out.push_back({*disk, std::uint32_t(*number), *start, *node, record_string(*v, "fs").value_or(""),
                       record_string(*v, "table").value_or(""), record_string(*v, "unique_id").value_or("")});
    }
    return out;
}

std::vector<ResizeRecord> read_resize_records(const std::string& path) {
    // Read by every user's listing: never through a link, never waiting on
    // anything but a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::size_t(st.st_size) <= MAX_RECORD_BYTES) {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0 || text.size() > MAX_RECORD_BYTES) break;
            text.append(buf, std::size_t(n));
        }
    }
    ::close(fd);
    return decode_resize_records(text);
}

namespace {

// An identity that tells one disk from another: a GPT's disk GUID, an MBR's
// signature other than zero.
bool telling(std::string_view table) {
    return (table.starts_with("gpt:") || table.starts_with("mbr:")) && !table.ends_with(":00000000");
}

} // namespace

bool names_partition(const ResizeRecord& record, const std::string& disk, const std::optional<std::string>& table,
                     std::uint64_t start, const std::optional<std::string>& unique_id) {
    if (record.start != start) return false;
    if (!telling(record.table) || !table) return base::same_path(record.disk, disk);
    if (*table != record.table) return false;
    return record.unique_id.empty() || !unique_id || *unique_id == record.unique_id;
}

bool resize_interrupted(const std::vector<ResizeRecord>& records, const std::string& disk,
                        const std::optional<std::string>& table, std::uint64_t start,
                        const std::optional<std::string>& unique_id) {
    for (const auto& r : records)
        if (names_partition(r, disk, table, start, unique_id)) return true;
    return false;
}

} // namespace disks
