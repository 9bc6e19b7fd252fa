// The daemon's connections until their request line is complete. A thread
// per connection let a peer that never ended its line hold a thread, and
// with a cap on threads, enough such peers held the daemon for everyone.
// Here one loop reads every connection as its bytes come, holding a peer's
// unfinished line at the cost of its descriptor and its bytes; a complete
// line goes on to a worker. When what is held reaches its bounds, the
// oldest unfinished connections are closed, so a newer, complete request is
// never kept waiting behind them.

#include "daemon/connections.hpp"

#include "daemon/server.hpp"

#include <base/error.hpp>
#include <base/fd.hpp>
#include <base/utf8.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <csignal>
#include <cstdlib>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace daemon_server {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using base::errno_text;

bool set_blocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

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

// What a worker gives back to the loop when its request ends.
struct Returned {
    std::unique_ptr<Peer> peer; // served: its answer goes out, then it closes
    bool long_place = false;    // a place for a long line is free again
};

// Workers to the loop: a list under a lock, and an eventfd the loop waits on.
class Mailbox {
public:
    explicit Mailbox(base::Fd wake) : wake_(std::move(wake)) {}
    int fd() const { return wake_.get(); }
    void post(Returned r) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(r));
        }
        const std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
    }
    std::vector<Returned> take() {
        std::uint64_t count;
        (void)!::read(wake_.get(), &count, sizeof count);
        std::lock_guard lock(mutex_);
        return std::exchange(items_, {});
    }

private:
    base::Fd wake_;
    std::mutex mutex_;
    std::vector<Returned> items_;
};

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

namespace {

struct Job {
    base::Fd fd;
    ipc::LineReader::Result line;
    bool long_place = false;
};

// Up to MAX_WORKERS threads, made as complete requests come and ending
// when none has come for a while; requests beyond them wait in order.
class Workers {
public:
    explicit Workers(Mailbox& mail) : mail_(mail) {}

    void submit(Job job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (jobs_.size() > idle_) spawn_locked();
        wake_.notify_one();
    }

    // Requests wait that no worker will take: the system refused a thread.
    bool starved() {
        std::lock_guard lock(mutex_);
        return jobs_.size() > idle_ && threads_ < MAX_WORKERS;
    }
    void retry() {
        std::lock_guard lock(mutex_);
        if (jobs_.size() > idle_) spawn_locked();
    }

private:
    void spawn_locked() {
        if (threads_ >= MAX_WORKERS) return;
        // The system may refuse another thread (its limit on tasks, or memory
        // for a stack). The request then waits, as it would for a busy
        // worker, and the loop tries again shortly.
        try {
            std::thread([this] { work(); }).detach();
            ++threads_;
            told_ = false;
        } catch (const std::exception& e) {
            if (!told_) log_line(std::string("daemon: worker thread: ") + e.what());
            told_ = true;
        }
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (jobs_.empty()) {
                ++idle_;
                const bool more = wake_.wait_for(lock, 1s, [&] { return !jobs_.empty(); });
                --idle_;
                if (!more) {
                    --threads_;
                    return;
                }
            }
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            serve(std::move(job));
            lock.lock();
        }
    }

    void serve(Job job) {
        Returned back;
        back.long_place = job.long_place;
        if (job.line.status == ipc::LineReader::Status::Line && !base::utf8::is_valid(job.line.line))
            job.line = {ipc::LineReader::Status::Failed, {}, std::string(ipc::INVALID_UTF8)};
        try {
            auto peer = std::make_unique<Peer>(std::move(job.fd));
            // Served, it goes back to the loop, from whichever thread ends it.
            peer->set_handoff([&mail = mail_](std::unique_ptr<Peer> done) { mail.post({std::move(done), false}); });
            answer_line(std::move(peer), std::move(job.line));
        } catch (const std::exception& e) {
            log_line(std::string("daemon: ") + e.what());
        }
        // What the request freed goes back to the system now, also where it
        // lies between blocks still in use.
        ::malloc_trim(0);
        mail_.post(std::move(back));
    }

    Mailbox& mail_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool told_ = false;
};

