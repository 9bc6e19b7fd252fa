#include <base/process.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace process_test {

namespace {

// Both ways of starting a child (posix_spawn, and the clone that a child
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
                                           StreamCase{"ending_with_parent", true, false},
                                           StreamCase{"ending_with_parent_quiet", true, true}),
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
        while (::read(child.out.get(), &c, 1) < 0 && errno == EINTR) {}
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

// A child started from a big process (the wizard, with its fonts and pixmaps
// mapped) must not leave every page the parent writes next to be copied on
// write: that is what fork would cost.
TEST(SpawnEndingWithParent, ThePagesTheParentHasWrittenStayWritableWithoutFaults) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    constexpr std::size_t pages = 4096;
    const std::size_t size = pages * page;
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    // Huge pages would fold hundreds of faults into one and hide the copy.
    (void)::madvise(map, size, MADV_NOHUGEPAGE);
    volatile char* bytes = static_cast<char*>(map);
    auto write_all = [&](char v) {
        for (std::size_t at = 0; at < size; at += page) bytes[at] = v;
    };
    auto minor_faults = [] {
        rusage usage{};
        ::getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
    };
    write_all(1);

    base::SpawnOptions options;
    options.end_with_parent = true;
    base::Child child;
    ASSERT_EQ(base::spawn({"true"}, options, child), 0);
    (void)base::drain(child, {}, false);
    int status = 0;
    ASSERT_EQ(base::reap(child.pid, status), 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const long before = minor_faults();
    write_all(2);
    const long faults = minor_faults() - before;
    ::munmap(map, size);
    EXPECT_LT(faults, 64) << "writing " << pages << " pages again after the spawn";
}

// The program starts with no signal blocked, SIGPIPE back to its default and
// no handler of ours, whatever the starting thread blocks, ignores or
// catches; and that thread gets its own mask back.
class SpawnSignals : public ::testing::TestWithParam<StreamCase> {};

extern "C" void ignore_the_signal(int) {}

std::uint64_t status_mask(const std::string& status, const std::string& field) {
    std::istringstream lines(status);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    }
    ADD_FAILURE() << "no " << field << " in\n" << status;
    return 0;
}

TEST_P(SpawnSignals, TheProgramStartsWithNothingBlockedAndNoHandlerOrIgnoredSigpipe) {
    struct sigaction catch_usr2 {
    }, ignore_pipe{}, old_usr2{}, old_pipe{};
    catch_usr2.sa_handler = ignore_the_signal;
    ignore_pipe.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGUSR2, &catch_usr2, &old_usr2), 0);
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore_pipe, &old_pipe), 0);
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);

    base::SpawnOptions options;
    options.end_with_parent = GetParam().end_with_parent;
    base::Child child;
    const int started = base::spawn({"cat", "/proc/self/status"}, options, child);
    sigset_t after;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
    base::Drained d;
    int status = 0;
    if (started == 0) {
        d = base::drain(child, {}, true);
        (void)base::reap(child.pid, status);
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGUSR2, &old_usr2, nullptr);
    ::sigaction(SIGPIPE, &old_pipe, nullptr);

    ASSERT_EQ(started, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << d.err;
    auto bit = [](int sig) { return std::uint64_t{1} << (sig - 1); };
    EXPECT_EQ(status_mask(d.out, "SigBlk"), 0u);
    EXPECT_EQ(status_mask(d.out, "SigIgn") & bit(SIGPIPE), 0u);
    EXPECT_EQ(status_mask(d.out, "SigCgt") & bit(SIGUSR2), 0u);
    EXPECT_TRUE(sigismember(&after, SIGUSR1) && sigismember(&after, SIGTERM));
    EXPECT_FALSE(sigismember(&after, SIGUSR2) || sigismember(&after, SIGINT));
}

