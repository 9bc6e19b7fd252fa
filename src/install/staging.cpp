#include "install/staging.hpp"

#include <base/error.hpp>
#include <base/files.hpp>
#include <base/utf8.hpp>

#include "disks/disks.hpp"
#include <base/process.hpp>
#include "install/account_rules.hpp"
#include "install/boot_platform.hpp"
#include "install/command.hpp"
#include "install/encryption.hpp"
#include "install/target_config.hpp"
#include "install/text_files.hpp"
#include "platform/system_paths.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace install {

std::optional<std::string> root_source() {
    auto mounts = base::read_file(platform::paths().proc + "/self/mounts");
    if (!mounts) return std::nullopt;
    for (const auto& line : split_lines(*mounts)) {
        std::istringstream in(line);
        std::string source, mount_point;
        if (!(in >> source >> mount_point) || mount_point != "/") continue;
        if (source.starts_with("/dev/")) return source;
        return std::nullopt;
    }
    return std::nullopt;
}

std::expected<void, std::string> write_private(const std::string& path, const std::string& content) {
    // The file is private before it holds anything: made 0600 whatever the
    // umask. It is written beside its place, synced and renamed over it, so
    // that first boot finds the old file or the whole new one, never a part
    // (a power cut in the middle of the password); and like every file of
    // the state directory it is never written through a link or into
    // anything but a regular file.
    base::WriteOptions options;
    options.mode = 0600;
    options.force_mode = true;
    options.no_follow = true;
    options.regular_only = true;
    options.sync = true;
    options.replace = true;
    if (auto r = refuse_planted(path); !r) return std::unexpected("write " + path + ": " + r.error());
    auto w = base::write_file(path, content, options);
    if (!w)
        return std::unexpected((w.error().step == base::WriteStep::Mode ? "chmod " : "write ") + path + ": " +
                               w.error().text);
    return {};
}

std::expected<void, ipc::Failure> stage_account(const std::string& username, const std::string& hostname,
                                                const std::string& password, bool encrypt) {
    using ipc::Failure;
    using ipc::RefusalKind;
    // The request comes from any local user: it gets the account page's
    // rules, and may not take over an account the system already has.
    const auto& p = platform::paths();
    if (auto r = judge_new_account(p.host_root, username, hostname, password); !r)
        return std::unexpected(
            Failure(RefusalKind::AccountRefused, {std::string(account_fault_code(r.error().fault)), r.error().text}));
    auto stage = [](const std::string& path, const std::string& content) -> std::expected<void, Failure> {
        if (auto r = write_private(path, content); !r)
            return std::unexpected(Failure(RefusalKind::StageWriteFailed, {path, r.error()}));
        return {};
    };
    if (auto r = stage(p.marker("account-staged"), username + "\n" + hostname + "\n" + password + "\n"); !r) return r;
    if (!encrypt) return {};

    auto root = root_source();
    if (!root) return std::unexpected(Failure(RefusalKind::RootUnresolved));
    if (root->find("/mapper/") != std::string::npos || disks::blkid_type(*root) == "crypto_LUKS")
        return std::unexpected(Failure(RefusalKind::RootEncrypted));
    auto c = base::capture({"blkid", "-o", "value", "-s", "PARTUUID", *root});
    std::string partuuid;
    if (c && c->exited_ok()) partuuid = std::string(base::utf8::trim(base::utf8::lossy(c->out)));
    if (partuuid.empty()) return std::unexpected(Failure(RefusalKind::NoPartuuid, {*root}));

    if (auto r = stage(p.marker("reencrypt-key"), password); !r) return r;
    if (auto r = stage(p.marker("reencrypt-device"), partuuid); !r) return r;

    const std::string crypttab = join(p.host_root, "etc/crypttab");
    const std::string line =
        std::string(CRYPT_NAME) + "\tPARTUUID=" + partuuid + "\tnone\t" + crypttab_options(p.host_root) + "\n";
    if (auto r = write_text(crypttab, line); !r)
        return std::unexpected(Failure(RefusalKind::StageWriteFailed, {crypttab, "write crypttab: " + r.error()}));

    if (auto r = run({"update-initramfs", "-u"}); !r)
        return std::unexpected(Failure(RefusalKind::InitramfsFailed, {r.error()}));
    if (platform::detect_boot_scheme() == platform::BootScheme::BootScr)
        if (auto r = platform::make_uinitrd(p.host_root); !r)
            return std::unexpected(Failure(RefusalKind::InitramfsFailed, {r.error()}));
    return {};
}

} // namespace install
