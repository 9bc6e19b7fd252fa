#include "support/walk.hpp"

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace zem::test {

bool in_path(const std::string& name) {
    return run_capture({"/bin/sh", "-c", "command -v \"$1\"", "sh", name}).first == 0;
}

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::optional<std::string> screen_reader_missing(const std::vector<std::string>& tools) {
    if (!in_path("dbus-run-session")) return "dbus-run-session is missing";
    for (const std::string& tool : tools)
        if (!in_path(tool)) return tool + " is missing";
    if (!executable("/usr/libexec/at-spi2-registryd") || !executable("/usr/libexec/at-spi-bus-launcher"))
        return "the AT-SPI registry is missing";
    if (run_capture({"/usr/bin/python3", "-c", "import pyatspi"}).first != 0)
        return "/usr/bin/python3 cannot import pyatspi";
    return std::nullopt;
}

std::map<std::string, std::string> client_env(const std::string& dir, const HeadlessCompositor& sway,
                                              const std::map<std::string, std::string>& extra) {
    std::string display = sway.display();
    if (display.empty() || display[0] != '/') display = sway.runtime_dir() + "/" + display;
    std::map<std::string, std::string> env = {
        {"XDG_RUNTIME_DIR", dir},         {"WAYLAND_DISPLAY", display},
        {"GSETTINGS_BACKEND", "memory"},  {"ZEM_THEMES_DIR", TAVIX_SOURCE_DIR "/themes"},
        {"ZEM_FORCE_SOFTWARE", "1"},      {"XDG_STATE_HOME", dir + "/state"},
        {"DBUS_SESSION_BUS_ADDRESS", ""}, {"AT_SPI_BUS_ADDRESS", ""}};
    for (const auto& [name, value] : extra) env[name] = value;
    return env;
}

bool WalkRun::skipped() const { return status && WIFEXITED(*status) && WEXITSTATUS(*status) == kSkipStatus; }

bool WalkRun::passed() const { return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0; }

std::string WalkRun::failure() const {
    const char* mark = "FAIL: ";
    std::size_t at = out.rfind(std::string("\n") + mark);
    if (at != std::string::npos) return out.substr(at + 1) + "\n";
    return out.starts_with(mark) ? out + "\n" : std::string();
}

WalkRun run_walk(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& dir, const std::string& tag, std::chrono::milliseconds deadline) {
    WalkRun run;
    // setsid makes the script the leader of a new process group (it is not
    // one already, so setsid execs it in place and the pid stays ours).
    std::vector<std::string> grouped = {"setsid", "--"};
    grouped.insert(grouped.end(), argv.begin(), argv.end());
    auto child = spawn(grouped, env, dir, tag);
    if (!child) return run;
    run.started = true;
    run.status = wait_for(child->pid, deadline);
    if (!run.status) {
        ::kill(-child->pid, SIGKILL);
        ::kill(child->pid, SIGKILL);
        ::waitpid(child->pid, nullptr, 0);
    }
    run.out = read_file(child->out_path);
    run.err = read_file(child->err_path);
    return run;
}

} // namespace zem::test
