#include "install/account_rules.hpp"

#include <base/files.hpp>
#include <base/quote.hpp>

#include "install/target_config.hpp"
#include "install/text_files.hpp"

#include <optional>

namespace install {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool lower_or_underscore(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool has_control(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

// Field `index` (from 0) of the colon-separated line of `name` in the
// account file `path` below `root`.
std::optional<std::string> account_field(const std::string& root, const std::string& path, std::string_view name,
                                         std::size_t index) {
    for (const auto& line : split_lines(base::read_file(join(root, path)).value_or(""))) {
        if (line.substr(0, line.find(':')) != name) continue;
        std::size_t at = 0;
        for (std::size_t i = 0; i < index; ++i) {
            at = line.find(':', at);
            if (at == std::string::npos) return std::nullopt;
            ++at;
        }
        return line.substr(at, line.find(':', at) - at);
    }
    return std::nullopt;
}

} // namespace

bool image_user_renamed_to(const std::string& root, std::string_view username) {
    if (username == DEFAULT_USER || account_field(root, "etc/passwd", DEFAULT_USER, 0)) return false;
    const auto id = account_field(root, "etc/group", DEFAULT_USER, 2);
    if (!id || id->empty()) return false;
    return account_field(root, "etc/passwd", username, 2) == id && account_field(root, "etc/passwd", username, 3) == id;
}

bool username_valid(std::string_view u) {
    if (u.empty() || u.size() > 32 || !lower_or_underscore(u[0])) return false;
    for (char c : u)
        if (!lower_or_underscore(c) && !digit(c) && c != '-') return false;
    return true;
}

bool username_reserved(std::string_view u) {
    // The accounts of the Debian base and of the services the image carries.
    static constexpr std::string_view reserved[] = {
        "root",
        "daemon",
        "bin",
        "sys",
        "sync",
        "games",
        "man",
        "lp",
        "mail",
        "news",
        "uucp",
        "proxy",
        "www-data",
        "backup",
        "list",
        "irc",
        "gnats",
        "_gnats",
        "nobody",
        "_apt",
        "messagebus",
        "sshd",
        "polkitd",
        "avahi",
        "colord",
        "geoclue",
        "pulse",
        "rtkit",
        "saned",
        "lightdm",
        "gdm",
        "usbmux",
        "dnsmasq",
        "tss",
        "uuidd",
        "tcpdump",
        "statd",
        "_rpc",
        "cups-pk-helper",
        "speech-dispatcher",
        "nm-openvpn",
        "nm-openconnect",
        "fwupd-refresh",
    };
    for (auto r : reserved)
        if (u == r) return true;
    return u.starts_with("systemd-");
}

UsernameFault username_fault(std::string_view u) {
    if (u.empty()) return UsernameFault::Empty;
    if (!lower_or_underscore(u[0])) return UsernameFault::FirstLetter;
    for (char c : u)
        if (!lower_or_underscore(c) && !digit(c) && c != '-') return UsernameFault::Characters;
    if (u.size() > 32) return UsernameFault::TooLong;
    if (username_reserved(u)) return UsernameFault::SystemAccount;
    return UsernameFault::None;
}

bool hostname_valid(std::string_view h) {
    if (h.empty() || h.size() > 63 || h.front() == '-' || h.back() == '-') return false;
    for (char c : h)
        if (!letter(c) && !digit(c) && c != '-') return false;
    return true;
}

namespace {

struct FaultCode {
    AccountFault fault;
    std::string_view code;
};
constexpr FaultCode kFaultCodes[] = {
    {AccountFault::UsernameLineBreak, "user-line-break"}, {AccountFault::UsernameColon, "user-colon"},
    {AccountFault::HostnameLineBreak, "host-line-break"}, {AccountFault::PasswordLineBreak, "password-line-break"},
    {AccountFault::UsernameInvalid, "user-invalid"},      {AccountFault::HostnameInvalid, "host-invalid"},
    {AccountFault::PasswordEmpty, "password-empty"},      {AccountFault::PasswordControl, "password-control"},
    {AccountFault::UsernameTaken, "user-taken"},          {AccountFault::Unreadable, "unreadable"},
};

std::unexpected<AccountRefusal> refuse(AccountFault fault, std::string text) {
    return std::unexpected(AccountRefusal{fault, std::move(text)});
}

bool has_line_break(std::string_view text) { return text.find_first_of("\n\r") != std::string_view::npos; }

} // namespace

std::string_view account_fault_code(AccountFault fault) {
    for (const auto& f : kFaultCodes)
        if (f.fault == fault) return f.code;
    return {};
}

std::optional<AccountFault> account_fault_from_code(std::string_view code) {
    for (const auto& f : kFaultCodes)
        if (f.code == code) return f.fault;
    return std::nullopt;
}

std::expected<void, AccountRefusal> judge_account_text(std::string_view username, std::string_view hostname,
                                                       std::string_view password) {
    using F = AccountFault;
    if (has_line_break(username)) return refuse(F::UsernameLineBreak, "the user name must not contain a line break");
    if (username.find(':') != std::string_view::npos)
        return refuse(F::UsernameColon, "the user name must not contain \":\"");
    if (has_line_break(hostname)) return refuse(F::HostnameLineBreak, "the host name must not contain a line break");
    if (has_line_break(password)) return refuse(F::PasswordLineBreak, "the password must not contain a line break");
    return {};
}

std::expected<void, AccountRefusal> judge_account(std::string_view username, std::string_view hostname,
                                                  std::string_view password) {
    using F = AccountFault;
    // The older, narrower texts first: callers and their logs know them.
    if (auto r = judge_account_text(username, hostname, password); !r) return r;
    if (!username_valid(username))
        return refuse(F::UsernameInvalid, "the user name " + base::debug_quote(username) + " is not allowed");
    if (!hostname_valid(hostname))
        return refuse(F::HostnameInvalid, "the host name " + base::debug_quote(hostname) + " is not allowed");
    if (password.empty()) return refuse(F::PasswordEmpty, "the password is empty");
    // The daemon and chpasswd read the account as lines: a tab or NUL in the
    // password would split or cut it there.
    if (has_control(password)) return refuse(F::PasswordControl, "the password must not contain control characters");
    return {};
}

std::expected<void, std::string> check_account(std::string_view username, std::string_view hostname,
                                               std::string_view password) {
    if (auto r = judge_account(username, hostname, password); !r) return std::unexpected(std::move(r.error().text));
    return {};
}

bool account_form_valid(const AccountForm& f) {
    return check_account(f.username, f.hostname, f.password).has_value() && !username_reserved(f.username) &&
           f.password == f.confirmation;
}

std::expected<void, AccountRefusal> judge_new_account(const std::string& root, std::string_view username,
                                                      std::string_view hostname, std::string_view password) {
    if (auto r = judge_account(username, hostname, password); !r) return r;
    if (username == DEFAULT_USER || image_user_renamed_to(root, username)) return {};
    const std::string passwd = join(root, "etc/passwd");
    auto text = base::read_file(passwd);
    if (!text) return refuse(AccountFault::Unreadable, "read " + passwd + ": " + text.error());
    for (const auto& line : split_lines(*text))
        if (line.substr(0, line.find(':')) == username)
            return refuse(AccountFault::UsernameTaken,
                          "the user name " + base::debug_quote(username) + " belongs to an existing account");
    return {};
}

std::expected<void, std::string> check_new_account(const std::string& root, std::string_view username,
                                                   std::string_view hostname, std::string_view password) {
    if (auto r = judge_new_account(root, username, hostname, password); !r)
        return std::unexpected(std::move(r.error().text));
    return {};
}

} // namespace install
