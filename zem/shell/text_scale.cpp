#include "text_scale.hpp"

#include <base/process.hpp>
#include <base/utf8.hpp>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace zem {

std::optional<float> parse_scaling_factor(std::string_view text) {
    size_t cut = text.find_last_of(" :");
    std::string_view piece = cut == std::string_view::npos ? text : text.substr(cut + 1);
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!piece.empty() && space(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && space(piece.back())) piece.remove_suffix(1);
    if (piece.empty()) return std::nullopt;
    std::string s(piece);
    // strtof also takes hexadecimal forms, which are not decimal notation.
    if (s.find_first_of("xX") != std::string::npos && s.find("inf") == std::string::npos) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    float v = std::strtof(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return std::nullopt;
    if (!(v > 0)) return std::nullopt; // zero, negative and NaN
    return v;
}

namespace {

// Starts "<program> <verb> org.gnome.desktop.interface text-scaling-factor"
// with standard output on a pipe and standard error discarded, standard
// input empty or inherited. The child is killed when its starting thread
// ends, so a monitor never outlives the application it reports to.
std::optional<base::Child> spawn(const std::string& program, const char* verb, bool empty_stdin) {
    base::SpawnOptions options;
    options.stdin_mode = empty_stdin ? base::ChildStdin::File : base::ChildStdin::Inherit;
    options.discard_stderr = true;
    options.end_with_parent = true;
    base::Child child;
    if (base::spawn({program, verb, "org.gnome.desktop.interface", "text-scaling-factor"}, options, child) != 0)
        return std::nullopt;
    return child;
}

void reap(pid_t pid) {
    int status = 0;
    (void)base::reap(pid, status);
}

} // namespace

std::optional<float> read_text_scaling_factor(const std::string& program) {
    auto child = spawn(program, "get", true);
    if (!child) return std::nullopt;
    std::string out;
    char buf[4096];
    while (true) {
        ssize_t n = read(child->out.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    child->out.reset();
    reap(child->pid);
    if (!base::utf8::is_valid(out)) return std::nullopt;
    return parse_scaling_factor(out);
}

void watch_text_scaling_factor(event_loop::Sender<float> sender, const std::string& program) {
    if (auto v = read_text_scaling_factor(program)) sender.send(*v);
    auto child = spawn(program, "monitor", false);
    if (!child) return;
    std::string pending;
    char buf[8192];
    bool stop = false;
    while (!stop) {
        ssize_t n = read(child->out.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl + 1);
            pending.erase(0, nl + 1);
            if (!base::utf8::is_valid(line)) {
                stop = true;
                break;
            }
            if (auto v = parse_scaling_factor(line)) {
                if (!sender.send(*v)) {
                    stop = true;
                    break;
                }
            }
        }
    }
    child->out.reset();
    kill(child->pid, SIGKILL);
    // Reaped, so that no zombie outlives the watcher.
    reap(child->pid);
}

void spawn_text_scale_watcher(event_loop::Sender<float> sender) {
    try {
        std::thread t([s = std::move(sender)]() mutable {
            pthread_setname_np(pthread_self(), "zem-text-scale");
            try {
                watch_text_scaling_factor(std::move(s));
            } catch (...) {}
        });
        t.detach();
    } catch (...) {
        // The thread could not start: the sender is dropped, nothing reported.
    }
}

} // namespace zem
