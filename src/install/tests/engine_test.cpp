#include "install/command.hpp"
#include "install/copy.hpp"
#include "install/engine.hpp"
#include "install/progress.hpp"
#include "support/loop_disk.hpp"
#include "support/mounts.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace engine_test {

namespace {

using namespace std::chrono_literals;
using ipc::InstallPhase;

struct Step {
    InstallPhase phase;
    float fraction;
    bool operator==(const Step&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Step& s) {
    return os << "(" << static_cast<int>(s.phase) << ", " << s.fraction << ")";
}

ipc::InstallPlan test_plan() {
    ipc::InstallPlan plan;
    plan.disk = "/dev/tavix-none";
    plan.locale = "en";
    plan.test = true;
    return plan;
}

// The engine started, its thread joined as the test leaves it.
struct Engine {
    explicit Engine(ipc::InstallPlan plan) : run(install::start_engine_run(std::move(plan))) {}
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine() {
        if (run.thread.joinable()) run.thread.join();
    }
    install::EngineRun run;
};

// Polls the handle until the install ends, recording every distinct
// (phase, fraction) it passes through; `on_step` may act on each new one.
install::InstallSnapshot follow(const install::InstallHandle& handle, std::vector<Step>& steps,
                                const std::function<void(const Step&)>& on_step = {}) {
    install::InstallSnapshot s;
    const bool ended = support::wait_until([&] {
        s = handle->snapshot();
        Step step{s.phase, s.fraction};
        if (steps.empty() || !(steps.back() == step)) {
            steps.push_back(step);
            if (on_step) on_step(step);
        }
        return s.done || s.error.has_value();
    });
    if (!ended) ADD_FAILURE() << "install did not end";
    return s;
}

TEST(SimulatedInstall, ReportsTheWholeScriptThenDone) {
    Engine engine(test_plan());
    std::vector<Step> steps;
    auto end = follow(engine.run.handle, steps);

    std::vector<Step> want{{InstallPhase::Partition, 0.0f},
                           {InstallPhase::Partition, 0.01f},
                           {InstallPhase::Format, 0.05f},
                           {InstallPhase::Copy, 0.10f}};
    // rsync's percentage in steps, read as the real copy reads it.
    for (unsigned p = 5; p <= 100; p += 5) want.push_back({InstallPhase::Copy, install::copy_fraction(p)});
    want.push_back({InstallPhase::Bootloader, 0.90f});
    want.push_back({InstallPhase::Finalize, 0.96f});
    want.push_back({InstallPhase::Finalize, 1.0f});
    // The first poll may come after the engine's first store.
    if (steps.size() == want.size() - 1) want.erase(want.begin());
    EXPECT_EQ(steps, want);
    EXPECT_TRUE(end.done);
    EXPECT_FALSE(end.error.has_value());
    EXPECT_EQ(end.fraction, 1.0f);
}

// What a walk of the wizard over a test plan sees must be what a real
// install shows: the phases in the real install's order, each step inside
// the stretch the real install gives its phase (from that phase's first
// mark to the next one's), and the copy ending where the real copy does.
TEST(SimulatedInstall, MovesWithinTheRealInstallsStretches) {
    namespace progress = install::progress;
    const std::vector<install::ProgressMark> real_starts{progress::PARTITION, progress::FORMAT, progress::COPY,
                                                         progress::BOOTLOADER, progress::FINALIZE};
    Engine engine(test_plan());
    std::vector<Step> steps;
    ASSERT_TRUE(follow(engine.run.handle, steps).done);

    std::size_t phase = 0;
    std::vector<bool> seen(real_starts.size(), false);
    std::optional<float> copy_end;
    for (const Step& s : steps) {
        // The fresh status's 0 and the engine's 1 are no step of either install.
        if (s.fraction == 0.0f || s.fraction == 1.0f) continue;
        while (phase < real_starts.size() && real_starts[phase].phase != s.phase) ++phase;
        ASSERT_LT(phase, real_starts.size()) << s << " comes out of the real install's order";
        seen[phase] = true;
        const float last = phase + 1 < real_starts.size() ? real_starts[phase + 1].fraction : 1.0f;
        EXPECT_GE(s.fraction, real_starts[phase].fraction) << s;
        EXPECT_LE(s.fraction, last) << s;
        if (s.phase == InstallPhase::Copy) copy_end = s.fraction;
    }
    EXPECT_EQ(seen, std::vector<bool>(real_starts.size(), true));
    EXPECT_EQ(copy_end, install::copy_fraction(100));
}

TEST(SimulatedInstall, CancelPoints) {
    struct Case {
        const char* name;
        Step trigger; // asks for the cancel once this step is seen
        std::optional<std::string> error;
        InstallPhase end_phase;
    };
    const std::vector<Case> cases = {
        {"during the first sleep", {InstallPhase::Partition, 0.01f}, "cancelled", InstallPhase::Partition},
        {"during the boot loader sleep", {InstallPhase::Bootloader, 0.90f}, "cancelled", InstallPhase::Bootloader},
        {"during the last sleep is too late", {InstallPhase::Finalize, 0.96f}, std::nullopt, InstallPhase::Finalize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine(test_plan());
        std::vector<Step> steps;
        std::optional<bool> taken;
        auto end = follow(engine.run.handle, steps, [&](const Step& s) {
            if (s == c.trigger) taken = engine.run.handle->request_cancel();
        });
        // A cancel refused is one the install never acts on.
        EXPECT_EQ(taken, c.error.has_value());
        EXPECT_EQ(end.error, c.error);
        EXPECT_EQ(end.done, !c.error.has_value());
        EXPECT_EQ(end.phase, c.end_phase);
        if (c.error) {
            EXPECT_EQ(end.fraction, c.trigger.fraction);
        }
    }
}

// The cancel belongs to its install: asked before the point of no return
// it stops it, asked after it is refused, and once the install has ended
// it is taken and changes nothing. Another install never hears of it.
TEST(Engine, CancelOfOneInstall) {
    auto handle = std::make_shared<install::InstallStatus>();
    auto other = std::make_shared<install::InstallStatus>();
    EXPECT_TRUE(install::check_cancelled(handle).has_value());

    EXPECT_TRUE(install::close_cancel(handle).has_value());
    EXPECT_FALSE(handle->request_cancel());
    EXPECT_TRUE(install::check_cancelled(handle).has_value());

    handle->reopen_cancel();
    EXPECT_TRUE(handle->request_cancel());
    EXPECT_EQ(install::check_cancelled(handle).error(), ipc::Failure(ipc::RefusalKind::Cancelled));
    EXPECT_EQ(install::close_cancel(handle).error(), ipc::Failure(ipc::RefusalKind::Cancelled));
    EXPECT_TRUE(install::check_cancelled(other).has_value());
    EXPECT_TRUE(install::close_cancel(other).has_value());
}

TEST(Engine, RealInstallOnAMissingDiskFails) {
    auto plan = test_plan();
    plan.test = false;
    Engine engine(plan);
    std::vector<Step> steps;
    auto end = follow(engine.run.handle, steps);
    EXPECT_FALSE(end.done);
    ASSERT_TRUE(end.error.has_value());
    // A disk that does not open was never written.
    EXPECT_EQ(*end.error, "open /dev/tavix-none: No such file or directory\nnothing was written to the disk");
    EXPECT_EQ(end.phase, InstallPhase::Partition);
}

TEST(Engine, FailedInstallReleasesItsMountsBeforeReportingAndKeepsProgress) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    if (auto r = support::enter_private_mounts(); !r) GTEST_SKIP() << r.error();
    support::TempDir dir;
    auto disk = support::LoopDisk::create(16 << 20);
    if (!disk) GTEST_SKIP() << disk.error();
    ASSERT_TRUE(install::run({"mkfs.ext4", "-F", "-q", disk->path()}));
    const std::string root = dir / "root", inner = dir / "root/boot";
    std::filesystem::create_directories(root);

    auto plan = test_plan();
    plan.test = false;
    auto handle = std::make_shared<install::InstallStatus>();
    std::optional<bool> mounted_while_failing;
    install::run_engine_with(plan, handle,
                             [&](const ipc::InstallPlan&, const install::InstallHandle& h,
                                 install::MountList& mounts) -> std::expected<void, std::string> {
                                 install::set_progress(h, InstallPhase::Copy, 0.4f);
                                 if (auto r = install::mount(disk->path(), root, {}, mounts); !r) return r;
                                 std::filesystem::create_directories(inner);
                                 if (auto r = install::mount("tmpfs", inner, {"-t", "tmpfs"}, mounts); !r) return r;
                                 mounted_while_failing = support::is_mount_point(inner);
                                 return std::unexpected(std::string("rsync exited with exit status: 23: gone"));
                             });
    EXPECT_EQ(mounted_while_failing, true);
    auto end = handle->snapshot();
    EXPECT_EQ(end.error, "rsync exited with exit status: 23: gone");
    EXPECT_FALSE(end.done);
    EXPECT_EQ(end.phase, InstallPhase::Copy);
    EXPECT_EQ(end.fraction, 0.4f);
    EXPECT_FALSE(support::is_mount_point(inner));
    EXPECT_FALSE(support::is_mount_point(root));
}

TEST(Engine, ExceptionInThePipelineBecomesTheError) {
    auto plan = test_plan();
    plan.test = false;
    auto handle = std::make_shared<install::InstallStatus>();
    install::run_engine_with(plan, handle,
                             [](const ipc::InstallPlan&, const install::InstallHandle&, install::MountList&)
                                 -> std::expected<void, std::string> { throw std::runtime_error("boom"); });
    auto end = handle->snapshot();
    EXPECT_EQ(end.error, "install: boom");
    // Its words are a detail beside a kind the wizard words itself.
    EXPECT_EQ(end.reasons, std::vector{ipc::make_refusal(ipc::RefusalKind::Unexpected, {"boom"})});
    EXPECT_FALSE(end.done);
}

TEST(Engine, StatusWhoseWriterFailedReadsAsFailed) {
    auto handle = std::make_shared<install::InstallStatus>();
    install::InstallStatus& status = *handle;
    install::set_progress(handle, InstallPhase::Copy, 0.5f);
    status.update([](install::InstallSnapshot& s) {
        s.fraction = 0.6f;
        throw std::runtime_error("writer failed");
    });
    auto s = status.snapshot();
    EXPECT_EQ(s.error, "install status unreadable");
    EXPECT_FALSE(s.done);
    // A later write cannot make it whole again.
    status.update([](install::InstallSnapshot& f) {
        f.done = true;
        f.error.reset();
    });
    EXPECT_EQ(status.snapshot().error, "install status unreadable");
}

// Whether the thread `tid` of this process is blocked (state S).
bool asleep(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

TEST(Engine, AnEndWakesAWaiterAtOnce) {
    struct Case {
        const char* name;
        std::function<void(install::InstallSnapshot&)> end;
        bool done;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"done", [](install::InstallSnapshot& s) { s.done = true; }, true, std::nullopt},
        {"failed", [](install::InstallSnapshot& s) { s.error = "cancelled"; }, false, "cancelled"},
        {"writer threw", [](install::InstallSnapshot&) { throw std::runtime_error("writer failed"); }, false,
         "install status unreadable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto handle = std::make_shared<install::InstallStatus>();
        std::atomic<pid_t> waiter_tid{0};
        auto waiter = std::async(std::launch::async, [&] {
            waiter_tid = ::gettid();
            return handle->wait_for_end(60s);
        });
        // The writes come once the waiter is asleep: an end written before
        // the wait began would be seen without any wake-up.
        ASSERT_TRUE(support::wait_until([&] { return waiter_tid != 0 && asleep(waiter_tid); }));
        // Progress on the way is no end: the waiter must not come back with it.
        install::set_progress(handle, InstallPhase::Copy, 0.5f);
        handle->update(c.end);
        ASSERT_EQ(waiter.wait_for(support::WAIT_LIMIT), std::future_status::ready);
        const auto s = waiter.get();
        EXPECT_EQ(s.done, c.done);
        EXPECT_EQ(s.error, c.error);
        EXPECT_EQ(s.phase, InstallPhase::Copy);
    }
}

TEST(Engine, AWaitWithoutAnEndLastsItsBoundThroughProgress) {
    auto handle = std::make_shared<install::InstallStatus>();
    install::set_progress(handle, InstallPhase::Copy, 0.4f);
    std::atomic<bool> returned{false};
    const auto t0 = std::chrono::steady_clock::now();
    auto waiter = std::async(std::launch::async, [&] {
        auto s = handle->wait_for_end(300ms);
        returned = true;
        return s;
    });
    // Progress keeps coming while it waits; a waiter woken by any write
    // would come back early.
    float fraction = 0.4f;
    ASSERT_TRUE(support::wait_until([&] {
        if (returned) return true;
        fraction = std::min(fraction + 0.001f, 0.8f);
        install::set_progress(handle, InstallPhase::Copy, fraction);
        return false;
    }));
    const auto s = waiter.get();
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
    EXPECT_FALSE(s.done);
    EXPECT_FALSE(s.error.has_value());
    EXPECT_EQ(s.phase, InstallPhase::Copy);
    EXPECT_GE(s.fraction, 0.4f);
    // A status that already ended is not waited on at all.
    handle->update([](install::InstallSnapshot& f) { f.done = true; });
    auto ended = std::async(std::launch::async, [&] { return handle->wait_for_end(60s); });
    ASSERT_EQ(ended.wait_for(support::WAIT_LIMIT), std::future_status::ready);
    EXPECT_TRUE(ended.get().done);
}

} // namespace

} // namespace engine_test
