// The user's account and host name on the target.

#include "install/target_config.hpp"

#include <base/files.hpp>

#include "install/target_config_internal.hpp"
#include "install/text_files.hpp"

namespace install {

namespace {

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

} // namespace

std::expected<void, std::string> check_account_text(std::string_view username, std::string_view hostname,
                                                    std::string_view password) {
    if (has_line_break(username)) return std::unexpected(std::string("the user name must not contain a line break"));
    if (username.find(':') != std::string_view::npos)
        return std::unexpected(std::string("the user name must not contain \":\""));
    if (has_line_break(hostname)) return std::unexpected(std::string("the host name must not contain a line break"));
    if (has_line_break(password)) return std::unexpected(std::string("the password must not contain a line break"));
    return {};
}

std::expected<void, std::string> apply_account(const std::string& root, const ipc::AccountSetup& account) {
    using target_config_detail::trim_start;
    const std::string& U = account.username;
    const std::string& H = account.hostname;
    if (auto r = check_account_text(U, H, account.password); !r) return r;
    const std::string old_user(DEFAULT_USER);
    if (auto r = run({"chroot", root, "usermod", "-l", U, old_user}); !r) return r;
    if (auto r = run({"chroot", root, "usermod", "-d", "/home/" + U, "-m", U}); !r) return r;
    (void)run({"chroot", root, "usermod", "-aG", "sudo", U});
    if (auto r = run_with_stdin({"chroot", root, "chpasswd"}, U + ":" + account.password + "\n"); !r) return r;
    if (auto r = write_text(join(root, "etc/hostname"), H + "\n"); !r)
        return std::unexpected("write hostname: " + r.error());
    const std::string hosts_path = join(root, "etc/hosts");
    const std::string entry = "127.0.1.1\t" + H;
    std::string hosts;
    bool replaced = false;
    for (const auto& line : split_lines(base::read_file(hosts_path).value_or(""))) {
        if (trim_start(line).starts_with("127.0.1.1")) {
            hosts += entry + "\n";
            replaced = true;
        } else {
            hosts += line + "\n";
        }
    }
    if (!replaced) hosts += entry + "\n";
    if (auto r = write_text(hosts_path, hosts); !r) return std::unexpected("write hosts: " + r.error());
    return {};
}

} // namespace install
