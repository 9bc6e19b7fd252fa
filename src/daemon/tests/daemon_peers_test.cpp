// The real daemon against peers that go silent, stall halfway through a
// line, flood it or send requests past its bounds, and a machine that cannot
// give it another thread yet: a valid request is still answered.
#include "daemon_process_fixtures.hpp"

#include <cerrno>
#include <cstring>

namespace daemon_peers_test {

using namespace daemon_process_fixtures;

namespace {

using namespace std::chrono_literals;

// The daemon with its limits on slow peers set to a few seconds, so the
// test waits out that limit and not the real one.
class SlowPeers : public Daemon {
protected:
    static constexpr auto LIMIT = 3s;
    SlowPeers() {
        env_ = {std::string(daemon_server::PEER_TIME_VARIABLE) + "=" +
                std::to_string(std::chrono::milliseconds(LIMIT).count())};
    }
};

TEST_F(SlowPeers, SilentPeerIsDroppedWithoutBlockingOthers) {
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
    // Its pace (a byte every half second, well within the limit between
    // two bytes) is the scenario; being told to stop ends the pause at once.
    std::mutex pace_mutex;
    std::condition_variable pace;
    bool stop = false;
    std::thread dripper([&] {
        std::unique_lock lock(pace_mutex);
        while (!stop) {
            if (::send(trickle, " ", 1, MSG_NOSIGNAL) != 1) return;
            pace.wait_for(lock, 500ms, [&] { return stop; });
        }
    });
    const auto before = std::chrono::steady_clock::now();
    for (int fd : {idle, trickle}) {
        timeval tv{std::chrono::seconds(LIMIT * 5).count(), 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Closed, with nothing said: an end of stream, or a reset where the
        // daemon closed with a byte of the trickle still unread (a waiting
        // time out would be EAGAIN).
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        const int why = errno;
        EXPECT_TRUE(n == 0 || (n < 0 && why == ECONNRESET)) << n << ": " << std::strerror(why);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, LIMIT * 4);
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
        {"nesting in an unknown key",
         R"({"x":)" + std::string(20, '[') + std::string(20, ']') + R"(,"cmd":"finish_configure"})",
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
        batch +=
            std::string(i ? "," : "") +
            R"({"Resize":{"disk":"/dev/tavix-none","part":"/dev/tavix-none1","number":1,"current_bytes":1,"new_bytes":2,"fs":"ext4"}})";
    batch += "]}";
    EXPECT_EQ(send(batch).received, refused(ipc::RefusalKind::NotPending));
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

// Every switch of every thread of the process so far, whether it slept or
// was put off the processor.
std::uint64_t context_switches(pid_t pid) {
    std::uint64_t n = 0;
    std::error_code ec;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (auto it = fs::directory_iterator(tasks, ec); !ec && it != fs::end(it); it.increment(ec)) {
        std::ifstream status(it->path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
                n += std::stoull(line.substr(line.find(':') + 1));
    }
    return n;
}

// Idle, the daemon sleeps until something comes: with 300 unfinished lines
// held, each with its deadline still far off, and its workers gone, none of
// its threads runs at all for five seconds. A loop that looked at its
// connections or its deadlines on a beat of its own would.
TEST_F(Daemon, IdleWithUnfinishedLinesHeldItNeverWakes) {
    const std::size_t listening = thread_count(daemon_->pid());
    if (room_for_peers(300) < 300) GTEST_SKIP() << "this machine lets the test open too few descriptors";
    StalledPeers stalled(daemon_->socket_path(), 300);
    ASSERT_EQ(stalled.size(), 300u);
    // A request served, so that workers were made and have gone again.
    EXPECT_EQ(support::exchange(daemon_->socket_path(), FINISH + "\n", false, 60s).received, DONE);
    ASSERT_TRUE(support::wait_until([&] { return thread_count(daemon_->pid()) == listening; }));
    const std::uint64_t before = context_switches(daemon_->pid());
    // The span measured: nothing is waited for, so it is a plain sleep.
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(context_switches(daemon_->pid()), before);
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
    PidsCgroup(std::string root, std::string dir, pid_t pid)
        : root_(std::move(root)), dir_(std::move(dir)), pid_(pid) {}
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
    std::thread late(
        [&] { EXPECT_EQ(support::exchange(daemon_->socket_path(), FINISH + "\n", false, 60s).received, DONE); });
    EXPECT_TRUE(daemon_->wait_for_log("daemon: worker thread: "));
    // Still waiting, unanswered and open; then a thread can be made.
    group.reset();
    late.join();
}

} // namespace

} // namespace daemon_peers_test
