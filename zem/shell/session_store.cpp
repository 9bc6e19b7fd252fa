// Session files: atomic writes, the state directory and the start-up
// decision (the codec is in session_file.cpp).

#include "session.hpp"
#include <zem/shell/app.hpp>

#include <base/error.hpp>
#include <base/files.hpp>
#include <base/quote.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace zem {

namespace {

// More than any session file we write; anything larger is not ours, and is
// not read whole.
constexpr off_t kMaxSessionFile = 64 * 1024;

void warn(const std::string& line) { std::fprintf(stderr, "zem: %s\n", line.c_str()); }

std::string errno_now() { return base::errno_text(errno); }

// mkdir -p with 0700 for every directory made here.
std::expected<void, std::string> make_dirs(const std::string& dir) {
    std::string path;
    std::size_t i = 0;
    while (i <= dir.size()) {
        std::size_t slash = dir.find('/', i);
        if (slash == std::string::npos) slash = dir.size();
        path = dir.substr(0, slash);
        i = slash + 1;
        if (path.empty() || path == "." || path == "..") continue;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_now());
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return std::unexpected(errno_now());
    if (!S_ISDIR(st.st_mode)) return std::unexpected(base::errno_text(ENOTDIR));
    return {};
}

bool pid_alive(std::uint32_t pid) {
    std::string status = "/proc/" + std::to_string(pid) + "/status";
    return ::access(status.c_str(), R_OK) == 0;
}

enum class ReadMode { SetAsideDamaged, LeaveAlone };

// Why a file of the state directory was not read. A missing or unreadable
// file is simply no previous state; anything else there is not ours.
struct Unread {
    bool not_ours = false;
    std::string why;
};

bool same_file(const std::string& path, int fd) {
    struct stat named {
    }, held{};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 && named.st_ino == held.st_ino &&
           named.st_dev == held.st_dev;
}

// The whole file when it is a regular file of at most `limit` bytes. It is
// opened without following a link and without waiting on a FIFO: a state
// file that is a link to /dev/zero or a pipe must not take start-up with it.
std::expected<std::string, Unread> read_state_file(const std::string& path, std::size_t limit) {
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        if (errno == ELOOP) return std::unexpected(Unread{true, "a symbolic link"});
        return std::unexpected(Unread{});
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(Unread{});
    if (!S_ISREG(st.st_mode)) return std::unexpected(Unread{true, "not a regular file"});
    if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > limit)
        return std::unexpected(Unread{true, "file too large"});
    // The size may grow while we read: read one byte past the limit to see it.
    std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    while (got <= limit) {
        if (got == bytes.size()) bytes.resize(std::min(limit + 1, bytes.size() * 2));
        ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(Unread{});
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit) return std::unexpected(Unread{true, "file too large"});
    bytes.resize(got);
    return bytes;
}

// Moves a file that is not ours out of the way, keeping it as evidence.
void set_aside(const std::string& dir, const std::string& name, const std::string& why) {
    std::string path = dir + "/" + name;
    std::string aside = path + ".damaged";
    if (::rename(path.c_str(), aside.c_str()) == 0)
        warn("session state: damaged " + name + " set aside as " + name + ".damaged: " + why);
    else warn("session state: damaged " + name + " (" + why + "); cannot set it aside: " + errno_now());
}

std::optional<SessionFile> read_previous(const std::string& dir, ReadMode mode) {
    std::string path = dir + "/session.json";
    std::expected<SessionFile, std::string> parsed = std::unexpected(std::string());
    auto bytes = read_state_file(path, static_cast<std::size_t>(kMaxSessionFile));
    if (bytes) {
        parsed = parse_session_file(*bytes);
    } else if (!bytes.error().not_ours) {
        return std::nullopt; // missing or unreadable: no previous session
    } else {
        parsed = std::unexpected(bytes.error().why);
    }
    if (!parsed) {
        if (mode == ReadMode::SetAsideDamaged) set_aside(dir, "session.json", parsed.error());
        return std::nullopt;
    }
    // A newer format is not damage: leave it for the program that wrote it.
    if (parsed->version != 1) return std::nullopt;
    return *parsed;
}

