#include "daemon/callers.hpp"

#include "daemon/connections.hpp"
#include "install/disk_identity.hpp"
#include "install/text_files.hpp"
#include "platform/system_paths.hpp"

#include <base/files.hpp>
#include <base/number.hpp>
#include <base/utf8.hpp>

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <systemd/sd-login.h>
#include <type_traits>
#include <unistd.h>

namespace daemon_server {

namespace {

std::optional<std::string> read_record(const std::string& path) {
    auto r = install::read_state_file(path, 64 * 1024);
    if (!r || !*r) return std::nullopt;
    return std::move(**r);
}

// What logind answers through libsystemd's sd-login. The executable does not
// link libsystemd: the wizard's start would load it and the libraries it
// brings. The daemon opens it the first time it asks who sits at the seat.
struct SdLogin {
    decltype(&sd_seat_get_active) seat_get_active;
    decltype(&sd_session_get_uid) session_get_uid;
    decltype(&sd_session_is_remote) session_is_remote;
    decltype(&sd_session_is_active) session_is_active;
    decltype(&sd_session_get_state) session_get_state;
};

std::optional<SdLogin> open_sd_login() {
    void* lib = nullptr;
    // The soname this build's headers describe; the unversioned name only
    // where a development package is all there is.
    for (const char* name : {"libsystemd.so.0", "libsystemd.so"})
        if ((lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) != nullptr) break;
    if (lib == nullptr) {
        const char* why = ::dlerror();
        log_line(std::string("daemon: no seat's user (only root may change things): ") +
                 (why != nullptr ? why : "libsystemd.so.0 not found"));
        return std::nullopt;
    }
    SdLogin l{};
    bool complete = true;
    auto take = [&](auto& field, const char* name) {
        field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(::dlsym(lib, name));
        if (field == nullptr && complete) {
            log_line(std::string("daemon: no seat's user (only root may change things): libsystemd lacks ") + name);
            complete = false;
        }
    };
    take(l.seat_get_active, "sd_seat_get_active");
    take(l.session_get_uid, "sd_session_get_uid");
    take(l.session_is_remote, "sd_session_is_remote");
    take(l.session_is_active, "sd_session_is_active");
    take(l.session_get_state, "sd_session_get_state");
    if (!complete) return std::nullopt;
    return l;
}

const SdLogin* sd_login() {
    static const std::optional<SdLogin> library = open_sd_login();
    return library ? &*library : nullptr;
}

struct FreeText {
    void operator()(char* p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeText>;

std::string kept_path() { return platform::paths().marker("last-install"); }

} // namespace

std::optional<uid_t> seat_user() {
    const SdLogin* sd = sd_login();
    if (!sd) return std::nullopt;
    char* active = nullptr;
    uid_t uid = 0;
    if (sd->seat_get_active("seat0", &active, &uid) < 0 || active == nullptr) return std::nullopt;
    const Text session(active);
    // The seat names the session; the session itself must agree that it is
    // this user's, local and the active one.
    uid_t owner = 0;
    if (sd->session_get_uid(session.get(), &owner) < 0 || owner != uid) return std::nullopt;
    if (sd->session_is_remote(session.get()) > 0) return std::nullopt;
    if (sd->session_is_active(session.get()) > 0) return uid;
    char* state = nullptr;
    if (sd->session_get_state(session.get(), &state) < 0 || state == nullptr) return std::nullopt;
    const Text held(state);
    if (std::string_view(held.get()) != "active") return std::nullopt;
    return uid;
}

bool may_change(std::optional<uid_t> uid) {
    if (!uid) return false;
    if (*uid == 0) return true;
    return seat_user() == uid;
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
    // as they are; those with values become one "install-failed", which
    // the caller's wizard words.
    const ipc::Failure withheld(ipc::RefusalKind::InstallFailed);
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
