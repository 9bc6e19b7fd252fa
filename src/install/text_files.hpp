#pragma once
// Small file helpers of the engine's configuration steps (whole-file
// reading is base::read_file). Errors are the
// system's text only; callers put the action and path in front.

#include <expected>
#include <sys/types.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace install {

// Replaces the file's content in one write (created with mode 0666 before
// the umask when absent; an existing file keeps its mode).
[[nodiscard]] std::expected<void, std::string> write_text(const std::string& path, std::string_view content);

// Replaces a system configuration file whole (mode 0644, whatever the
// umask): the new content goes to "<path>.tmp" and is renamed over it, so a
// reader, or a writer of the same file after it, never meets a part of it.
[[nodiscard]] std::expected<void, std::string> replace_text(const std::string& path, std::string_view content);

// Refuses a path that holds anything but a regular file (a link, a FIFO, a
// directory), with the system's words; none there is fine.
[[nodiscard]] std::expected<void, std::string> refuse_planted(const std::string& path);

// Writes a file of a state directory (a marker), mode 0644 unless told: whole
// or not at all (a temporary beside it, synced and renamed over it). A
// symbolic link in its place is refused, not followed, and so is anything
// but a regular file: whatever planted it gets nothing written through it.
[[nodiscard]] std::expected<void, std::string> write_state_file(const std::string& path, std::string_view content,
                                                                mode_t mode = 0644);

// Reads a file of a state directory (a marker, a staged account or key)
// without ever waiting on it or being led elsewhere: a symbolic link is
// refused, not followed (a link to /dev/zero would never end), and so is
// anything but a regular file (a FIFO would hold the reader forever, and
// opening a device can act on it), looked at before it is opened; a file
// of more than `limit` bytes is refused unread. Nothing when there is no
// such file; otherwise its text or why it was refused.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_state_file(const std::string& path,
                                                                                     std::size_t limit);

// Lines of a text: each ends at a newline, a carriage return before it is
// dropped; text after the last newline is a line of its own when not empty.
std::vector<std::string> split_lines(std::string_view text);

// `rel` (with or without a leading "/") below `root`.
std::string join(const std::string& root, std::string_view rel);

} // namespace install
