// The daemon's connections until their request line is complete. A thread
// per connection let a peer that never ended its line hold a thread, and
// with a cap on threads, enough such peers held the daemon for everyone.
// Here one loop (base's reactor) reads every connection as its bytes come,
// holding a peer's unfinished line at the cost of its descriptor and its
// bytes; a complete line goes on to a worker. When what is held reaches its
// bounds, the oldest unfinished connections are closed, so a newer, complete
// request is never kept waiting behind them.

#include "daemon/connections.hpp"

#include "daemon/limits.hpp"
#include "daemon/workers.hpp"

#include <base/error.hpp>
#include <base/event_loop.hpp>
#include <base/fd.hpp>
#include <base/utf8.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <deque>
#include <malloc.h>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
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
namespace loop = base::event_loop;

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

class Loop {
public:
    Loop(int listener, loop::Reactor& reactor, base::Fd signals, Workers& workers, std::size_t bound,
         std::function<bool()> busy)
        : listener_(listener), reactor_(reactor), signals_(std::move(signals)), workers_(workers), bound_(bound),
          busy_(std::move(busy)) {}

    // Without signals (the daemon's loop served in a test's process), it
    // runs until the process ends.
    std::expected<void, std::string> start(loop::Channel<Returned>& mail) {
        if (auto l = add_listener(); !l) return std::unexpected(l.error());
        auto m = mail.insert(reactor_, 256, [this](Returned&& r) { collect(std::move(r)); });
        if (!m) return std::unexpected(m.error());
        if (!signals_) return {};
        auto s = reactor_.add_fd(signals_.get(), EPOLLIN, [this](uint32_t) -> loop::Status { end_on_signal(); });
        if (!s) return std::unexpected(s.error());
        return {};
    }

