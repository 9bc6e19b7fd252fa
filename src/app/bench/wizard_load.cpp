// The wizard's first frame through EGL beside GTK 4's on GL on a machine
// with no idle core to spare: with a spinning load on every core this
// process may use but one, and with the children and the compositor held
// to one core. The wizard's start in a window beside the bare client's,
// loaded alike.

#include "app/bench/wizard_bench.hpp"
#include "app/bench/wizard_harness.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <numeric>
#include <random>
#include <thread>

#include <pthread.h>
#include <sched.h>

namespace wizard_bench {

namespace {

std::vector<int> allowed_cpus(pid_t who) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(who, sizeof set, &set) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

bool set_cpus(pid_t who, const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    return sched_setaffinity(who, sizeof set, &set) == 0;
}

// A busy loop on each of `cpus`, as long as it lives: the machine's other
// work at the same priority as the starts.
class Spinners {
public:
    explicit Spinners(const std::vector<int>& cpus) {
        for (int c : cpus)
            threads_.emplace_back([this, c] {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(c, &set);
                pthread_setaffinity_np(pthread_self(), sizeof set, &set);
                volatile std::uint64_t n = 0;
                while (!stop_.load(std::memory_order_relaxed)) n = n + 1;
            });
    }
    Spinners(const Spinners&) = delete;
    Spinners& operator=(const Spinners&) = delete;
    ~Spinners() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

struct Pair {
    double wizard_ms, peer_ms, wizard_kib, peer_kib;
};

// Both kinds once a round in a shuffled order, each after `settle`; the
// medians of their full-screen starts and peak memory.
Pair interleaved(const EglPeerRuns& runs, std::uint32_t seed, double Start::*figure = &Start::full) {
    std::vector<Start> got[2];
    const std::function<Start()>* kinds[2] = {&runs.wizard, &runs.peer};
    std::mt19937 shuffler(seed);
    std::size_t order[2] = {0, 1};
    for (int i = 0; i < runs.rounds; ++i) {
        std::shuffle(std::begin(order), std::end(order), shuffler);
        for (std::size_t k : order) {
            runs.settle();
            got[k].push_back((*kinds[k])());
        }
    }
    auto median_of = [](const std::vector<Start>& v, double Start::*field) {
        std::vector<double> x;
        for (const Start& s : v) x.push_back(s.*field);
        return bench::median(x);
    };
    return {median_of(got[0], figure), median_of(got[1], figure), median_of(got[0], &Start::kib),
            median_of(got[1], &Start::kib)};
}

void report(const char* condition, const Pair& p, std::vector<std::string>& missed) {
    std::printf("[wizard][bench] peers on GL, %s: wizard's first frame drawn through EGL %.1f ms, %.1f MiB; minimal "
                "GTK 4 window (GL renderer) %.1f ms, %.1f MiB (wizard/GTK: %.2f× time, goal under 1.0×; %.2f× "
                "memory)\n",
                condition, p.wizard_ms, p.wizard_kib / 1024.0, p.peer_ms, p.peer_kib / 1024.0, p.wizard_ms / p.peer_ms,
                p.wizard_kib / p.peer_kib);
    std::fflush(stdout);
    if (p.wizard_ms >= p.peer_ms)
        missed.push_back(std::string("the wizard's first frame through EGL against GTK 4 on GL, ") + condition);
}

// Every core but one busy; with one core, that one.
std::vector<int> busy_cores(const std::vector<int>& cpus) {
    return {cpus.begin(), cpus.end() - (cpus.size() > 1 ? 1 : 0)};
}

} // namespace

void window_start_under_load(const EglPeerRuns& runs, double goal, std::vector<std::string>& missed) {
    const std::vector<int> cpus = allowed_cpus(0);
    if (cpus.empty()) die("sched_getaffinity failed");
    const std::vector<int> busy = busy_cores(cpus);
    Spinners load(busy);
    // A start in a window has no full-screen commit: its first is the one.
    const Pair p = interleaved(runs, 20261218, &Start::first);
    std::printf("[wizard][bench] in a %ux%u window, loaded (%zu of %zu cores spinning), start to first page "
                "committed: bare client %.1f ms; wizard (software) %.1f ms (%.2f× baseline, goal at most %.1f×)\n",
                WINDOW_W, WINDOW_H, busy.size(), cpus.size(), p.peer_ms, p.wizard_ms, p.wizard_ms / p.peer_ms, goal);
    std::fflush(stdout);
    if (p.wizard_ms / p.peer_ms > goal) missed.push_back("the wizard's start in a window, loaded");
}

void egl_peer_under_load(const EglPeerRuns& runs, pid_t compositor, std::vector<std::string>& missed) {
    const std::vector<int> cpus = allowed_cpus(0);
    if (cpus.empty()) die("sched_getaffinity failed");
    {
        const std::vector<int> busy = busy_cores(cpus);
        Spinners load(busy);
        const std::string condition =
            "loaded (" + std::to_string(busy.size()) + " of " + std::to_string(cpus.size()) + " cores spinning)";
        report(condition.c_str(), interleaved(runs, 20261216), missed);
    }
    // The children inherit this thread's cores; the compositor is moved too,
    // as on a machine of one core.
    const std::vector<int> compositor_cpus = allowed_cpus(compositor);
    const std::vector<int> one = {cpus.back()};
    if (!set_cpus(0, one) || !set_cpus(compositor, one)) die("sched_setaffinity failed");
    const Pair single = interleaved(runs, 20261217);
    if (!set_cpus(0, cpus) || !set_cpus(compositor, compositor_cpus)) die("sched_setaffinity failed");
    report("one core (the starts and the compositor)", single, missed);
}

} // namespace wizard_bench
