// The real daemon's answers to peers that do not read them: no worker and no
// place for a long request line waits on such a peer, what waits for it is
// bounded in bytes and time, and what was lost is logged with whose it was.
#include "daemon_process_fixtures.hpp"

#include <sys/ioctl.h>

namespace daemon_answers_test {

using namespace daemon_process_fixtures;

namespace {

using namespace std::chrono_literals;

// How long the daemon under test lets an answer go unread.
constexpr auto ANSWER_TIME = 1500ms;

// A disk batch whose every operation fails with a text that quotes its long
// disk name: an answer of about ops * 3 * (name + 50) bytes (the message,
// then each failure's reason naming the disk and quoting the detail),
// larger than what a socket holds.
std::string batch_with_long_failures(int ops, std::size_t name) {
    std::string line = R"({"cmd":"disk_ops","ops":[)";
    for (int i = 0; i < ops; ++i)
        line += std::string(i ? "," : "") + R"({"Wipe":{"disk":"/dev/)" + std::string(name, 'x') + R"("}})";
    return line + "]}\n";
}

// Bytes waiting to be read on the test's end of a connection.
int unread(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Sends all of `bytes` unless the daemon stops taking them for `limit`.
bool send_within(int fd, const std::string& bytes, std::chrono::milliseconds limit) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
        const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (n > 0) off += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until the daemon closes the connection, or `limit` passes.
std::string read_to_end(int fd, std::chrono::milliseconds limit, bool& closed) {
    std::string got;
    closed = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) != 1) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            closed = true;
            break;
        }
    }
    return got;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class UnreadAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        auto d = DaemonProcess::start(
            TAVIX_INSTALLER_EXE,
            [](const std::string& root) { std::ofstream(root + "/var/lib/tavix-installer/install-pending"); }, true, {},
            0, {std::string(daemon_server::PEER_TIME_VARIABLE) + "=" + std::to_string(ANSWER_TIME.count())});
        if (!d) GTEST_SKIP() << d.error();
        daemon_ = std::move(*d);
    }
    std::string lost_prefix(const std::string& request) const {
        return "daemon: lost the answer to " + request + " from process " + std::to_string(::getpid()) + " (uid " +
               std::to_string(::getuid()) + "): ";
    }
    std::unique_ptr<DaemonProcess> daemon_;
};

// Peers that send long batches and never read the long answers keep neither
// a worker nor a place for a long line: a long request from anyone else is
// answered at once, and each unread answer past the bound closes its
// connection, logged with whose it was.
TEST_F(UnreadAnswers, HoldNoWorkerAndNoPlaceForALongLine) {
    const std::string batch = batch_with_long_failures(400, 2000);
    ASSERT_GT(batch.size(), daemon_server::SHORT_REQUEST_LINE);
    std::vector<int> peers;
    for (std::ptrdiff_t i = 0; i <= daemon_server::LONG_REQUEST_LINES; ++i) {
        const int fd = support::connect_unix(daemon_->socket_path());
        ASSERT_GE(fd, 0);
        peers.push_back(fd);
        ASSERT_TRUE(send_within(fd, batch, 10s)) << "peer " << i << "'s line is no longer read";
        // Its answer has begun; from here on the peer reads nothing.
        ASSERT_TRUE(support::wait_until([&] { return unread(fd) > 0; })) << "peer " << i;
    }
    const std::string long_request =
        R"({"cmd":"finish_configure","pad":")" + std::string(2 * daemon_server::SHORT_REQUEST_LINE, 'p') + "\"}\n";
    const auto asked = std::chrono::steady_clock::now();
    auto ex = support::exchange(daemon_->socket_path(), long_request, false, 10s);
    EXPECT_EQ(ex.received, DONE);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    const std::string why = "it left more than " + std::to_string(daemon_server::ANSWER_QUEUE_BYTES) + " bytes";
    EXPECT_TRUE(support::wait_until([&] {
        return count(daemon_->log(), lost_prefix("disk_ops") + why) == peers.size();
    })) << daemon_->log().substr(0, 4000);
    for (int fd : peers) {
        bool closed = false;
        const std::string got = read_to_end(fd, 10s, closed);
        EXPECT_TRUE(closed);
        EXPECT_TRUE(got.starts_with(R"({"event":"failed","message":"wipe disk: open /dev/xxx)"));
        EXPECT_LT(got.size(), batch.size()) << "the whole answer came";
        ::close(fd);
    }
}

