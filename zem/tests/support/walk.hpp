#pragma once
// What every test that walks a program under headless sway with a helper
// script shares: the tools it looks for, the client's environment, and the
// run of the script with a deadline.
//
//   auto run = zem::test::run_walk(argv, zem::test::client_env(dir, *sway), dir, "walk", 300s);
//   EXPECT_WALK_PASSED(run, "walk");
//
// The script runs in a process group of its own, so that a walk past its
// deadline goes with everything it started (the session bus, the program
// under test), not just its first process.

#include "support/compositors.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace zem::test {

// The exit status by which a helper script says it cannot run here (a
// missing tool), as automake's test drivers do.
inline constexpr int kSkipStatus = 77;

// Whether `name` is found in PATH.
bool in_path(const std::string& name);
// Whether `path` names a file this process may execute.
bool executable(const std::string& path);

// Why a screen reader's client cannot run here (a missing tool, registry or
// pyatspi), or nothing when it can. `tools` are the programs the walk needs
// in PATH besides dbus-run-session.
std::optional<std::string> screen_reader_missing(const std::vector<std::string>& tools);

// The environment of a client of `sway` whose runtime and state live in
// `dir`: the software canvas, the project's themes, no session bus or
// accessibility bus of the caller's (dbus-run-session makes its own).
// `extra` adds or overrides variables (an empty value removes one).
std::map<std::string, std::string> client_env(const std::string& dir, const HeadlessCompositor& sway,
                                              const std::map<std::string, std::string>& extra = {});

struct WalkRun {
    bool started = false;
    std::optional<int> status; // the wait status; none when the deadline passed
    std::string out, err;
    // The script ended by saying it cannot run here.
    bool skipped() const;
    // The script ended with status 0.
    bool passed() const;
    // The script's output from its last line that says why it failed
    // ("FAIL: ...") on, or nothing: put first, so that a log cut in its
    // middle still shows the reason.
    std::string failure() const;
};

// Runs `argv` with `env` (output in files in `dir`, named by `tag`) until it
// ends or `deadline` passes; past the deadline its whole process group is
// killed and reaped.
WalkRun run_walk(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& dir, const std::string& tag, std::chrono::milliseconds deadline);

} // namespace zem::test

// The verdict on a walk, the same in every driver: it started, finished
// before its deadline and exited; a script that cannot run here skips the
// test; otherwise it must have passed. `what` (a string literal) names the
// script in the message.
#define EXPECT_WALK_PASSED(run, what)                                                                                  \
    do {                                                                                                               \
        ASSERT_TRUE((run).started);                                                                                    \
        ASSERT_TRUE((run).status.has_value()) << "the " what " did not finish\n" << (run).out << (run).err;            \
        ASSERT_TRUE(WIFEXITED(*(run).status)) << (run).out << (run).err;                                               \
        if ((run).skipped()) GTEST_SKIP() << (run).out;                                                                \
        EXPECT_EQ(WEXITSTATUS(*(run).status), 0) << (run).failure() << (run).out << (run).err;                         \
    } while (0)