// How many connections may be held: the cap, within the descriptors the
// process may open. The soft limit is raised for the cap where the hard
// one allows (a service starts with 1024).
std::size_t held_bound() {
    const rlim_t want = MAX_HELD_CONNECTIONS + DESCRIPTOR_RESERVE;
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 64;
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < want) {
        rlimit raised = rl;
        raised.rlim_cur = rl.rlim_max == RLIM_INFINITY ? want : std::min(want, rl.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
    }
    if (rl.rlim_cur == RLIM_INFINITY) return MAX_HELD_CONNECTIONS;
    if (rl.rlim_cur < DESCRIPTOR_RESERVE + 64) return 64; // a tiny limit: the accept failures do the rest
    return std::min<std::size_t>(MAX_HELD_CONNECTIONS, rl.rlim_cur - DESCRIPTOR_RESERVE);
}

constexpr std::uint64_t LISTENER = 0;
constexpr std::uint64_t MAILBOX = 1;
constexpr std::uint64_t SIGNALS = 2;

class Loop {
public:
    Loop(int listener, base::Fd epoll, base::Fd signals, Mailbox& mail, Workers& workers, std::size_t bound)
        : listener_(listener), epoll_(std::move(epoll)), signals_(std::move(signals)), mail_(mail), workers_(workers),
          bound_(bound) {}

    [[noreturn]] void run() {
        epoll_event events[256];
        for (;;) {
            const int n = ::epoll_wait(epoll_.get(), events, 256, timeout_ms());
            if (n < 0 && errno != EINTR) {
                log_line("daemon: epoll: " + errno_text(errno));
                std::this_thread::sleep_for(100ms);
            }
            for (int i = 0; i < n; ++i) {
                const std::uint64_t id = events[i].data.u64;
                if (id == LISTENER) accept_some();
                else if (id == MAILBOX) collect();
                else if (id == SIGNALS) end_on_signal();
                else if (events[i].events & EPOLLOUT) writable(id);
                else readable(id);
            }
            expire(Clock::now());
            if (workers_.starved()) workers_.retry();
            if (!accepting_) listen_again();
        }
    }

private:
    // Reading its request line, Waiting for a place for a long one;
    // Answering: served, its answer still going out; Draining: refused,
    // its rest read away.
    enum class State { Reading, Waiting, Answering, Draining };
    struct Held {
        base::Fd fd;
        std::unique_ptr<Peer> peer; // once served
        State state = State::Reading;
        Clock::time_point deadline;
        std::string line;        // its bytes so far
        bool long_place = false; // may grow past SHORT_REQUEST_LINE
        std::size_t drain_left = 0;
    };
    using Iter = std::map<std::uint64_t, Held>::iterator;

    int timeout_ms() {
        auto wait = std::chrono::milliseconds(-1);
        if (!deadlines_.empty())
            wait =
                std::max(0ms, std::chrono::ceil<std::chrono::milliseconds>(deadlines_.begin()->first - Clock::now()));
        if (!accepting_ || workers_.starved()) wait = wait < 0ms ? 100ms : std::min(wait, 100ms);
        return static_cast<int>(std::min<std::int64_t>(wait.count(), 60'000));
    }

    void accept_some() {
        // A batch at a time, so that reading the held connections goes on
        // under a flood of new ones.
        for (int i = 0; i < 64; ++i) {
            base::Fd conn{::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)};
            if (!conn) {
                const int err = errno;
                if (err == EINTR || err == ECONNABORTED) continue;
                if (err == EAGAIN || err == EWOULDBLOCK) return;
                if ((err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) && !held_.empty()) {
                    drop(held_.begin());
                    continue;
                }
                // Nothing held to give way: the descriptors are the workers'.
                // The connection waits in the backlog until one ends.
                log_line("daemon: accept: " + errno_text(err));
                if (::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, listener_, nullptr) == 0) accepting_ = false;
                return;
            }
            while (held_.size() >= bound_) drop(held_.begin());
            hold(std::move(conn), State::Reading, Clock::now() + request_line_time());
        }
    }

