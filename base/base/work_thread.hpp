#pragma once
// Work that runs off the loop on a thread of its own: an install's engine,
// say, which tells the loop of its progress through a `Channel` or a
// listener. The work is handed over whole and named where it is made, so
// a reader follows the call it makes from the place that starts it; the
// thread only runs it.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace base {

// One piece of work on its own thread, joined by its owner: by `join`, or
// as the owner lets it go (a thread left running would end the process).
class WorkThread {
public:
    WorkThread() = default;
    WorkThread(WorkThread&&) noexcept = default;
    // Waits for the work this one held before it takes the other's.
    WorkThread& operator=(WorkThread&& other) noexcept;
    WorkThread(const WorkThread&) = delete;
    WorkThread& operator=(const WorkThread&) = delete;
    ~WorkThread();

    // Runs `work` on a new thread; the system's reason when it gives none
    // (its limit on tasks, or memory for a stack), the work not run then.
    [[nodiscard]] static std::expected<WorkThread, std::string> start(std::function<void()> work);

    bool joinable() const { return thread_.joinable(); }
    void join();
    // Lets the work run on unowned: only for a caller that follows the
    // work's end by other means and may end before it.
    void detach();

private:
    struct Work;
    static void run(std::shared_ptr<Work> work);

    std::thread thread_;
};

} // namespace base
