#pragma once
// The wizard as the screen walks start it: inside a private mount namespace
// where its state directory is an empty tmpfs (holding the scenario marker
// only when asked), /sys/block lists only the loop disks the test made and
// /dev holds only their nodes beside null, zero, the random sources and tty.
// Nothing of the machine then changes what the walk sees: not a marker left
// by another run, not the machine's disks, not the loop devices of tests
// running beside it.

#include <cstdint>
#include <string>
#include <vector>

namespace support {

struct WizardNamespace {
    // Device names ("loop7") the private /sys/block holds, and nothing else.
    std::vector<std::string> disks;
    // "configure-pending" present in the empty state directory.
    bool marker = false;
};

// The command line that runs `exe` with `args` inside such a namespace
// (needs root: unshare and mounts).
std::vector<std::string> wizard_in_namespace(const std::string& exe, const WizardNamespace& ns,
                                             const std::vector<std::string>& args);

// A whole-disk size the plan check accepts on this machine, encrypted or
// not: the running system as the wizard measures it (its apparent size)
// with a generous margin for what other programs write while the walk
// runs. The image is sparse, so the size costs nothing.
std::uint64_t installable_disk_bytes();
// The same for a system whose root is `root`.
std::uint64_t installable_disk_bytes(const std::string& root);
// The same for a system of `used` bytes.
std::uint64_t disk_for_system(std::uint64_t used);
// Where the host_root fixture of a CTest run leaves the running system's
// size as the wizard measures it ("/"), for the walks to read rather than
// each measure it again; gone when the run ends.
std::string host_root_bytes_file();

} // namespace support