    void listen_again() {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = LISTENER;
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener_, &ev) == 0) accepting_ = true;
    }

    void hold(base::Fd fd, State state, Clock::time_point deadline, std::size_t drain_left = 0,
              std::unique_ptr<Peer> peer = nullptr) {
        const std::uint64_t id = next_id_++;
        epoll_event ev{};
        ev.events = state == State::Answering ? EPOLLOUT : EPOLLIN;
        ev.data.u64 = id;
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, peer ? peer->fd() : fd.get(), &ev) != 0) {
            log_line("daemon: epoll: " + errno_text(errno));
            return; // closed unanswered: it cannot be watched
        }
        Held h;
        h.fd = std::move(fd);
        h.peer = std::move(peer);
        h.state = state;
        h.deadline = deadline;
        h.drain_left = drain_left;
        held_.emplace(id, std::move(h));
        deadlines_.emplace(deadline, id);
    }

    // Lets go of a held connection; closing it also takes it out of epoll.
    void release(Iter it) {
        Held& h = it->second;
        deadlines_.erase({h.deadline, it->first});
        if (!h.long_place) held_bytes_ -= h.line.size();
        const bool place = h.long_place;
        held_.erase(it);
        if (place) give_place_back();
    }
    void drop(Iter it) {
        // An answer still going out is lost with its connection: said so.
        if (it->second.state == State::Answering)
            it->second.peer->give_up("its connection was closed to make room for newer ones");
        release(it);
    }

    void expire(Clock::time_point now) {
        // Out of time: closed without an answer, as a failed read is; an
        // answer not read in its time is logged as lost.
        while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
            auto it = held_.find(deadlines_.begin()->second);
            if (it->second.state == State::Answering) it->second.peer->expire();
            release(it);
        }
    }

    void give_place_back() {
        ++free_places_;
        while (free_places_ > 0 && !waiting_.empty()) {
            auto it = held_.find(waiting_.front());
            waiting_.pop_front();
            if (it == held_.end() || it->second.state != State::Waiting) continue;
            Held& h = it->second;
            take_place(h);
            h.state = State::Reading;
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = it->first;
            if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, h.fd.get(), &ev) != 0) drop(it);
        }
    }
    void take_place(Held& h) {
        --free_places_;
        h.long_place = true;
        held_bytes_ -= h.line.size();
        h.line.reserve(ipc::MAX_REQUEST_LINE + 1);
    }

    void collect() {
        for (Returned& r : mail_.take()) {
            if (r.long_place) give_place_back();
            if (r.peer) settle(std::move(r.peer));
        }
        // A request ended and gave back its descriptor.
        if (!accepting_) listen_again();
    }

    // A served connection: its answer goes out as the peer reads it, then a
    // refused request's rest is read away; then it closes.
    void settle(std::unique_ptr<Peer> peer) {
        if (peer->lost()) return;
        if (peer->waiting()) {
            const auto deadline = peer->deadline();
            hold({}, State::Answering, deadline, 0, std::move(peer));
            return;
        }
        if (!peer->refused()) return;
        // The refusal is out; its end is told, and what the peer still
        // sends is read away.
        ::shutdown(peer->fd(), SHUT_WR);
        while (held_.size() >= bound_) drop(held_.begin());
        hold({}, State::Draining, Clock::now() + REFUSED_DRAIN_TIME, REFUSED_DRAIN_BYTES, std::move(peer));
    }

    void writable(std::uint64_t id) {
        auto it = held_.find(id);
        if (it == held_.end() || it->second.state != State::Answering) return;
        Peer& peer = *it->second.peer;
        peer.flush();
        if (peer.waiting()) return;
        auto done = std::move(it->second.peer);
        release(it);
        settle(std::move(done));
    }

    [[noreturn]] void end_on_signal() {
        signalfd_siginfo info{};
        const int sig =
            ::read(signals_.get(), &info, sizeof info) == sizeof info ? static_cast<int>(info.ssi_signo) : SIGTERM;
        std::string line = std::string("daemon: ending on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM");
        if (info.ssi_pid > 0) line += " from process " + std::to_string(info.ssi_pid);
        if (DAEMON_BUSY.load()) line += "; the install or disk batch under way is stopped and its programs ended";
        log_line(line);
        // Ended by the signal, as without this line: its default action.
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        ::_exit(128 + sig);
    }

    void readable(std::uint64_t id) {
        auto it = held_.find(id);
        if (it == held_.end()) return; // let go of earlier in this round
        Held& h = it->second;
        if (h.state == State::Answering) { // an error or hang-up: the write tells
            writable(id);
            return;
        }
        for (;;) {
            if (h.state == State::Draining) {
                const ssize_t n = ::read(h.peer->fd(), scratch_, std::min(sizeof scratch_, h.drain_left));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
                if (n <= 0 || (h.drain_left -= static_cast<std::size_t>(n)) == 0) {
                    release(it);
                    return;
                }
                continue;
            }
            const std::size_t limit = h.long_place ? ipc::MAX_REQUEST_LINE : SHORT_REQUEST_LINE;
            // Never more than one byte past the limit: what follows a line
            // is ignored, and a line that passes it is too long.
            const std::size_t room = std::min(sizeof scratch_, limit + 1 - h.line.size());
            const ssize_t n = ::read(h.fd.get(), scratch_, room);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                drop(it); // a failed read gets no answer
                return;
            }
            if (n == 0) {
                const auto status = h.line.empty() ? ipc::LineReader::Status::End : ipc::LineReader::Status::Line;
                complete(it, status);
                return;
            }
            const auto* end = static_cast<const char*>(std::memchr(scratch_, '\n', static_cast<std::size_t>(n)));
            const std::size_t take = end ? static_cast<std::size_t>(end - scratch_) : static_cast<std::size_t>(n);
            if (!h.long_place) make_room(take, id);
            h.line.append(scratch_, take);
            if (!h.long_place) held_bytes_ += take;
            if (end) {
                complete(it, h.line.size() > ipc::MAX_REQUEST_LINE ? ipc::LineReader::Status::TooLong
                                                                   : ipc::LineReader::Status::Line);
                return;
            }
            if (h.line.size() <= limit) continue;
            if (h.long_place) {
                complete(it, ipc::LineReader::Status::TooLong);
                return;
            }
            // Past the short length: on with a place for a long line, or
            // out of the loop's reading until one is free.
            if (free_places_ > 0) {
                take_place(h);
                continue;
            }
            ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, h.fd.get(), nullptr);
            h.state = State::Waiting;
            waiting_.push_back(id);
            return;
        }
    }

    // Keeps the bytes of unfinished short lines within their bound by
    // closing the oldest connections other than the one reading.
    void make_room(std::size_t more, std::uint64_t reading) {
        auto it = held_.begin();
        while (held_bytes_ + more > HELD_LINE_BYTES && it != held_.end()) {
            if (it->first == reading) {
                ++it;
                continue;
            }
            auto next = std::next(it);
            drop(it);
            it = next;
        }
    }

    void complete(Iter it, ipc::LineReader::Status status) {
        Held& h = it->second;
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, h.fd.get(), nullptr) != 0) {
            drop(it);
            return;
        }
        if (!h.long_place) held_bytes_ -= h.line.size();
        deadlines_.erase({h.deadline, it->first});
        Job job;
        job.fd = std::move(h.fd);
        job.line.status = status;
        if (status == ipc::LineReader::Status::Line) job.line.line = std::move(h.line);
        // The place for a long line goes with the request, and comes back
        // through the mailbox when it ends.
        job.long_place = h.long_place;
        held_.erase(it);
        workers_.submit(std::move(job));
    }

    int listener_;
    base::Fd epoll_;
    base::Fd signals_;
    Mailbox& mail_;
    Workers& workers_;
    const std::size_t bound_;
    bool accepting_ = true;
    std::map<std::uint64_t, Held> held_; // by age: the oldest first
    std::set<std::pair<Clock::time_point, std::uint64_t>> deadlines_;
    std::deque<std::uint64_t> waiting_; // for a long line's place, in order
    std::uint64_t next_id_ = SIGNALS + 1;
    std::size_t held_bytes_ = 0; // of unfinished short lines
    std::ptrdiff_t free_places_ = LONG_REQUEST_LINES;
    char scratch_[64 * 1024];
};

} // namespace

