#include "install/pipeline.hpp"

#include "disks/contents.hpp"
#include "disks/disks.hpp"
#include "install/bootloader.hpp"
#include "install/command.hpp"
#include "install/copy.hpp"
#include "install/disk_identity.hpp"
#include "install/boot_platform.hpp"
#include "install/preflight.hpp"
#include "install/progress.hpp"
#include "install/program_guard.hpp"
#include "install/scratch.hpp"
#include "install/target_access.hpp"
#include "install/encryption.hpp"
#include "install/target_config.hpp"
#include "install/file_systems.hpp"
#include "install/layout.hpp"
#include "install/mounts.hpp"
#include "install/account_rules.hpp"
#include "platform/system_paths.hpp"

#include <base/files.hpp>

#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>

namespace install {

namespace {

namespace sfs = std::filesystem;

std::expected<void, ipc::Failure> make_dir(const std::string& path) {
    std::error_code ec;
    sfs::create_directories(path, ec);
    if (ec) return std::unexpected(ipc::Failure("mkdir " + path + ": " + ec.message()));
    return {};
}

// A step's failure in the system's own words as the step's kind: what the
// install was doing, those words kept as its detail.
template <class E>
std::expected<void, ipc::Failure> step(std::expected<void, E> r, ipc::RefusalKind kind,
                                       std::vector<std::string> values = {}) {
    if (r) return {};
    return std::unexpected(ipc::Failure(std::move(r.error())).as_step(kind, std::move(values)));
}

using K = ipc::RefusalKind;

std::string gb(std::uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1e9); }

// Whether the running kernel has no file system named `type`, loaded or
// built in (the last field of a line of /proc/filesystems). Unknown when
// the list cannot be read. The types the install mounts (ext4, vfat) are
// named alike by libblkid and the kernel.
bool kernel_lacks(const std::string& type) {
    const auto list = base::read_file(platform::paths().proc + "/filesystems");
    if (!list) return false;
    std::istringstream lines(*list);
    for (std::string line; std::getline(lines, line);) {
        const auto tab = line.rfind('\t');
        if (line.substr(tab == std::string::npos ? 0 : tab + 1) == type) return false;
    }
    return true;
}

// One of the target's file systems mounted. A type the running kernel
// lacks makes every install from this system fail here, which the user is
// told as such: the type the disk holds is looked for among the kernel's
// once the mount failed (the attempt has had the kernel load its module,
// where it has one); mount's words are only kept, never read.
std::expected<void, ipc::Failure> mount_target(const std::string& node, const std::string& point, MountList& mounts) {
    auto r = mount(node, point, {}, mounts);
    if (r) return {};
    if (const auto type = disks::probe_contents(node).type; type && kernel_lacks(*type))
        return std::unexpected(ipc::Failure(K::FsUnsupported, {node, point, *type, std::move(r.error())}));
    return std::unexpected(ipc::Failure(std::move(r.error())).as_step(K::MountFailed, {node, point}));
}

} // namespace

std::optional<std::uint64_t> block_device_bytes(const std::string& node) {
    // The kernel knows a device by its number, whatever the node is named:
    // an opened container's node under /dev/mapper has no entry of its own
    // name. Only a name that is no device node is looked up as a name.
    std::string file;
    struct stat st {};
    if (::stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
        file = platform::paths().sys + "/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
               std::to_string(minor(st.st_rdev)) + "/size";
    } else {
        const std::string name = sfs::path(node).filename().string();
        if (name.empty()) return std::nullopt;
        file = platform::paths().sys + "/class/block/" + name + "/size";
    }
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    const auto first = s.find_first_not_of(" \t\r\n\v\f");
    const auto last = s.find_last_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return std::nullopt;
    auto sectors = disks::parse_unsigned(std::string_view(s).substr(first, last - first + 1));
    if (!sectors || *sectors > UINT64_MAX / 512) return std::nullopt;
    return *sectors * 512;
}

std::expected<void, ipc::Failure> check_root_size(const std::string& root_node, std::optional<std::uint64_t> root_bytes,
                                                  std::optional<std::uint64_t> used) {
    if (!used) return std::unexpected(ipc::Failure(ipc::RefusalKind::SystemUnmeasured));
    if (!root_bytes) return std::unexpected(ipc::Failure(ipc::RefusalKind::RootSizeUnread, {root_node}));
    const std::uint64_t need = system_need(*used);
    if (*root_bytes >= need) return {};
    return std::unexpected(ipc::Failure(ipc::RefusalKind::RootTooSmall, {root_node, gb(*root_bytes), gb(need)}));
}

