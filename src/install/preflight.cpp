#include "install/preflight.hpp"
#include "install/boot_platform.hpp"
#include "install/copy.hpp"
#include "platform/system_paths.hpp"

#include <base/files.hpp>
#include <base/utf8.hpp>

#include "disks/disks.hpp"
#include <base/process.hpp>
#include "install/mounts.hpp"

#include <functional>

namespace install {

std::optional<std::uint64_t> parse_df_output(std::string_view out) {
    auto nl = out.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    std::string_view rest = out.substr(nl + 1);
    std::string_view line = rest.substr(0, rest.find('\n'));
    std::string t = std::string(base::utf8::trim(line));
    if (t.empty()) return std::nullopt;
    return disks::parse_unsigned(t);
}

std::optional<std::uint64_t> df_field(const std::string& path, const std::string& column) {
    auto r = base::capture({"df", "-B1", "--output=" + column, path});
    if (!r || !r->exited_ok()) return std::nullopt;
    return parse_df_output(base::utf8::lossy(r->out));
}

std::uint64_t system_need(std::uint64_t used) {
    const std::uint64_t extra = used / 10 + NEED_EXTRA;
    return used > UINT64_MAX - extra ? UINT64_MAX : used + extra;
}

std::uint64_t minimum_target_bytes(std::uint64_t used, bool whole_disk, bool encrypt) {
    const std::uint64_t reserve = (whole_disk ? WHOLE_DISK_RESERVE : 0) + (encrypt ? ENCRYPTION_RESERVE : 0);
    const std::uint64_t need = system_need(used);
    return need > UINT64_MAX - reserve ? UINT64_MAX : need + reserve;
}

namespace {

std::unexpected<PlanRefusal> refuse(PlanRefusal::Kind kind, std::string disk = {}) {
    return std::unexpected(PlanRefusal{kind, std::move(disk), 0, 0});
}

// `measure_used` runs only once the earlier checks have passed.
std::expected<ipc::InstallPlan, PlanRefusal> check(const PlanChoices& s,
                                                   const std::function<std::optional<std::uint64_t>()>& measure_used) {
    using K = PlanRefusal::Kind;
    if (!s.target) return refuse(K::NoTarget);
    const PlanTarget& t = *s.target;
    const bool whole = t.mode.get<ipc::TargetMode::WholeDisk>() != nullptr;
    const bool partition = t.mode.get<ipc::TargetMode::Partition>() != nullptr;
    ipc::TargetMode mode = t.mode;

    if (!s.test) {
        if (auto live = medium_disk(); live && base::same_path(*live, t.disk)) return refuse(K::TargetIsLive, t.disk);
    }

    if (auto* gap = t.mode.get<ipc::TargetMode::FreeSpace>()) {
        if (!t.bytes) return refuse(K::FreeSpaceGone);
        mode = ipc::TargetMode::FreeSpace{gap->start, *t.bytes};
    }

    // On a machine that starts through EFI, an install that keeps the
    // table starts from the ESP it keeps: without one it could never boot.
    // A test plan never boots.
    if (!s.test && !whole && t.keeps_esp == false && platform::starts_through_efi()) return refuse(K::NoEsp, t.disk);

    // A partition is replaced by two (one more slot); a gap takes two.
    if (s.encrypt && !whole && t.primary_slots_used &&
        ((partition && *t.primary_slots_used >= 4) || (!partition && *t.primary_slots_used >= 3)))
        return refuse(K::MbrFull, t.disk);

    if (auto used = measure_used(); used && t.bytes && *t.bytes < minimum_target_bytes(*used, whole, s.encrypt)) {
        // The refusal speaks of the root: what is left once the layout took its room.
        std::uint64_t avail = *t.bytes;
        if (whole) avail = avail > WHOLE_DISK_RESERVE ? avail - WHOLE_DISK_RESERVE : 0;
        if (s.encrypt) avail = avail > ENCRYPTION_RESERVE ? avail - ENCRYPTION_RESERVE : 0;
        return std::unexpected(PlanRefusal{K::TargetTooSmall, {}, avail, system_need(*used)});
    }

    ipc::InstallPlan plan;
    plan.disk = t.disk;
    plan.mode = mode;
    plan.identity = t.identity;
    plan.locale = s.language;
    if (account_form_valid(s.account))
        plan.account = ipc::AccountSetup{s.account.username, s.account.hostname, s.account.password};
    plan.encrypt = s.encrypt;
    plan.test = s.test;
    return plan;
}

} // namespace

std::expected<ipc::InstallPlan, PlanRefusal> preflight(const PlanChoices& s) {
    return check(s, [] { return system_bytes(platform::paths().host_root); });
}

std::expected<ipc::InstallPlan, PlanRefusal> preflight(const PlanChoices& s, std::optional<std::uint64_t> used) {
    return check(s, [used] { return used; });
}

} // namespace install