std::expected<void, std::string> serve_connections(int listener, const std::string& socket_path, base::Fd signals) {
    const std::size_t bound = held_bound();
    base::Fd epoll{::epoll_create1(EPOLL_CLOEXEC)};
    if (!epoll) return std::unexpected("epoll: " + errno_text(errno));
    base::Fd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    if (!wake) return std::unexpected("eventfd: " + errno_text(errno));
    if (!set_blocking(listener, false)) return std::unexpected("listen: " + errno_text(errno));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = LISTENER;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, listener, &ev) != 0)
        return std::unexpected("epoll: " + errno_text(errno));
    ev.data.u64 = MAILBOX;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake.get(), &ev) != 0)
        return std::unexpected("epoll: " + errno_text(errno));
    ev.data.u64 = SIGNALS;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, signals.get(), &ev) != 0)
        return std::unexpected("epoll: " + errno_text(errno));
    // Workers outlive any scope here: they are detached and the process
    // ends without joining them.
    auto* mail = new Mailbox(std::move(wake));
    auto* workers = new Workers(*mail);
    auto* loop = new Loop(listener, std::move(epoll), std::move(signals), *mail, *workers, bound);
    log_line("tavix-installer daemon: listening on " + socket_path);
    loop->run();
}

} // namespace daemon_server
