#pragma once
// The wizard's side of the plan check: its choices and the rows it last
// listed become the plain values the engine's check reads, and a refusal
// becomes a sentence in the user's language.

#include "app/disk_rows.hpp"
#include "install/account_rules.hpp"
#include "install/preflight.hpp"
#include "ipc/protocol.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace app {

// The members of the wizard's state the check reads.
struct WizardChoices {
    TargetSelection target;
    std::vector<DiskRow> disks;
    std::string language;
    install::AccountForm account;
    bool encrypt = false;
    bool test = false;
};

// The target measured against the rows: its size as listed and, on an MBR
// disk, the primary slots in use.
install::PlanChoices plan_choices(const WizardChoices& choices);

// Why a target listed with `bytes` (a whole disk's, or a partition's or
// gap's) can never hold a running system of `used` bytes, in the current
// language and in the sizes its row shows, naming the system's need (as
// the refusal does) and, for a whole disk, its boot partition beside it;
// nothing when it can hold it at
// least without encryption, or while the system's size is not known. The
// plan check's own rule, so a row left unmarked is never refused for its
// size unless encryption asks for more.
std::optional<std::string> too_small_text(std::uint64_t bytes, bool whole_disk, std::optional<std::uint64_t> used);

// Why an encrypted install cannot go to the chosen target, worded as the
// plan check words it: too small once /boot and the container's header take
// their room, or no MBR entry for /boot. Nothing when it can, or when
// nothing is chosen; the size only once `used` is known. Shown where
// encryption is chosen, not only when the install would start.
std::optional<std::string> encryption_refusal(const WizardChoices& choices, std::optional<std::uint64_t> used);

// The refusal in the current language.
std::string refusal_text(const install::PlanRefusal& refusal);

// Measures the running system once the other checks passed.
[[nodiscard]] std::expected<ipc::InstallPlan, std::string> plan_check(const WizardChoices& choices);
// With the running system's used bytes already measured (nothing: unknown,
// which skips the size check).
[[nodiscard]] std::expected<ipc::InstallPlan, std::string> plan_check(const WizardChoices& choices,
                                                                      std::optional<std::uint64_t> used_bytes);

} // namespace app
