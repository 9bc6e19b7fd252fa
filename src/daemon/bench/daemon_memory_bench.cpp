// The daemon's peak resident memory while local users throw the most
// expensive request lines they can at it, beside its idle figure, and the
// answer to a valid request sent meanwhile. Then, on a fresh daemon, the
// same figures with thousands of connections that each hold an unfinished
// request line open; and on a third, the answer time of a cancel while two
// hundred language requests wait. The daemon runs as a real process in a private mount
// namespace, as in its tests.
#include "ipc/protocol.hpp"
#include "support/daemon_process.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A field of /proc/<pid>/status in KiB ("VmHWM", "VmRSS").
long status_kib(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field + ":")) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

// A disk batch of empty operations filling the longest line: one JSON value
// every three bytes, the costliest line to read.
std::string dense_line() {
    std::string line = R"({"cmd":"disk_ops","ops":[)";
    while (line.size() + 3 + 4 <= ipc::MAX_REQUEST_LINE) line += "[],";
    return line + "[]]}\n";
}

// Lines nested far deeper than they may be, and a request that is valid
// but for its one long string (answered, not refused): the other shapes a
// hostile line can take.
std::string deep_line() {
    std::string inner(ipc::MAX_REQUEST_LINE / 2 - 64, '[');
    return R"({"cmd":"finish_configure","x":)" + inner + "\n";
}
std::string long_string_line() {
    return R"({"cmd":"apply_locale","locale":")" + std::string(ipc::MAX_REQUEST_LINE - 64, 'a') + "\"}\n";
}

