#pragma once
// The disk listing as a test may run it: over a sysfs whose block directory
// holds only the disks the test made.
//
// A listing of the whole machine opens every block device on it, the loop
// devices of tests running beside this one included. A daemon in such a
// test, about to write one of its disks, then rightly finds the disk held
// open by this process and refuses. A test therefore lists its own disks
// only:
//
//   const auto d = support::list_one(disk->path());    // nothing: not listed
//
// or, where the listing is reached through other code, holds the view for
// as long as that code runs:
//
//   support::OwnDisks view({disk->path()});
//   ... disks::enumerate() ...

#include "disks/disks.hpp"
#include "platform/system_paths.hpp"
#include "support/temp_dir.hpp"

#include <optional>
#include <string>
#include <vector>

namespace support {

class OwnDisks {
public:
    // `devices` are nodes ("/dev/loop7"). Every other entry of the sysfs in
    // force stays reachable, so the listing's reads of /sys/dev, /sys/class
    // and the devices themselves go where they went.
    explicit OwnDisks(const std::vector<std::string>& devices);
    ~OwnDisks();
    OwnDisks(const OwnDisks&) = delete;
    OwnDisks& operator=(const OwnDisks&) = delete;

private:
    TempDir dir_;
    platform::SystemPaths saved_;
};

// The listing of `devices` alone, in the listing's order.
std::vector<disks::Disk> list_own(const std::vector<std::string>& devices);
// The listing of one device, or nothing when it is not listed.
std::optional<disks::Disk> list_one(const std::string& device);

} // namespace support
