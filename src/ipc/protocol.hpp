#pragma once
// The records that cross the daemon socket, their JSON-lines form and the
// framing of both sides.
//
// One JSON object per line, one request per connection: the wizard writes a
// `Request` line, the daemon answers with `Event` lines (any number of
// `Progress` for an install, then exactly one `Done` or `Failed`).
// `InstallPlan`, `AccountSetup`, `TargetMode` and `InstallPhase` are also the
// install engine's own types; `RemoteDiskOp` is the engine's disk operation.
//
// Tagged unions are small structs over a std::variant of their kinds:
//   ipc::TargetMode m = ipc::TargetMode::Partition{3};
//   if (auto* p = m.get<ipc::TargetMode::Partition>()) use(p->number);
//   std::visit(overloaded{...}, m.kind);

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ipc/failure.hpp"

namespace ipc {

struct AccountSetup {
    std::string username;
    std::string hostname;
    std::string password;
    bool operator==(const AccountSetup&) const = default;
};

// Which part of the disk receives the system.
struct TargetMode {
    struct WholeDisk {
        bool operator==(const WholeDisk&) const = default;
    };
    struct Partition {
        std::uint32_t number = 0;
        bool operator==(const Partition&) const = default;
    };
    // A free region of the disk, handed on to the engine unchanged.
    struct FreeSpace {
        std::uint64_t start = 0; // bytes
        std::uint64_t size = 0;  // bytes
        bool operator==(const FreeSpace&) const = default;
    };
    using Kind = std::variant<WholeDisk, Partition, FreeSpace>;
    Kind kind;

    TargetMode() = default;
    TargetMode(WholeDisk k) : kind(k) {}
    TargetMode(Partition k) : kind(k) {}
    TargetMode(FreeSpace k) : kind(k) {}
    template <class T>
    const T* get() const {
        return std::get_if<T>(&kind);
    }
    bool operator==(const TargetMode&) const = default;
};

// Debug form used in log lines: WholeDisk, Partition(3), FreeSpace(1048576, 2097152).
std::string debug_string(const TargetMode& m);

enum class InstallPhase { Partition, Format, Copy, Bootloader, Finalize };

// "Partition", "Format", "Copy", "Bootloader", "Finalize"
std::string_view phase_name(InstallPhase p);

// What tells a disk from another one that later appears at the same path:
// taken from the listing the user chose from, compared again on the disk
// before anything is written to it. Absent in a record (an older caller,
// the command line): nothing to compare.
struct DiskIdentity {
    std::uint64_t size_bytes = 0;
    std::uint64_t sector_size = 0; // logical
    // "gpt:<disk GUID>", "mbr:<signature>" or "none"; absent when the lister
    // could not read the disk (a wizard without access to it), and then not
    // compared.
    std::optional<std::string> table;
    std::optional<std::string> serial; // the device's own, where sysfs has one
    bool operator==(const DiskIdentity&) const = default;
};

struct InstallPlan {
    std::filesystem::path disk; // device node of the target disk
    TargetMode mode;
    std::string locale; // language code of the installed system
    std::optional<AccountSetup> account;
    bool encrypt = false;
    bool test = false;
    std::optional<DiskIdentity> identity = std::nullopt; // of `disk`, as listed
    bool operator==(const InstallPlan&) const = default;
};

// A partition as the listing showed it when an operation on it was
// staged: where its number pointed then. Another tool may have renumbered
// the table since; the operation is refused when the number now names
// another partition.
struct ListedPartition {
    std::uint32_t number = 0;
    std::uint64_t start_byte = 0;
    std::uint64_t size_bytes = 0;
    std::optional<std::string> unique_id = std::nullopt; // a GPT entry's unique GUID
    bool operator==(const ListedPartition&) const = default;
};

// One partition-table operation of a batch, as the engine applies it. Each
// may carry the identity its disk had when the operation was staged, and
// one on existing partitions what the listing showed of them (absent from
// an older caller: nothing to compare).
struct RemoteDiskOp {
    struct Wipe {
        std::filesystem::path disk;
        std::optional<DiskIdentity> identity = std::nullopt;
        bool operator==(const Wipe&) const = default;
    };
    struct Delete {
        std::filesystem::path disk;
        std::vector<std::uint32_t> numbers;
        std::optional<DiskIdentity> identity = std::nullopt;
        std::vector<ListedPartition> listed = {}; // by number, for those of `numbers` it holds
        bool operator==(const Delete&) const = default;
    };
    struct Resize {
        std::filesystem::path disk;
        std::filesystem::path part; // the partition's node
        std::uint32_t number = 0;
        std::uint64_t current_bytes = 0;
        std::uint64_t new_bytes = 0;
        std::optional<std::string> fs; // file-system type, when known
        std::optional<DiskIdentity> identity = std::nullopt;
        std::optional<ListedPartition> listed = std::nullopt;
        bool operator==(const Resize&) const = default;
    };
    struct Create {
        std::filesystem::path disk;
        std::uint64_t start_byte = 0;
        std::uint64_t size_bytes = 0;
        std::optional<DiskIdentity> identity = std::nullopt;
        bool operator==(const Create&) const = default;
    };
    using Kind = std::variant<Wipe, Delete, Resize, Create>;
    Kind kind;

