// The account form's rules, with the control characters the daemon and
// chpasswd would take as line ends.

#include "install/preflight.hpp"

#include <gtest/gtest.h>

namespace account_rules_test {

namespace {

struct Row {
    std::string user, host, pw, confirm;
    bool valid;
};

TEST(AccountRules, FormTable) {
    const std::string nul("a\0b", 3);
    const std::vector<Row> rows = {
        {"ann", "box", "pw", "pw", true},
        {"_a-1", "Box-1", "p w", "p w", true},
        {std::string(32, 'a'), std::string(63, 'h'), "x", "x", true},
        {std::string(33, 'a'), "box", "pw", "pw", false},
        {"", "box", "pw", "pw", false},
        {"1ann", "box", "pw", "pw", false},
        {"Ann", "box", "pw", "pw", false},
        {"ann", std::string(64, 'h'), "pw", "pw", false},
        {"ann", "-box", "pw", "pw", false},
        {"ann", "box-", "pw", "pw", false},
        {"ann", "my.box", "pw", "pw", false},
        {"ann", "", "pw", "pw", false},
        {"ann", "box", "", "", false},
        {"ann", "box", "pw", "pW", false},
        // Control characters, in each of the three fields.
        {"an\nn", "box", "pw", "pw", false},
        {"ann\t", "box", "pw", "pw", false},
        {nul, "box", "pw", "pw", false},
        {"ann", "bo\rx", "pw", "pw", false},
        {"ann", "box\n", "pw", "pw", false},
        {"ann", nul, "pw", "pw", false},
        {"ann", "box", "p\nw", "p\nw", false},
        {"ann", "box", "p\tw", "p\tw", false},
        {"ann", "box", nul, nul, false},
        {"ann", "box", "pw\r", "pw\r", false},
        {"ann", "box", "pw\x7f", "pw\x7f", false},
        {"ann", "box", "pässwörd", "pässwörd", true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(install::account_form_valid({r.user, r.host, r.pw, r.confirm}), r.valid)
            << testing::PrintToString(r.user) << " " << testing::PrintToString(r.host) << " "
            << testing::PrintToString(r.pw);
    }
    EXPECT_TRUE(install::username_valid("_x"));
    EXPECT_FALSE(install::username_valid("-x"));
}

// Names the installed system keeps for its own accounts pass the character
// rule but not the form; what the page says depends on the fault.
TEST(AccountRules, UsernameFaults) {
    using F = install::UsernameFault;
    const std::vector<std::pair<std::string, F>> rows = {
        {"ann", F::None},
        {"_apt_user", F::None},
        {"rooter", F::None},
        {"", F::Empty},
        {"Ann", F::FirstLetter},
        {"9ann", F::FirstLetter},
        {"-ann", F::FirstLetter},
        {"an.n", F::Characters},
        {"anné", F::Characters},
        {std::string(32, 'a'), F::None},
        {std::string(33, 'a'), F::TooLong},
        // A bad letter is the more useful hint than the length.
        {std::string(33, 'a') + ".", F::Characters},
        {"root", F::SystemAccount},
        {"daemon", F::SystemAccount},
        {"nobody", F::SystemAccount},
        {"www-data", F::SystemAccount},
        {"systemd-timesync", F::SystemAccount},
    };
    for (const auto& [name, fault] : rows) {
        EXPECT_EQ(install::username_fault(name), fault) << name;
        EXPECT_EQ(install::account_form_valid({name, "box", "pw", "pw"}), fault == F::None) << name;
    }
}

} // namespace

} // namespace account_rules_test
