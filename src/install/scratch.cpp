#include "install/scratch.hpp"

#include <base/files.hpp>
#include <base/process.hpp>
#include <base/sigpipe.hpp>

#include "install/target_access.hpp"
#include "install/target_config.hpp"
#include "install/text_files.hpp"
#include "platform/system_paths.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace install {

namespace {

namespace sfs = std::filesystem;

bool is_whiteout(const struct stat& st) { return S_ISCHR(st.st_mode) && st.st_rdev == 0; }

bool is_opaque(const std::string& dir) {
    char flag = 0;
    return ::lgetxattr(dir.c_str(), "trusted.overlay.opaque", &flag, 1) == 1 && flag == 'y';
}

// Whatever stands at `path` goes, without following a link.
bool remove_entry(const std::string& path) {
    std::error_code ec;
    sfs::remove_all(path, ec);
    return !ec;
}

bool copy_file(const std::string& from, const std::string& to, const struct stat& st) {
    base::Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in) return false;
    base::Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777));
    if (!out) return false;
    bool ok = true;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (base::write_all(out.get(), std::string_view(buf, std::size_t(n))) != 0) {
            ok = false;
            break;
        }
    }
    // The umask had its say on open; the mode is the program's.
    ok = ok && ::fchown(out.get(), st.st_uid, st.st_gid) == 0 && ::fchmod(out.get(), st.st_mode & 07777) == 0;
    return out.close() == 0 && ok;
}

} // namespace

bool mirror_changes(const std::string& from, const std::string& to, const std::string& prefix) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode) || is_opaque(from)) return false;
    struct stat there {};
    if (::lstat(to.c_str(), &there) != 0) {
        if (errno != ENOENT || ::mkdir(to.c_str(), st.st_mode & 07777) != 0) return false;
        if (::lchown(to.c_str(), st.st_uid, st.st_gid) != 0 || ::chmod(to.c_str(), st.st_mode & 07777) != 0)
            return false;
    } else if (!S_ISDIR(there.st_mode)) {
        return false;
    }
    std::error_code ec;
    for (sfs::directory_iterator it(from, ec), end; it != end; it.increment(ec)) {
        if (ec) return false;
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const std::string src = from + "/" + name, dst = to + "/" + name;
        struct stat e {};
        if (::lstat(src.c_str(), &e) != 0) return false;
        if (is_whiteout(e)) {
            if (!remove_entry(dst)) return false;
        } else if (S_ISDIR(e.st_mode)) {
            struct stat d {};
            if (::lstat(dst.c_str(), &d) == 0 && !S_ISDIR(d.st_mode) && !remove_entry(dst)) return false;
            if (!mirror_changes(src, dst)) return false;
        } else if (S_ISREG(e.st_mode)) {
            if (!remove_entry(dst) || !copy_file(src, dst, e)) return false;
        } else if (S_ISLNK(e.st_mode)) {
            std::error_code link_ec;
            const sfs::path target = sfs::read_symlink(src, link_ec);
            if (link_ec || !remove_entry(dst) || ::symlink(target.c_str(), dst.c_str()) != 0 ||
                ::lchown(dst.c_str(), e.st_uid, e.st_gid) != 0)
                return false;
        } else {
            return false;
        }
    }
    return !ec;
}

// One program running in the scratch. Its process group is killed when the
// install leaves before it is done, so nothing is left writing there.
struct Scratch::Job {
    std::thread waiter;
    std::mutex mutex;
    pid_t pid = -1;
    bool exited = false; // under `mutex`: reaped, or about to be
    bool ok = false;

    explicit Job(const Command& command, std::vector<std::string> env = {}) {
        base::ignore_sigpipe();
        base::SpawnOptions options;
        options.own_group = true;
        options.env = std::move(env);
        base::Child child;
        if (base::spawn(command, options, child) != 0) {
            exited = true;
            return;
        }
        pid = child.pid;
        try {
            waiter = std::thread([this, child = std::move(child)]() mutable {
                (void)base::drain(child, {}, false);
                // Known to have ended before it is reaped, so that `stop` never
                // signals a group whose number was handed on.
                siginfo_t info{};
                while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
                {
                    std::lock_guard lock(mutex);
                    exited = true;
                }
                int status = 0;
                ok = base::reap(pid, status) == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            });
        } catch (const std::system_error&) {
            stop();
            int status = 0;
            (void)base::reap(pid, status);
            exited = true;
        }
    }

    void stop() {
        std::lock_guard lock(mutex);
        if (!exited && pid > 0) ::kill(-pid, SIGKILL);
    }

    // Whether the program ended well.
    bool wait() {
        if (waiter.joinable()) waiter.join();
        return ok;
    }