namespace {

// What the passes of one install share.
struct Run {
    const ipc::InstallPlan& plan;
    const InstallHandle& handle;
    MountList& mounts;
    const std::string& root_dir;
    // The account's password is the passphrase; without an account there is
    // nothing to unlock with, so no encryption.
    bool encrypt;
    std::string password;
    // Programs started in the target from then on are this install's.
    unsigned long long started;
};

// Until the target is prepared nothing is written to the disk: a failure
// says so, as the user is otherwise told that the disk is left incomplete.
std::expected<void, InstallFailure> before_writing(std::expected<void, ipc::Failure> r) {
    if (r) return {};
    return std::unexpected(InstallFailure(std::move(r.error()), true));
}

// What can refuse the install before anything of the disk is looked at. A
// cancel asked meanwhile (the measuring that follows takes seconds) stops
// it before the first write, which is said too.
std::expected<void, InstallFailure> check_before_writing(const Run& run) {
    set_progress(run.handle, progress::PARTITION);
    if (auto r = check_cancelled(run.handle); !r) return before_writing(r);
    // Names and password travel as lines (chpasswd's "user:password"):
    // refused before the disk is touched.
    if (const auto& account = run.plan.account) {
        // The copy carries the running system's accounts: a name the rename
        // at the end could only fail on is refused now, not after the copy.
        // The fault travels beside the English so the wizard can word it.
        if (auto r =
                judge_new_account(platform::paths().host_root, account->username, account->hostname, account->password);
            !r)
            return before_writing(std::unexpected(
                ipc::Failure(K::AccountRefused, {std::string(account_fault_code(r.error().fault)), r.error().text})));
    }
    // The install's own place to mount the target, below a directory only
    // root may enter: a system that cannot give it (a full "/run", a
    // directory of another user's in its place) is found out before the
    // disk is touched.
    return before_writing(step(private_mount_point(run.root_dir), K::MountPointFailed, {run.root_dir}));
}

// The target's table, container and nodes, checked for room and for a
// cancel before anything is formatted.
std::expected<TargetLayout, InstallFailure> partition(const Run& run) {
    // Measuring the system walks its whole tree, seconds on a large one:
    // done only once the target passed the checks that need no size
    // (another disk at the plan's path, a target in use). The layout asks
    // for the cancel once it is measured, before the table is written; from
    // then on the disk is written, and a follower (and a test that cancels
    // while the table is made) can tell the measuring from the partitioning.
    SystemSize system([&] {
        const std::optional<std::uint64_t> bytes = system_bytes(platform::paths().host_root);
        set_progress(run.handle, progress::MEASURED);
        return bytes;
    });
    system.on_cancel([&] { return run.handle->cancel_requested(); });
    bool table_written = false;
    auto prepared = prepare_target(run.plan, run.encrypt, run.password, system, table_written);
    if (!prepared) {
        // Its table, its container, its nodes: what failed in the system's
        // own words did so preparing the disk. One met before the table
        // was written (a full MBR, a target too small, the layout's own
        // judgement of the root's size) left the disk as it was, which is
        // said beside it; a refusal of another kind of its own (a disk in
        // use, one changed since the listing) already says what became of
        // the disk and what to do.
        auto why = step(std::expected<void, ipc::Failure>(std::unexpected(std::move(prepared.error()))),
                        K::PrepareFailed, {run.plan.disk});
        const K kind = why.error().kind();
        if (table_written || (kind != K::PrepareFailed && kind != K::RootTooSmall && kind != K::SystemUnmeasured &&
                              kind != K::RootSizeUnread && kind != K::Cancelled))
            return std::unexpected(InstallFailure(std::move(why.error())));
        return std::unexpected(before_writing(why).error());
    }
    const TargetLayout& layout = *prepared;
    if (auto r = check_root_size(layout.root, block_device_bytes(layout.root), system.get()); !r)
        return std::unexpected(std::move(r.error()));
    if (auto r = check_cancelled(run.handle); !r) return std::unexpected(std::move(r.error()));
    return prepared;
}

std::expected<void, ipc::Failure> format(const Run& run, const TargetLayout& layout) {
    set_progress(run.handle, progress::FORMAT);
    // An ESP that was there before holds other systems' loaders: never formatted.
    const std::optional<std::string> new_esp = layout.fresh_table ? layout.esp : std::nullopt;
    if (auto r = make_file_systems(layout.root, layout.boot, new_esp); !r) return r;
    return check_cancelled(run.handle);
}

// The root, and the boot partition on it, mounted for the copy.
std::expected<void, ipc::Failure> mount_for_copy(const Run& run, const TargetLayout& layout) {
    set_progress(run.handle, progress::COPY);
    if (auto r = mount_target(layout.root, run.root_dir, run.mounts); !r) return r;
    if (!layout.boot) return {};
    const std::string boot_dir = run.root_dir + "/boot";
    if (auto r = step(make_dir(boot_dir), K::ConfigureFailed); !r) return r;
    return mount_target(*layout.boot, boot_dir, run.mounts);
}

// A failure of the writeback, checked after the copy, ends the install
// there: nothing more is written to a disk that fails.
std::expected<void, ipc::Failure> copy(const Run& run, Writeback& writeback) {
    if (auto r = copy_system(run.handle); !r) return r;
    if (auto why = writeback.failure())
        return std::unexpected(ipc::Failure(K::WritebackFailed, {run.plan.disk, std::move(*why)}));
    // The last cancel taken: from the boot loader on, stopping would only
    // leave a disk that boots nothing, and a cancel asked now is refused.
    // The phase that tells the wizard so follows at once.
    return close_cancel(run.handle);
}

// The account's step, on a thread of its own where one can be had. Its
// outcome is taken in its place among the final steps; the future's end
// waits for it on every other way out, before anything is unmounted.
using AccountStep = std::future<std::expected<void, ipc::Failure>>;

AccountStep start_account(const Run& run) {
    auto work = [&run]() -> std::expected<void, ipc::Failure> {
        if (!run.plan.account) return {};
        return step(apply_account(run.root_dir, *run.plan.account), K::ConfigureFailed);
    };
    try {
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, work);
    }
}

