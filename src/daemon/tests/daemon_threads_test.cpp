// What the real daemon holds threads for: its loop and the work that runs,
// never a connection. An install's followers, and its own caller, wait on
// the loop.
#include "daemon_process_fixtures.hpp"

#include <sys/stat.h>

namespace daemon_threads_test {

using namespace daemon_process_fixtures;
using namespace std::chrono_literals;

namespace {

// An account the install checks against the system's own before it touches
// the disk: its read of /etc/passwd is where the test holds the engine.
const std::string INSTALL =
    R"({"cmd":"install","plan":{"disk":"/dev/tavix-none","mode":"WholeDisk","locale":"en",)"
    R"("account":{"username":"walker","hostname":"tavix","password":"walk1234"},"encrypt":false,"test":false}})";
const std::string FOLLOW = R"({"cmd":"follow_install"})";

std::size_t thread_count(const std::string& root) {
    // root is "/proc/<pid>/root".
    const std::string tasks = root.substr(0, root.rfind('/')) + "/task";
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(tasks, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return n;
}

bool send_line(int fd, const std::string& line) {
    const std::string bytes = line + "\n";
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads from `fd` until `text` came, or the deadline passed.
bool read_until(int fd, std::string& got, const std::string& text) {
    return support::wait_until([&] {
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        return got.find(text) != std::string::npos;
    });
}

} // namespace

// While an install runs with its caller and every follower a uid may have
// attached, the daemon runs two threads: its loop and the install's engine.
// Once the engine goes on, each of them hears the install's end.
TEST_F(Daemon, AnInstallsCallerAndFollowersHoldNoThread) {
    std::ofstream{daemon_->marker("install-pending")};
    const std::string passwd = daemon_->root() + "/etc/passwd";
    ASSERT_TRUE(fs::remove(passwd));
    ASSERT_EQ(::mkfifo(passwd.c_str(), 0644), 0) << std::strerror(errno);
    // The pipe stays reachable once a file replaces it.
    const std::string held = daemon_->root() + "/etc/passwd-held";
    ASSERT_EQ(::link(passwd.c_str(), held.c_str()), 0) << std::strerror(errno);

    std::vector<int> peers;
    struct Close {
        std::vector<int>& fds;
        ~Close() {
            for (int fd : fds) ::close(fd);
        }
    } close_all{peers};
    peers.push_back(support::connect_unix(daemon_->socket_path()));
    ASSERT_GE(peers.back(), 0);
    ASSERT_TRUE(send_line(peers.back(), INSTALL));
    ASSERT_TRUE(daemon_->wait_for_log("daemon: install requested: WholeDisk"));
    // The install is known to followers once its engine has started, just
    // after that line: a follower before then hears that none runs (and
    // holds no place), and asks again.
    for (std::size_t i = 0; i < daemon_server::MAX_FOLLOWERS; ++i) {
        std::string got;
        ASSERT_TRUE(support::wait_until([&] {
            const int fd = support::connect_unix(daemon_->socket_path());
            if (fd < 0 || !send_line(fd, FOLLOW)) {
                if (fd >= 0) ::close(fd);
                return false;
            }
            got.clear();
            (void)read_until(fd, got, "\n");
            if (got.find("{\"event\":\"running\"") == std::string::npos) {
                ::close(fd);
                return false;
            }
            peers.push_back(fd);
            return true;
        })) << got;
    }

    // The workers that read the requests end once idle.
    std::size_t threads = 0;
    EXPECT_TRUE(support::wait_until([&] { return (threads = thread_count(daemon_->root())) == 2; }, 10s))
        << threads << " threads";

    // The engine reads the system's accounts (a file, from now on, for the
    // reads that follow) and goes on, to fail on the missing disk; every
    // peer hears it.
    const std::string line = "root:x:0:0:root:/root:/bin/sh\n";
    std::ofstream(passwd + ".new") << line;
    ASSERT_EQ(::rename((passwd + ".new").c_str(), passwd.c_str()), 0) << std::strerror(errno);
    {
        // Opened where the engine waits in its read, so it never blocks.
        base::Fd fifo{::open(held.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)};
        ASSERT_TRUE(fifo) << std::strerror(errno);
        ASSERT_EQ(::write(fifo.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    for (int fd : peers) {
        std::string got;
        EXPECT_TRUE(read_until(fd, got, "{\"event\":\"failed\"")) << got;
    }
}

} // namespace daemon_threads_test
