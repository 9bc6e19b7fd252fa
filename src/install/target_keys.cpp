// What identifies the copy as one machine: its machine id and SSH host
// keys, both made anew.

#include "install/target_config.hpp"

#include "install/scratch.hpp"
#include "install/target_config_internal.hpp"
#include "install/text_files.hpp"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace install {

using target_config_detail::target;

void reset_machine_id() {
    const std::string& R = target();
    (void)write_text(join(R, "etc/machine-id"), "");
    const std::string dbus = join(R, "var/lib/dbus/machine-id");
    struct stat st {};
    if (::lstat(dbus.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(dbus.c_str());
}

void remove_host_keys(const std::string& root) {
    namespace stdfs = std::filesystem;
    const std::string ssh = join(root, "etc/ssh");
    std::error_code ec;
    if (!stdfs::is_directory(ssh, ec)) return;
    for (const auto& e : stdfs::directory_iterator(ssh, ec)) {
        if (e.path().filename().string().starts_with("ssh_host_")) {
            std::error_code ignored;
            stdfs::remove(e.path(), ignored);
        }
    }
}

void regenerate_ssh_keys(Scratch* ahead) {
    const std::string& R = target();
    remove_host_keys(R);
    if (ahead && ahead->put_host_keys(R)) return;
    (void)run({"chroot", R, "ssh-keygen", "-A"});
}

} // namespace install