// The ESP, the fstab and the boot loader; the scheme it was written for.
// Once the target's programs can run (its pseudo file systems bound), the
// account is made beside the boot loader and its image: it changes only the
// account's own files (passwd, shadow, group, the home directory, hostname,
// hosts), which none of them reads, and its programs take a while of their
// own (chpasswd hashes the password), which the install no longer waits
// for after the boot image.
std::expected<platform::BootScheme, ipc::Failure> make_bootable(const Run& run, const TargetLayout& layout,
                                                                Writeback& writeback, AccountStep& account) {
    set_progress(run.handle, progress::BOOTLOADER);
    if (layout.esp) {
        // Mounted only now, so the copy never writes into it.
        const std::string efi_dir = run.root_dir + "/boot/efi";
        if (auto r = step(make_dir(efi_dir), K::ConfigureFailed); !r) return std::unexpected(std::move(r.error()));
        if (auto r = mount_target(*layout.esp, efi_dir, run.mounts); !r) return std::unexpected(std::move(r.error()));
        writeback.add(efi_dir);
    }
    const platform::BootScheme scheme = platform::detect_boot_scheme();
    auto made = [&]() -> std::expected<void, ipc::Failure> {
        if (auto r = step(write_fstab(layout), K::ConfigureFailed); !r) return r;
        reset_machine_id();
        if (auto r = bind_mounts(run.mounts); !r) return r;
        account = start_account(run);
        if (auto r = step(install_bootloader(run.plan, layout, scheme), K::BootLoaderFailed); !r) return r;
        if (scheme != platform::BootScheme::Efi) return {};
        enable_os_prober();
        // GRUB names the root by UUID only when udev has made the root's
        // /dev/disk/by-uuid link; without it the kernel line gets this
        // machine's device name (root=/dev/sda2), which need not be the
        // disk's name when it boots. Wait for udev to finish with the
        // new file systems first.
        if (auto r = install::run({"udevadm", "settle"}); !r)
            std::fprintf(stderr, "install: udevadm settle: %s\n", r.error().c_str());
        return step(install::run({"chroot", run.root_dir, "update-grub"}), K::BootLoaderFailed);
    }();
    if (!made) return std::unexpected(std::move(made.error()));
    return scheme;
}

// The initramfs the copy boots with, made for its root.
std::expected<void, ipc::Failure> make_boot_image(const Run& run, const TargetLayout& layout,
                                                  platform::BootScheme scheme) {
    set_progress(run.handle, progress::BOOT_IMAGE);
    if (layout.luks && !clevis_bound(*layout.luks)) drop_clevis_hook(run.root_dir);
    // An encrypted root can only be opened by an initramfs made for it: the
    // live system's one, left in place, boots into a root it cannot find.
    if (auto r = run_program({"chroot", run.root_dir, "update-initramfs", "-u"}, "update-initramfs"); !r) {
        if (layout.luks) return r;
        std::fprintf(stderr, "install: update-initramfs: %s\n", r.error().text().c_str());
    }
    if (scheme == platform::BootScheme::BootScr) {
        if (auto r = platform::make_uinitrd(run.root_dir); !r)
            std::fprintf(stderr, "install: uInitrd: %s\n", r.error().c_str());
    }
    return {};
}

