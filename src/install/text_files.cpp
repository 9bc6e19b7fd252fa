#include "install/text_files.hpp"

#include <base/error.hpp>
#include <base/fd.hpp>
#include <base/files.hpp>

#include <cerrno>
#include <mutex>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace install {

std::expected<void, std::string> write_text(const std::string& path, std::string_view content) {
    if (auto w = base::write_file(path, content); !w) return std::unexpected(std::move(w.error().text));
    return {};
}

std::expected<void, std::string> replace_text(const std::string& path, std::string_view content) {
    base::WriteOptions options;
    options.mode = 0644;
    options.force_mode = true;
    options.replace = true;
    if (auto w = base::write_file(path, content, options); !w) return std::unexpected(std::move(w.error().text));
    return {};
}

std::expected<void, std::string> refuse_planted(const std::string& path) {
    // Opened as the old in-place writer opened it, without creating or
    // emptying anything, so a link, a FIFO or a directory is refused with
    // the same words; only a regular file (or none) is replaced.
    base::Fd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return {};
        return std::unexpected(base::errno_text(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(base::errno_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
    return {};
}

std::expected<void, std::string> write_state_file(const std::string& path, std::string_view content, mode_t mode) {
    // Two requests may write one marker at once (a crowd of
    // finish_configure): each writes "<path>.tmp" and renames it, so they
    // take turns, or the second finds its temporary renamed away.
    static std::mutex writing;
    const std::lock_guard lock(writing);
    if (auto r = refuse_planted(path); !r) return r;
    // Whole or not at all, and on the disk before the caller goes on to
    // remove the marker this one replaces.
    base::WriteOptions options;
    options.mode = mode;
    options.no_follow = true;
    options.regular_only = true;
    options.sync = true;
    options.replace = true;
    if (auto w = base::write_file(path, content, options); !w) return std::unexpected(std::move(w.error().text));
    return {};
}

std::expected<std::optional<std::string>, std::string> read_state_file(const std::string& path, std::size_t limit) {
    const std::string link = "a symbolic link", not_regular = "not a regular file",
                      too_large = "larger than " + std::to_string(limit) + " bytes";
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(base::errno_text(errno));
    }
    if (S_ISLNK(st.st_mode)) return std::unexpected(link);
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular);
    // Whatever replaced the file since is caught by the same rules on the
    // open descriptor.
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        if (errno == ENOENT) return std::nullopt;
        if (errno == ELOOP) return std::unexpected(link);
        return std::unexpected(base::errno_text(errno));
    }
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(base::errno_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular);
    if (static_cast<std::uint64_t>(st.st_size) > limit) return std::unexpected(too_large);
    // A file that grows while it is read is held to the same bound.
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(base::errno_text(errno));
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > limit) return std::unexpected(too_large);
    }
    return text;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string join(const std::string& root, std::string_view rel) {
    while (rel.starts_with('/')) rel.remove_prefix(1);
    if (root.empty()) return "/" + std::string(rel);
    if (root.ends_with('/')) return root + std::string(rel);
    return root + "/" + std::string(rel);
}

} // namespace install