// Creates `tmp` afresh (O_EXCL, never through a link) and locks it. Whatever
// already has the name is another copy's file being written (its lock is
// waited for), a left-over of a run that died, or something planted: it is
// removed, never opened for writing, so a link or a hard link to some other
// file cannot have its target overwritten and a FIFO cannot block us.
std::expected<base::Fd, std::string> create_temporary(const std::string& tmp) {
    for (;;) {
        base::Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd) {
            int locked;
            while ((locked = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {}
            if (locked != 0) return std::unexpected(errno_now());
            // Another writer may have taken our file for a left-over and
            // removed it before we locked it: then start over.
            if (same_file(tmp, fd.get())) return fd;
            continue;
        }
        if (errno != EEXIST) return std::unexpected(errno_now());
        base::Fd other(::open(tmp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        if (other) {
            struct stat st {};
            if (::fstat(other.get(), &st) == 0 && S_ISREG(st.st_mode)) {
                // A copy writing it holds the lock until its rename.
                while (::flock(other.get(), LOCK_EX) != 0 && errno == EINTR) {}
            }
            if (!same_file(tmp, other.get())) continue; // renamed or replaced meanwhile
        } else if (errno == ENOENT) {
            continue;
        }
        if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_now());
    }
}

} // namespace

std::expected<void, std::string> write_atomically(const std::string& path, std::string_view bytes) {
    std::string tmp = path + ".tmp";
    // A forced restore lets two copies write the same files, and both use
    // this one temporary name: each holds a lock on the temporary file it
    // made from creation to rename, so that no rename ever moves a
    // half-written or mixed file into place.
    auto made = create_temporary(tmp);
    if (!made) return std::unexpected(made.error());
    base::Fd fd = std::move(*made);
    if (int e = base::write_all(fd.get(), bytes)) return std::unexpected(base::errno_text(e));
    if (::fsync(fd.get()) != 0) return std::unexpected(errno_now());
    if (::rename(tmp.c_str(), path.c_str()) != 0) return std::unexpected(errno_now());
    if (::close(fd.release()) != 0) return std::unexpected(errno_now());
    // Without this the rename itself may not survive a power cut, and the
    // next start would see the old file, or none.
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    base::Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d) return std::unexpected(errno_now());
    if (::fsync(d.get()) != 0) return std::unexpected(errno_now());
    return {};
}

std::optional<std::string> session_state_dir(std::string_view app_id) {
    if (app_id.empty() || app_id == "." || app_id == ".." || app_id.find('/') != std::string_view::npos)
        return std::nullopt;
    std::string base;
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    if (state && *state) base = state;
    else if (home && *home) base = std::string(home) + "/.local/state";
    else return std::nullopt;
    return base + "/" + std::string(app_id);
}

std::optional<SessionFile> read_session_file(const std::string& dir) {
    return read_previous(dir, ReadMode::SetAsideDamaged);
}

