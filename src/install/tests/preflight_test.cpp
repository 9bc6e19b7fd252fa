// The plan check's helpers: df's output, the account rules and path
// comparison.

#include "install/account_rules.hpp"
#include "install/copy.hpp"
#include "install/preflight.hpp"
#include "support/temp_dir.hpp"
#include "support/wizard_namespace.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace preflight_test {

TEST(DfOutput, SecondLineOnly) {
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
        {"    Used\n  123  \n", 123u}, {"Used\n", std::nullopt}, {"Used\n\n", std::nullopt},
        {"Used\n12x\n", std::nullopt}, {"Used\n+5\n7\n", 5u},    {"", std::nullopt},
    };
    for (const auto& [out, want] : cases) EXPECT_EQ(install::parse_df_output(out), want) << out;
    EXPECT_EQ(install::df_field("/nonexistent-path", "used"), std::nullopt);
}

TEST(AccountForm, Rules) {
    const std::vector<std::pair<install::AccountForm, bool>> cases = {
        {{"ann", "box", "pw", "pw"}, true},
        {{"_svc-1", "my-Box-2", "x", "x"}, true},
        {{"Ann", "box", "pw", "pw"}, false},
        {{"1ann", "box", "pw", "pw"}, false},
        {{"", "box", "pw", "pw"}, false},
        {{std::string(33, 'a'), "box", "pw", "pw"}, false},
        {{std::string(32, 'a'), std::string(63, 'b'), "pw", "pw"}, true},
        {{"ann", std::string(64, 'b'), "pw", "pw"}, false},
        {{"ann", "-box", "pw", "pw"}, false},
        {{"ann", "box-", "pw", "pw"}, false},
        {{"ann", "bo_x", "pw", "pw"}, false},
        {{"ann", "box", "", ""}, false},
        {{"ann", "box", "pw", "pW"}, false},
    };
    for (const auto& [form, ok] : cases)
        EXPECT_EQ(install::account_form_valid(form), ok) << form.username << " " << form.hostname;
}

// The check's answer as values: the refusal's kind with what its message
// shows, and a gap's listed size carried into the plan.
TEST(PlanCheck, RefusalsCarryTheirValues) {
    using K = install::PlanRefusal::Kind;
    using M = ipc::TargetMode;
    constexpr std::uint64_t GIB = 1ull << 30;
    const std::uint64_t used = 7 * GIB;
    const std::uint64_t need = used + used / 10 + install::NEED_EXTRA;
    auto target = [](M mode, std::optional<std::uint64_t> bytes, std::optional<std::uint32_t> slots = {}) {
        return install::PlanTarget{"/dev/sdb", mode, bytes, slots};
    };
    struct Case {
        std::string name;
        std::optional<install::PlanTarget> target;
        bool encrypt;
        std::optional<K> refused;
        std::string disk = {};
        std::uint64_t have = 0;
    };
    const std::vector<Case> cases = {
        {"nothing chosen", std::nullopt, false, K::NoTarget},
        {"gap no longer listed", target(M::FreeSpace{GIB, 0}, std::nullopt), false, K::FreeSpaceGone},
        {"MBR partition, four slots used", target(M::Partition{2}, 100 * GIB, 4), true, K::MbrFull, "/dev/sdb"},
        {"MBR gap, three slots used", target(M::FreeSpace{GIB, 100 * GIB}, 100 * GIB, 3), true, K::MbrFull, "/dev/sdb"},
        {"MBR partition, three slots used", target(M::Partition{2}, 100 * GIB, 3), true, std::nullopt},
        {"MBR slots without encryption", target(M::Partition{2}, 100 * GIB, 4), false, std::nullopt},
        {"whole disk keeps its reserve", target(M::WholeDisk{}, need), false, K::TargetTooSmall, "",
         need - install::WHOLE_DISK_RESERVE},
        {"encryption keeps its reserve", target(M::Partition{1}, need), true, K::TargetTooSmall, "",
         need - install::ENCRYPTION_RESERVE},
        {"partition not listed", target(M::Partition{1}, std::nullopt), false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install::PlanChoices s;
        s.target = c.target;
        s.encrypt = c.encrypt;
        s.test = true;
        auto r = install::preflight(s, used);
        if (!c.refused) {
            EXPECT_TRUE(r);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, *c.refused);
        EXPECT_EQ(r.error().disk, c.disk);
        EXPECT_EQ(r.error().have, c.have);
        EXPECT_EQ(r.error().need, *c.refused == K::TargetTooSmall ? need : 0);
    }
    install::PlanChoices gap;
    gap.target = target(M::FreeSpace{GIB, 0}, 80 * GIB);
    gap.test = true;
    auto plan = install::preflight(gap, used);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->mode, M(M::FreeSpace{GIB, 80 * GIB}));
}

// The screen walks make their disk by this size, and the wizard measures the
// running system by the length of its files: a sparse file on the root
// holds few blocks but counts in full. The disk must pass the plan check,
// encrypted or not, whatever the root holds.
TEST(WalkDisk, PassesThePlanCheckWithSparseFilesOnTheRoot) {
    constexpr std::uint64_t MIB = 1ull << 20;
    struct File {
        std::string name;
        std::uint64_t length;  // apparent length
        std::uint64_t written; // bytes actually written at its start
    };
    const std::vector<std::vector<File>> roots = {
        {{"disk.img", 1ull << 40, 0}},
        {{"data", 8 * MIB, 8 * MIB}, {"var/lib/vm.qcow2", 300ull << 30, MIB}},
        {},
    };
    for (const auto& files : roots) {
        support::TempDir root;
        for (const File& f : files) {
            const std::filesystem::path path = root / f.name;
            std::filesystem::create_directories(path.parent_path());
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0) << path;
            const std::string block(MIB, 'x');
            for (std::uint64_t done = 0; done < f.written; done += MIB)
                ASSERT_EQ(::write(fd, block.data(), block.size()), ssize_t(block.size()));
            ASSERT_EQ(::ftruncate(fd, off_t(f.length)), 0) << path;
            ::close(fd);
        }
        const auto used = install::system_bytes(root.path());
        ASSERT_TRUE(used);
        const std::uint64_t disk = support::installable_disk_bytes(root.path());
        for (bool encrypt : {false, true}) {
            SCOPED_TRACE((files.empty() ? std::string("empty root") : files.front().name) +
                         (encrypt ? ", encrypted" : ""));
            install::PlanChoices s;
            s.target = install::PlanTarget{"/dev/sdb", ipc::TargetMode::WholeDisk{}, disk, std::nullopt};
            s.encrypt = encrypt;
            s.test = true;
            auto plan = install::preflight(s, *used);
            EXPECT_TRUE(plan) << "a disk of " << disk << " bytes for a system of " << *used << " bytes: needs "
                              << (plan ? 0 : plan.error().need);
        }
    }
}

} // namespace preflight_test
