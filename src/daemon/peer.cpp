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
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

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

// A peer whose request was refused may still be sending the rest of it.
// Closing with its bytes unread would reset the connection, and the peer,
// stopped in its write, may never read the answer. So the answer is ended
// with a shutdown of this side's sending half, and what is still coming is
// read away, within a bound of bytes and time.
void drain_refused(int fd) {
    ::shutdown(fd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + REFUSED_DRAIN_TIME;
    std::size_t left = REFUSED_DRAIN_BYTES;
    std::vector<char> buf(64 * 1024);
    while (left > 0) {
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (wait.count() <= 0) return;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        const ssize_t n = ::read(fd, buf.data(), std::min(buf.size(), left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        left -= static_cast<std::size_t>(n);
    }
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
    if (!peer) return;
    if (peer->handoff_) {
        auto handoff = std::move(peer->handoff_);
        handoff(std::move(peer));
        return;
    }
    // No loop: what waits goes out here, within the same time.
    while (peer->waiting()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(peer->deadline() - Clock::now());
        pollfd p{peer->fd(), POLLOUT, 0};
        if (left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        peer->flush();
        if (Clock::now() >= peer->deadline()) peer->expire();
    }
    if (peer->refused() && !peer->lost()) drain_refused(peer->fd());
}

} // namespace daemon_server
