#include <base/work_pool.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace work_pool_test {

using namespace std::chrono_literals;

namespace {

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::size_t tasks() {
    std::size_t n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

// Work held at its start until the test lets all of it go; it counts how
// many run at once and notes the order they started in.
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    std::mutex mutex;
    std::vector<int> started;
    std::atomic<int> at_work{0}, most{0}, ended{0};

    std::function<void()> work(int n) {
        return [this, n] {
            {
                std::lock_guard lock(mutex);
                started.push_back(n);
            }
            const int now = ++at_work;
            for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {}
            opened.wait();
            --at_work;
            ++ended;
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return started.size();
    }
};

} // namespace

// The daemon's shape: a bound on threads, the rest waiting in order; each
// thread ends once it had nothing to do for its idle time.
TEST(WorkPool, BoundedWorkWaitsInOrderAndIdleThreadsEnd) {
    const std::size_t before = tasks();
    Gate gate;
    base::WorkPool pool({.threads = 2, .idle = 50ms});
    for (int n = 0; n < 5; ++n) ASSERT_TRUE(pool.submit(gate.work(n)));
    ASSERT_TRUE(wait_until([&] { return gate.count() == 2; }));
    EXPECT_EQ(tasks(), before + 2);
    EXPECT_FALSE(pool.starved()); // the rest waits for a thread at work
    gate.open.set_value();
    ASSERT_TRUE(wait_until([&] { return gate.ended == 5; }));
    EXPECT_EQ(gate.most, 2);
    EXPECT_EQ(gate.started[2], 2);
    EXPECT_EQ(gate.started[3], 3);
    EXPECT_EQ(gate.started[4], 4);
    EXPECT_TRUE(wait_until([&] { return tasks() == before; }));
}

// The wizard's shape: no bound and no idle time, each work on a thread at
// once whatever the others do; a thread that ended is joined as the next
// work comes, and one whose work threw ends like any other.
TEST(WorkPool, RunNowStartsEachWorkAtOnceAndJoinsTheEnded) {
    Gate gate;
    base::WorkPool pool({});
    for (int n = 0; n < 4; ++n) ASSERT_TRUE(pool.run_now(gate.work(n)));
    EXPECT_TRUE(wait_until([&] { return gate.at_work == 4; }));
    gate.open.set_value();
    ASSERT_TRUE(wait_until([&] { return gate.ended == 4; }));
    ASSERT_TRUE(pool.run_now([] { throw std::runtime_error("worker failed"); }));
    EXPECT_TRUE(wait_until([&] {
        if (!pool.run_now([] {})) return false;
        return pool.threads() == 1;
    }));
}

// Work a full pool cannot start at once is refused, and never runs later.
TEST(WorkPool, RunNowOnAFullPoolIsRefusedAndNotKept) {
    Gate gate;
    std::atomic<bool> late{false};
    {
        base::WorkPool pool({.threads = 1, .idle = 10s});
        ASSERT_TRUE(pool.run_now(gate.work(0)));
        auto refused = pool.run_now([&] { late = true; });
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "all 1 threads are at work");
        gate.open.set_value();
    }
    EXPECT_FALSE(late);
}

// Letting a pool go runs what still waits, then joins every thread.
TEST(WorkPool, LettingGoRunsWhatWaitsAndJoins) {
    const std::size_t before = tasks();
    Gate gate;
    {
        base::WorkPool pool({.threads = 1, .idle = 10s});
        for (int n = 0; n < 3; ++n) ASSERT_TRUE(pool.submit(gate.work(n)));
        ASSERT_TRUE(wait_until([&] { return gate.count() == 1; }));
        gate.open.set_value();
    }
    EXPECT_EQ(gate.ended, 3);
    EXPECT_EQ(tasks(), before);
}

// Work that holds its own pool's last owner would let the pool go on the
// pool's own thread, which can never join itself. That is no way to end a
// pool: the process says so and ends, whatever joined first.
TEST(WorkPoolDeathTest, ThePoolsLastOwnerLetGoByItsOwnWorkEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto owner = std::make_shared<base::WorkPool>(base::WorkPool::Limits{});
            std::promise<void> go;
            auto gone = go.get_future().share();
            (void)owner->run_now([keep = owner, gone] { gone.wait(); });
            owner.reset();
            go.set_value();
            std::this_thread::sleep_for(10s);
        },
        "let go on one of its own threads");
}

} // namespace work_pool_test
