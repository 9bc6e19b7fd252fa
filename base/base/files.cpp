#include <base/files.hpp>

#include <base/error.hpp>
#include <base/fd.hpp>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace base {

std::expected<std::string, std::string> read_file(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno_text(errno));
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_text(errno));
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

int write_all(int fd, std::string_view content) {
    std::size_t off = 0;
    while (off < content.size()) {
        ssize_t n = ::write(fd, content.data() + off, content.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        off += static_cast<std::size_t>(n);
    }
    return 0;
}

namespace {

std::unexpected<WriteFailure> failed(WriteStep step, int err) {
    return std::unexpected(WriteFailure{step, errno_text(err)});
}

// Opens, checks and fills the file at `path` (the temporary one when
// replacing) and closes it.
std::expected<void, WriteFailure> fill(const std::string& path, std::string_view content, const WriteOptions& o,
                                       int extra_flags, bool& opened) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | extra_flags;
    if (o.no_follow) flags |= O_NOFOLLOW;
    // O_TRUNC does nothing to a FIFO or a device, so the kind can be looked
    // at once the file is open.
    if (o.regular_only) flags |= O_NONBLOCK | O_NOCTTY;
    Fd fd(::open(path.c_str(), flags, o.mode));
    if (!fd) return failed(WriteStep::Open, errno);
    opened = true;
    if (o.regular_only) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return failed(WriteStep::Open, errno);
        if (!S_ISREG(st.st_mode)) return std::unexpected(WriteFailure{WriteStep::Open, "not a regular file"});
    }
    if (o.force_mode && ::fchmod(fd.get(), o.mode) != 0) return failed(WriteStep::Mode, errno);
    if (int err = write_all(fd.get(), content)) return failed(WriteStep::Write, err);
    if (o.sync && ::fsync(fd.get()) != 0) return failed(WriteStep::Sync, errno);
    if (int err = fd.close()) return failed(WriteStep::Write, err);
    return {};
}

std::string parent_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::vector<std::string_view> components(std::string_view p) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < p.size()) {
        auto j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        auto c = p.substr(i, j - i);
        // "." inside a path says nothing; at the very start of a relative
        // one it does.
        if (!c.empty() && !(c == "." && (!out.empty() || p.front() == '/'))) out.push_back(c);
        i = j + 1;
    }
    return out;
}

} // namespace

std::expected<void, WriteFailure> write_file(const std::string& path, std::string_view content, const WriteOptions& o) {
    bool opened = false;
    if (!o.replace) return fill(path, content, o, O_TRUNC | (o.create_only ? O_EXCL : 0), opened);

    // A left-over of a write that died is removed, never written through:
    // the temporary is always a file made here.
    const std::string tmp = path + ".tmp";
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return failed(WriteStep::Open, errno);
    WriteOptions made = o;
    made.no_follow = true;
    if (auto r = fill(tmp, content, made, O_EXCL, opened); !r) {
        // A temporary that another writer made meanwhile is not ours.
        if (opened) ::unlink(tmp.c_str());
        return r;
    }
    const int moved = o.create_only ? ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE)
                                    : ::rename(tmp.c_str(), path.c_str());
    if (moved != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return failed(WriteStep::Rename, err);
    }
    if (o.sync) {
        Fd dir(::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir || ::fsync(dir.get()) != 0) return failed(WriteStep::Sync, errno);
    }
    return {};
}

bool same_path(std::string_view a, std::string_view b) {
    return a.starts_with('/') == b.starts_with('/') && components(a) == components(b);
}

} // namespace base
