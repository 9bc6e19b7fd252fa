// The real daemon, as a separate process on its socket, in a mount namespace
// of its own.
#include "app/real_effects.hpp"
#include "daemon/server.hpp"
#include "client/client.hpp"
#include "ipc/protocol.hpp"
#include "platform/system_paths.hpp"
#include "support/daemon_process.hpp"
#include "support/wait.hpp"

#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <mutex>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using support::DaemonProcess;

const std::string INSTALL =
    R"({"cmd":"install","plan":{"disk":"/dev/tavix-none","mode":"WholeDisk","locale":"en","account":null,"encrypt":false,"test":false}})";
const std::string TEST_INSTALL =
    R"({"cmd":"install","plan":{"disk":"/dev/tavix-none","mode":{"Partition":3},"locale":"en","account":null,"encrypt":false,"test":true}})";
const std::string DISK_OPS = R"({"cmd":"disk_ops","ops":[{"Wipe":{"disk":"/dev/tavix-none"}},{"Delete":{"disk":"/dev/tavix-none","numbers":[1]}}]})";
const std::string APPLY_LOCALE = R"({"cmd":"apply_locale","locale":"de"})";
const std::string STAGE_ACCOUNT =
    R"({"cmd":"stage_account","username":"ann","hostname":"box","password":"pw","encrypt":false})";
const std::string FINISH = R"({"cmd":"finish_configure"})";
const std::string CANCEL = R"({"cmd":"cancel_install"})";

std::string failed(const std::string& message) { return R"({"event":"failed","message":")" + message + "\"}\n"; }
const std::string DONE = "{\"event\":\"done\"}\n";

void touch(const std::string& path, const std::string& content = "") { std::ofstream(path) << content; }