    // Spelled out: while this struct is still being defined, clang holds
    // the nested kinds (whose members have default initializers) not yet
    // default-constructible, and so deletes a defaulted constructor. A
    // constructor's initializer list is read once the struct is complete.
    RemoteDiskOp() : kind(Wipe{}) {}
    RemoteDiskOp(Wipe k) : kind(std::move(k)) {}
    RemoteDiskOp(Delete k) : kind(std::move(k)) {}
    RemoteDiskOp(Resize k) : kind(std::move(k)) {}
    RemoteDiskOp(Create k) : kind(std::move(k)) {}
    template <class T>
    const T* get() const {
        return std::get_if<T>(&kind);
    }
    const std::filesystem::path& disk() const;
    const std::optional<DiskIdentity>& identity() const;
    bool operator==(const RemoteDiskOp&) const = default;
};

// Wizard to daemon.
struct Request {
    struct Install {
        InstallPlan plan;
        bool operator==(const Install&) const = default;
    };
    struct CancelInstall {
        bool operator==(const CancelInstall&) const = default;
    };
    struct DiskOps {
        std::vector<RemoteDiskOp> ops;
        bool operator==(const DiskOps&) const = default;
    };
    struct ApplyLocale {
        std::string locale;
        bool operator==(const ApplyLocale&) const = default;
    };
    struct StageAccount {
        std::string username;
        std::string hostname;
        std::string password;
        bool encrypt = false;
        bool operator==(const StageAccount&) const = default;
    };
    struct FinishConfigure {
        bool operator==(const FinishConfigure&) const = default;
    };
    // Which install runs, then its progress to its end, as its own caller
    // hears it. A wizard started while one runs (the one that started it
    // ended) follows it this way. Answered by `Running` and the install's
    // own events, or by `Done` alone when none runs; only a caller that asks
    // ever hears `Running`.
    struct FollowInstall {
        bool operator==(const FollowInstall&) const = default;
    };
    using Kind =
        std::variant<Install, CancelInstall, DiskOps, ApplyLocale, StageAccount, FinishConfigure, FollowInstall>;
    Kind kind;

    Request() = default;
    Request(Install k) : kind(std::move(k)) {}
    Request(CancelInstall k) : kind(k) {}
    Request(DiskOps k) : kind(std::move(k)) {}
    Request(ApplyLocale k) : kind(std::move(k)) {}
    Request(StageAccount k) : kind(std::move(k)) {}
    Request(FinishConfigure k) : kind(k) {}
    Request(FollowInstall k) : kind(k) {}
    template <class T>
    const T* get() const {
        return std::get_if<T>(&kind);
    }
    bool operator==(const Request&) const = default;

    // Reads one JSON text; the error is the reader's description
    // ("missing field `cmd` at line 1 column 2").
    [[nodiscard]] static std::expected<Request, std::string> deserialize(std::string_view text);
};

// Daemon to wizard.
struct Event {
    struct Progress {
        InstallPhase phase = InstallPhase::Partition;
        float fraction = 0.0f; // 0..1
        bool operator==(const Progress&) const = default;
    };
    struct Done {
        bool operator==(const Done&) const = default;
    };
    struct Failed {
        // The English text, one failure a line: what older peers show,
        // and the log.
        std::string message;
        // What each failure is, in order, one per failure of the work (a
        // batch's several refusals): what the wizard words. Empty from an
        // older daemon.
        std::vector<Refusal> reasons = {};
        bool operator==(const Failed&) const = default;

        static Failed of(const Failure& f) { return {f.text(), {f.reason}}; }
        static Failed of(const std::vector<Failure>& fs) {
            Failed out{failure_lines(fs)};
            for (const Failure& f : fs) out.reasons.push_back(f.reason);
            return out;
        }
    };
    // The first answer to `FollowInstall` while an install runs: its target
    // and where it stands.
    struct Running {
        std::filesystem::path disk;
        TargetMode mode;
        InstallPhase phase = InstallPhase::Partition;
        float fraction = 0.0f;
        // The install's language, which a wizard that follows it shows;
        // empty from a daemon that does not send it.
        std::string locale = {};
        bool operator==(const Running&) const = default;
    };
    using Kind = std::variant<Progress, Done, Failed, Running>;
    Kind kind;

    // Spelled out: clang cannot use Progress's member initialisers while
    // Event is still being defined, and would delete a defaulted one.
    Event() : kind(Progress{}) {}
    Event(Progress k) : kind(k) {}
    Event(Done k) : kind(k) {}
    Event(Failed k) : kind(std::move(k)) {}
    Event(Running k) : kind(std::move(k)) {}
    template <class T>
    const T* get() const {
        return std::get_if<T>(&kind);
    }
    bool operator==(const Event&) const = default;

