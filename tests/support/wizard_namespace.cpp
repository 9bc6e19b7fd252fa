#include "support/wizard_namespace.hpp"

#include "install/copy.hpp"
#include "install/preflight.hpp"
#include "platform/system_paths.hpp"

#include <filesystem>
#include <fstream>

namespace support {

namespace {

// Runs in the new namespace. The device nodes are copied (cp -a keeps them
// nodes) into a staging directory before the tmpfs hides the machine's /dev:
// the few every program needs, and the test's disks with their partitions.
constexpr const char* SETUP = R"(set -e
mkdir -p "$1"
mount -t tmpfs tmpfs "$1"
mkdir -p "$2"
if [ "$3" = yes ]; then : >"$4"; fi
shift 4
BLOCK=$1 DEV=$2 N=$3
shift 3
mount -t tmpfs tmpfs "$BLOCK"
STAGE=$BLOCK/.dev
mkdir "$STAGE"
for node in null zero full random urandom tty; do cp -a "$DEV/$node" "$STAGE/"; done
while [ "$N" -gt 0 ]; do
  ln -s "$1" "$BLOCK/$2"
  for node in "$DEV/$2" "$DEV/$2"p*; do
    if [ -e "$node" ]; then cp -a "$node" "$STAGE/"; fi
  done
  shift 2
  N=$((N - 1))
done
mount -t tmpfs -o mode=0755 tmpfs "$DEV"
cp -a "$STAGE/." "$DEV/"
rm -rf "$STAGE"
ln -s /proc/self/fd "$DEV/fd"
ln -s /proc/self/fd/0 "$DEV/stdin"
ln -s /proc/self/fd/1 "$DEV/stdout"
ln -s /proc/self/fd/2 "$DEV/stderr"
mkdir -m 1777 "$DEV/shm"
exec "$@"
)";

} // namespace

std::vector<std::string> wizard_in_namespace(const std::string& exe, const WizardNamespace& ns,
                                             const std::vector<std::string>& args) {
    const platform::SystemPaths paths;
    namespace fs = std::filesystem;
    // The state directory need not exist here: then a tmpfs over its parent
    // stands in, and the directory is made inside it.
    const std::string mount_point =
        fs::is_directory(paths.state_dir) ? paths.state_dir : fs::path(paths.state_dir).parent_path().string();
    // A slave of the namespace it starts in: what it mounts stays its own,
    // while an unmount there (the daemon's, of an install's target) reaches
    // it, so it never keeps a copy of a mount that holds a disk.
    std::vector<std::string> argv = {"unshare",
                                     "--mount",
                                     "--propagation",
                                     "slave",
                                     "--",
                                     "/bin/sh",
                                     "-c",
                                     SETUP,
                                     "sh",
                                     mount_point,
                                     paths.state_dir,
                                     ns.marker ? "yes" : "no",
                                     paths.marker("configure-pending"),
                                     paths.sys + "/block",
                                     paths.dev,
                                     std::to_string(ns.disks.size())};
    for (const std::string& name : ns.disks) {
        argv.push_back(fs::canonical(paths.sys + "/block/" + name).string());
        argv.push_back(name);
    }
    argv.push_back(exe);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::uint64_t installable_disk_bytes(const std::string& root) {
    // Measured as the wizard's plan check measures it: by apparent sizes, so
    // a sparse file counts at its full length, as the copy will write it.
    // The file system's used blocks would count such a file by the little
    // it holds and give a disk the plan check refuses.
    return disk_for_system(install::system_bytes(root).value_or(0));
}

std::uint64_t disk_for_system(std::uint64_t used) {
    constexpr std::uint64_t GIB = 1ull << 30;
    // The check wants a tenth more than the system and a GiB over it, with
    // the boot partitions and encryption's /boot on top; a quarter more and
    // four GiB leave room for what other programs write while a walk runs.
    const std::uint64_t bytes =
        used + used / 4 + install::NEED_EXTRA + install::WHOLE_DISK_RESERVE + install::ENCRYPTION_RESERVE + 4 * GIB;
    return (bytes + GIB - 1) / GIB * GIB;
}

std::uint64_t installable_disk_bytes() {
    // Every walk's wizard measures the running system again for itself;
    // the walks' own measure of the same root is taken once per CTest run
    // (the host_root fixture) instead of by each of them, seconds of a core
    // apiece on a machine with a large root.
    const std::string& root = platform::paths().host_root;
    std::uint64_t used = 0;
    if (root == "/" && std::ifstream(host_root_bytes_file()) >> used) return disk_for_system(used);
    return installable_disk_bytes(root);
}

std::string host_root_bytes_file() { return TAVIX_BINARY_DIR "/Testing/host-root-bytes"; }

} // namespace support
