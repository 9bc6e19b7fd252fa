#include <base/cores.hpp>

#include <gtest/gtest.h>

#include <sched.h>
#include <thread>

namespace {

// The affinity is read for the calling thread, as a process started with
// it (taskset) has it.
TEST(UsableCores, FollowsTheAffinity) {
    int one = -1, all = -1;
    std::thread([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
        all = CPU_COUNT(&set);
        int first = 0;
        while (!CPU_ISSET(first, &set)) ++first;
        cpu_set_t single;
        CPU_ZERO(&single);
        CPU_SET(first, &single);
        ASSERT_EQ(sched_setaffinity(0, sizeof single, &single), 0);
        one = base::usable_cores();
    }).join();
    EXPECT_EQ(one, 1);
    EXPECT_EQ(base::usable_cores(), all);
}

} // namespace