INSTANTIATE_TEST_SUITE_P(Paths, SpawnSignals,
                         ::testing::Values(StreamCase{"spawned", false, false},
                                           StreamCase{"ending_with_parent", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a program prints is read in English whatever the language of the
// process that starts it: LC_ALL is C in its environment, and the rest of
// the environment is passed on as it is.
class SpawnLocale : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SpawnLocale, EveryProgramSpeaksTheCLocale) {
    struct Kept {
        const char* name;
        const char* before;
    };
    const Kept kept[] = {{"LC_ALL", std::getenv("LC_ALL")}, {"LANGUAGE", std::getenv("LANGUAGE")}};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const Kept& k : kept)
        saved.emplace_back(k.name, k.before ? std::optional<std::string>(k.before) : std::nullopt);
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    ::setenv("LANGUAGE", "de", 1);
    ::setenv("SPAWN_LOCALE_PASSED", "yes", 1);
    base::SpawnOptions options;
    options.end_with_parent = GetParam().end_with_parent;
    base::Child child;
    const int started =
        base::spawn({"sh", "-c", "echo \"$LC_ALL $SPAWN_LOCALE_PASSED\"; env | grep -c '^LC_ALL='"}, options, child);
    for (const auto& [name, value] : saved)
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    ::unsetenv("SPAWN_LOCALE_PASSED");
    ASSERT_EQ(started, 0);
    base::Drained d = base::drain(child, "", true);
    int status = 0;
    ASSERT_EQ(base::reap(child.pid, status), 0);
    EXPECT_EQ(d.out, "C yes\n1\n");
}

INSTANTIATE_TEST_SUITE_P(Paths, SpawnLocale,
                         ::testing::Values(StreamCase{"spawned", false, false},
                                           StreamCase{"ending_with_parent", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Variables asked for one program reach it in place of ours of the same
// name, and no other program gets them; LC_ALL stays C.
class SpawnEnvironment : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SpawnEnvironment, AskedVariablesReplaceOursForThatProgramAlone) {
    ::setenv("SPAWN_ENV_KEPT", "ours", 1);
    ::setenv("SPAWN_ENV_REPLACED", "ours", 1);
    ::setenv("SPAWN_ENV_REPLACED_LONGER", "ours", 1);
    struct Case {
        const char* name;
        std::vector<std::string> env;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"none asked", {}, "ours ours ours - C\n1 1\n"},
        {"one replaced", {"SPAWN_ENV_REPLACED=asked"}, "ours asked ours - C\n1 1\n"},
        {"one added", {"SPAWN_ENV_NEW=asked"}, "ours ours ours asked C\n1 1\n"},
        {"an empty value", {"SPAWN_ENV_REPLACED="}, "ours  ours - C\n1 1\n"},
        {"LC_ALL is not given up", {"LC_ALL=de_DE.UTF-8"}, "ours ours ours - C\n1 1\n"},
        {"a name without a value is no variable", {"SPAWN_ENV_REPLACED"}, "ours ours ours - C\n1 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base::SpawnOptions options;
        options.end_with_parent = GetParam().end_with_parent;
        options.env = c.env;
        base::Child child;
        ASSERT_EQ(base::spawn({"sh", "-c",
                               "echo \"$SPAWN_ENV_KEPT $SPAWN_ENV_REPLACED $SPAWN_ENV_REPLACED_LONGER "
                               "${SPAWN_ENV_NEW:--} $LC_ALL\"; "
                               "echo $(env | grep -c '^SPAWN_ENV_REPLACED=') $(env | grep -c '^LC_ALL=')"},
                              options, child),
                  0);
        base::Drained d = base::drain(child, "", true);
        int status = 0;
        ASSERT_EQ(base::reap(child.pid, status), 0);
        EXPECT_EQ(d.out, c.out);
    }
    EXPECT_EQ(std::getenv("SPAWN_ENV_NEW"), nullptr) << "ours stay as they were";
    EXPECT_STREQ(std::getenv("SPAWN_ENV_REPLACED"), "ours");
    for (const char* name : {"SPAWN_ENV_KEPT", "SPAWN_ENV_REPLACED", "SPAWN_ENV_REPLACED_LONGER"}) ::unsetenv(name);
}

INSTANTIATE_TEST_SUITE_P(Paths, SpawnEnvironment,
                         ::testing::Values(StreamCase{"spawned", false, false},
                                           StreamCase{"ending_with_parent", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Whether `pid` is gone or only waits to be reaped.
bool gone(pid_t pid) {
    auto stamp = base::process_stamp("/proc", pid);
    if (!stamp) return true;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || text.compare(close, 3, ") Z") == 0;
}

bool wait_gone(const std::vector<pid_t>& pids) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        bool all = true;
        for (pid_t p : pids) all = all && gone(p);
        if (all) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A program leading a group of its own with a child in it; both pids.
std::pair<pid_t, pid_t> start_group(base::Child& child) {
    base::SpawnOptions options;
    options.own_group = true;
    if (base::spawn({"sh", "-c", "sleep 600 & echo $!; exec sleep 600"}, options, child) != 0) return {-1, -1};
    std::string line;
    char c = 0;
    while (::read(child.out.get(), &c, 1) == 1 && c != '\n') line += c;
    return {child.pid, line.empty() ? -1 : std::stoi(line)};
}

std::string temp_record() {
    char dir[] = "/tmp/tavix-record-XXXXXX";
    if (!::mkdtemp(dir)) return {};
    return std::string(dir) + "/programs";
}

} // namespace

// A daemon started after one that died ends the groups it finds listed, but
// only while the listed process still leads its group: a number handed on
// to another process (told apart by its start time) is never signalled.
TEST(EndRecordedPrograms, KillsAListedGroupOnlyWhileItsLeaderIsTheProcessListed) {
    base::Child child;
    const auto [leader, member] = start_group(child);
    ASSERT_GT(member, 0);
    auto stamp = base::process_stamp("/proc", leader);
    ASSERT_TRUE(stamp) << stamp.error();
    const std::string record = temp_record();

    std::ofstream(record) << leader << " " << stamp->start + 1 << "\n";
    (void)base::end_recorded_programs(record, "/proc", std::chrono::milliseconds(100));
    EXPECT_EQ(::kill(leader, 0), 0) << "a group listed with another start time was killed";
    EXPECT_FALSE(gone(member));

    std::ofstream(record) << "not a line\n" << leader << " " << stamp->start << "\n";
    EXPECT_TRUE(base::end_recorded_programs(record, "/proc", std::chrono::seconds(20)).empty());
    // Returned only once nothing of the group is left alive.
    EXPECT_TRUE(gone(member));
    int status = 0;
    ASSERT_EQ(base::reap(leader, status), 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ::unlink(record.c_str());
    ::rmdir(record.substr(0, record.rfind('/')).c_str());
}

// Once the guard stands, whatever the process starts, with a group of its
// own or not, and whatever those programs fork, ends when the process is
// killed. The guard is the process's for good, so it runs in a child.
TEST(GuardPrograms, EverythingStartedEndsWhenTheProcessIsKilled) {
    const std::string record = temp_record();
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t tester = ::fork();
    ASSERT_GE(tester, 0);
    if (tester == 0) {
        ::close(report[0]);
        if (!base::guard_programs(record, "/proc")) ::_exit(1);
        base::Child plain, grouped, missing;
        base::SpawnOptions options;
        // A program that cannot be run is a failure to start, as without the guard.
        if (base::spawn({"/nonexistent/program"}, options, missing) != ENOENT) ::_exit(4);
        if (base::spawn({"sh", "-c", "sleep 600 & echo $!; exec sleep 600"}, options, plain) != 0) ::_exit(2);
        std::string line;
        char c = 0;
        while (::read(plain.out.get(), &c, 1) == 1 && c != '\n') line += c;
        const auto [leader, member] = start_group(grouped);
        const std::string pids =
            std::to_string(plain.pid) + " " + line + " " + std::to_string(leader) + " " + std::to_string(member) + "\n";
        if (::write(report[1], pids.data(), pids.size()) != static_cast<ssize_t>(pids.size())) ::_exit(3);
        for (;;) ::pause();
    }
    ::close(report[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) {
        text.append(buf, static_cast<std::size_t>(n));
        if (text.find('\n') != std::string::npos) break;
    }
    ::close(report[0]);
    std::istringstream in(text);
    std::vector<pid_t> started;
    for (pid_t p; in >> p;) started.push_back(p);
    ::kill(tester, SIGKILL);
    int status = 0;
    ASSERT_EQ(base::reap(tester, status), 0);
    ASSERT_EQ(started.size(), 4u) << "the tester failed: " << status;
    for (pid_t p : started) EXPECT_GT(p, 0);
    EXPECT_TRUE(wait_gone(started)) << "a program outlived the process that started it";
    // The guard listed itself and the program with a group of its own.
    std::ifstream listed(record);
    std::string lines((std::istreambuf_iterator<char>(listed)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
    EXPECT_NE(lines.find("\n" + std::to_string(started[2]) + " "), std::string::npos) << lines;
    ::unlink(record.c_str());
    ::rmdir(record.substr(0, record.rfind('/')).c_str());
}

TEST(WaitStatusText, ExitSignalAndTheRest) {
    struct Case {
        int status;
        bool named;
        const char* text;
    };
    for (const Case& c :
         {Case{4 << 8, false, "exit status: 4"}, Case{4 << 8, true, "exit status: 4"},
          Case{SIGKILL, false, "signal: 9"}, Case{SIGKILL, true, "signal: 9 (SIGKILL)"},
          Case{SIGSEGV | 0x80, false, "signal: 11"}, Case{SIGSEGV | 0x80, true, "signal: 11 (SIGSEGV) (core dumped)"},
          Case{0x137f, true, "wait status: 4991"}})
        EXPECT_EQ(base::wait_status_text(c.status, c.named), c.text) << c.status;
}

} // namespace process_test
