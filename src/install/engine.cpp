#include "install/engine.hpp"

#include "install/copy.hpp"
#include "install/encryption.hpp"
#include "install/pipeline.hpp"
#include "install/progress.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <ostream>
#include <thread>

namespace install {

namespace {

using namespace std::chrono_literals;
using ipc::InstallPhase;

// The one edge where an install's failure becomes text: the English lines
// for the log and older peers, beside the reasons the wizard words.
void store_outcome(const InstallHandle& handle, const std::expected<void, InstallFailure>& outcome) {
    handle->update([&](InstallSnapshot& s) {
        if (outcome) {
            s.fraction = 1.0f;
            s.done = true;
            return;
        }
        s.error = outcome.error().text();
        s.reasons.clear();
        // Older peers compare a cancel's text with the word alone.
        if (outcome.error().failure.kind() == ipc::RefusalKind::Cancelled) s.error = outcome.error().failure.text();
        // A cancelled install stopped because it was asked to, wherever
        // it was and whatever the step that noticed said.
        // Whether it wrote to the disk first tells the user what became
        // of the target.
        if (handle->cancel_requested()) {
            s.reasons = {ipc::make_refusal(ipc::RefusalKind::Cancelled, {})};
            if (outcome.error().untouched) s.reasons.push_back(ipc::make_refusal(ipc::RefusalKind::Untouched, {}));
        } else
            for (const auto& f : outcome.error().failures()) s.reasons.push_back(f.reason);
    });
}

} // namespace

std::vector<ipc::Failure> InstallFailure::failures() const {
    std::vector<ipc::Failure> out{failure};
    if (untouched) out.emplace_back(ipc::RefusalKind::Untouched);
    return out;
}

std::string InstallFailure::text() const { return ipc::failure_lines(failures()); }

std::ostream& operator<<(std::ostream& out, const InstallFailure& f) { return out << f.text(); }

void set_progress(const InstallHandle& handle, InstallPhase phase, float fraction) {
    handle->update([&](InstallSnapshot& s) {
        s.phase = phase;
        s.fraction = fraction;
    });
}

std::expected<void, ipc::Failure> check_cancelled(const InstallHandle& handle) {
    if (handle->cancel_requested()) return std::unexpected(ipc::Failure(ipc::RefusalKind::Cancelled));
    return {};
}

std::expected<void, ipc::Failure> close_cancel(const InstallHandle& handle) {
    if (!handle->close_cancel()) return std::unexpected(ipc::Failure(ipc::RefusalKind::Cancelled));
    return {};
}

// A walk that acts on the progress page of a simulated install (opens the
// cancel question and answers it) must not race the install's end: while
// the file TAVIX_TEST_INSTALL_HOLD names exists, the simulated copy waits,
// still answering a cancel, and for ten minutes at most, so a walk that
// died without removing it leaves no install held for good. Only a
// test-mode plan is simulated, so a real install never reads it.
std::expected<void, ipc::Failure> hold_simulated(const InstallHandle& handle) {
    const char* hold = std::getenv("TAVIX_TEST_INSTALL_HOLD");
    if (!hold || !*hold) return {};
    const auto deadline = std::chrono::steady_clock::now() + 10min;
    std::error_code ec;
    while (std::filesystem::exists(hold, ec) && std::chrono::steady_clock::now() < deadline) {
        if (auto c = check_cancelled(handle); !c) return c;
        std::this_thread::sleep_for(50ms);
    }
    return {};
}

void set_progress(const InstallHandle& handle, const ProgressMark& mark) {
    set_progress(handle, mark.phase, mark.fraction);
}

std::expected<void, ipc::Failure> run_simulated(const InstallHandle& handle) {
    set_progress(handle, progress::PARTITION);
    std::this_thread::sleep_for(800ms);
    if (auto c = check_cancelled(handle); !c) return c;
    set_progress(handle, progress::FORMAT);
    std::this_thread::sleep_for(800ms);
    if (auto c = check_cancelled(handle); !c) return c;
    set_progress(handle, progress::COPY);
    if (auto c = hold_simulated(handle); !c) return c;
    std::this_thread::sleep_for(300ms);
    for (unsigned p = progress::SIMULATED_RSYNC_STEP; p <= 100; p += progress::SIMULATED_RSYNC_STEP) {
        if (auto c = check_cancelled(handle); !c) return c;
        set_progress(handle, InstallPhase::Copy, copy_fraction(p));
        std::this_thread::sleep_for(300ms);
    }
    set_progress(handle, progress::SIMULATED_BOOTLOADER);
    std::this_thread::sleep_for(1200ms);
    if (auto c = close_cancel(handle); !c) return c;
    set_progress(handle, progress::FINALIZE);
    std::this_thread::sleep_for(800ms);
    return {};
}

namespace {

// An exception thrown by a step (a library's, or a bad_alloc) is the
// install's failure like any other: it must not end the engine's thread
// unpublished.
template <class Steps>
std::expected<void, InstallFailure> caught(Steps&& steps) {
    try {
        return steps();
    } catch (const std::exception& e) {
        return std::unexpected(ipc::Failure(ipc::RefusalKind::Unexpected, {e.what()}).in("install"));
    }
}

// Released before the outcome is published: a reader that sees the error
// may take the disk back. After a success the list is empty; after a failure
// what the release says is only logged, the install's first failure stays
// its outcome.
std::expected<void, InstallFailure> released(const ipc::InstallPlan& plan, MountList& mounts,
                                             std::expected<void, InstallFailure> outcome) {
    if (auto r = unmount_all(mounts); !r) {
        if (outcome) outcome = std::unexpected(std::move(r.error()));
        else std::fprintf(stderr, "install: %s\n", r.error().text().c_str());
    }
    if (plan.encrypt) (void)close_crypt();
    return outcome;
}

void publish(const InstallHandle& handle, const std::expected<void, InstallFailure>& outcome) {
    handle->reopen_cancel();
    store_outcome(handle, outcome);
}

} // namespace

void run_engine(const ipc::InstallPlan& plan, const InstallHandle& handle, ScratchShelf* shelf) {
    if (plan.test) return publish(handle, caught([&] { return run_simulated(handle); }));
    MountList mounts;
    auto outcome = caught([&] { return run_pipeline(plan, handle, mounts, shelf); });
    publish(handle, caught([&] { return released(plan, mounts, std::move(outcome)); }));
}

void run_engine_with(const ipc::InstallPlan& plan, const InstallHandle& handle, const Pipeline& pipeline) {
    MountList mounts;
    auto outcome = caught([&] { return pipeline(plan, handle, mounts); });
    publish(handle, caught([&] { return released(plan, mounts, std::move(outcome)); }));
}

EngineRun start_engine_run(ipc::InstallPlan plan, ScratchShelf* shelf) {
    EngineRun run;
    run.handle = std::make_shared<InstallStatus>();
    auto thread = base::WorkThread::start(
        [plan = std::move(plan), handle = run.handle, shelf] { run_engine(plan, handle, shelf); });
    if (!thread) {
        // Nothing ran, so nothing was written.
        store_outcome(run.handle,
                      std::unexpected(InstallFailure(
                          ipc::Failure(ipc::RefusalKind::Unexpected, {thread.error()}).in("start install"), true)));
        return run;
    }
    run.thread = std::move(*thread);
    return run;
}

} // namespace install
