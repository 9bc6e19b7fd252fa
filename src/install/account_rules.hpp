#pragma once
// The account rules, in one place for everyone who handles an account: the
// wizard's account page and plan check, the daemon that stages an account
// for the next boot, and the first-boot step that applies it. A staged
// account reaches the daemon from any local user and first boot from a file
// anyone with root may have written, so both judge it as the page does.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace install {

struct AccountForm {
    std::string username;
    std::string hostname;
    std::string password;
    std::string confirmation;
};

// User name 1-32 bytes of [a-z0-9_-] starting with [a-z_].
bool username_valid(std::string_view username);

// Why a user name breaks the rule of username_valid or names a system
// account; the account page gives each its own hint.
enum class UsernameFault { None, Empty, FirstLetter, TooLong, Characters, SystemAccount };
UsernameFault username_fault(std::string_view username);

// The name of an account the installed system keeps for itself (the
// superuser, the service accounts of its packages, "nobody"). The image's
// user is renamed to the chosen name after the copy, so such a name would
// collide with the account already there.
bool username_reserved(std::string_view username);

// Host name 1-63 bytes of [A-Za-z0-9-], a single label not starting or
// ending with "-".
bool hostname_valid(std::string_view hostname);

// The form's rules: a valid user name that is not reserved, a valid host name, a password that is not
// empty, holds no control character and equals its confirmation.
bool account_form_valid(const AccountForm& form);

// Why an account is refused, for a caller that words it in its user's
// language; `AccountRefusal::text` is the same refusal in English, for the
// log and for callers that only pass text on.
enum class AccountFault {
    UsernameLineBreak,
    UsernameColon,
    HostnameLineBreak,
    PasswordLineBreak,
    UsernameInvalid,
    HostnameInvalid,
    PasswordEmpty,
    PasswordControl,
    UsernameTaken, // an account the system already has
    Unreadable,    // the system's account file could not be read (the text says why)
};
struct AccountRefusal {
    AccountFault fault;
    std::string text;
};
// The fault's code, as a refusal carries it to the wizard ("user-taken"),
// and back; nothing for a code this side does not know.
std::string_view account_fault_code(AccountFault fault);
std::optional<AccountFault> account_fault_from_code(std::string_view code);

// The line rules of check_account_text, with their fault.
[[nodiscard]] std::expected<void, AccountRefusal>
judge_account_text(std::string_view username, std::string_view hostname, std::string_view password);
// check_account and check_new_account, with their fault.
[[nodiscard]] std::expected<void, AccountRefusal> judge_account(std::string_view username, std::string_view hostname,
                                                                std::string_view password);
[[nodiscard]] std::expected<void, AccountRefusal> judge_new_account(const std::string& root, std::string_view username,
                                                                    std::string_view hostname,
                                                                    std::string_view password);

// The same rules on an account without its confirmation, with a text that
// names the first one broken (never the password).
[[nodiscard]] std::expected<void, std::string> check_account(std::string_view username, std::string_view hostname,
                                                             std::string_view password);

// check_account, and the user name is not that of an account the system
// below `root` already has (its etc/passwd), other than the image's user,
// which the account replaces: renaming the image's user to "root" or to
// another existing account would break both.
// Whether the account `username` below `root` is the image's user already
// renamed to it, as an account applied part-way on an earlier boot leaves
// it: the image's user is gone from etc/passwd, and `username` has the
// image user's id as its user and group id. That id is the image user's own
// group's (a rename keeps the group and its name); an account made for
// another reason has an id and a group of its own.
bool image_user_renamed_to(const std::string& root, std::string_view username);

[[nodiscard]] std::expected<void, std::string> check_new_account(const std::string& root, std::string_view username,
                                                                 std::string_view hostname, std::string_view password);

} // namespace install