std::optional<SessionStore> SessionStore::open(std::string_view app_id) {
    std::optional<std::string> dir = session_state_dir(app_id);
    if (!dir) {
        std::fprintf(stderr, "zem: session state disabled: cannot derive a state directory for app_id %s\n",
                     base::debug_quote(app_id).c_str());
        return std::nullopt;
    }
    if (auto made = make_dirs(*dir); !made) {
        std::fprintf(stderr, "zem: session state disabled: cannot create %s: %s\n", dir->c_str(), made.error().c_str());
        return std::nullopt;
    }
    SessionStore store;
    store.dir = *dir;
    // The liveness check alone lets two copies started at the same moment
    // both read the same old file and both go ahead; the lock decides.
    store.lock_.reset(::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (store.lock_ && ::flock(store.lock_.get(), LOCK_EX | LOCK_NB) != 0) {
        store.lock_busy_ = errno == EWOULDBLOCK;
        store.lock_.reset();
    }
    // The files of a running instance are its own: read them, touch nothing.
    store.previous_ = read_previous(*dir, store.lock_busy_ ? ReadMode::LeaveAlone : ReadMode::SetAsideDamaged);
    if (store.previous_) store.session_id = store.previous_->session_id;
    return store;
}

std::optional<std::vector<std::uint8_t>> SessionStore::load_state() const {
    auto bytes = read_state_file(dir + "/state.bin", kMaxStateBytes);
    if (!bytes) {
        // The files of a running instance are its own.
        if (bytes.error().not_ours && !lock_busy_) set_aside(dir, "state.bin", bytes.error().why);
        return std::nullopt;
    }
    if (bytes->empty()) return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

void SessionStore::write_session_file(bool clean_exit) {
    SessionFile f;
    f.session_id = session_id;
    f.clean_exit = clean_exit;
    f.pid = static_cast<std::uint32_t>(::getpid());
    auto bytes = encode_session_file(f);
    if (!bytes) {
        warn("session state: cannot encode session.json: " + bytes.error());
        return;
    }
    if (auto w = write_atomically(dir + "/session.json", *bytes); !w)
        warn("session state: cannot write session.json: " + w.error());
}

void SessionStore::mark_started() {
    started_ = true;
    write_session_file(false);
}

void SessionStore::set_session_id(std::string id) {
    session_id = std::move(id);
    // Before the run is marked started the file stays the previous run's:
    // the id goes out with the mark, or with the exit save.
    if (started_) write_session_file(false);
}

void SessionStore::save(const std::optional<std::vector<std::uint8_t>>& bytes) {
    std::string path = dir + "/state.bin";
    if (!bytes) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            warn("session state: cannot remove state.bin: " + errno_now());
        last_state.reset();
        return;
    }
    if (last_state && *last_state == *bytes) return;
    // What the next start reads back is bounded by this: write no more.
    if (bytes->size() > kMaxStateBytes) {
        warn("session state: cannot write state.bin: " + std::to_string(bytes->size()) + " bytes is more than " +
             std::to_string(kMaxStateBytes));
        return;
    }
    std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (auto w = write_atomically(path, view); !w) {
        warn("session state: cannot write state.bin: " + w.error());
        return;
    }
    last_state = *bytes;
}

void SessionStore::save_and_exit(const std::optional<std::vector<std::uint8_t>>& bytes) {
    save(bytes);
    write_session_file(true);
}

RestoreDecision session_restore_mode(const SessionStore& store, bool forced, pid_t self) {
    if (forced) return RestoreDecision::Forced;
    if (store.lock_busy()) return RestoreDecision::AnotherInstance;
    const std::optional<SessionFile>& prev = store.previous();
    if (!prev || prev->clean_exit) return RestoreDecision::Fresh;
    if (prev->pid == 0) return RestoreDecision::Recover;
    // Process ids repeat from boot to boot on a device that starts the same
    // way every time: a crashed run may have had the id we have now, and
    // counting ourselves as alive would switch persistence off for good.
    if (prev->pid == static_cast<std::uint32_t>(self)) return RestoreDecision::Recover;
    if (pid_alive(prev->pid)) return RestoreDecision::AnotherInstance;
    return RestoreDecision::Recover;
}

SessionState session_restore_setup(std::string_view app_id, AppHandle& app) {
    bool forced = false;
    if (const char* v = std::getenv("ZEM_SESSION_RESTORE")) {
        forced = std::string_view(v) == "1";
        // Programs we start later must not restore too.
        ::unsetenv("ZEM_SESSION_RESTORE");
    }
    SessionState state;
    state.store = SessionStore::open(app_id);
    if (!state.store) return state;
    RestoreDecision decision = session_restore_mode(*state.store, forced);
    if (decision == RestoreDecision::AnotherInstance) {
        std::fprintf(stderr, "zem: another instance of %.*s is running; session persistence disabled\n",
                     static_cast<int>(app_id.size()), app_id.data());
        state.store.reset();
        return state;
    }
    state.restore_mode = decision;
    if (decision == RestoreDecision::Recover || decision == RestoreDecision::Forced)
        if (auto bytes = state.store->load_state()) app.restore_session_state(std::move(*bytes));
    return state;
}

std::expected<void, RunError> insert_session_save_timer(event_loop::Reactor& reactor, std::function<void()> save) {
    auto first = event_loop::checked_add(reactor.now(), std::chrono::seconds(30));
    if (!first)
        return std::unexpected(RunError{RunError::EventLoop, "save timer insert_source: deadline out of range", {}});
    reactor.add_timer(*first, [save = std::move(save)](event_loop::Instant now) -> event_loop::TimerNext {
        save();
        return event_loop::checked_add(now, std::chrono::seconds(30));
    });
    return {};
}

} // namespace zem
