#pragma once
// Where an install stands at each of its marks: the one table the real
// pipeline, the copy's reading of rsync's percentage and the simulated
// install of test plans all read, so the bar a user watches moves the same
// way whichever of them runs.

#include "ipc/protocol.hpp"

namespace install {

struct ProgressMark {
    ipc::InstallPhase phase;
    float fraction;
};

namespace progress {

using ipc::InstallPhase;

// The real install, in the order it reaches them.
inline constexpr ProgressMark PARTITION{InstallPhase::Partition, 0.01f};
// The system measured: a follower can tell the measuring from the table
// being written.
inline constexpr ProgressMark MEASURED{InstallPhase::Partition, 0.02f};
inline constexpr ProgressMark FORMAT{InstallPhase::Format, 0.05f};
// The copy moves from here over COPY_SPAN as rsync's percentage grows, and
// ends where the boot loader begins.
inline constexpr ProgressMark COPY{InstallPhase::Copy, 0.10f};
inline constexpr float COPY_SPAN = 0.75f;
inline constexpr ProgressMark BOOTLOADER{InstallPhase::Bootloader, 0.85f};
// The boot loader written; its initramfs follows.
inline constexpr ProgressMark BOOT_IMAGE{InstallPhase::Bootloader, 0.92f};
inline constexpr ProgressMark FINALIZE{InstallPhase::Finalize, 0.96f};

// The simulated install has no boot loader steps to split: one mark within
// the real install's boot loader stretch stands for the whole phase.
inline constexpr ProgressMark SIMULATED_BOOTLOADER{InstallPhase::Bootloader, 0.90f};
// Its copy steps rsync's percentage by this much up to 100, read as the
// real copy reads it: the bar stands where a real copy's stands, between
// whole percentages of the install too (32.5%).
inline constexpr unsigned SIMULATED_RSYNC_STEP = 5;

static_assert(COPY.fraction + COPY_SPAN == BOOTLOADER.fraction, "the copy ends where the boot loader begins");
static_assert(SIMULATED_BOOTLOADER.fraction > BOOTLOADER.fraction && SIMULATED_BOOTLOADER.fraction < FINALIZE.fraction,
              "the simulated boot loader stands within the real one's stretch");

} // namespace progress

} // namespace install
