#pragma once
// The daemon's connections: one event loop (base's reactor) reads them all
// until their request line is complete, and hands each complete line to a
// worker thread (`answer_line`). A send never waits for the peer: what the
// socket does not take at once waits with the connection (`Peer`), and once
// the request is served the loop writes the rest as the peer reads it, its
// write interest on only while something waits. A connection that goes on
// hearing events (`Stream`: an install's caller and its followers) is held
// by the loop too, not by a thread. Within the daemon only.

#include "ipc/protocol.hpp"

#include <base/fd.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace daemon_server {

class Peer;

// A served connection that goes on hearing events after its request was
// served: an install's caller and its followers. The loop holds it with its
// peer and gives it a turn each time it is woken for it (`Peer::waker`) or
// its time comes (`next_turn`), the peer's write interest on while part of
// an answer waits; once a turn says it is over, it is let go and its peer
// ends as any other.
class Stream {
public:
    virtual ~Stream() = default;
    // On the loop: sends what is new; false once the stream is over.
    virtual bool turn(Peer& peer) = 0;
    // When it wants its next turn, woken or not.
    virtual std::chrono::steady_clock::time_point next_turn() const = 0;
};

// One connection from its complete request line until its answer is out.
// One thread at a time has it: the worker serving it, then whoever it was
// handed to (the queue of its kind of request), then the loop.
class Peer {
public:
    using Clock = std::chrono::steady_clock;
    // Takes the connection; its descriptor is made non-blocking.
    explicit Peer(base::Fd fd);
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    int fd() const { return fd_.get(); }
    // Whom the log names: "process 1234 (uid 1000)".
    const std::string& who() const { return who_; }
    // The peer's user as the kernel took it at connect; nothing when it
    // could not be read.
    std::optional<uid_t> uid() const { return uid_; }
    // What was asked, for the log ("apply_locale").
    void set_request(std::string name) { request_ = std::move(name); }

    // Sends one event line without waiting: what the socket does not take
    // now waits here, for the loop to write as the peer reads. Whoever holds
    // the peer (the thread serving its request, or the loop) writes what
    // the socket takes at once, so the bound below counts only what the
    // peer left unread. False once the answer cannot reach the peer (it
    // left, or let more than ANSWER_QUEUE_BYTES or ANSWER_TIME go unread);
    // what was lost is logged once.
    bool send(const ipc::Event& event);
    // Writes what waits, as far as the socket takes it now; false once the
    // connection is lost.
    bool flush();
    bool waiting() const { return !out_.empty() && !lost_; }
    bool lost() const { return lost_; }
    // When what waits must be out by.
    Clock::time_point deadline() const;
    // Gives up on what waits (its time is out): logged as lost.
    void expire();
    // Gives up on the answer for `why`: logged once, with what was lost,
    // and the connection shut down.
    void give_up(const std::string& why);

    // The request was refused as a bad line: the peer may still be sending
    // its rest, which is read away once the answer is out.
    void refuse() { refused_ = true; }
    bool refused() const { return refused_; }

    // What goes on once the request is served; the loop gives it its turns.
    void set_stream(std::unique_ptr<Stream> stream) { stream_ = std::move(stream); }
    std::unique_ptr<Stream> take_stream() { return std::move(stream_); }
    // Asks the loop for a turn of `stream`, from any thread, without
    // waiting; a wake for a stream that is over is nothing.
    using Wake = std::function<void(const Stream*)>;
    void set_wake(Wake wake) { wake_ = std::move(wake); }
    std::function<void()> waker(const Stream* stream) const {
        return [wake = wake_, stream] {
            if (wake) wake(stream);
        };
    }

    // Hands the served connection on to the loop, which writes what waits,
    // gives its stream its turns, reads a refused request's rest away and
    // closes it. A peer no loop took is closed as it goes.
    using Handoff = std::function<void(std::unique_ptr<Peer>)>;
    void set_handoff(Handoff handoff) { handoff_ = std::move(handoff); }
    static void end(std::unique_ptr<Peer> peer);

private:
    base::Fd fd_;
    std::string who_;
    std::optional<uid_t> uid_;
    std::string request_ = "a request";
    std::string out_;  // written to no one yet
    std::string last_; // the event that now waits, for the log
    Clock::time_point since_{};
    bool lost_ = false;
    bool refused_ = false;
    std::unique_ptr<Stream> stream_;
    Wake wake_;
    Handoff handoff_;
};

// What a worker does with a complete request line: answers it on the peer,
// and ends the peer (`Peer::end`) once answered.
using AnswerLine = std::function<void(std::unique_ptr<Peer>, ipc::LineReader::Result)>;

// Serves the listening socket for as long as the process lives, saying so on
// the log once it is ready; returns only when the loop itself cannot be set
// up, with the reason. Each complete line goes to `answer` on a worker.
// SIGTERM and SIGINT, blocked in every thread, end it through `signals` (a
// signalfd), with a line on the log that says whether `busy` work was
// stopped; without `signals` (an empty descriptor) it serves until the
// process ends.
[[nodiscard]] std::expected<void, std::string> serve_connections(int listener, const std::string& socket_path,
                                                                 base::Fd signals, AnswerLine answer,
                                                                 std::function<bool()> busy);

// Switches O_NONBLOCK off or on; false when the descriptor refused.
bool set_blocking(int fd, bool blocking);

// One line on the daemon's log (standard error), control characters escaped.
void log_line(std::string_view text);

} // namespace daemon_server
