#pragma once
// What the whole installs share: the fixture that builds the Debian root once,
// starts the real daemon over loop disks and records an install's steps and
// outcome.
//
// Stand-ins replace what cannot run on this machine, and log their calls:
// on the live side (first on the daemon's PATH) cryptsetup open/close (no
// device-mapper: the container's data area is mapped through a loop device;
// luksFormat is the real one), clevis (no TPM), udevadm (no udev: settle
// makes the by-uuid links of the target's devices) and mount/umount for FAT (no
// vfat mounting: a tmpfs synchronised with mtools); inside the copied system (where chroot finds
// them) grub-install, update-grub, update-initramfs, u-boot-update and mkimage.

#include <base/files.hpp>
#include <base/units.hpp>
#include "install/copy.hpp"
#include "install/engine.hpp"
#include "app/real_effects.hpp"
#include "platform/system_paths.hpp"
#include "support/install_reader.hpp"
#include "support/command.hpp"
#include "support/debian_root.hpp"
#include "support/installed_system.hpp"
#include "support/live_daemon.hpp"
#include "support/live_standins.hpp"
#include "support/loop_disk.hpp"
#include "support/wait.hpp"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace install_e2e {

using namespace std::chrono_literals;
namespace sfs = std::filesystem;

using base::MIB;
using ipc::InstallPhase;

inline std::string read_file(const std::string& path) { return base::read_file(path).value_or(""); }

