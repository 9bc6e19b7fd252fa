#pragma once
// Turning the plan's target into partitions, and the nodes the later install
// steps work on.

#include <base/units.hpp>
#include "install/target_layout.hpp"
#include "ipc/protocol.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace install {

// Byte sizes of the layouts.
using base::MIB;
inline constexpr std::uint64_t EFI_FIRST_START = 1 * MIB;
inline constexpr std::uint64_t UBOOT_FIRST_START = 16 * MIB; // leaves room for the U-Boot area
inline constexpr std::uint64_t ESP_BYTES = 512 * MIB;
inline constexpr std::uint64_t BOOT_BYTES = 768 * MIB;
inline constexpr std::uint64_t MIN_ENCRYPTED_REGION = 800 * MIB; // a region must be larger than this

inline constexpr std::uint64_t LUKS_HEADER_BYTES = 16 * MIB; // what a LUKS2 header takes off the root

// The running system's size in bytes, measured only when an install gets as
// far as needing it: a target in use is refused without the seconds a walk
// of a large system takes. Copies share the one measurement.
class SystemSize {
public:
    SystemSize() = default; // none asked for: nothing is checked against it
    SystemSize(std::optional<std::uint64_t> bytes) : state_(std::make_shared<State>(State{true, bytes, {}, {}})) {}
    SystemSize(std::uint64_t bytes) : SystemSize(std::optional<std::uint64_t>(bytes)) {}
    explicit SystemSize(std::function<std::optional<std::uint64_t>()> measure)
        : state_(std::make_shared<State>(State{false, std::nullopt, std::move(measure), {}})) {}
    // `cancelled` tells whether the install measuring was asked to stop:
    // measuring takes seconds, and the layout looks once it is done.
    void on_cancel(std::function<bool()> cancelled) {
        if (state_) state_->cancelled = std::move(cancelled);
    }
    std::optional<std::uint64_t> get() const {
        if (!state_) return std::nullopt;
        if (!state_->measured && state_->measure) state_->bytes = state_->measure();
        state_->measured = true;
        return state_->bytes;
    }
    bool cancel_requested() const { return state_ && state_->cancelled && state_->cancelled(); }
    // Whether a size was given or is to be measured. One asked for that
    // cannot be had is no size to skip the check with: it refuses.
    bool asked() const { return state_ != nullptr; }

private:
    struct State {
        bool measured = false;
        std::optional<std::uint64_t> bytes;
        std::function<std::optional<std::uint64_t>()> measure;
        std::function<bool()> cancelled;
    };
    std::shared_ptr<State> state_;
};

// Prepares the plan's target (wipes and lays out a whole disk, reuses or
// replaces a partition, fills a free gap) and opens the LUKS container when
// `encrypt` is set, with `password` as its passphrase. Every refusal that
// can be known beforehand comes before the first write: a target in use
// that cannot be released, a region too small for the layout or for
// encryption, and, given `used_bytes` (the running system's size), a root
// too small for the system.
[[nodiscard]] std::expected<TargetLayout, ipc::Failure>
prepare_target(const ipc::InstallPlan& plan, bool encrypt, const std::string& password, SystemSize used_bytes = {});
// The same, saying in `written` whether the disk was written to (its table
// or its container) when it returns: a refusal found before the first
// write leaves the disk as it was.
[[nodiscard]] std::expected<TargetLayout, ipc::Failure> prepare_target(const ipc::InstallPlan& plan, bool encrypt,
                                                                       const std::string& password,
                                                                       SystemSize used_bytes, bool& written);

// The node of the disk's EFI system partition (GPT type or MBR type 0xEF),
// the first in the table's order but partition `except` (one the install
// overwrites).
std::optional<std::string> find_esp(const std::string& disk, std::uint32_t except = 0);

// Asks the kernel to pick up the disk's new table (logged): why it could
// not, or an empty text. Whether its nodes then follow the table is the
// gate's to say (`DiskGate::node_refusal`).
std::string reread_partitions(const std::string& disk);

} // namespace install
