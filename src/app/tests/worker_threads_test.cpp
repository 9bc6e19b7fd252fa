// The threads of the wizard's workers: each joined by its owner.

#include "app/worker_threads.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

namespace worker_threads_test {

TEST(WorkerThreads, AFinishedThreadIsJoinedAsTheNextStarts) {
    app::WorkerThreads workers;
    std::atomic<int> ran{0};
    workers.run([&] { ran.fetch_add(1); });
    // A job that throws ends its thread like any other.
    workers.run([&] {
        ran.fetch_add(1);
        throw std::runtime_error("worker failed");
    });
    ASSERT_TRUE(support::wait_until([&] { return ran.load() == 2; }));
    // Each start joins those that finished: once the two have let go of
    // their jobs, only the newest thread is held.
    EXPECT_TRUE(support::wait_until([&] {
        workers.run([] {});
        return workers.held() == 1;
    }));
}

// A job may hold the owner of its own thread (the wizard's workers hold the
// effects that own them): when it lets go last, the owner ends on that very
// thread, which it cannot join, and must neither hang nor abort.
TEST(WorkerThreads, AnOwnerEndedByItsOwnJob) {
    auto owner = std::make_shared<app::WorkerThreads>();
    std::weak_ptr<app::WorkerThreads> seen = owner;
    std::atomic<bool> go{false};
    owner->run([keep = owner, &go] {
        while (!go.load()) std::this_thread::yield();
    });
    owner.reset();
    go.store(true);
    EXPECT_TRUE(support::wait_until([&] { return seen.expired(); }));
}

} // namespace worker_threads_test
