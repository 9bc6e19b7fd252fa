#pragma once
// Starting external programs: an explicit argument list (argv[0] looked up on
// the search path, never a shell), our descriptors kept out of the child
// (close-on-exec pipes, everything above 2 closed), and SIGPIPE and the
// signal mask back to their defaults in the child.

#include <base/fd.hpp>

#include <chrono>
#include <expected>

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace base {

enum class ChildStdin {
    Inherit, // the caller's own standard input
    File,    // `stdin_path`, opened read-only
    Pipe,    // a pipe whose write end the caller gets
};

struct SpawnOptions {
    ChildStdin stdin_mode = ChildStdin::File;
    std::string stdin_path = "/dev/null";
    // A process group of its own, led by the child, so that a signal to the
    // group also reaches whatever the program forks.
    bool own_group = false;
    // Standard error to /dev/null instead of a pipe, for a program whose
    // output is read for as long as it runs and whose complaints nobody reads.
    bool discard_stderr = false;
    // The child is killed (SIGKILL) when the thread that started it ends,
    // so that a long-lived helper never outlives the program it reports to.
    bool end_with_parent = false;
    // Variables ("NAME=value") the program gets on top of ours, each in
    // place of one of the same name; LC_ALL stays C whatever they say.
    std::vector<std::string> env;
};

// One started program with our ends of its pipes (standard output and error
// always, standard input with ChildStdin::Pipe).
struct Child {
    pid_t pid = -1;
    Fd in, out, err;
};

// Starts `argv`; 0, or the errno of the failure (EINVAL for an empty list).
int spawn(const std::vector<std::string>& argv, const SpawnOptions& options, Child& child);

struct Drained {
    std::string out;     // standard output, when kept
    std::string err;     // standard error
    int io_error = 0;    // a read or poll failure
    int write_error = 0; // a failure writing the input (EPIPE included)
};

// Feeds `input` to the child's standard input pipe (when it has one) and
// drains both output streams in one poll loop, so that neither side can
// block the other however much it writes. Closes all the child's pipes.
Drained drain(Child& child, std::string_view input, bool keep_out);

// A process told apart from any later one that gets its number: the number
// and its start time (clock ticks after boot, as /proc/<pid>/stat gives it).
struct ProcessStamp {
    pid_t pid = 0;
    unsigned long long start = 0;
};

// Ties every program this process starts from now on to this process's life,
// however it ends (a crash, SIGKILL): a guard process of ours leads a process
// group that every such program joins, so that whatever the program forks is
// in it too; a program that asks for a group of its own (to be signalled as a
// whole) is listed in `record` instead (one "<pid> <start>" line per group,
// the guard's own first). Programs in the guard's group also get SIGKILL as
// their parent-death signal. When the last descriptor of this process to the
// guard closes, the guard kills every listed group whose leader is still the
// process listed, then its own group, itself included. `proc` is where
// /proc is. Call once, before any program is started that should be tied.
[[nodiscard]] std::expected<ProcessStamp, std::string> guard_programs(const std::string& record,
                                                                      const std::string& proc);

// For a process starting up after an earlier one died: ends the groups its
// guard listed in `record`. A group is killed (SIGKILL) only while its leader
// is still the process listed (same number, same start time, leading that
// group), so a number handed on to another process is never signalled; then
// this waits, up to `limit`, until no live process is left in any listed
// group that started after its leader (whether the guard or this call killed
// them). Returns the listed groups that still have such members (none: all
// gone, or nothing was listed).
std::vector<pid_t> end_recorded_programs(const std::string& record, const std::string& proc,
                                         std::chrono::milliseconds limit);

// The stamp of process `pid`, read from `proc`/<pid>/stat.
std::expected<ProcessStamp, std::string> process_stamp(const std::string& proc, pid_t pid);

// Waits for `pid`, retrying on EINTR; 0 or the errno of the failure.
int reap(pid_t pid, int& status);

// How a program ended, in the words of its wait status: "exit status: N",
// "signal: N", or "wait status: N" for anything else. With `named_signal`,
// a signal also has its name and a core dump is said: "signal: 11 (SIGSEGV)
// (core dumped)".
std::string wait_status_text(int status, bool named_signal = false);

// What a finished program left: its wait status and both output streams.
struct Captured {
    int status = 0;  // raw wait status
    std::string out; // standard output, raw bytes
    std::string err; // standard error, raw bytes
    bool exited_ok() const;
};

// Starts argv[0] (searched on PATH) with standard input read from
// `stdin_path`, drains its output and waits for it. Fails only when the
// program cannot be started; the error is the system's text ("empty
// command" for an empty list).
[[nodiscard]] std::expected<Captured, std::string> capture(const std::vector<std::string>& argv,
                                                           const std::string& stdin_path = "/dev/null");

} // namespace base
