#pragma once
// What local users, and the work they ask for, can make the daemon hold, and
// how long a peer may take. Within the daemon only.

#include <chrono>
#include <cstddef>

namespace daemon_server {

// How long a new connection may take to send its request line. The work
// that follows the line is never bounded.
inline constexpr std::chrono::seconds REQUEST_LINE_TIMEOUT{30};

// Both limits on a slow peer (REQUEST_LINE_TIMEOUT, and ANSWER_TIME below)
// can be shortened through the environment variable PEER_TIME_VARIABLE
// (milliseconds), so that the tests of a peer that goes silent or never
// reads take the limit they set instead of waiting out the real one.
inline constexpr const char* PEER_TIME_VARIABLE = "TAVIX_TEST_PEER_TIME_MS";
std::chrono::milliseconds request_line_time();
std::chrono::milliseconds answer_time();

// After a refused request line, what the peer still sends is read and
// dropped up to these bounds before the connection closes.
inline constexpr std::size_t REFUSED_DRAIN_BYTES = 16u << 20;
inline constexpr std::chrono::seconds REFUSED_DRAIN_TIME{5};

// An answer goes out as far as the peer's socket takes it; what is left
// waits with the connection, up to this many bytes, and must be read within
// this time. Past either, the connection is closed and what was lost is
// logged.
inline constexpr std::size_t ANSWER_QUEUE_BYTES = 256u << 10;
inline constexpr std::chrono::seconds ANSWER_TIME{30};

// Requests that change the running system's files (the locale, a staged
// account) run one of a kind at a time, on one worker. Identical ones that
// wait are answered together by one run; past this many different waiting
// runs, or this many waiting peers of a kind, a request is refused as busy.
inline constexpr std::size_t QUEUED_RUNS = 4;
inline constexpr std::size_t QUEUED_PEERS = 512;

// While an install runs, its connection hears from the daemon at least this
// often: the last progress again when nothing changed. A step may go on for
// many minutes without moving the fraction; the wizard tells a daemon that
// stopped answering from such a step by this.
inline constexpr std::chrono::seconds PROGRESS_REPEAT{5};

// What local users, whoever they are and however many, can make the daemon
// hold at once:
// - connections whose request line is still coming (or whose refused rest
//   is being read away). They cost no thread, only a descriptor and their
//   bytes so far. Past this many, or past the descriptors the process may
//   open (less DESCRIPTOR_RESERVE), the oldest of them is closed to make
//   room: a peer that never ends its line can never keep a newer, complete
//   request out;
inline constexpr std::size_t MAX_HELD_CONNECTIONS = 4096;
// - descriptors kept free of held connections, for the requests being served
//   and the work they do (the disk, pipes to programs, mounts);
inline constexpr std::size_t DESCRIPTOR_RESERVE = 256;
// - a request line is read up to this length by every connection...
inline constexpr std::size_t SHORT_REQUEST_LINE = 8192;
// - ...and the bytes of all such unfinished lines together up to this;
//   past it the oldest connections are closed;
inline constexpr std::size_t HELD_LINE_BYTES = 8u << 20;
// - beyond the short length, up to the longest request line, by this many at
//   once; the others wait their turn within their line's time;
inline constexpr std::ptrdiff_t LONG_REQUEST_LINES = 4;
// - requests decoded at once, each into a tree within the reader's bounds;
inline constexpr std::ptrdiff_t REQUEST_DECODERS = 4;
// - complete requests served at once, one worker thread each; further ones
//   wait for a worker in order. Only marker-gated work (an install, a disk
//   batch, the locale, the account) takes long, and an install or a batch
//   runs one at a time.
inline constexpr std::size_t MAX_WORKERS = 32;
// - callers following the running install besides the one that asked for it,
//   each holding its connection until the install ends: this many per uid, and
//   this many in all for the callers that are neither root nor the seat's
//   user; one more is refused as busy, so that followers never keep a
//   cancel from being served, nor root and the seat's user from following.
inline constexpr std::size_t MAX_FOLLOWERS = 4;
inline constexpr std::size_t OTHER_FOLLOWERS = 4;

} // namespace daemon_server