// The language, the account, the swap file, the host keys and the markers.
std::expected<void, ipc::Failure> finalize(const Run& run, Scratch& scratch, AccountStep& account) {
    set_progress(run.handle, progress::FINALIZE);
    // The locale's archive, still compiling in the scratch or (where the
    // scratch has none) in the target, is waited for while the account,
    // swap file and host keys (other files of the target) are made; waited
    // for before anything returns.
    Background background;
    (void)apply_locale(run.root_dir, run.plan.locale, background, &scratch);
    if (!account.valid()) account = start_account(run);
    if (auto r = account.get(); !r) return r;
    if (auto r = step(make_swapfile(), K::ConfigureFailed); !r) return r;
    regenerate_ssh_keys(&scratch);
    // A marker that cannot be switched fails the install; the locale's
    // compile is waited for on that way out too, before the scratch it
    // may still be taken from goes.
    auto markers = step(write_markers(), K::ConfigureFailed);
    background.wait();
    scratch.finish();
    return markers;
}

// Everything the install writes into the mounted target, pass after pass.
std::expected<void, ipc::Failure> fill_target(const Run& run, const TargetLayout& layout, Scratch& scratch,
                                              Writeback& writeback) {
    if (auto r = copy(run, writeback); !r) return r;
    AccountStep account;
    auto scheme = make_bootable(run, layout, writeback, account);
    if (!scheme) return std::unexpected(std::move(scheme.error()));
    if (auto r = make_boot_image(run, layout, *scheme); !r) return r;
    return finalize(run, scratch, account);
}

// The target's mount points, deepest last.
std::vector<std::string> target_points(const Run& run, const TargetLayout& layout, bool with_esp) {
    std::vector<std::string> points{run.root_dir};
    if (layout.boot) points.push_back(run.root_dir + "/boot");
    if (with_esp && layout.esp) points.push_back(run.root_dir + "/boot/efi");
    return points;
}

// The target filled while its data goes to the disk, then let go: the
// writeback runs through the copy and the passes after it, and is finished
// before anything is unmounted, also on a failure (its destructor), since
// it holds the file systems open.
std::expected<void, InstallFailure> fill_and_release(const Run& run, const TargetLayout& layout, Scratch& scratch) {
    Writeback writeback;
    writeback.start(target_points(run, layout, false), run.plan.disk);
    auto written = fill_target(run, layout, scratch, writeback);
    // What a program run in the target left behind (a daemon it started,
    // a child in the background) keeps the target's file systems busy:
    // unmounted, they would only be detached and the disk stay in use.
    auto ended = end_programs_in(run.root_dir, run.started);
    // A target that failed to take its writes is what went wrong, also when
    // a later step tripped over it (a file system the kernel made read-only
    // on the write error): that failure is the one reported.
    if (auto flushed = step(writeback.finish(), K::WritebackFailed, {run.plan.disk}); !flushed) return flushed;
    if (!written) return written;
    if (!ended) return ended;
    // A program the install did not start that still holds the target
    // (its working directory, an open or mapped file there) could write on
    // after the answer: the install does not say it finished then, and a
    // mount that lets go only lazily fails it too.
    if (auto r = target_released(run.root_dir, target_points(run, layout, true)); !r) return r;
    if (auto r = unmount_all(run.mounts); !r) return r;
    if (layout.luks)
        if (auto r = step(close_crypt(), K::CryptCloseFailed); !r) return r;
    // Only the target disk: a machine-wide sync would also wait for every
    // other file system's dirty data.
    return step(flush_disk(run.plan.disk), K::WritebackFailed, {run.plan.disk});
}

} // namespace

std::expected<void, InstallFailure> run_pipeline(const ipc::InstallPlan& plan, const InstallHandle& handle,
                                                 MountList& mounts, ScratchShelf* shelf) {
    const bool encrypt = plan.encrypt && plan.account.has_value();
    const Run run{.plan = plan,
                  .handle = handle,
                  .mounts = mounts,
                  .root_dir = platform::paths().target_root,
                  .encrypt = encrypt,
                  .password = encrypt ? plan.account->password : std::string(),
                  .started = thread_start_stamp()};
    if (auto r = check_before_writing(run); !r) return r;
    // locale-gen and ssh-keygen, seconds of compiling and key making that
    // depend on the system's own files alone, run on a scratch copy of the
    // system beside the measuring, formatting and copying (from the choice
    // of the language on, where that came ahead); their steps put the
    // results in.
    ScratchLease scratch(shelf, plan.locale);
    auto layout = partition(run);
    if (!layout) return std::unexpected(std::move(layout.error()));
    if (auto r = format(run, *layout); !r) return r;
    if (auto r = mount_for_copy(run, *layout); !r) return r;
    return fill_and_release(run, *layout, *scratch);
}

} // namespace install
