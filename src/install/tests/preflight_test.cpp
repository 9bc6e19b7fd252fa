// The plan check's helpers: df's output, the account rules and path
// comparison.

#include "install/account_rules.hpp"
#include "install/preflight.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

TEST(DfOutput, SecondLineOnly) {
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
        {"    Used\n  123  \n", 123u}, {"Used\n", std::nullopt},       {"Used\n\n", std::nullopt},
        {"Used\n12x\n", std::nullopt}, {"Used\n+5\n7\n", 5u},          {"", std::nullopt},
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
    for (const auto& [form, ok] : cases) EXPECT_EQ(install::account_form_valid(form), ok) << form.username << " " << form.hostname;
}

TEST(SamePath, ComponentWise) {
    EXPECT_TRUE(install::same_path("/dev/sda", "/dev/sda/"));
    EXPECT_TRUE(install::same_path("/dev//sda", "/dev/sda"));
    EXPECT_TRUE(install::same_path("/dev/./sda", "/dev/sda"));
    EXPECT_FALSE(install::same_path("/dev/sda", "/dev/sda1"));
    EXPECT_FALSE(install::same_path("dev/sda", "/dev/sda"));
}
