// A served connection's side of its answer: what the socket does not take
// at once waits here, within its bounds of bytes and time.

#include "daemon/connections.hpp"

#include "daemon/limits.hpp"

#include <base/error.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace daemon_server {

using Clock = std::chrono::steady_clock;
using base::errno_text;

bool set_blocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

namespace {

// An event line as the log quotes it: its start, when it is long.
std::string cut(std::string_view text) {
    constexpr std::size_t shown = 160;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (text.size() <= shown) return std::string(text);
    std::size_t end = shown;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end; // a whole character
    return std::string(text.substr(0, end)) + "... (" + std::to_string(text.size()) + " bytes)";
}

} // namespace

Peer::Peer(base::Fd fd) : fd_(std::move(fd)) {
    (void)set_blocking(fd_.get(), false);
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd_.get(), SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.pid > 0) {
        who_ = "process " + std::to_string(cred.pid) + " (uid " + std::to_string(cred.uid) + ")";
        uid_ = cred.uid;
    } else who_ = "a peer";
}

namespace {

// The limit a test set through PEER_TIME_VARIABLE, else `real`.
std::chrono::milliseconds peer_time(std::chrono::milliseconds real) {
    static const std::optional<std::chrono::milliseconds> set = []() -> std::optional<std::chrono::milliseconds> {
        const char* text = std::getenv(PEER_TIME_VARIABLE);
        char* end = nullptr;
        const long long ms = text && *text ? std::strtoll(text, &end, 10) : 0;
        if (ms > 0 && end && !*end) return std::chrono::milliseconds(ms);
        return std::nullopt;
    }();
    return set.value_or(real);
}

} // namespace

std::chrono::milliseconds request_line_time() { return peer_time(REQUEST_LINE_TIMEOUT); }
std::chrono::milliseconds answer_time() { return peer_time(ANSWER_TIME); }

Clock::time_point Peer::deadline() const { return since_ + answer_time(); }

bool Peer::send(const ipc::Event& event) {
    if (lost_) return false;
    auto text = ipc::encode(event);
    if (!text) {
        log_line("daemon: encode event: " + text.error());
        return false;
    }
    text->push_back('\n');
    if (out_.empty()) since_ = Clock::now();
    out_ += *text;
    if (!flush()) return false;
    if (out_.size() > ANSWER_QUEUE_BYTES) {
        give_up("it left more than " + std::to_string(ANSWER_QUEUE_BYTES) + " bytes of it unread");
        return false;
    }
    return true;
}

bool Peer::flush() {
    while (!lost_ && !out_.empty()) {
        const ssize_t n = ::send(fd_.get(), out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            out_.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (Clock::now() >= deadline()) expire();
            break;
        }
        const int err = errno;
        give_up(err == EPIPE || err == ECONNRESET ? "it closed the connection (" + errno_text(err) + ")"
                                                  : "write: " + errno_text(err));
    }
    return !lost_;
}

void Peer::expire() {
    if (lost_ || out_.empty()) return;
    give_up("it did not read it within " + std::to_string(answer_time().count()) + " ms");
}

void Peer::give_up(const std::string& why) {
    if (lost_) return;
    lost_ = true;
    log_line("daemon: lost the answer to " + request_ + " from " + who_ + ": " + why + "; unsent: " + cut(out_));
    out_.clear();
    out_.shrink_to_fit();
    // The peer hears the end now, not when the request is over.
    ::shutdown(fd_.get(), SHUT_RDWR);
}

void Peer::end(std::unique_ptr<Peer> peer) {
    if (!peer || !peer->handoff_) return;
    auto handoff = std::move(peer->handoff_);
    handoff(std::move(peer));
}

} // namespace daemon_server
