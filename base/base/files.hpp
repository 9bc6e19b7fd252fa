#pragma once
// Whole-file reading and writing. Errors are the system's text only; callers
// put the action and path in front.

#include <expected>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace base {

// The whole file, or the system's text of why it cannot be read.
[[nodiscard]] std::expected<std::string, std::string> read_file(const std::string& path);

// Writes all of `content` to `fd`, retrying on EINTR; 0 or the errno of the
// failure.
[[nodiscard]] int write_all(int fd, std::string_view content);

// How write_file writes. The defaults replace the content of the file in
// place, creating it with mode 0666 before the umask when absent.
struct WriteOptions {
    // The mode of a file made here, before the umask.
    mode_t mode = 0666;
    // `mode` is put on the file itself (the umask aside) before any byte of
    // the content reaches it, also on a file that was there with other bits.
    bool force_mode = false;
    // A symbolic link at the path is refused, not followed.
    bool no_follow = false;
    // Anything but a regular file is refused, and opened without waiting
    // (a FIFO would hold the writer forever).
    bool regular_only = false;
    // The file must not exist yet (EEXIST).
    bool create_only = false;
    // The content is on the disk before the call returns (with `replace`,
    // the directory's new entry too).
    bool sync = false;
    // The content goes to "<path>.tmp", made afresh, which is then renamed
    // over the path: a reader finds the old content or the new, never a part
    // of it, and a file linked to the old one keeps the old content.
    bool replace = false;
};

// Where write_file failed: opening (or checking) the file, setting its mode,
// writing (closing included), syncing, or renaming the temporary into place.
enum class WriteStep { Open, Mode, Write, Sync, Rename };

struct WriteFailure {
    WriteStep step = WriteStep::Open;
    std::string text; // the system's text, or "not a regular file"
};

// Writes `content` as the whole file at `path`, as `options` say. On a
// failure nothing is left of a temporary file.
[[nodiscard]] std::expected<void, WriteFailure> write_file(const std::string& path, std::string_view content,
                                                           const WriteOptions& options = {});

// Paths compared component by component: "/dev/sda/", "/dev//sda" and
// "/dev/./sda" name /dev/sda; a relative path never names an absolute one.
// Nothing is looked up on the file system.
bool same_path(std::string_view a, std::string_view b);

} // namespace base