// An answer larger than the socket holds reaches a peer that reads it late,
// whole; one that never reads it is closed once its time is out.
TEST_F(UnreadAnswers, GoOutAsReadOrCloseWhenTheirTimeIsOut) {
    const std::string batch = batch_with_long_failures(55, 2000);
    int late = support::connect_unix(daemon_->socket_path());
    ASSERT_GE(late, 0);
    ASSERT_TRUE(send_within(late, batch, 10s));
    // The socket is full before the reading starts.
    ASSERT_TRUE(support::wait_until([&] { return unread(late) > 100'000; }));
    bool closed = false;
    std::string got = read_to_end(late, 10s, closed);
    EXPECT_TRUE(closed);
    EXPECT_GT(got.size(), 290'000u);
    EXPECT_TRUE(got.starts_with(R"({"event":"failed","message":"wipe disk: open /dev/xxx)"));
    // Each failure's reason, with its detail, follows the message.
    EXPECT_TRUE(got.ends_with("File name too long\"}]}\n"))
        << got.substr(got.size() - std::min<std::size_t>(200, got.size()));
    EXPECT_EQ(count(got, "\n"), 1u);
    ::close(late);

    int never = support::connect_unix(daemon_->socket_path());
    ASSERT_GE(never, 0);
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(send_within(never, batch, 10s));
    const std::string expired =
        lost_prefix("disk_ops") + "it did not read it within " + std::to_string(ANSWER_TIME.count()) + " ms";
    EXPECT_TRUE(daemon_->wait_for_log(expired, ANSWER_TIME * 4)) << daemon_->log().substr(0, 4000);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, ANSWER_TIME);
    got = read_to_end(never, 10s, closed);
    EXPECT_TRUE(closed);
    EXPECT_LT(got.size(), 290'000u);
    ::close(never);
}

// A refusal quotes no more than the start of what it could not take, so the
// answer to a megabyte line is a short one.
TEST_F(UnreadAnswers, RefusalsQuoteOnlyTheStartOfAnUnknownWord) {
    const std::size_t size = ipc::MAX_REQUEST_LINE - 200;
    struct Case {
        const char* name;
        std::string line;
        std::string answer_part;
    };
    const std::vector<Case> cases = {
        {"unknown request", R"({"cmd":")" + std::string(size, 'c') + "\"}", "unknown variant `cccc"},
        {"unknown target mode",
         R"({"cmd":"install","plan":{"disk":"/dev/x","mode":")" + std::string(size, 'm') +
             R"(","locale":"en","account":null,"encrypt":false,"test":false}})",
         "unknown variant `mmmm"},
        {"a name where a number goes",
         R"({"cmd":"disk_ops","ops":[{"Create":{"disk":"/dev/x","start_byte":")" + std::string(size, 'n') +
             R"(","size_bytes":1}}]})",
         R"(invalid type: string \"nnnn)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ex = support::exchange(daemon_->socket_path(), c.line + "\n", false, 20s);
        EXPECT_TRUE(ex.received.starts_with(R"({"event":"failed","message":"bad request: )"))
            << ex.received.substr(0, 300);
        EXPECT_NE(ex.received.find(c.answer_part), std::string::npos) << ex.received.substr(0, 300);
        EXPECT_LT(ex.received.size(), 1024u);
    }
}

} // namespace

} // namespace daemon_answers_test
