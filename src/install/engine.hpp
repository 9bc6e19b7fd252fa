#pragma once
// One install on a thread of its own, and its shared record: its progress
// and its cancel.

#include "install/mounts.hpp"
#include "ipc/failure.hpp"
#include "ipc/protocol.hpp"

#include <base/work_thread.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace install {

// A copy of an install's progress, taken in one locked step.
struct InstallSnapshot {
    std::optional<std::string> error; // set once the install failed
    float fraction = 0.0f;            // overall progress, 0 to 1
    bool done = false;                // finished successfully
    ipc::InstallPhase phase = ipc::InstallPhase::Partition;
    // What `error` is, one reason per failure (none from an older daemon).
    std::vector<ipc::Refusal> reasons = {};
};

// The progress of one install, shared between the thread that writes it and
// the threads that read it. Every access takes the lock, for a copy or a few
// stores only.
class InstallStatus {
public:
    InstallStatus() = default;
    explicit InstallStatus(InstallSnapshot start) : fields_(std::move(start)) {}

    // A status whose writer failed half-way reads as a failed install, so a
    // reader never waits for an end that cannot come.
    InstallSnapshot snapshot() const {
        std::lock_guard lock(mutex_);
        return snapshot_locked();
    }
    // Returns as soon as the install is done or failed, or once `bound` has
    // passed without an end, so a reader that also follows the progress
    // still gets a turn at least every `bound`.
    InstallSnapshot wait_for_end(std::chrono::steady_clock::duration bound) const {
        std::unique_lock lock(mutex_);
        ended_.wait_for(lock, bound, [&] { return ended_locked(); });
        return snapshot_locked();
    }
    // Runs `f` on the fields under the lock. A writer that throws leaves the
    // fields in an unknown state: the status is then unreadable for good,
    // and nothing escapes to the writing thread.
    template <class F>
    void update(F&& f) {
        bool ended;
        std::shared_ptr<const std::function<void()>> listener;
        {
            std::lock_guard lock(mutex_);
            try {
                f(fields_);
            } catch (...) {
                unreadable_ = true;
            }
            ended = ended_locked();
            listener = listener_;
        }
        // Only an end wakes the waiters for the end: progress alone would
        // wake them for nothing on every step of the copy.
        if (ended) ended_.notify_all();
        if (listener) {
            try {
                (*listener)();
            } catch (...) {
                // The reader's business; the writer goes on.
            }
        }
    }
    // Called on the writing thread after every change, outside the lock, so
    // a reader is told rather than looks; it must not block. Replaces the
    // last one; null: none.
    void set_listener(std::function<void()> f) {
        std::lock_guard lock(mutex_);
        listener_ = f ? std::make_shared<std::function<void()>>(std::move(f)) : nullptr;
    }

    // Asks this install to stop, unless it passed its point of no return
    // (`close_cancel`): false then, so the caller hears the truth instead
    // of a cancel that never happens.
    [[nodiscard]] bool request_cancel() {
        std::lock_guard lock(mutex_);
        if (cancel_closed_) return false;
        cancel_.store(true);
        return true;
    }
    bool cancel_requested() const { return cancel_.load(); }
    // Takes no cancel from here on; false, and nothing closed, when one was
    // asked first. Decided under the lock `request_cancel` takes, so a
    // cancel either reaches the install before that point or is refused.
    [[nodiscard]] bool close_cancel() {
        std::lock_guard lock(mutex_);
        if (cancel_.load()) return false;
        cancel_closed_ = true;
        return true;
    }
    // Once the install has ended nothing is past its point of no return: a
    // cancel is taken and changes nothing.
    void reopen_cancel() {
        std::lock_guard lock(mutex_);
        cancel_closed_ = false;
    }

private:
    bool ended_locked() const { return unreadable_ || fields_.done || fields_.error.has_value(); }
    InstallSnapshot snapshot_locked() const {
        InstallSnapshot s = fields_;
        if (unreadable_) s.error = "install status unreadable";
        return s;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable ended_;
    InstallSnapshot fields_;
    bool unreadable_ = false;
    std::shared_ptr<const std::function<void()>> listener_;
    // Read without the lock by the steps that look for a cancel.
    std::atomic<bool> cancel_{false};
    bool cancel_closed_ = false;
};

// Reference-counted: the engine (or the client's reader thread) holds one
// reference, every reader another.
using InstallHandle = std::shared_ptr<InstallStatus>;

// How an install ended when it failed: the failure that ended it, made
// where it was found, and whether nothing had been written to the disk yet
// (the user is told that beside it). A step's failure converts to one.
struct InstallFailure {
    ipc::Failure failure;
    bool untouched = false;

    InstallFailure(ipc::Failure f, bool nothing_written = false) : failure(std::move(f)), untouched(nothing_written) {}
    // A step that only fails with a program's or the system's text.
    InstallFailure(std::string text) : failure(std::move(text)) {}

    // What the outcome is, in order: the failure, then "untouched".
    std::vector<ipc::Failure> failures() const;
    // The English text, a line per failure: the log's and older peers'.
    std::string text() const;
    bool operator==(const InstallFailure&) const = default;
};

std::ostream& operator<<(std::ostream& out, const InstallFailure& f);

using Pipeline =
    std::function<std::expected<void, InstallFailure>(const ipc::InstallPlan&, const InstallHandle&, MountList&)>;

// An engine started, and its thread, which its owner joins once the install
// published its end (a status alone, without a thread, for an engine that
// runs elsewhere). The owner cancels the install through `handle`.
struct EngineRun {
    EngineRun() = default;
    EngineRun(InstallHandle h) : handle(std::move(h)) {}
    InstallHandle handle;
    base::WorkThread thread;
};

class ScratchShelf;
struct ProgressMark;

// Starts the engine on a thread of its own, which runs the plan: the
// simulated install for test plans, the real pipeline otherwise (taking
// `shelf`'s scratch where one was prepared for its language).
EngineRun start_engine_run(ipc::InstallPlan plan, ScratchShelf* shelf = nullptr);

// The engine thread's body: runs the plan through the install's pipeline
// (taking `shelf`'s scratch where one was prepared) or the simulation for
// test plans, releases what it mounted and the encrypted root, then
// publishes done or the error.
void run_engine(const ipc::InstallPlan& plan, const InstallHandle& handle, ScratchShelf* shelf);

// The same around steps of the caller's: how the engine releases and
// publishes whatever the steps did before they failed.
void run_engine_with(const ipc::InstallPlan& plan, const InstallHandle& handle, const Pipeline& pipeline);

void set_progress(const InstallHandle& handle, ipc::InstallPhase phase, float fraction);
// One of the install's marks (install/progress.hpp).
void set_progress(const InstallHandle& handle, const ProgressMark& mark);

// "cancelled" once a cancel of the install was asked.
[[nodiscard]] std::expected<void, ipc::Failure> check_cancelled(const InstallHandle& handle);

// The point from which the install no longer takes a cancel (its boot
// loader is being written: stopping there leaves a disk that boots nothing,
// for no gain). A cancel asked before it still ends the install
// ("cancelled"); one asked after it is refused by
// `InstallStatus::request_cancel`.
[[nodiscard]] std::expected<void, ipc::Failure> close_cancel(const InstallHandle& handle);

// The scripted install of test plans: phases and fractions of a real one
// over about 8.4 s, stoppable at fixed points.
[[nodiscard]] std::expected<void, ipc::Failure> run_simulated(const InstallHandle& handle);

} // namespace install
