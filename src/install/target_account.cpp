// The user's account and host name on the target.

#include "install/target_config.hpp"

#include <base/files.hpp>

#include "install/account_rules.hpp"
#include "install/target_config_internal.hpp"
#include "install/text_files.hpp"

#include <optional>
#include <sys/stat.h>
#include <vector>

namespace install {

namespace {

// The home directory etc/passwd below `root` gives `user`.
std::optional<std::string> home_of(const std::string& root, const std::string& user) {
    for (const auto& line : split_lines(base::read_file(join(root, "etc/passwd")).value_or(""))) {
        if (!line.starts_with(user + ":")) continue;
        // name:password:uid:gid:gecos:home:shell
        std::size_t at = 0;
        for (int field = 0; field < 5; ++field) {
            at = line.find(':', at);
            if (at == std::string::npos) return std::nullopt;
            ++at;
        }
        std::string home = line.substr(at, line.find(':', at) - at);
        if (home.empty()) return std::nullopt;
        return home;
    }
    return std::nullopt;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::expected<void, std::string> check_account_text(std::string_view username, std::string_view hostname,
                                                    std::string_view password) {
    if (auto r = judge_account_text(username, hostname, password); !r)
        return std::unexpected(std::move(r.error().text));
    return {};
}

std::expected<void, std::string> apply_account(const std::string& root, const ipc::AccountSetup& account) {
    using target_config_detail::trim_start;
    const std::string& U = account.username;
    const std::string& H = account.hostname;
    if (auto r = check_account_text(U, H, account.password); !r) return r;
    const std::string old_user(DEFAULT_USER);
    const std::string old_home = home_of(root, old_user).value_or("/home/" + old_user);

    // An earlier attempt that could neither finish nor put the image's user
    // back left it renamed: what it did is kept, the rest is done now.
    const bool resumed = image_user_renamed_to(root, U);
    const std::string& holder = resumed ? U : old_user;

    // The image's user carries a password every copy of the image shares,
    // and sudo. That password is locked, then replaced by the user's, before
    // anything else changes, so no failure further on can leave it usable.
    if (auto r = run({"chroot", root, "usermod", "-L", holder}); !r) return r;
    if (auto r = run_with_stdin({"chroot", root, "chpasswd"}, holder + ":" + account.password + "\n"); !r) return r;
    if (!resumed)
        if (auto r = run({"chroot", root, "usermod", "-l", U, old_user}); !r) return r;
    // From here on a failure puts the image's user back as it was (its name,
    // its home), so the staged account can be applied again: left renamed, it
    // would stand in the way of every later attempt as "an existing account".
    // usermod records the new home before it moves the directory, so after a
    // failed move the record is put back and nothing is moved.
    auto undo = [&](std::string why, bool home_moved) -> std::expected<void, std::string> {
        std::vector<std::string> back = {"chroot", root, "usermod", "-l", old_user, "-d", old_home};
        if (home_moved) back.push_back("-m");
        back.push_back(U);
        if (auto r = run(back); !r) why += "; putting " + old_user + " back: " + r.error();
        return std::unexpected(why);
    };
    const std::string new_home = "/home/" + U;
    const std::string recorded_home = home_of(root, U).value_or("");
    if (recorded_home != new_home || !is_directory(join(root, new_home))) {
        // A record that names the new home while the directory is still the
        // old one is put back first, or usermod would find nothing to move.
        if (recorded_home == new_home)
            if (auto r = run({"chroot", root, "usermod", "-d", old_home, U}); !r) return undo(r.error(), false);
        if (auto r = run({"chroot", root, "usermod", "-d", new_home, "-m", U}); !r) return undo(r.error(), false);
    }
    (void)run({"chroot", root, "usermod", "-aG", "sudo", U});
    if (auto r = write_text(join(root, "etc/hostname"), H + "\n"); !r)
        return undo("write hostname: " + r.error(), true);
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
    if (auto r = write_text(hosts_path, hosts); !r) return undo("write hosts: " + r.error(), true);
    return {};
}

} // namespace install