    ~Job() {
        stop();
        wait();
    }
};

Scratch::Scratch() = default;

Scratch::~Scratch() { finish(); }

void Scratch::start(const std::string& locale_code) {
    finish();
    spent_ = false;
    const auto& p = platform::paths();
    // The overlay's options are one comma-separated text.
    for (const std::string& path : {p.host_root, p.scratch_root})
        if (path.find_first_of(",:\\") != std::string::npos) return;
    dir_ = p.scratch_root;
    // Beside the target, below the directory only root may enter.
    if (!private_mount_point(dir_) ||
        ::mount("tavix-scratch", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        return;
    mounts_.push_back(dir_);
    const std::string upper = dir_ + "/upper", work = dir_ + "/work", merged = dir_ + "/merged";
    for (const std::string& d : {upper, work, merged})
        if (::mkdir(d.c_str(), 0755) != 0) return finish();
    const std::string options = "lowerdir=" + p.host_root + ",upperdir=" + upper + ",workdir=" + work;
    if (::mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0) return finish();
    mounts_.push_back(merged);

    // Exactly what the locale step does to the target before its locale-gen.
    // Where the system's archive holds the list already, the locale step
    // finds it in the copy and nothing needs making.
    if (auto locale = system_locale(locale_code))
        if (add_locale_gen_entry(merged, *locale) && !locales_generated(merged))
            locale_ = std::make_unique<Job>(Command{"chroot", merged, "locale-gen"}, locale_gen_env());
    // And what the key step does before its ssh-keygen.
    remove_host_keys(merged);
    keys_ = std::make_unique<Job>(Command{"chroot", merged, "ssh-keygen", "-A"});
}

bool Scratch::put_locale(const std::string& root) {
    spent_ = true;
    if (!locale_ || !locale_->wait()) return false;
    const std::string merged = dir_ + "/merged";
    // Made from the same list of locales, or not at all.
    auto made_from = base::read_file(join(merged, "etc/locale.gen"));
    auto wanted = base::read_file(join(root, "etc/locale.gen"));
    if (!made_from || !wanted || *made_from != *wanted) return false;
    return mirror_changes(dir_ + "/upper/usr/lib/locale", join(root, "usr/lib/locale"));
}

bool Scratch::put_host_keys(const std::string& root) {
    spent_ = true;
    if (!keys_ || !keys_->wait()) return false;
    struct stat st {};
    const std::string ssh = join(root, "etc/ssh");
    if (::lstat(ssh.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return mirror_changes(dir_ + "/upper/etc/ssh", ssh, "ssh_host_");
}

ScratchShelf::ScratchShelf() : state_(std::make_shared<State>()) {}

bool ScratchShelf::prepare(const std::string& locale_code) {
    std::lock_guard lock(state_->mutex);
    if (state_->leased) return false;
    if (state_->scratch && state_->code == locale_code) return true;
    // The old one's mounts go before the new one takes the same place.
    state_->scratch.reset();
    state_->scratch = std::make_unique<Scratch>();
    state_->scratch->start(locale_code);
    state_->code = locale_code;
    return true;
}

ScratchLease::ScratchLease(ScratchShelf* shelf, const std::string& locale_code)
    : shelf_(shelf ? shelf->state_ : nullptr), code_(locale_code) {
    if (shelf_) {
        std::lock_guard lock(shelf_->mutex);
        shelf_->leased = true;
        if (shelf_->scratch && shelf_->code == locale_code) {
            scratch_ = std::move(shelf_->scratch);
            prepared_ = true;
            return;
        }
        shelf_->scratch.reset();
    }
    scratch_ = std::make_unique<Scratch>();
    scratch_->start(locale_code);
}

ScratchLease::~ScratchLease() {
    if (!shelf_) return;
    std::unique_lock lock(shelf_->mutex);
    // Its host keys went to no machine and its locale to no target.
    if (scratch_ && scratch_->unspent() && !shelf_->scratch) {
        shelf_->scratch = std::move(scratch_);
        shelf_->code = code_;
    } else {
        // Its mounts go before the shelf may make another in their place.
        lock.unlock();
        scratch_.reset();
        lock.lock();
    }
    shelf_->leased = false;
}

void Scratch::finish() {
    locale_.reset();
    keys_.reset();
    while (!mounts_.empty()) {
        const std::string point = std::move(mounts_.back());
        mounts_.pop_back();
        if (::umount2(point.c_str(), 0) != 0) (void)::umount2(point.c_str(), MNT_DETACH);
    }
    if (!dir_.empty()) {
        // Only the mount point is left; a directory that still holds
        // something (a mount that stays) is not emptied by force.
        (void)::rmdir(dir_.c_str());
        dir_.clear();
    }
}

} // namespace install
