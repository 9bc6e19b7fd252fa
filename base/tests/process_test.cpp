#include <base/process.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Both ways of starting a child (posix_spawn, and the fork that a child
// ending with its parent needs) must wire the streams alike.
struct StreamCase {
    const char* name;
    bool end_with_parent;
    bool discard_stderr;
};

class SpawnStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SpawnStreams, FeedInputKeepOutputAndDiscardOrKeepErrors) {
    const StreamCase& c = GetParam();
    base::SpawnOptions options;
    options.stdin_mode = base::ChildStdin::Pipe;
    options.discard_stderr = c.discard_stderr;
    options.end_with_parent = c.end_with_parent;
    base::Child child;
    ASSERT_EQ(base::spawn({"sh", "-c", "cat; echo complaint >&2; exit 3"}, options, child), 0);
    EXPECT_EQ(child.err.valid(), !c.discard_stderr);
    base::Drained d = base::drain(child, "fed through the pipe\n", true);
    int status = 0;
    ASSERT_EQ(base::reap(child.pid, status), 0);
    EXPECT_EQ(d.out, "fed through the pipe\n");
    EXPECT_EQ(d.err, c.discard_stderr ? "" : "complaint\n");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

INSTANTIATE_TEST_SUITE_P(Paths, SpawnStreams,
                         ::testing::Values(StreamCase{"spawned", false, false},
                                           StreamCase{"spawned_quiet", false, true},
                                           StreamCase{"forked", true, false},
                                           StreamCase{"forked_quiet", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpawnEndingWithParent, AMissingProgramEndsTheChildInsteadOfRunningOn) {
    base::SpawnOptions options;
    options.end_with_parent = true;
    base::Child child;
    ASSERT_EQ(base::spawn({"/nonexistent/program"}, options, child), 0);
    base::Drained d = base::drain(child, {}, true);
    int status = 0;
    ASSERT_EQ(base::reap(child.pid, status), 0);
    EXPECT_EQ(d.out, "");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);
}

// A helper started this way must not outlive the thread that started it,
// even when nobody kills it.
TEST(SpawnEndingWithParent, TheChildIsKilledWhenItsStartingThreadEnds) {
    pid_t pid = -1;
    std::thread starter([&] {
        base::SpawnOptions options;
        options.end_with_parent = true;
        options.discard_stderr = true;
        base::Child child;
        if (base::spawn({"sh", "-c", "echo ready; exec sleep 600"}, options, child) != 0) return;
        pid = child.pid;
        // The child asks for the signal before it runs the program: once it
        // has written, the request stands, and this thread may end.
        char c = 0;
        while (::read(child.out.get(), &c, 1) < 0 && errno == EINTR) {
        }
    });
    starter.join();
    ASSERT_GT(pid, 0);
    int status = 0;
    pid_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((got = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (got == 0) {
        ::kill(pid, SIGKILL);
        int ignored = 0;
        (void)base::reap(pid, ignored);
        FAIL() << "the child outlived the thread that started it";
    }
    ASSERT_EQ(got, pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

}  // namespace