    [[nodiscard]] static std::expected<Event, std::string> deserialize(std::string_view text);
};

// The wire form of a disk identity: an object {"size_bytes", "sector_size",
// "table", "serial"} or an array of those four. The records that carry one
// hold it last, under "identity", written only when present; their array
// form may have one element more than before, the identity, or leave it out.
// A Delete or Resize may hold after it what the listing showed of its
// partitions, under "listed": for a Delete an array of objects {"number",
// "start_byte", "size_bytes", "unique_id"} (or arrays of those four), for a
// Resize one such object; written only when there is something to send,
// and in the array form one element after the identity.
//
// The compact JSON text of a message, without the line break. Fails with
// "path contains invalid UTF-8 characters" (or "text contains ..." for other
// text fields) when a value cannot travel as UTF-8.
[[nodiscard]] std::expected<std::string, std::string> encode(const Request& r);
[[nodiscard]] std::expected<std::string, std::string> encode(const Event& e);
// A disk identity alone, in its wire form, for a record that keeps one.
[[nodiscard]] std::expected<std::string, std::string> encode(const DiskIdentity& id);
[[nodiscard]] std::expected<DiskIdentity, std::string> decode_identity(std::string_view text);

// Writes one message as one line with a single complete write (partial
// writes continued). Errors: "encode request: <reason>" (nothing written) or
// "write to daemon: <system error>". Never raises SIGPIPE.
[[nodiscard]] std::expected<void, std::string> write_line(int fd, const Request& r);
[[nodiscard]] std::expected<void, std::string> write_line(int fd, const Event& e);

// ---------------------------------------------------------------------------
// Framing
// ---------------------------------------------------------------------------

inline constexpr std::size_t READ_BUFFER_SIZE = 8192;
// The longest request line the daemon reads; a longer one is a bad request.
// The largest legitimate request (a disk batch) stays far below it.
inline constexpr std::size_t MAX_REQUEST_LINE = 1024 * 1024;
// What one request may hold once read: its nesting (a disk batch, the
// deepest request, needs five levels) and its number of JSON values (a
// resize, the largest disk operation, is eight; this leaves room for some
// five hundred). Past either, the reader stops before building more and the
// request is refused.
inline constexpr int MAX_REQUEST_DEPTH = 16;
inline constexpr std::size_t MAX_REQUEST_VALUES = 4096;

// Text of a line that is not valid UTF-8; a read failure, not a reader error.
inline constexpr std::string_view INVALID_UTF8 = "stream did not contain valid UTF-8";

// Reads "\n"-terminated lines from a descriptor through a buffer of
// READ_BUFFER_SIZE bytes. The last line may lack its "\n". Lines longer
// than `max_line` bytes are not collected: the reader stops with TooLong.
class LineReader {
public:
    explicit LineReader(int fd, std::size_t max_line = SIZE_MAX);

    // TimedOut: a wait limit was set and nothing came within it.
    enum class Status { Line, End, TooLong, Failed, TimedOut };
    struct Result {
        Status status = Status::End;
        std::string line;  // Line: without the "\n"
        std::string error; // Failed: the system's error text or INVALID_UTF8
    };
    Result next();
    // Lets the line grow to `max_line` from now on; a TooLong line may be
    // asked for again.
    void raise_limit(std::size_t max_line) { max_line_ = max_line; }
    // Bounds each wait for more bytes (none by default).
    void set_wait_limit(std::chrono::milliseconds limit) { wait_limit_ = limit; }

private:
    int fd_;
    std::size_t max_line_;
    std::optional<std::chrono::milliseconds> wait_limit_;
    std::string buffer_;
    std::size_t pos_ = 0;
    bool eof_ = false;
};

// The daemon's side: one request from the first line of the connection
// (up to the first "\n" or the end of the stream), trimmed.
struct RequestRead {
    enum class Status {
        Ok,         // `request` holds it
        BadRequest, // answer Failed with `error`, of the kind BadRequest
        ReadFailed, // close without an answer; `error` says why
    };
    Status status = Status::ReadFailed;
    Request request;
    Failure error;
};
RequestRead read_request(int fd);
// The same from a line read already (a reader of the connection with a
// limit of at most MAX_REQUEST_LINE).
RequestRead decode_request(LineReader::Result line);

// The wizard's side: events from a connection. Lines split at "\n", a "\r"
// before it removed, lines of only white space skipped.
class EventReader {
public:
    explicit EventReader(int fd) : lines_(fd) {}
    // The next event; nullopt at the end of the stream. Errors:
    // "read from daemon: <cause>" and "bad event from daemon: <description>".
    [[nodiscard]] std::expected<std::optional<Event>, std::string> next();
    // Bounds each wait for the daemon's next bytes; past it, `next` fails
    // and `timed_out` tells why.
    void set_wait_limit(std::chrono::milliseconds limit) { lines_.set_wait_limit(limit); }
    bool timed_out() const { return timed_out_; }

private:
    LineReader lines_;
    bool timed_out_ = false;
};

} // namespace ipc
