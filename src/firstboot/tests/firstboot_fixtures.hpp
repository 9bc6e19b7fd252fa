#pragma once
// What the first-boot tests share: the real executable run as "firstboot" in
// a test root, and reading the markers and accounts it leaves.
#include "support/command.hpp"
#include "support/debian_root.hpp"
#include "support/files.hpp"
#include "support/rooted_process.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

namespace firstboot_test {

namespace stdfs = std::filesystem;
using support::RootedOptions;

inline const std::string STATE = "/var/lib/tavix-installer";

using support::read_file;
using support::write_file;

inline std::set<std::string> markers(const std::string& root) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(root + STATE, ec)) names.insert(e.path().filename().string());
    return names;
}

inline std::expected<support::RootedRun, std::string> firstboot(const std::string& root, RootedOptions o = {}) {
    o.args = {"firstboot"};
    return support::run_rooted(TAVIX_INSTALLER_EXE, root, o);
}

// The passwd or shadow line of `user`, or nothing.
inline std::optional<std::string> account_line(const std::string& file, const std::string& user) {
    std::istringstream in(read_file(file).value_or(""));
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(user + ":")) return line;
    return std::nullopt;
}

inline bool password_verifies(const std::string& shadow_line, const std::string& password) {
    auto a = shadow_line.find(':');
    auto b = shadow_line.find(':', a + 1);
    const std::string hash = shadow_line.substr(a + 1, b - a - 1);
    auto r = support::run_command(
        {"python3", "-W", "ignore", "-c",
         "import crypt, sys; sys.exit(0 if crypt.crypt(sys.argv[1], sys.argv[2]) == sys.argv[2] else 1)", password,
         hash});
    return r.exit_code == 0;
}

class Firstboot : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
    }
};

} // namespace firstboot_test
