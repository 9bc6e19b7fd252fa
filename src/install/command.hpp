#pragma once
// The engine's command runners. A command is an explicit argument list whose
// first element is the program (looked up on the search path); it never goes
// through a shell. The program name as given is the one failure texts use.

#include "ipc/failure.hpp"

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace install {

using Command = std::vector<std::string>;

// Runs the command with standard input on the null device, captures both
// output streams and waits for it. Fails with "spawn P: E" when it cannot be
// started, or "P exited with <status>: <standard-error tail>".
[[nodiscard]] std::expected<void, std::string> run(const Command& command);
// The same, with variables ("NAME=value") set for that program alone.
[[nodiscard]] std::expected<void, std::string> run(const Command& command, const std::vector<std::string>& env);

// Like run, the failure typed as a program of the install that failed
// ("program-failed"): `name` (the program as the user knows it, where the
// command runs it through another, as chroot does), its exit status or how
// it ended (empty when it did not run), and run's text as the detail.
[[nodiscard]] std::expected<void, ipc::Failure> run_program(const Command& command, const std::string& name);

// Like run, but writes `input` to the program's standard input and closes it.
// Serves secrets (passphrases, "user:password" lines) that must never stand
// on a command line.
[[nodiscard]] std::expected<void, std::string> run_with_stdin(const Command& command, std::string_view input);

// Programs an install step leaves running while the steps after it go on
// with other files of the target. Each is waited for by `wait` (and on
// destruction), so every way out of the install finds its work done. The
// outcomes are dropped: only steps whose program may fail unheard use it.
class Background {
public:
    Background() = default;
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background() { wait(); }
    // Starts `command` as `run` would; without a thread to run it on, it runs
    // here and now.
    void run(Command command, std::vector<std::string> env = {});
    // Starts `work` alike: a step's own sequence of waits and programs.
    void run(std::function<void()> work);
    void wait();

private:
    std::vector<std::thread> threads_;
};

// The last three lines of a program's standard error, lossily decoded as
// UTF-8 and joined with " | ".
std::string stderr_tail(std::string_view captured);

} // namespace install
