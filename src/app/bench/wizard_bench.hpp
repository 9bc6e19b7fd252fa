#pragma once
// What the parts of the wizard's start-and-tap benchmark share: the screen
// it runs on, its loop disks, the way it fails, and the tap figures its
// children report.

#include "support/loop_disk.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace wizard_bench {

inline constexpr std::uint32_t W = 1080, H = 2340;
// Sixteen: a tap or wheel frame of about 5 ms moved by a millisecond from
// one child to the next with eight, more than the goals between the sets
// allow.
inline constexpr int TAP_ROUNDS = 16;
inline constexpr std::uint32_t LEFT_BUTTON = 0x110;
inline constexpr int BENCH_DISKS = 6;
// A frame's time at 60 Hz: the tap to the disk page stays inside it.
inline constexpr double DISK_TAP_GOAL_MS = 16.0;
// One notch of a mouse wheel, in wl_pointer axis units.
inline constexpr double WHEEL_STEP = 15.0;

// Prints `what`, ends the compositor, the loop disks and the state this
// run made, and exits with a failure.
[[noreturn]] void die(const char* what);

// The loop disks `die` detaches on the way out (none: nullptr).
void keep_loops(std::vector<support::LoopDisk>* loops);

// The wizards of this run see only the run's own disks.
void use_sys(const std::string& sys);

// Loop disks with PARTITIONS_PER_DISK partitions each, and a sysfs tree
// whose block directory lists only them. Nothing when loop devices cannot
// be had (the machine's own disks are listed then, as the figures say).
struct BenchDisks {
    std::vector<support::LoopDisk> disks;
    std::string sys;
    int partitions = 0;
};
// `disks` loop disks of `per_disk` partitions each (at most 250), as users'
// disks are: every partition holds a file system, of every kind whose tool
// is installed (ext4, FAT, swap, exFAT, NTFS, ext2, Btrfs) in a mix, and
// each disk's mix and sizes are its own.
std::optional<BenchDisks> make_disks(const std::string& dir, int disks, int per_disk, std::string& why);

// The process's peak resident memory in KiB (VmHWM), -1 when unknown.
long peak_kib();

// The tap figures over the disks of `sys`, in this process (the wizard's
// loop runs here, under the compositor of the environment): printed as
// they come, each naming `label`.
int tap_figures(const std::string& sys, const std::string& label);

// The taps and wheel steps over the sixty partitions of `bench_disks` (or
// the machine's disks), then over each larger set made under `state`, each
// in a child of its own, held to their goals: a goal missed is added to
// `missed`.
void disk_page_figures(std::optional<BenchDisks>& bench_disks, const std::string& sys, const std::string& state,
                       std::vector<std::string>& missed);

// Start to the first commit and to the first full-screen commit of one
// child, in milliseconds, and its peak memory in KiB where it says (-1).
struct Start {
    double first = 0, full = 0;
    double kib = -1;
};

// The wizard's start to its first frame through EGL and GTK 4's on GL, each
// a child's start, run `rounds` times a condition, each after `settle`.
struct EglPeerRuns {
    std::function<Start()> wizard, peer;
    std::function<void()> settle;
    int rounds;
};
// Both, loaded (every core this process may use but one spinning) and then
// on one core with the compositor (whose process is `compositor`), printed
// beside the goal: the wizard ahead. A goal missed is added to `missed`.
void egl_peer_under_load(const EglPeerRuns& runs, pid_t compositor, std::vector<std::string>& missed);

// The window the starts in a window open (the toolkit's size for a window
// told none).
inline constexpr std::uint32_t WINDOW_W = 800, WINDOW_H = 600;
// The wizard's start in a window (`runs.wizard`) against the bare client's
// (`runs.peer`), loaded as above, printed beside `goal` (at most that many
// times the bare client's); a goal missed is added to `missed`.
void window_start_under_load(const EglPeerRuns& runs, double goal, std::vector<std::string>& missed);

} // namespace wizard_bench
