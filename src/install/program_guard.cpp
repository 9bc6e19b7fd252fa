#include "install/program_guard.hpp"

#include <base/process.hpp>
#include "platform/system_paths.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace install {

namespace {

// Killed programs end within moments; one in the middle of a write to a
// slow disk finishes that write first.
constexpr std::chrono::seconds PROGRAM_END_LIMIT{20};

} // namespace

std::expected<void, std::string> guard_programs() {
    const auto& p = platform::paths();
    std::error_code ec;
    std::filesystem::create_directories(p.run_dir, ec);
    if (ec) return std::unexpected("mkdir " + p.run_dir + ": " + ec.message());
    const std::string record = p.program_record();
    const auto left = base::end_recorded_programs(record, p.proc, PROGRAM_END_LIMIT);
    if (!left.empty()) {
        std::string groups;
        for (pid_t g : left) groups += " " + std::to_string(g);
        std::fprintf(stderr, "daemon: programs of an earlier run are still running in process group(s)%s\n",
                     groups.c_str());
    }
    if (auto g = base::guard_programs(record, p.proc); !g) return std::unexpected("guard programs: " + g.error());
    return {};
}

} // namespace install
