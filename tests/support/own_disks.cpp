#include "support/own_disks.hpp"

#include <filesystem>

namespace support {

namespace stdfs = std::filesystem;

namespace {

std::string name_of(const std::string& device) { return stdfs::path(device).filename().string(); }

} // namespace

OwnDisks::OwnDisks(const std::vector<std::string>& devices) : saved_(platform::paths()) {
    const stdfs::path sys = saved_.sys;
    const stdfs::path view = dir_.path();
    // Readable by all, as sysfs is: a test may list as another user.
    stdfs::permissions(view, stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec |
                                 stdfs::perms::others_read | stdfs::perms::others_exec);
    for (const auto& e : stdfs::directory_iterator(sys))
        if (e.path().filename() != "block") stdfs::create_directory_symlink(e.path(), view / e.path().filename());
    stdfs::create_directory(view / "block");
    for (const auto& d : devices) {
        const stdfs::path entry = sys / "block" / name_of(d);
        // A device the machine does not have is simply not listed, as in
        // the real tree; the test's own assertion then says so.
        if (stdfs::exists(entry)) stdfs::create_directory_symlink(entry, view / "block" / name_of(d));
    }
    platform::SystemPaths p = saved_;
    p.sys = view.string();
    platform::set_paths(p);
}

OwnDisks::~OwnDisks() { platform::set_paths(saved_); }

std::vector<disks::Disk> list_own(const std::vector<std::string>& devices) {
    const OwnDisks view(devices);
    return disks::enumerate();
}

std::optional<disks::Disk> list_one(const std::string& device) {
    for (auto& d : list_own(std::vector<std::string>{device}))
        if (d.path == device) return std::move(d);
    return std::nullopt;
}

} // namespace support