inline void write_file(const std::string& path, const std::string& text, sfs::perms mode = sfs::perms(0644)) {
    sfs::create_directories(sfs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    sfs::permissions(path, mode);
}

struct Live {
    std::string scheme = "efi";                                     // "efi", "extlinux", "bootscr"
    std::vector<std::string> fail;                                  // target stand-ins that fail
    std::vector<std::pair<std::string, std::string>> standins = {}; // extra live-side programs
    // The client asks to cancel once it sees a step for which this is true.
    std::function<bool(ipc::InstallPhase, float)> cancel_at = {};
    // Runs once the daemon is up, before the install is asked for.
    std::function<void(const support::LiveDaemon&)> before = {};
    // Runs once the install has ended, while the daemon still runs.
    std::function<void(const support::LiveDaemon&)> after = {};
    // Changes the live system's layer (its directory) once it is written:
    // programs of the copied system in place of the usual stand-ins.
    std::function<void(const std::string&)> layer = {};
    // Mount points (in the daemon's namespace) of the user's own file
    // systems on the target disk, which a refused install must leave.
    std::vector<std::string> user_mounts = {};
};

struct Step {
    InstallPhase phase;
    float fraction;
    bool operator==(const Step&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Step& s) {
    return os << "(" << ipc::phase_name(s.phase) << ", " << s.fraction << ")";
}

struct Outcome {
    install::InstallSnapshot end;
    std::vector<Step> steps;
    std::string log;
    std::string mounts;
    std::string calls; // live-side stand-in calls
    std::string key;   // the passphrase cryptsetup open received
};

class InstallEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (auto why = support::LoopDisk::unavailable()) {
            skip_ = *why;
            return;
        }
        auto root = support::debian_root();
        if (!root) {
            skip_ = root.error();
            return;
        }
        tree_ = *root;
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        saved_ = platform::paths();
    }
    void TearDown() override {
        if (skip_.empty()) platform::set_paths(saved_);
    }

    // The live system's own additions, as an overlay layer.
    std::string make_layer(const Live& live) {
        const std::string l = dir_.path() + "/layer";
        support::write_live_layer(l, live.scheme, live.fail);
        if (live.layer) live.layer(l);
        return l;
    }

    Outcome install(const Live& live, const ipc::InstallPlan& plan) {
        Outcome o;
        const std::string standins = dir_.path() + "/standins";
        sfs::remove_all(standins);
        support::write_live_standins(standins);
        for (const auto& [name, script] : live.standins) write_file(standins + "/" + name, script, sfs::perms(0755));
        auto daemon = support::LiveDaemon::start(TAVIX_INSTALLER_EXE, tree_, {make_layer(live)}, standins);
        if (!daemon) {
            ADD_FAILURE() << daemon.error();
            return o;
        }
        if (live.before) live.before(**daemon);
        platform::set_paths((*daemon)->client_paths());
        auto handle = support::route_install(plan);
        bool cancelled = false;
        const bool ended = support::wait_until(
            [&] {
                auto s = handle->snapshot();
                Step step{s.phase, s.fraction};
                if (o.steps.empty() || !(o.steps.back() == step)) {
                    o.steps.push_back(step);
                    if (live.cancel_at && !cancelled && live.cancel_at(s.phase, s.fraction)) {
                        app::real::cancel_install(handle);
                        cancelled = true;
                    }
                }
                o.end = s;
                return s.done || s.error.has_value();
            },
            240s);
        if (!ended) ADD_FAILURE() << "install did not end: " << (*daemon)->log();
        (*daemon)->wait_for_log(o.end.done ? "daemon: install finished" : "daemon: install failed");
        if (live.after) live.after(**daemon);
        o.log = (*daemon)->log();
        o.mounts = (*daemon)->mounts();
        o.calls = read_file(standins + "/calls.log");
        o.key = read_file(standins + "/key");
        EXPECT_FALSE(sfs::exists(standins + "/crypt-loop")) << "the container was closed";
        // Nothing of the target stays mounted. (The host's own mounts show
        // up below /run/host-root and are none of our business.)
        std::istringstream table(o.mounts);
        std::string line;
        const std::string disk = plan.disk.string();
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string source, point;
            fields >> source >> point;
            if (point.starts_with("/run/host-root")) continue;
            if (std::find(live.user_mounts.begin(), live.user_mounts.end(), point) != live.user_mounts.end()) continue;
            const bool ours =
                source == disk || (source.starts_with(disk + "p") &&
                                   source.find_first_not_of("0123456789", disk.size() + 1) == std::string::npos);
            EXPECT_FALSE(ours) << line;
            EXPECT_FALSE(point == "/run/tavix-install/root" || point.starts_with("/run/tavix-install/root/")) << line;
        }
        return o;
    }

    // Copies the interesting parts of a file system out of `node` (mounted
    // read-only in a namespace of its own; `offset` skips a LUKS header).
    std::string look_inside(const std::string& node, std::uint64_t offset = 0) {
        const std::string out = dir_.path() + "/look-" + std::to_string(++looks_);
        support::look_inside(node, out, offset);
        return out;
    }

    // Replaces the copied system's update-initramfs with one that leaves two
    // programs running in the target when it ends, as a tool that starts a
    // daemon does: one in its own process group, one in a session of its
    // own. Each is a shell waiting for a sleep; both name `tag` on their
    // command lines (`left_running`). `extra` runs before the usual stand-in.
    static std::function<void(const std::string&)> leaving_programs(const std::string& tag,
                                                                    const std::string& extra = "") {
        return [tag, extra](const std::string& layer) {
            const std::string sbin = layer + "/usr/local/sbin/";
            sfs::rename(sbin + "update-initramfs", sbin + "update-initramfs.standin");
            write_file(sbin + "update-initramfs",
                       "#!/bin/sh\n"
                       "sh -c 'sleep " +
                           tag +
                           "; :' </dev/null >/dev/null 2>&1 &\n"
                           "setsid sh -c 'sleep " +
                           tag + "; :' </dev/null >/dev/null 2>&1 &\n" + extra +
                           "exec /usr/local/sbin/update-initramfs.standin \"$@\"\n",
                       sfs::perms(0755));
        };
    }
    // A `tag` for leaving_programs: a sleep of ten minutes, told apart from
    // those of other tests by this process's number.
    static std::string leftover_tag() { return "600." + std::to_string(::getpid()); }
    // The live programs (not exited ones) whose command line holds `tag`.
    static std::vector<std::string> left_running(const std::string& tag) {
        std::vector<std::string> found;
        std::error_code ec;
        for (sfs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string pid = it->path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string cmdline = read_file("/proc/" + pid + "/cmdline");
            if (cmdline.find(tag) == std::string::npos) continue;
            const std::string stat = read_file("/proc/" + pid + "/stat");
            const auto close = stat.rfind(')');
            if (close == std::string::npos || stat.substr(close, 3) == ") Z") continue;
            std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
            found.push_back(pid + ": " + cmdline);
        }
        return found;
    }
    // Whether nothing holds `node` (a mount, even one detached lazily,
    // refuses an exclusive open).
    static bool free_to_open(const std::string& node) {
        const int fd = ::open(node.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }

    static nlohmann::json sfdisk(const std::string& disk) { return support::sfdisk_table(disk); }

    static std::string blkid(const std::string& node, const std::string& tag) { return support::blkid_tag(node, tag); }

    static ipc::InstallPlan plan_for(const support::LoopDisk& disk, ipc::TargetMode mode, bool encrypt,
                                     const std::string& locale = "de") {
        ipc::InstallPlan plan;
        plan.disk = disk.path();
        plan.mode = mode;
        plan.locale = locale;
        plan.account = ipc::AccountSetup{"ann", "annbox", "s3cret pass"};
        plan.encrypt = encrypt;
        return plan;
    }

    // The progress the client saw: forward only, legal values only, ending
    // in done; the daemon samples every 200 ms, so quick steps may be skipped.
    static void check_progress(const Outcome& o) {
        ASSERT_FALSE(o.steps.empty());
        EXPECT_EQ(o.steps.back(), (Step{InstallPhase::Finalize, 1.0f}));
        bool copy_seen = false;
        for (std::size_t i = 0; i < o.steps.size(); ++i) {
            const auto& s = o.steps[i];
            const bool legal = (s.phase == InstallPhase::Partition &&
                                (s.fraction == 0.0f || s.fraction == 0.01f || s.fraction == 0.02f)) ||
                               (s.phase == InstallPhase::Format && s.fraction == 0.05f) ||
                               (s.phase == InstallPhase::Copy && s.fraction >= 0.10f && s.fraction <= 0.85f) ||
                               (s.phase == InstallPhase::Bootloader && (s.fraction == 0.85f || s.fraction == 0.92f)) ||
                               (s.phase == InstallPhase::Finalize && (s.fraction == 0.96f || s.fraction == 1.0f));
            EXPECT_TRUE(legal) << s;
            copy_seen |= s.phase == InstallPhase::Copy;
            if (i > 0) {
                EXPECT_GE(int(s.phase), int(o.steps[i - 1].phase)) << s;
                EXPECT_GE(s.fraction, o.steps[i - 1].fraction) << s;
            }
        }
        EXPECT_TRUE(copy_seen);
    }

    // What every finished install leaves in its root file system.
    void check_configured(const std::string& t, const std::string& hostname = "annbox") {
        support::check_installed_root(t, {"ann", hostname, "s3cret pass", "de_DE.UTF-8", "de", "Europe/Berlin"});
    }

    static inline std::string tree_;
    static inline std::string skip_;
    platform::SystemPaths saved_;
    support::TempDir dir_;
    int looks_ = 0;
};

} // namespace install_e2e
