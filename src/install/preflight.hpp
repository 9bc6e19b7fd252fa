#pragma once
// The plan check: turns the choices made for an install into one
// InstallPlan, or refuses with the reason and its values. It only reads; it
// never touches a disk.

#include "install/account_rules.hpp"
#include "ipc/protocol.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace install {

inline constexpr std::uint64_t WHOLE_DISK_RESERVE = 538'968'064; // 514 MiB: ESP and alignment
inline constexpr std::uint64_t ENCRYPTION_RESERVE = 838'860'800; // 800 MiB: the separate /boot
inline constexpr std::uint64_t NEED_EXTRA = 1'073'741'824;       // 1 GiB over the running system

// The chosen target as plain values, measured by the caller from the disks
// it last listed.
struct PlanTarget {
    std::string disk;
    // A free gap's mode carries its start; its size comes from `bytes`.
    ipc::TargetMode mode;
    // The bytes of the whole disk, the partition or the gap as listed;
    // nothing when it is not listed (a gap no longer listed is refused, any
    // other target then skips the size check).
    std::optional<std::uint64_t> bytes;
    // On an MBR disk, for a target outside the extended container: the
    // primary slots in use, the container counting as one. Nothing elsewhere.
    std::optional<std::uint32_t> primary_slots_used;
    // The disk as it was listed; handed on in the plan, so that the engine
    // refuses another disk found at the path.
    std::optional<ipc::DiskIdentity> identity = std::nullopt;
    // Whether the disk's table as listed keeps an EFI system partition
    // beside the target (one other than the partition it overwrites);
    // nothing when the disk is not listed.
    std::optional<bool> keeps_esp = std::nullopt;
};

struct PlanChoices {
    std::optional<PlanTarget> target; // nothing: none chosen
    std::string language;
    AccountForm account; // becomes the plan's account only when valid
    bool encrypt = false;
    bool test = false;
};

// Why a plan was refused, with the values its message shows; the caller
// words it in the user's language.
struct PlanRefusal {
    enum class Kind { NoTarget, TargetIsLive, FreeSpaceGone, MbrFull, TargetTooSmall, NoEsp };
    Kind kind = Kind::NoTarget;
    std::string disk;       // TargetIsLive, MbrFull, NoEsp
    std::uint64_t have = 0; // TargetTooSmall: bytes the system would get
    std::uint64_t need = 0; // TargetTooSmall: bytes it needs
};

// What a root needs for a running system of `used` bytes: the system, a
// tenth more, and NEED_EXTRA.
std::uint64_t system_need(std::uint64_t used);

// The fewest bytes a whole disk, or a partition or gap, must have as listed
// to hold a system of `used` bytes: the need and the room the layout takes
// beside the root. One rule for the plan check and for what the wizard
// marks before a target is chosen.
std::uint64_t minimum_target_bytes(std::uint64_t used, bool whole_disk, bool encrypt);

// Measures the running system's used bytes once the other checks passed.
[[nodiscard]] std::expected<ipc::InstallPlan, PlanRefusal> preflight(const PlanChoices& choices);

// The same check with the running system's used bytes already measured
// (nothing: unknown, which skips the size check).
[[nodiscard]] std::expected<ipc::InstallPlan, PlanRefusal> preflight(const PlanChoices& choices,
                                                                     std::optional<std::uint64_t> used_bytes);

// Runs "df -B1 --output=<column> <path>" and reads the number on its second
// line; nothing when df fails or prints something else.
std::optional<std::uint64_t> df_field(const std::string& path, const std::string& column);

// The number on the second line of df's output (the first is the header).
std::optional<std::uint64_t> parse_df_output(std::string_view out);

} // namespace install