    // Every deadline is one of the reactor's timers: with nothing due and
    // nothing to read, the loop sleeps until something comes.
    [[noreturn]] void run() {
        for (;;) {
            if (auto st = reactor_.dispatch(std::nullopt); !st) {
                log_line("daemon: epoll: " + st.error().text);
                std::this_thread::sleep_for(100ms);
            }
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
        loop::TimerId deadline = 0;
        std::string line;        // its bytes so far
        bool long_place = false; // may grow past SHORT_REQUEST_LINE
        std::size_t drain_left = 0;
        loop::SourceId source = 0;
    };
    using Iter = std::map<std::uint64_t, Held>::iterator;
    // A stream and its peer. Apart from the held connections: a stream is
    // never closed to make room for newer connections.
    struct Streamed {
        std::unique_ptr<Peer> peer;
        std::unique_ptr<Stream> stream;
        loop::SourceId source = 0; // none once the peer is lost or hung up
        loop::TimerId turn = 0;    // its next turn, woken or not
    };

    // A held connection's deadline: closed unanswered once it passes.
    loop::TimerId deadline_timer(std::uint64_t id, Clock::time_point when) {
        return reactor_.add_timer(when, [this, id](loop::Instant) -> loop::TimerNext {
            out_of_time(id);
            return std::nullopt;
        });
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
                // The connection waits in the backlog until one ends, or
                // shortly.
                log_line("daemon: accept: " + errno_text(err));
                reactor_.remove_source(listener_source_);
                accepting_ = false;
                listen_later();
                return;
            }
            while (held_.size() >= bound_) drop(held_.begin());
            hold(std::move(conn), State::Reading, reactor_.now() + request_line_time());
        }
    }

    std::expected<void, std::string> add_listener() {
        auto id = reactor_.add_fd(listener_, EPOLLIN, [this](uint32_t) -> loop::Status {
            accept_some();
            return {};
        });
        if (!id) return std::unexpected(id.error());
        listener_source_ = *id;
        accepting_ = true;
        if (listen_retry_) reactor_.remove_timer(std::exchange(listen_retry_, 0));
        return {};
    }
    void listen_again() {
        if (!accepting_ && !add_listener()) listen_later();
    }
    void listen_later() {
        if (listen_retry_) return;
        listen_retry_ = reactor_.add_timer(reactor_.now() + 100ms, [this](loop::Instant) -> loop::TimerNext {
            listen_retry_ = 0;
            listen_again();
            return std::nullopt;
        });
    }

    // The connection's source: reading its line (or a refused rest), or
    // writing its answer while one waits.
    std::optional<loop::SourceId> watch(int fd, State state, std::uint64_t id) {
        auto source = reactor_.add_fd(fd, state == State::Answering ? EPOLLOUT : EPOLLIN,
                                      [this, id](uint32_t events) -> loop::Status {
                                          if (events & EPOLLOUT) writable(id);
                                          else readable(id);
                                          return {};
                                      });
        if (!source) {
            log_line("daemon: " + source.error());
            return std::nullopt;
        }
        return *source;
    }

    void hold(base::Fd fd, State state, Clock::time_point deadline, std::size_t drain_left = 0,
              std::unique_ptr<Peer> peer = nullptr) {
        const std::uint64_t id = next_id_++;
        const auto source = watch(peer ? peer->fd() : fd.get(), state, id);
        if (!source) return; // closed unanswered: it cannot be watched
        Held h;
        h.source = *source;
        h.fd = std::move(fd);
        h.peer = std::move(peer);
        h.state = state;
        h.deadline = deadline_timer(id, deadline);
        h.drain_left = drain_left;
        held_.emplace(id, std::move(h));
    }

    // Lets go of a held connection, and closes it.
    void release(Iter it) {
        Held& h = it->second;
        if (h.state != State::Waiting) reactor_.remove_source(h.source);
        reactor_.remove_timer(h.deadline);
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

    // Out of time: closed without an answer, as a failed read is; an
    // answer not read in its time is logged as lost.
    void out_of_time(std::uint64_t id) {
        auto it = held_.find(id);
        if (it == held_.end()) return;
        if (it->second.state == State::Answering) it->second.peer->expire();
        release(it);
    }

    void give_place_back() {
        ++free_places_;
        while (free_places_ > 0 && !waiting_.empty()) {
            auto it = held_.find(waiting_.front());
            waiting_.pop_front();
            if (it == held_.end() || it->second.state != State::Waiting) continue;
            Held& h = it->second;
            take_place(h);
            const auto source = watch(h.fd.get(), State::Reading, it->first);
            if (!source) {
                drop(it);
                continue;
            }
            h.source = *source;
            h.state = State::Reading;
        }
    }
    void take_place(Held& h) {
        --free_places_;
        h.long_place = true;
        held_bytes_ -= h.line.size();
        h.line.reserve(ipc::MAX_REQUEST_LINE + 1);
    }

    void collect(Returned r) {
        if (r.long_place) give_place_back();
        if (r.peer) settle(std::move(r.peer));
        if (r.wake)
            for (auto& [id, s] : streams_)
                if (s.stream.get() == r.wake) {
                    take_turn(id, reactor_.now());
                    break;
                }
        // A request ended and gave back its descriptor.
        if (!accepting_) listen_again();
    }

    // A served connection: its answer goes out as the peer reads it, then a
    // refused request's rest is read away; then it closes.
    void settle(std::unique_ptr<Peer> peer) {
        // What of its answer the socket did not take goes out from here.
        peer->flush();
        if (auto stream = peer->take_stream()) {
            begin_stream(std::move(peer), std::move(stream));
            return;
        }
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
        hold({}, State::Draining, reactor_.now() + REFUSED_DRAIN_TIME, REFUSED_DRAIN_BYTES, std::move(peer));
    }

    // A stream's first turn is at once: it may have missed a wake while no
    // one held it.
    void begin_stream(std::unique_ptr<Peer> peer, std::unique_ptr<Stream> stream) {
        const std::uint64_t id = next_id_++;
        Streamed s;
        if (!peer->lost()) {
            auto source = reactor_.add_fd(peer->fd(), 0, [this, id](uint32_t events) -> loop::Status {
                stream_event(id, events);
                return {};
            });
            if (source) s.source = *source;
        }
        s.peer = std::move(peer);
        s.stream = std::move(stream);
        streams_.emplace(id, std::move(s));
        take_turn(id, reactor_.now());
    }

    void take_turn(std::uint64_t id, Clock::time_point now) {
        auto it = streams_.find(id);
        if (it == streams_.end()) return;
        Streamed& s = it->second;
        reactor_.remove_timer(std::exchange(s.turn, 0));
        if (!s.stream->turn(*s.peer)) {
            if (s.source) reactor_.remove_source(s.source);
            auto peer = std::move(s.peer);
            streams_.erase(it); // what the stream held goes with it
            settle(std::move(peer));
            return;
        }
        if (s.source && s.peer->lost()) {
            reactor_.remove_source(s.source);
            s.source = 0;
        }
        if (s.source && !reactor_.set_events(s.source, s.peer->waiting() ? uint32_t{EPOLLOUT} : uint32_t{0})) {
            reactor_.remove_source(s.source);
            s.source = 0;
        }
        auto next = s.stream->next_turn();
        if (s.peer->waiting()) next = std::min(next, s.peer->deadline());
        // A stream that waits only for its wakes has no timer.
        if (next == Clock::time_point::max()) return;
        // Never a turn again in the same wake-up.
        next = std::max(next, now + 1ms);
        s.turn = reactor_.add_timer(next, [this, id](loop::Instant due) -> loop::TimerNext {
            take_turn(id, due);
            return std::nullopt;
        });
    }

    void stream_event(std::uint64_t id, uint32_t events) {
        auto it = streams_.find(id);
        if (it == streams_.end()) return;
        Streamed& s = it->second;
        if (!(events & EPOLLOUT) && !s.peer->waiting()) {
            // Hung up with nothing to write: its next send tells. Until then
            // it is not watched, or the hang-up would wake the loop for ever.
            reactor_.remove_source(s.source);
            s.source = 0;
            return;
        }
        take_turn(id, reactor_.now());
    }

    void writable(std::uint64_t id) {
        auto it = held_.find(id);
        if (it == held_.end() || it->second.state != State::Answering) return;
        Held& h = it->second;
        Peer& peer = *h.peer;
        peer.flush();
        if (peer.waiting()) return;
        if (peer.lost() || !peer.refused()) {
            release(it);
            return;
        }
        // The refusal is out; its end is told, and the same source, its
        // write interest off, reads away what the peer still sends.
        ::shutdown(peer.fd(), SHUT_WR);
        if (!reactor_.set_events(h.source, EPOLLIN)) {
            release(it);
            return;
        }
        reactor_.remove_timer(h.deadline);
        h.state = State::Draining;
        h.deadline = deadline_timer(it->first, reactor_.now() + REFUSED_DRAIN_TIME);
        h.drain_left = REFUSED_DRAIN_BYTES;
    }

    [[noreturn]] void end_on_signal() {
        signalfd_siginfo info{};
        const int sig =
            ::read(signals_.get(), &info, sizeof info) == sizeof info ? static_cast<int>(info.ssi_signo) : SIGTERM;
        std::string line = std::string("daemon: ending on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM");
        if (info.ssi_pid > 0) line += " from process " + std::to_string(info.ssi_pid);
        if (busy_ && busy_()) line += "; the install or disk batch under way is stopped and its programs ended";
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
            reactor_.remove_source(h.source);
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
        reactor_.remove_source(h.source);
        if (!h.long_place) held_bytes_ -= h.line.size();
        reactor_.remove_timer(h.deadline);
        Job job;
        job.fd = std::move(h.fd);
        job.line.status = status;
        if (status == ipc::LineReader::Status::Line) job.line.line = std::move(h.line);
        // The place for a long line goes with the request, and comes back
        // through the mailbox when it ends.
        job.long_place = h.long_place;
        held_.erase(it);
        if (auto s = workers_.submit(std::move(job)); !s) starved(s.error());
    }

    // The system would not make a thread for a request: it waits, and a
    // thread is asked for again shortly, until one is made or a worker
    // that is done takes it.
    void starved(const std::string& why) {
        if (!told_starved_) log_line("daemon: worker thread: " + why);
        told_starved_ = true;
        if (retry_workers_) return;
        retry_workers_ = reactor_.add_timer(reactor_.now() + 100ms, [this](loop::Instant now) -> loop::TimerNext {
            (void)workers_.retry();
            if (workers_.starved()) return now + 100ms;
            retry_workers_ = 0;
            told_starved_ = false;
            return std::nullopt;
        });
    }

    int listener_;
    loop::SourceId listener_source_ = 0;
    loop::Reactor& reactor_;
    base::Fd signals_;
    Workers& workers_;
    const std::size_t bound_;
    const std::function<bool()> busy_;
    bool accepting_ = false;
    loop::TimerId listen_retry_ = 0;
    loop::TimerId retry_workers_ = 0;
    bool told_starved_ = false;
    std::map<std::uint64_t, Held> held_; // by age: the oldest first
    std::map<std::uint64_t, Streamed> streams_;
    std::deque<std::uint64_t> waiting_; // for a long line's place, in order
    std::uint64_t next_id_ = 1;
    std::size_t held_bytes_ = 0; // of unfinished short lines
    std::ptrdiff_t free_places_ = LONG_REQUEST_LINES;
    char scratch_[64 * 1024];
};

} // namespace

std::expected<void, std::string> serve_connections(int listener, const std::string& socket_path, base::Fd signals,
                                                   AnswerLine answer, std::function<bool()> busy) {
    const std::size_t bound = held_bound();
    if (!set_blocking(listener, false)) return std::unexpected("listen: " + errno_text(errno));
    auto reactor = loop::Reactor::create();
    if (!reactor) return std::unexpected(reactor.error());
    auto mail = loop::Channel<Returned>::create();
    if (!mail) return std::unexpected(mail.error());
    // The loop never returns: what it uses lives as long as the process.
    auto* workers = new Workers(mail->sender(), std::move(answer));
    auto* connections = new Loop(listener, **reactor, std::move(signals), *workers, bound, std::move(busy));
    if (auto s = connections->start(*mail); !s) return std::unexpected(s.error());
    log_line("tavix-installer daemon: listening on " + socket_path);
    connections->run();
}

} // namespace daemon_server
