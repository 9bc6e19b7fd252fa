#include "app/plan_check.hpp"

#include "app/pages/disk_page.hpp"
#include "i18n/translate.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <base/files.hpp>

namespace app {

namespace {

const DiskRow* find_disk(const std::vector<DiskRow>& rows, const std::string& path) {
    for (const auto& r : rows)
        if (base::same_path(r.path, path)) return &r;
    return nullptr;
}

const PartitionRow* find_gap(const DiskRow& row, std::uint64_t start) {
    for (const auto& p : row.partitions)
        if (p.free && p.start == start) return &p;
    return nullptr;
}

const PartitionRow* find_partition(const DiskRow& row, std::uint32_t number) {
    for (const auto& p : row.partitions)
        if (!p.free && p.number == number) return &p;
    return nullptr;
}

// Primary slots in use on an MBR disk: every primary partition, and the
// extended container as one when it holds anything.
std::uint32_t primary_slots_used(const DiskRow& row) {
    std::uint32_t used = 0;
    bool any_logical = false;
    for (const auto& p : row.partitions) {
        used += !p.free && !p.logical;
        any_logical = any_logical || p.logical;
    }
    return used + any_logical;
}

// The text of `key` in the current language, or the key itself; then its
// placeholders filled.
std::string refusal(std::string_view key, std::initializer_list<std::string_view> names = {},
                    std::initializer_list<std::string_view> values = {}) {
    auto locale = i18n::current_locale();
    auto text = i18n::try_translate(*locale, key);
    return i18n::fill_placeholders(text ? *text : key, names, values);
}

std::string gb(std::uint64_t bytes) { return i18n::format_decimal(double(bytes) / 1e9, 1); }

std::expected<ipc::InstallPlan, std::string> worded(std::expected<ipc::InstallPlan, install::PlanRefusal> r) {
    if (!r) return std::unexpected(refusal_text(r.error()));
    return std::move(*r);
}

} // namespace

install::PlanChoices plan_choices(const WizardChoices& s) {
    using TS = TargetSelection;
    install::PlanChoices out;
    out.language = s.language;
    out.account = s.account;
    out.encrypt = s.encrypt;
    out.test = s.test;
    if (std::holds_alternative<TS::None>(s.target.kind)) return out;

    install::PlanTarget t;
    const PartitionRow* chosen = nullptr; // the partition or gap, when listed
    const DiskRow* row = nullptr;
    std::visit(
        [&](const auto& sel) {
            using T = std::decay_t<decltype(sel)>;
            if constexpr (std::is_same_v<T, TS::WholeDisk>) {
                t.disk = sel.disk;
                t.mode = ipc::TargetMode::WholeDisk{};
                row = find_disk(s.disks, t.disk);
                if (row) t.bytes = row->size;
            } else if constexpr (std::is_same_v<T, TS::Partition>) {
                t.disk = sel.disk;
                t.mode = ipc::TargetMode::Partition{sel.number};
                row = find_disk(s.disks, t.disk);
                chosen = row ? find_partition(*row, sel.number) : nullptr;
            } else if constexpr (std::is_same_v<T, TS::FreeSpace>) {
                t.disk = sel.disk;
                t.mode = ipc::TargetMode::FreeSpace{sel.start, 0};
                row = find_disk(s.disks, t.disk);
                chosen = row ? find_gap(*row, sel.start) : nullptr;
            }
        },
        s.target.kind);
    if (chosen) t.bytes = chosen->size;
    if (row) t.identity = row->identity;
    if (row) {
        const auto* part = std::get_if<TS::Partition>(&s.target.kind);
        t.keeps_esp = std::any_of(row->partitions.begin(), row->partitions.end(), [&](const PartitionRow& p) {
            return !p.free && p.esp && !(part && p.number == part->number);
        });
    }
    // Inside the extended container a new partition takes no primary slot.
    if (row && row->table == "msdos" && !(chosen && chosen->logical)) t.primary_slots_used = primary_slots_used(*row);
    out.target = std::move(t);
    return out;
}

std::optional<std::string> too_small_text(std::uint64_t bytes, bool whole_disk, std::optional<std::uint64_t> used) {
    if (!used) return std::nullopt;
    if (bytes >= install::minimum_target_bytes(*used, whole_disk, false)) return std::nullopt;
    // The system's need is one number wherever it is stated (the plan
    // check's refusal names it too); a whole disk says what it needs beside
    // it rather than a larger figure a user cannot tell from a gap's.
    const std::string need = format_size(install::system_need(*used));
    if (whole_disk)
        return i18n::translate_with(
            "disk.too_small_disk",
            {{"size", format_size(bytes)}, {"need", need}, {"boot", format_size(install::WHOLE_DISK_RESERVE)}});
    return i18n::translate_with("disk.too_small", {{"size", format_size(bytes)}, {"need", need}});
}

std::optional<std::string> encryption_refusal(const WizardChoices& choices, std::optional<std::uint64_t> used) {
    using K = install::PlanRefusal::Kind;
    WizardChoices c = choices;
    c.encrypt = true;
    c.test = true; // the live disk is refused where the install starts
    auto r = install::preflight(plan_choices(c), used);
    if (r || (r.error().kind != K::MbrFull && r.error().kind != K::TargetTooSmall)) return std::nullopt;
    return refusal_text(r.error());
}

std::string refusal_text(const install::PlanRefusal& r) {
    using K = install::PlanRefusal::Kind;
    switch (r.kind) {
    case K::NoTarget: return refusal("error.no_target");
    case K::TargetIsLive: return refusal("error.target_is_live", {"disk"}, {r.disk});
    case K::FreeSpaceGone: return refusal("error.free_space_gone");
    case K::MbrFull: return refusal("error.mbr_full", {"disk"}, {r.disk});
    case K::TargetTooSmall: return refusal("error.target_too_small", {"have", "need"}, {gb(r.have), gb(r.need)});
    case K::NoEsp: return refusal("error.no_esp", {"disk"}, {r.disk});
    }
    return refusal("error.no_target");
}

std::expected<ipc::InstallPlan, std::string> plan_check(const WizardChoices& s) {
    return worded(install::preflight(plan_choices(s)));
}

std::expected<ipc::InstallPlan, std::string> plan_check(const WizardChoices& s, std::optional<std::uint64_t> used) {
    return worded(install::preflight(plan_choices(s), used));
}

} // namespace app
