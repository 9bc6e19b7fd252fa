#include <base/work_thread.hpp>

#include <exception>
#include <utility>

namespace base {

// Held by the thread alone (through `run`), so that a detached work still
// has what it runs after its owner is gone.
struct WorkThread::Work {
    std::function<void()> body;
};

WorkThread& WorkThread::operator=(WorkThread&& other) noexcept {
    if (this != &other) {
        join();
        thread_ = std::move(other.thread_);
    }
    return *this;
}

WorkThread::~WorkThread() { join(); }

std::expected<WorkThread, std::string> WorkThread::start(std::function<void()> work) {
    try {
        auto held = std::make_shared<Work>();
        held->body = std::move(work);
        WorkThread started;
        started.thread_ = std::thread(&WorkThread::run, std::move(held));
        return started;
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

void WorkThread::run(std::shared_ptr<Work> work) { work->body(); }

void WorkThread::join() {
    if (thread_.joinable()) thread_.join();
}

void WorkThread::detach() {
    if (thread_.joinable()) thread_.detach();
}

} // namespace base