// 3000 connections each holding the start of a request line; a valid
// request among them; the daemon's peak memory against its idle figure.
bool stalled_clients() {
    constexpr std::size_t kStalled = 3000;
    constexpr long kLimitMs = 1000;
    // The bench holds every connection itself.
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < kStalled + 64) {
        rl.rlim_cur = std::min<rlim_t>(kStalled + 64, rl.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
    auto started = support::DaemonProcess::start(TAVIX_INSTALLER_EXE);
    if (!started) {
        std::fprintf(stderr, "daemon_memory_bench: %s\n", started.error().c_str());
        return false;
    }
    auto& daemon = *started;
    const pid_t pid = daemon->pid();
    const std::string socket = daemon->socket_path();
    (void)support::exchange(socket, "{\"cmd\":\"finish_configure\"}\n");
    const long idle = status_kib(pid, "VmHWM");

    const std::string partial = R"({"cmd":"cancel_)";
    std::vector<int> held;
    for (std::size_t i = 0; i < kStalled; ++i) {
        const int fd = support::connect_unix(socket);
        if (fd < 0) break;
        held.push_back(fd);
        (void)::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
    }
    const auto asked = std::chrono::steady_clock::now();
    auto valid = support::exchange(socket, "{\"cmd\":\"finish_configure\"}\n", false, 120s);
    const auto took = std::chrono::steady_clock::now() - asked;
    const long peak = status_kib(pid, "VmHWM");
    std::size_t open = 0;
    for (int fd : held) {
        pollfd p{fd, POLLIN, 0};
        open += ::poll(&p, 1, 0) == 0;
    }
    for (int fd : held) ::close(fd);

    const bool answered = valid.received == "{\"event\":\"done\"}\n";
    const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    const long grown = peak - idle;
    std::printf("daemon stalled clients: %zu connections holding an unfinished line (%zu still open after); a valid "
                "request %s in %ld ms (limit %ld ms); idle peak %ld KiB, peak %ld KiB (+%ld KiB, limit +%d KiB)\n",
                held.size(), open, answered ? "answered" : "NOT answered", ms, kLimitMs, idle, peak, grown, 32 * 1024);
    return held.size() == kStalled && answered && ms < kLimitMs && grown <= 32 * 1024;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// 200 clients ask for a language at once, every language of the table in
// turn, with the system's own locale-gen; while their requests wait, a
// cancel_install is sent: its answer time.
bool queued_locale() {
    constexpr int kClients = 200;
    constexpr long kLimitMs = 1000;
    static const char* const kCodes[] = {"en", "es", "zh", "hi", "fr", "de", "pt", "ja", "ru", "ko"};
    auto started = support::DaemonProcess::start(TAVIX_INSTALLER_EXE, [](const std::string& root) {
        std::ofstream(root + "/var/lib/tavix-installer/configure-pending");
    });
    if (!started) {
        std::fprintf(stderr, "daemon_memory_bench: %s\n", started.error().c_str());
        return false;
    }
    auto& daemon = *started;
    const std::string socket = daemon->socket_path();
    std::vector<int> clients;
    for (int i = 0; i < kClients; ++i) {
        const int fd = support::connect_unix(socket);
        if (fd < 0) break;
        clients.push_back(fd);
        const std::string line =
            std::string(R"({"cmd":"apply_locale","locale":")") + kCodes[i % std::size(kCodes)] + "\"}\n";
        (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    }
    // Every request taken before the cancel goes.
    const auto taken_by = std::chrono::steady_clock::now() + 60s;
    while (occurrences(daemon->log(), "daemon: applying locale ") < clients.size() &&
           std::chrono::steady_clock::now() < taken_by) {
        pollfd none{-1, 0, 0};
        (void)::poll(&none, 1, 10);
    }
    const std::size_t taken = occurrences(daemon->log(), "daemon: applying locale ");
    const auto asked = std::chrono::steady_clock::now();
    auto cancel = support::exchange(socket, "{\"cmd\":\"cancel_install\"}\n", false, 120s);
    const auto took = std::chrono::steady_clock::now() - asked;
    std::size_t done = 0, busy = 0, other = 0;
    for (int fd : clients) {
        timeval tv{600, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string got;
        char buf[512];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        if (got == "{\"event\":\"done\"}\n") ++done;
        else if (got.starts_with("{\"event\":\"failed\",\"message\":\"busy\"")) ++busy;
        else ++other;
        ::close(fd);
    }
    const bool answered = cancel.received == "{\"event\":\"done\"}\n";
    const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    std::printf("daemon queued locale requests: %zu apply_locale requests queued (%zu taken; then %zu answered done, "
                "%zu refused as busy, %zu otherwise); cancel_install %s in %ld ms (limit %ld ms)\n",
                clients.size(), taken, done, busy, other, answered ? "answered" : "NOT answered", ms, kLimitMs);
    return clients.size() == static_cast<std::size_t>(kClients) && taken == clients.size() && answered && ms < kLimitMs;
}

} // namespace

int main() {
    auto started = support::DaemonProcess::start(TAVIX_INSTALLER_EXE, [](const std::string& root) {
        std::ofstream(root + "/var/lib/tavix-installer/configure-pending");
    });
    if (!started) {
        std::fprintf(stderr, "daemon_memory_bench: %s\n", started.error().c_str());
        return 1;
    }
    auto& daemon = *started;
    const pid_t pid = daemon->pid();
    const std::string socket = daemon->socket_path();
    // Warm: one of each kind of request, so that what is allocated once
    // (the allocator's pool) counts as idle.
    (void)support::exchange(socket, "{\"cmd\":\"finish_configure\"}\n");
    const long idle = status_kib(pid, "VmHWM");

    constexpr int kPeers = 50;
    const std::string kinds[] = {dense_line(), deep_line(), long_string_line()};
    std::vector<support::Exchange> results(kPeers);
    std::vector<std::thread> peers;
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < kPeers; ++i)
        peers.emplace_back([&, i] { results[i] = support::exchange(socket, kinds[i % 3], false, 120s); });
    const auto asked = std::chrono::steady_clock::now();
    auto valid = support::exchange(socket, "{\"cmd\":\"finish_configure\"}\n", false, 120s);
    const auto answered = std::chrono::steady_clock::now();
    for (auto& t : peers) t.join();
    const auto all_done = std::chrono::steady_clock::now();
    const long peak = status_kib(pid, "VmHWM");

    int refused = 0, answered_hostile = 0;
    for (const auto& r : results) {
        refused += r.received.starts_with(R"({"event":"failed","message":"bad request: )");
        answered_hostile += r.closed && r.received.ends_with("}\n");
    }
    const bool valid_ok = valid.received == "{\"event\":\"done\"}\n";
    const long grown = peak - idle;
    const auto ms = [](auto d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    std::printf(
        "daemon memory: idle peak %ld KiB; with %d simultaneous hostile lines of %zu bytes peak %ld KiB "
        "(+%ld KiB, limit +%d KiB); %d of %d answered (%d refused as bad requests) in %lld ms; a valid request sent meanwhile %s in %lld ms\n",
        idle, kPeers, ipc::MAX_REQUEST_LINE, peak, grown, 32 * 1024, answered_hostile, kPeers, refused,
        ms(all_done - began), valid_ok ? "answered" : "NOT answered", ms(answered - asked));
    const bool hostile_ok = valid_ok && answered_hostile == kPeers && grown <= 32 * 1024;
    daemon.reset();
    const bool stalled_ok = stalled_clients();
    const bool queued_ok = queued_locale();
    return hostile_ok && stalled_ok && queued_ok ? 0 : 1;
}
