// Framing: one message per line on a descriptor, both sides.
#include "ipc/protocol.hpp"

#include <base/utf8.hpp>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ipc {

namespace {

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    bool socket = true;
    while (!bytes.empty()) {
        ssize_t n =
            socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (socket && errno == ENOTSOCK) {
                socket = false;
                continue;
            }
            return std::unexpected(std::string("write to daemon: ") + std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

template <class M>
std::expected<void, std::string> write_message(int fd, const M& m) {
    auto text = encode(m);
    if (!text) return std::unexpected("encode request: " + text.error());
    text->push_back('\n');
    return write_all(fd, *text);
}

} // namespace

std::expected<void, std::string> write_line(int fd, const Request& r) { return write_message(fd, r); }
std::expected<void, std::string> write_line(int fd, const Event& e) { return write_message(fd, e); }

LineReader::LineReader(int fd, std::size_t max_line) : fd_(fd), max_line_(max_line) {}

LineReader::Result LineReader::next() {
    std::size_t scanned = pos_;
    while (true) {
        std::size_t nl = buffer_.find('\n', scanned);
        if (nl != std::string::npos) {
            if (nl - pos_ > max_line_) return {Status::TooLong, {}, {}};
            std::string line = buffer_.substr(pos_, nl - pos_);
            pos_ = nl + 1;
            if (!base::utf8::is_valid(line)) return {Status::Failed, {}, std::string(INVALID_UTF8)};
            return {Status::Line, std::move(line), {}};
        }
        if (buffer_.size() - pos_ > max_line_) return {Status::TooLong, {}, {}};
        if (eof_) {
            if (pos_ == buffer_.size()) return {Status::End, {}, {}};
            std::string line = buffer_.substr(pos_);
            pos_ = buffer_.size();
            if (!base::utf8::is_valid(line)) return {Status::Failed, {}, std::string(INVALID_UTF8)};
            return {Status::Line, std::move(line), {}};
        }
        // Drop what was handed out before reading more.
        buffer_.erase(0, pos_);
        pos_ = 0;
        scanned = buffer_.size();
        if (wait_limit_) {
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(wait_limit_->count()));
            if (ready < 0) {
                if (errno == EINTR) continue;
                return {Status::Failed, {}, std::strerror(errno)};
            }
            if (ready == 0) return {Status::TimedOut, {}, std::strerror(ETIMEDOUT)};
        }
        char chunk[READ_BUFFER_SIZE];
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {Status::Failed, {}, std::strerror(errno)};
        }
        if (n == 0) eof_ = true;
        else buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

RequestRead read_request(int fd) {
    LineReader reader(fd, MAX_REQUEST_LINE);
    return decode_request(reader.next());
}

std::expected<std::optional<Event>, std::string> EventReader::next() {
    while (true) {
        LineReader::Result line = lines_.next();
        switch (line.status) {
        case LineReader::Status::End: return std::nullopt;
        case LineReader::Status::Failed: return std::unexpected("read from daemon: " + line.error);
        case LineReader::Status::TimedOut: timed_out_ = true; return std::unexpected("read from daemon: " + line.error);
        case LineReader::Status::TooLong: // no limit on this side
        case LineReader::Status::Line: break;
        }
        std::string_view text = line.line;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (base::utf8::trim(text).empty()) continue;
        auto e = Event::deserialize(text);
        if (!e) return std::unexpected("bad event from daemon: " + e.error());
        return std::optional<Event>(std::move(*e));
    }
}

} // namespace ipc