class Daemon : public ::testing::Test {
protected:
    void SetUp() override {
        auto d = DaemonProcess::start(TAVIX_INSTALLER_EXE, prepare_);
        if (!d) GTEST_SKIP() << d.error();
        daemon_ = std::move(*d);
    }
    support::Exchange send(const std::string& line) {
        return support::exchange(daemon_->socket_path(), line + "\n");
    }
    DaemonProcess::Prepare prepare_;
    std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(Daemon, ListensOnAFreshSocketOpenToEveryone) {
    struct stat st {};
    ASSERT_EQ(::stat(daemon_->socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(daemon_->log(), "tavix-installer daemon: listening on /run/tavix-installer/daemon.sock\n");
}

class StaleSocket : public Daemon {
protected:
    void SetUp() override {
        prepare_ = [](const std::string& root) {
            fs::create_directories(root + "/run/tavix-installer");
            touch(root + "/run/tavix-installer/daemon.sock", "left over");
        };
        Daemon::SetUp();
    }
};

TEST_F(StaleSocket, IsReplaced) {
    struct stat st {};
    ASSERT_EQ(::stat(daemon_->socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(send(FINISH).received, DONE);
}

TEST(DaemonSetup, FailureEndsWithStatusOne) {
    struct Case {
        const char* name;
        DaemonProcess::Prepare prepare;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"socket directory is a file",
         [](const std::string& root) { touch(root + "/run/tavix-installer"); },
         "tavix-installer daemon: mkdir /run/tavix-installer: Not a directory\n"},
        {"socket path held by a directory",
         [](const std::string& root) { fs::create_directories(root + "/run/tavix-installer/daemon.sock/x"); },
         "tavix-installer daemon: bind /run/tavix-installer/daemon.sock: Address already in use\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = DaemonProcess::start(TAVIX_INSTALLER_EXE, c.prepare, false);
        if (!d) GTEST_SKIP() << d.error();
        int status = (*d)->wait_exit();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ((*d)->log(), c.message);
    }
}

TEST_F(Daemon, MarkerFilesGateRequests) {
    struct Case {
        const char* name;
        std::vector<std::string> markers;
        std::string request;
        std::string answer; // exact bytes
    };
    const std::vector<Case> cases = {
        {"install without install-pending", {"configure-pending"}, INSTALL, failed("not-pending")},
        {"disk batch without install-pending", {"configure-pending"}, DISK_OPS, failed("not-pending")},
        {"locale without configure-pending", {"install-pending"}, APPLY_LOCALE, failed("not-pending")},
        {"account without configure-pending", {"install-pending"}, STAGE_ACCOUNT, failed("not-pending")},
        {"locale while configuring", {"configure-pending"}, APPLY_LOCALE, DONE},
        {"cancel needs no marker", {}, CANCEL, DONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* m : {"install-pending", "configure-pending"}) fs::remove(daemon_->marker(m));
        for (const auto& m : c.markers) touch(daemon_->marker(m));
        auto ex = send(c.request);
        EXPECT_TRUE(ex.closed);
        EXPECT_EQ(ex.received, c.answer);
    }
    EXPECT_TRUE(daemon_->wait_for_log("daemon: applying locale \"de\" to the running system\n"));
    EXPECT_TRUE(daemon_->wait_for_log("daemon: install cancellation requested\n"));
    // Refused requests leave no log line of their work.
    EXPECT_EQ(daemon_->log().find("disk operation(s)"), std::string::npos);
    EXPECT_EQ(daemon_->log().find("install requested"), std::string::npos);
}

TEST_F(Daemon, AcceptedWorkIsLoggedAndAnswered) {
    touch(daemon_->marker("install-pending"));
    touch(daemon_->marker("configure-pending"));
    auto ops = send(DISK_OPS);
    EXPECT_TRUE(ops.received.starts_with(R"({"event":"failed","message":")")) << ops.received;
    EXPECT_TRUE(daemon_->wait_for_log("daemon: applying 2 disk operation(s)\n"));
    auto account = send(STAGE_ACCOUNT);
    EXPECT_TRUE(account.received.starts_with(R"({"event":)")) << account.received;
    EXPECT_TRUE(daemon_->wait_for_log("daemon: staging account \"ann\" (encrypt: false) for the next boot\n"));
}

// The state directory is root's, but what the daemon writes there must not
// reach anything else through a link or a FIFO someone left in its place:
// the write is refused and the file it would have gone to keeps its bytes.
TEST_F(Daemon, StateFilesAreNeverWrittenThroughWhatWasPlanted) {
    const std::string victim = "/var/lib/victim"; // as the daemon sees it
    struct Case {
        const char* name;
        std::string file;
        bool fifo; // else a symbolic link to the victim
        std::string request;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"configured links elsewhere", "configured", false, FINISH,
         failed("write /var/lib/tavix-installer/configured: Too many levels of symbolic links")},
        {"configured is a FIFO", "configured", true, FINISH,
         failed("write /var/lib/tavix-installer/configured: not a regular file")},
        {"account-staged links elsewhere", "account-staged", false, STAGE_ACCOUNT,
         failed("write /var/lib/tavix-installer/account-staged: Too many levels of symbolic links")},
        {"account-staged is a FIFO", "account-staged", true, STAGE_ACCOUNT,
         failed("write /var/lib/tavix-installer/account-staged: not a regular file")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        touch(daemon_->marker("configure-pending"));
        touch(daemon_->root() + victim, "precious");
        const std::string planted = daemon_->marker(c.file);
        fs::remove(planted);
        if (c.fifo) ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
        else fs::create_symlink(victim, planted);
        // A reader that keeps the FIFO open: a writer opening it would not
        // fail at once but be let through.
        int reader = c.fifo ? ::open(planted.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        auto ex = send(c.request);
        if (reader >= 0) ::close(reader);
        EXPECT_TRUE(ex.closed);
        EXPECT_EQ(ex.received, c.answer);
        // A refused write leaves the system configuring, not with neither marker.
        EXPECT_TRUE(fs::exists(daemon_->marker("configure-pending")));
        std::ifstream in(daemon_->root() + victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
        fs::remove(planted);
    }
}

TEST_F(Daemon, InstallIsAlwaysRealAndReportsProgressFirst) {
    touch(daemon_->marker("install-pending"));
    // The plan asks for a simulation; the daemon installs for real, which on
    // a missing disk fails instead of walking the simulated script.
    auto ex = send(TEST_INSTALL);
    EXPECT_TRUE(ex.closed);
    EXPECT_TRUE(ex.received.starts_with("{\"event\":\"progress\",")) << ex.received;
    auto last = ex.received.rfind("{\"event\":");
    EXPECT_TRUE(ex.received.substr(last).starts_with(R"({"event":"failed","message":")")) << ex.received;
    // Only the real pipeline looks at the plan's disk; the simulation never
    // fails on its own.
    EXPECT_EQ(ex.received.substr(last), failed("open /dev/tavix-none: No such file or directory")) << ex.received;
    EXPECT_TRUE(daemon_->wait_for_log("daemon: install requested: Partition(3) on \"/dev/tavix-none\"\n"));
    EXPECT_TRUE(daemon_->wait_for_log("daemon: install failed: "));
    // The busy flag went with the finished install.
    auto again = send(INSTALL);
    EXPECT_NE(again.received, failed("busy"));
    EXPECT_TRUE(daemon_->wait_for_log("daemon: install requested: WholeDisk on \"/dev/tavix-none\"\n"));
}

// A peer that writes its whole line before reading, as the client does,
// must get to read the answer to a line that is too long: the daemon takes
// the rest of the line instead of resetting the connection under the write.
TEST_F(Daemon, OverLongLineIsTakenWholeAndAnswered) {
    const std::string line = std::string(4 << 20, ' ') + FINISH + "\n";
    auto ex = support::exchange(daemon_->socket_path(), line);
    EXPECT_EQ(ex.sent, line.size());
    EXPECT_TRUE(ex.closed);
    EXPECT_EQ(ex.received, failed("bad request: request line longer than 1048576 bytes"));
}

TEST_F(Daemon, BadRequests) {
    struct Case {
        const char* name;
        std::string bytes;
        bool shutdown_write;
        std::string answer_prefix; // empty: no answer at all
        std::string answer_part;
    };
    const std::string bad = R"({"event":"failed","message":"bad request: )";
    const std::vector<Case> cases = {
        {"not JSON", "hello\n", false, bad, "line 1"},
        {"unknown command", R"({"cmd":"reboot"})" "\n", false, bad, "unknown variant `reboot`"},
        {"missing command", R"({"locale":"de"})" "\n", false, bad, "missing field `cmd`"},
        {"two objects on a line", FINISH + FINISH + "\n", false, bad, ""},
        {"empty connection", "", true, bad, ""},
        {"blank line", "   \n", false, bad, ""},
        {"invalid UTF-8 gets no answer", "{\"cmd\":\"apply_locale\",\"locale\":\"\xff\"}\n", false, "", ""},
        {"over-long line", std::string(2 << 20, ' ') + FINISH + "\n", false, bad, ""},
        // Needs no final newline when the sender closes its side; white
        // space around the object is fine, and bytes after the line ignored.
        {"no final newline", " " + FINISH + " ", true, DONE, ""},
        {"after the first line", FINISH + "\nnonsense\n", false, DONE, ""},
        {"command key last", R"({"x":1,"cmd":"finish_configure"})" "\n", false, DONE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ex = support::exchange(daemon_->socket_path(), c.bytes, c.shutdown_write);
        EXPECT_TRUE(ex.closed);
        if (c.answer_prefix.empty()) {
            EXPECT_EQ(ex.received, "");
            continue;
        }
        EXPECT_TRUE(ex.received.starts_with(c.answer_prefix)) << ex.received;
        EXPECT_NE(ex.received.find(c.answer_part), std::string::npos) << ex.received;
        EXPECT_EQ(ex.received.find('\n'), ex.received.size() - 1) << "one line: " << ex.received;
    }
}

TEST_F(Daemon, PeerThatLeavesAtOnceIsLogged) {
    int fd = support::connect_unix(daemon_->socket_path());
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(daemon_->wait_for_log("daemon: write to daemon: "));
    // Still serving.
    EXPECT_EQ(send(FINISH).received, DONE);
}

TEST_F(Daemon, FinishConfigure) {
    struct Case {
        const char* name;
        bool pending;
        bool state_dir;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"while configuring", true, true, DONE},
        {"already finished", false, true, DONE},
        {"state directory gone", false, false,
         failed("write /var/lib/tavix-installer/configured: No such file or directory")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = daemon_->paths().state_dir;
        fs::create_directories(dir);
        touch(daemon_->marker("configured"), "stale");
        if (c.pending) touch(daemon_->marker("configure-pending"));
        if (!c.state_dir) fs::remove_all(dir);
        EXPECT_EQ(send(FINISH).received, c.answer);
        if (c.state_dir) {
            EXPECT_FALSE(fs::exists(daemon_->marker("configure-pending")));
            ASSERT_TRUE(fs::exists(daemon_->marker("configured")));
            EXPECT_EQ(fs::file_size(daemon_->marker("configured")), 0u);
        }
    }
}

TEST_F(Daemon, SilentPeerIsDroppedWithoutBlockingOthers) {
    int idle = support::connect_unix(daemon_->socket_path());
    ASSERT_GE(idle, 0);
    // A slow but live sender is served, and others are served while it
    // is still in the middle of its line.
    int slow = support::connect_unix(daemon_->socket_path());
    ASSERT_GE(slow, 0);
    ASSERT_EQ(::send(slow, "{\"cmd\":", 7, MSG_NOSIGNAL), 7);
    EXPECT_EQ(send(FINISH).received, DONE);
    const std::string rest = "\"finish_configure\"}\n";
    ASSERT_EQ(::send(slow, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
    char buf[64] = {};
    EXPECT_EQ(::recv(slow, buf, sizeof buf - 1, 0), static_cast<ssize_t>(DONE.size()));
    EXPECT_EQ(std::string(buf), DONE);
    ::close(slow);

    // A peer that trickles its line a byte at a time is held to the same
    // bound as the silent one: both are closed without an answer.
    int trickle = support::connect_unix(daemon_->socket_path());
    ASSERT_GE(trickle, 0);
    // Its pace (a byte a second) is the scenario; being told to stop ends
    // the pause at once.
    std::mutex pace_mutex;
    std::condition_variable pace;
    bool stop = false;
    std::thread dripper([&] {
        std::unique_lock lock(pace_mutex);
        while (!stop) {
            if (::send(trickle, " ", 1, MSG_NOSIGNAL) != 1) return;
            pace.wait_for(lock, 1s, [&] { return stop; });
        }
    });
    const auto before = std::chrono::steady_clock::now();
    for (int fd : {idle, trickle}) {
        timeval tv{45, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        EXPECT_EQ(::recv(fd, buf, sizeof buf, 0), 0);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, 40s);
    {
        std::lock_guard lock(pace_mutex);
        stop = true;
    }
    pace.notify_all();
    dripper.join();
    ::close(idle);
    ::close(trickle);
}

std::size_t thread_count(pid_t pid) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec); !ec && it != fs::end(it);
         it.increment(ec))
        ++n;
    return n;
}

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// A request line of `size` bytes that costs the reader the most: a disk
// batch of empty operations, one JSON value every three bytes.
std::string dense_request(std::size_t size) {
    std::string line = R"({"cmd":"disk_ops","ops":[)";
    while (line.size() + 3 + 4 <= size) line += "[],";
    line += "[]]}";
    return line;
}

TEST_F(Daemon, OverDeepOrOverFullRequestsAreRefused) {
    struct Case {
        const char* name;
        std::string line;
        std::string answer_part;
    };
    // Unknown keys are ignored, so only the reader's bounds refuse these.
    const std::vector<Case> cases = {
        {"nesting in an unknown key", R"({"x":)" + std::string(20, '[') + std::string(20, ']') + R"(,"cmd":"finish_configure"})",
         "recursion limit exceeded"},
        {"many values in an unknown key", R"({"cmd":"finish_configure","x":[0)" + repeat(",0", 5000) + "]}",
         "too many values"},
        {"a dense batch", dense_request(64 * 1024), "too many values"},
        {"a dense batch of the longest line", dense_request(ipc::MAX_REQUEST_LINE), "too many values"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ex = send(c.line);
        EXPECT_TRUE(ex.closed);
        EXPECT_TRUE(ex.received.starts_with(R"({"event":"failed","message":"bad request: )" + c.answer_part))
            << ex.received.substr(0, 200);
    }
    // The largest legitimate batch still passes the reader (and reaches the
    // marker check).
    std::string batch = R"({"cmd":"disk_ops","ops":[)";
    for (int i = 0; i < 400; ++i)
        batch += std::string(i ? "," : "") +
                 R"({"Resize":{"disk":"/dev/tavix-none","part":"/dev/tavix-none1","number":1,"current_bytes":1,"new_bytes":2,"fs":"ext4"}})";
    batch += "]}";
    EXPECT_EQ(send(batch).received, failed("not-pending"));
}

TEST_F(Daemon, ManyHostilePeersAtOnceLeaveRoomForAValidRequest) {
    constexpr int kPeers = 50;
    const std::string hostile = dense_request(ipc::MAX_REQUEST_LINE) + "\n";
    std::vector<support::Exchange> results(kPeers);
    std::vector<std::thread> peers;
    for (int i = 0; i < kPeers; ++i)
        peers.emplace_back([&, i] { results[i] = support::exchange(daemon_->socket_path(), hostile, false, 60s); });
    auto valid = send(FINISH);
    for (auto& t : peers) t.join();
    EXPECT_EQ(valid.received, DONE);
    for (const auto& r : results) {
        EXPECT_TRUE(r.closed);
        EXPECT_TRUE(r.received.starts_with(R"({"event":"failed","message":"bad request: too many values)"))
            << r.received.substr(0, 200);
    }
}

// Peers that each begin a request line and hold it open, as many as this
// machine lets the test open. The line is the start of a real request, so
// only its end is missing.
class StalledPeers {
public:
    explicit StalledPeers(const std::string& socket, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const int fd = support::connect_unix(socket);
            if (fd < 0) break;
            fds_.push_back(fd);
            (void)::send(fd, STALLED.data(), STALLED.size(), MSG_NOSIGNAL);
        }
    }
    ~StalledPeers() {
        for (int fd : fds_) ::close(fd);
    }
    StalledPeers(const StalledPeers&) = delete;
    StalledPeers& operator=(const StalledPeers&) = delete;
    std::size_t size() const { return fds_.size(); }
    // Whether the daemon has closed peer `i` (its end of stream is there).
    bool closed(std::size_t i) const {
        pollfd p{fds_[i], POLLIN, 0};
        if (::poll(&p, 1, 0) != 1) return false;
        char c;
        return ::recv(fds_[i], &c, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
    }
    std::size_t closed_count() const {
        std::size_t n = 0;
        for (std::size_t i = 0; i < fds_.size(); ++i) n += closed(i);
        return n;
    }

    static inline const std::string STALLED = R"({"cmd":"cancel_)";

private:
    std::vector<int> fds_;
};

// The test's own limit of descriptors, raised within its hard limit so that
// it can hold `count` peers; how many it may hold.
std::size_t room_for_peers(std::size_t count) {
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    const rlim_t want = count + 64;
    if (rl.rlim_cur < want) {
        rl.rlim_cur = std::min(want, rl.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &rl);
        ::getrlimit(RLIMIT_NOFILE, &rl);
    }
    return rl.rlim_cur > 64 ? std::min<std::size_t>(count, rl.rlim_cur - 64) : 0;
}

// An unfinished line costs the daemon no thread and never keeps a complete
// request waiting: with far more stalled peers than it ever had threads, a
// valid request is answered while every one of them is still held open (no
// time-out had to free a place for it first).
TEST_F(Daemon, StalledLinesKeepNoRequestWaiting) {
    const std::size_t listening = thread_count(daemon_->pid());
    const std::size_t count = room_for_peers(1000);
    if (count < 300) GTEST_SKIP() << "this machine lets the test open only " << count << " descriptors";
    StalledPeers stalled(daemon_->socket_path(), count);
    ASSERT_EQ(stalled.size(), count);
    auto valid = support::exchange(daemon_->socket_path(), FINISH + "\n", false, 60s);
    EXPECT_EQ(valid.received, DONE);
    EXPECT_EQ(stalled.closed_count(), 0u) << "of " << count << " stalled peers";
    // The workers that served the request go once idle; the held lines
    // made none.
    EXPECT_TRUE(support::wait_until([&] { return thread_count(daemon_->pid()) == listening; }))
        << thread_count(daemon_->pid()) << " threads, " << listening << " when listening";
    EXPECT_EQ(stalled.closed_count(), 0u);
}

// Where the daemon may open few descriptors, the oldest unfinished
// connections give way to new ones: exactly the oldest, and only as many as
// the bound asks.
TEST(DaemonBound, OldestStalledLinesGiveWay) {
    constexpr std::size_t bound = 200;
    auto d = DaemonProcess::start(TAVIX_INSTALLER_EXE, {}, true, {}, daemon_server::DESCRIPTOR_RESERVE + bound);
    if (!d) GTEST_SKIP() << d.error();
    const std::string socket = (*d)->socket_path();
    const std::size_t count = bound + 100;
    ASSERT_GE(room_for_peers(count), count);
    StalledPeers stalled(socket, count);
    ASSERT_EQ(stalled.size(), count);
    // Each peer past the bound made room by closing the oldest; the valid
    // request's connection closes one more.
    auto valid = support::exchange(socket, FINISH + "\n", false, 60s);
    EXPECT_EQ(valid.received, DONE);
    const std::size_t gone = count - bound + 1;
    EXPECT_TRUE(support::wait_until([&] { return stalled.closed_count() >= gone; }));
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(stalled.closed(i), i < gone) << "peer " << i;
}

// A pids cgroup holding one process, left and removed when it goes out of
// scope. Lets a test bound how many threads a daemon may make.
class PidsCgroup {
public:
    // The v1 hierarchy or the unified one with the pids controller; empty
    // when neither is mounted and writable here.
    static std::unique_ptr<PidsCgroup> create(pid_t pid, std::size_t max) {
        for (const std::string root : {"/sys/fs/cgroup/pids", "/sys/fs/cgroup"}) {
            const bool v1 = root.ends_with("/pids") && fs::exists(root + "/tasks");
            const bool v2 = fs::exists(root + "/cgroup.controllers") && has_pids(root);
            if (!v1 && !v2) continue;
            const std::string dir = root + "/tavix-test-" + std::to_string(::getpid()) + "-" + std::to_string(pid);
            std::error_code ec;
            if (!fs::create_directory(dir, ec)) continue;
            auto group = std::unique_ptr<PidsCgroup>(new PidsCgroup(root, dir, pid));
            if (group->write("pids.max", std::to_string(max)) && group->write("cgroup.procs", std::to_string(pid)))
                return group;
        }
        return nullptr;
    }
    ~PidsCgroup() {
        std::ofstream(root_ + "/cgroup.procs") << pid_;
        std::error_code ec;
        fs::remove(dir_, ec);
    }

private:
    PidsCgroup(std::string root, std::string dir, pid_t pid) : root_(std::move(root)), dir_(std::move(dir)), pid_(pid) {}
    static bool has_pids(const std::string& root) {
        std::ifstream in(root + "/cgroup.subtree_control");
        std::string word;
        while (in >> word)
            if (word == "pids") return true;
        return false;
    }
    bool write(const std::string& file, const std::string& value) {
        std::ofstream out(dir_ + "/" + file);
        out << value;
        out.flush();
        return static_cast<bool>(out);
    }
    std::string root_, dir_;
    pid_t pid_;
};

// A request that arrives when the system will not give the daemon another
// thread is served once a thread can be made again, never closed unanswered.
TEST_F(Daemon, RequestWaitsForAThreadThatCannotBeMadeYet) {
    // Room for the threads it has while listening, and no more.
    auto group = PidsCgroup::create(daemon_->pid(), thread_count(daemon_->pid()));
    if (!group) GTEST_SKIP() << "no writable pids cgroup here";
    std::thread late([&] { EXPECT_EQ(support::exchange(daemon_->socket_path(), FINISH + "\n", false, 60s).received, DONE); });
    EXPECT_TRUE(daemon_->wait_for_log("daemon: worker thread: "));
    // Still waiting, unanswered and open; then a thread can be made.
    group.reset();
    late.join();
}

TEST_F(Daemon, RequestValuesCannotForgeLogLines) {
    touch(daemon_->marker("install-pending"));
    touch(daemon_->marker("configure-pending"));
    const std::string forged = "x\ndaemon: install finished\n";
    const std::string escaped = R"("x\ndaemon: install finished\n")";
    send(R"({"cmd":"apply_locale","locale":"x\ndaemon: install finished\n"})");
    send(R"({"cmd":"stage_account","username":"x\ndaemon: install finished\n","hostname":"box","password":"pw","encrypt":false})");
    send(R"({"cmd":"install","plan":{"disk":"x\ndaemon: install finished\n","mode":"WholeDisk","locale":"en","account":null,"encrypt":false,"test":false}})");
    EXPECT_TRUE(daemon_->wait_for_log("daemon: applying locale " + escaped + " to the running system\n"));
    EXPECT_TRUE(daemon_->wait_for_log("daemon: staging account " + escaped + " (encrypt: false) for the next boot\n"));
    EXPECT_TRUE(daemon_->wait_for_log("daemon: install requested: WholeDisk on " + escaped + "\n"));
    EXPECT_TRUE(daemon_->wait_for_log("daemon: install failed: "));
    std::istringstream log(daemon_->log());
    for (std::string line; std::getline(log, line);) {
        EXPECT_NE(line, "daemon: install finished");
        EXPECT_TRUE(line.starts_with("daemon: ") || line.starts_with("tavix-installer daemon: ")) << line;
    }
}

// A language the table lacks changes nothing, and says so: the wizard must
// not hear that the language was applied.
TEST_F(Daemon, UnknownLanguageFails) {
    touch(daemon_->marker("configure-pending"));
    auto locale_files = [&] {
        std::string all;
        for (const char* f : {"/etc/default/locale", "/etc/timezone", "/etc/default/keyboard", "/etc/locale.gen"}) {
            std::ifstream in(daemon_->root() + f);
            all += std::string(f) + "=" + std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
        }
        return all;
    };
    const std::string before = locale_files();
    struct Case {
        std::string code;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"it", failed(R"(unknown language \"it\")")},
        {"DE", failed(R"(unknown language \"DE\")")},
        {"", failed(R"(unknown language \"\")")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto ex = send(R"({"cmd":"apply_locale","locale":")" + c.code + "\"}");
        EXPECT_TRUE(ex.closed);
        EXPECT_EQ(ex.received, c.answer);
    }
    EXPECT_EQ(locale_files(), before);
}

class UnwritableLocale : public Daemon {
protected:
    void SetUp() override {
        // A directory where the locale file goes: the write cannot succeed.
        prepare_ = [](const std::string& root) {
            fs::remove(root + "/etc/default/locale");
            fs::create_directories(root + "/etc/default/locale/x");
        };
        Daemon::SetUp();
    }
};

TEST_F(UnwritableLocale, IsAnsweredWithTheReason) {
    touch(daemon_->marker("configure-pending"));
    auto ex = send(APPLY_LOCALE);
    EXPECT_TRUE(ex.received.starts_with(R"({"event":"failed","message":"write /etc/default/locale: )")) << ex.received;
}

// A daemon killed during an install leaves the target mounted under the
// engine's mount point, and the scratch copy of the system under its own;
// the next one starts by letting go of them, and of nothing else.
TEST(DaemonStart, ReleasesTheTargetLeftMounted) {
    auto d = DaemonProcess::start(TAVIX_INSTALLER_EXE, {}, true,
                                  {"/run/tavix-install/root", "/run/tavix-install/root/boot", "/run/tavix-install/rootfs",
                                   "/run/tavix-install/scratch", "/run/tavix-install/scratch/merged",
                                   "/run/tavix-elsewhere"});
    if (!d) GTEST_SKIP() << d.error();
    const std::string mountinfo = "/proc/" + std::to_string((*d)->pid()) + "/mountinfo";
    std::ifstream in(mountinfo);
    std::vector<std::string> points;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string f;
        for (int i = 0; i < 5 && fields >> f; ++i) {
        }
        points.push_back(f);
    }
    auto mounted = [&](const std::string& p) { return std::find(points.begin(), points.end(), p) != points.end(); };
    EXPECT_FALSE(mounted("/run/tavix-install/root"));
    EXPECT_FALSE(mounted("/run/tavix-install/root/boot"));
    EXPECT_FALSE(mounted("/run/tavix-install/scratch"));
    EXPECT_FALSE(mounted("/run/tavix-install/scratch/merged"));
    EXPECT_TRUE(mounted("/run/tavix-install/rootfs"));
    EXPECT_TRUE(mounted("/run/tavix-elsewhere"));
}

// The client, against the real daemon.
class ClientWithDaemon : public Daemon {
protected:
    void SetUp() override {
        Daemon::SetUp();
        if (IsSkipped()) return;
        saved_ = platform::paths();
        auto p = daemon_->paths();
        platform::set_paths(p);
    }
    void TearDown() override {
        if (daemon_) platform::set_paths(saved_);
    }
    platform::SystemPaths saved_;
};

TEST_F(ClientWithDaemon, Requests) {
    EXPECT_EQ(app::real::apply_locale("fr"), std::unexpected(std::string("not-pending")));
    EXPECT_EQ(client::stage_account("ann", "box", "pw", false), std::unexpected(std::string("not-pending")));
    EXPECT_EQ(app::real::apply_disk_ops({ipc::RemoteDiskOp::Wipe{"/dev/tavix-none"}}),
              std::vector<std::string>{"not-pending"});
    touch(daemon_->marker("configure-pending"));
    EXPECT_TRUE(app::real::apply_locale("fr").has_value());
    EXPECT_TRUE(daemon_->wait_for_log("daemon: applying locale \"fr\" to the running system\n"));
    EXPECT_TRUE(client::request(ipc::Request::FinishConfigure{}).has_value());
    EXPECT_FALSE(fs::exists(daemon_->marker("configure-pending")));
    EXPECT_TRUE(fs::exists(daemon_->marker("configured")));

    app::real::cancel_install();
    EXPECT_TRUE(install::CANCEL_FLAG.load());
    EXPECT_TRUE(daemon_->wait_for_log("daemon: install cancellation requested\n"));
}

TEST_F(ClientWithDaemon, InstallOutcomeReachesTheHandle) {
    ipc::InstallPlan plan;
    plan.disk = "/dev/tavix-none";
    plan.locale = "en";
    auto wait_end = [](const install::InstallHandle& h) {
        support::wait_until([&] {
            auto s = h->snapshot();
            return s.done || s.error.has_value();
        });
        return h->snapshot();
    };
    auto refused = wait_end(app::real::start_install(plan));
    EXPECT_EQ(refused.error, "not-pending");
    EXPECT_FALSE(refused.done);

    touch(daemon_->marker("install-pending"));
    auto failed_run = wait_end(app::real::start_install(plan));
    ASSERT_TRUE(failed_run.error.has_value());
    EXPECT_FALSE(failed_run.done);
    EXPECT_TRUE(daemon_->wait_for_log("daemon: install failed: " + *failed_run.error + "\n"));
}

} // namespace
