#include "install/file_systems.hpp"

#include "install/command.hpp"

namespace install {

namespace {

std::expected<void, ipc::Failure> make(const Command& command, const std::string& node) {
    if (auto r = run(command); !r)
        return std::unexpected(ipc::Failure(std::move(r.error())).as_step(ipc::RefusalKind::FormatFailed, {node}));
    return {};
}

} // namespace

std::expected<void, ipc::Failure> make_file_systems(const std::string& root, const std::optional<std::string>& boot,
                                                    const std::optional<std::string>& esp) {
    if (auto r = make({"mkfs.ext4", "-F", "-q", "-L", "tavix-root", root}, root); !r) return r;
    if (boot) {
        if (auto r = make({"mkfs.ext4", "-F", "-q", "-L", "tavix-boot", *boot}, *boot); !r) return r;
    }
    if (esp) {
        if (auto r = make({"mkfs.vfat", "-F", "32", "-n", "EFI", *esp}, *esp); !r) return r;
    }
    return {};
}

} // namespace install
