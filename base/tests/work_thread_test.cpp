#include <base/work_thread.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace work_thread_test {

using namespace std::chrono_literals;

namespace {

// A work held at its start until the test lets it go, which says where it
// ran and that it ended.
struct Held {
    std::promise<void> go;
    std::shared_future<void> gone = go.get_future().share();
    std::atomic<bool> ended{false};
    std::thread::id ran_on;

    std::function<void()> work() {
        return [this, gone = gone] {
            ran_on = std::this_thread::get_id();
            gone.wait();
            ended = true;
        };
    }
};

} // namespace

// Whoever lets a work go, by leaving it or by taking another in its place,
// waits for its end first: a thread left running would end the process,
// and its work may still use what the owner is about to free.
TEST(WorkThread, AnOwnerWaitsForItsWorkBeforeItLetsItGo) {
    {
        Held held;
        {
            auto t = base::WorkThread::start(held.work());
            ASSERT_TRUE(t) << t.error();
            EXPECT_TRUE(t->joinable());
            held.go.set_value();
        }
        EXPECT_TRUE(held.ended);
        EXPECT_NE(held.ran_on, std::this_thread::get_id());
    }
    {
        Held first;
        Held second;
        auto t = base::WorkThread::start(first.work());
        ASSERT_TRUE(t) << t.error();
        auto next = base::WorkThread::start(second.work());
        ASSERT_TRUE(next) << next.error();
        first.go.set_value();
        *t = std::move(*next);
        EXPECT_TRUE(first.ended);
        EXPECT_FALSE(second.ended);
        second.go.set_value();
        t->join();
        EXPECT_TRUE(second.ended);
        EXPECT_FALSE(t->joinable());
    }
}

// A detached work keeps what it runs after its owner is gone, and still
// runs to its end.
TEST(WorkThread, ADetachedWorkRunsOnAfterItsOwnerIsGone) {
    auto text = std::make_shared<std::string>("carried");
    std::promise<void> go;
    auto said = std::make_shared<std::promise<std::string>>();
    auto told = said->get_future();
    {
        auto t = base::WorkThread::start([gone = go.get_future().share(), text, said] {
            gone.wait();
            said->set_value(*text);
        });
        ASSERT_TRUE(t) << t.error();
        t->detach();
        EXPECT_FALSE(t->joinable());
    }
    text.reset();
    go.set_value();
    ASSERT_EQ(told.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(told.get(), "carried");
}

} // namespace work_thread_test
