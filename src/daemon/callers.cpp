#include "daemon/callers.hpp"

#include "daemon/connections.hpp"
#include "install/disk_identity.hpp"
#include "install/text_files.hpp"
#include "platform/system_paths.hpp"

#include <base/files.hpp>
#include <base/number.hpp>
#include <base/utf8.hpp>

#include <algorithm>
#include <unistd.h>

namespace daemon_server {

namespace {

// logind's state files are lines of KEY=value.
std::optional<std::string> field(const std::string& text, std::string_view key) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string_view line(text.data() + at, nl - at);
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
            return std::string(line.substr(key.size() + 1));
        at = nl + 1;
    }
    return std::nullopt;
}

std::optional<std::string> read_record(const std::string& path) {
    auto r = install::read_state_file(path, 64 * 1024);
    if (!r || !*r) return std::nullopt;
    return std::move(**r);
}

std::optional<uid_t> parse_uid(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto n = base::parse_unsigned(*text);
    if (!n || *n > 0xfffffffeULL) return std::nullopt;
    return static_cast<uid_t>(*n);
}

std::string kept_path() { return platform::paths().marker("last-install"); }

} // namespace

std::optional<uid_t> seat_user() {
    const std::string& dir = platform::paths().logind_dir;
    const auto seat = read_record(dir + "/seats/seat0");
    if (!seat) return std::nullopt;
    const auto session = field(*seat, "ACTIVE");
    const auto uid = parse_uid(field(*seat, "ACTIVE_UID"));
    if (!session || !uid || session->empty() || session->find('/') != std::string::npos || *session == "." ||
        *session == "..")
        return std::nullopt;
    // The seat's record names the session; the session's own record must
    // agree that it is this user's, local and the active one.
    const auto record = read_record(dir + "/sessions/" + *session);
    if (!record) return std::nullopt;
    if (parse_uid(field(*record, "UID")) != uid) return std::nullopt;
    if (field(*record, "REMOTE") == "1") return std::nullopt;
    if (field(*record, "ACTIVE") != "1" && field(*record, "STATE") != "active") return std::nullopt;
    return uid;
}

bool may_change(std::optional<uid_t> uid) {
    if (!uid) return false;
    if (*uid == 0) return true;
    return seat_user() == uid;
}

std::optional<std::string> changing_request(const ipc::Request& req) {
    if (req.get<ipc::Request::Install>()) return "install";
    if (req.get<ipc::Request::DiskOps>()) return "disk_ops";
    if (req.get<ipc::Request::CancelInstall>()) return "cancel_install";
    if (req.get<ipc::Request::StageAccount>()) return "stage_account";
    if (req.get<ipc::Request::FinishConfigure>()) return "finish_configure";
    if (req.get<ipc::Request::ApplyLocale>()) return "apply_locale";
    return std::nullopt;
}

ipc::Event not_allowed(const std::string& request) {
    return ipc::Event::Failed::of(ipc::Failure(ipc::RefusalKind::NotAllowed, {request}));
}

void keep_install_end(const EndedInstall& ended) {
    auto where = ipc::encode(ended.where);
    auto end = ipc::encode(ended.end);
    if (!where || !end) {
        log_line("daemon: cannot keep the install's end: " + (where ? end.error() : where.error()));
        return;
    }
    std::string record =
        *where + "\n" + *end + "\n" +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(ended.when.time_since_epoch()).count()) + "\n";
    if (ended.disk) {
        auto disk = ipc::encode(*ended.disk);
        if (!disk) {
            log_line("daemon: cannot keep the install's end: " + disk.error());
            return;
        }
        record += *disk + "\n";
    }
    const std::string path = kept_path();
    // It names the disk and the failure's details, which only the callers
    // that may change things hear.
    if (auto w = install::write_state_file(path, record, 0600); !w)
        log_line("daemon: cannot keep the install's end: write " + path + ": " + w.error());
}

void forget_install_end() { ::unlink(kept_path().c_str()); }

std::optional<EndedInstall> kept_install_end() {
    const auto text = read_record(kept_path());
    if (!text || !text->ends_with('\n')) return std::nullopt;
    // Three lines, or four with the disk's identity.
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text->size();) {
        const std::size_t nl = text->find('\n', at);
        lines.push_back(std::string_view(*text).substr(at, nl - at));
        at = nl + 1;
    }
    if (lines.size() != 3 && lines.size() != 4) return std::nullopt;
    auto where = ipc::Event::deserialize(lines[0]);
    auto end = ipc::Event::deserialize(lines[1]);
    auto seconds = base::parse_unsigned(base::utf8::trim(lines[2]));
    if (!where || !end || !seconds || !where->get<ipc::Event::Running>()) return std::nullopt;
    if (!end->get<ipc::Event::Done>() && !end->get<ipc::Event::Failed>()) return std::nullopt;
    EndedInstall ended{*where->get<ipc::Event::Running>(), std::move(*end),
                       std::chrono::system_clock::time_point(std::chrono::seconds(*seconds))};
    if (lines.size() == 4) {
        auto disk = ipc::decode_identity(lines[3]);
        if (!disk) return std::nullopt;
        ended.disk = std::move(*disk);
    }
    return ended;
}

bool says_nothing_of_the_disk(const ipc::Event& end) {
    const auto* failed = end.get<ipc::Event::Failed>();
    return failed && std::any_of(failed->reasons.begin(), failed->reasons.end(),
                                 [](const ipc::Refusal& r) { return r.kind == ipc::RefusalKind::Untouched; });
}

std::optional<std::string> no_longer_true(const EndedInstall& ended) {
    if (!ended.disk || says_nothing_of_the_disk(ended.end)) return std::nullopt;
    const std::string disk = ended.where.disk.string();
    if (auto changed = install::disk_changed(disk, *ended.disk)) return disk + ": " + changed->reason.value("what");
    return std::nullopt;
}

ipc::Event::Running for_caller(ipc::Event::Running where, bool privileged) {
    if (privileged) return where;
    where.disk.clear();
    where.mode = ipc::TargetMode::WholeDisk{};
    return where;
}

ipc::Event for_caller(ipc::Event end, bool privileged) {
    const auto* failed = end.get<ipc::Event::Failed>();
    if (privileged || !failed) return end;
    // Reasons that name nothing (cancelled, nothing was written) are told
    // as they are; those with values become one "the install failed".
    const ipc::Failure withheld("the install failed");
    std::vector<ipc::Failure> told;
    for (const ipc::Refusal& r : failed->reasons) {
        const bool bare = r.values.empty() && r.inner.empty();
        if (bare) told.emplace_back(r.kind);
        else if (std::none_of(told.begin(), told.end(), [&](const ipc::Failure& f) { return f == withheld; }))
            told.push_back(withheld);
    }
    if (told.empty()) told.push_back(withheld);
    return ipc::Event::Failed::of(told);
}

} // namespace daemon_server
