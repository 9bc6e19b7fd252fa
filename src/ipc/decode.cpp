// Decoding: requests and events from their JSON text, in object or array
// form.
#include "ipc/protocol.hpp"

#include "ipc/wire_names.hpp"

#include <base/json.hpp>
#include <base/try.hpp>

#include <span>

namespace ipc {

using namespace wire;
namespace json = base::json;

namespace {

constexpr std::string_view kPlanFields[] = {"disk", "mode", "locale", "account", "encrypt", "test", "identity"};
constexpr std::string_view kAccountFields[] = {"username", "hostname", "password"};
constexpr std::string_view kIdentityFields[] = {"size_bytes", "sector_size", "table", "serial"};
constexpr std::string_view kWipeFields[] = {"disk", "identity"};
constexpr std::string_view kDeleteFields[] = {"disk", "numbers", "identity", "listed"};
constexpr std::string_view kResizeFields[] = {"disk",      "part", "number",   "current_bytes",
                                              "new_bytes", "fs",   "identity", "listed"};
constexpr std::string_view kListedFields[] = {"number", "start_byte", "size_bytes", "unique_id"};
constexpr std::string_view kCreateFields[] = {"disk", "start_byte", "size_bytes", "identity"};
constexpr std::string_view kInstallFields[] = {"plan"};
constexpr std::string_view kDiskOpsFields[] = {"ops"};
constexpr std::string_view kLocaleFields[] = {"locale"};
constexpr std::string_view kStageFields[] = {"username", "hostname", "password", "encrypt"};
constexpr std::string_view kProgressFields[] = {"phase", "fraction"};
constexpr std::string_view kFailedFields[] = {"message", "reasons"};
constexpr std::string_view kRefusalFields[] = {"kind", "values", "text", "inner"};
constexpr std::string_view kRunningFields[] = {"disk", "mode", "phase", "fraction", "locale"};

} // namespace

namespace {

template <class T>
using R = json::Result<T>;

R<std::filesystem::path> get_path(const json::Value& v) {
    if (!v.is_string()) return std::unexpected(json::invalid_type(v, "path string"));
    // The kernel reads a path up to its first NUL: an escaped one would
    // name another device than the one the request shows.
    if (v.string.find('\0') != std::string::npos)
        return std::unexpected(json::invalid_value(v, "a path without NUL bytes"));
    return std::filesystem::path(v.string);
}

json::Error unit_given(const json::Value& v, std::string_view expected) {
    return {"invalid type: unit variant, expected " + std::string(expected), v.end};
}

// Data given to a kind that carries none must be null.
std::optional<json::Error> no_data(const json::Variant& var) {
    if (var.data && !var.data->is_null()) return json::invalid_type(*var.data, "unit");
    return std::nullopt;
}

R<InstallPhase> get_phase(const json::Value& v) {
    BASE_TRY(auto var, json::external_variant(v, kPhases, true));
    if (auto e = no_data(var)) return std::unexpected(*e);
    return static_cast<InstallPhase>(var.index);
}

R<TargetMode> get_mode(const json::Value& v) {
    BASE_TRY(auto var, json::external_variant(v, kModes, true));
    switch (var.index) {
    case 0:
        if (auto e = no_data(var)) return std::unexpected(*e);
        return TargetMode::WholeDisk{};
    case 1: {
        if (!var.data) return std::unexpected(unit_given(v, "newtype variant"));
        BASE_TRY(auto n, json::get_u32(*var.data));
        return TargetMode::Partition{n};
    }
    default: {
        if (!var.data) return std::unexpected(unit_given(v, "tuple variant"));
        const json::Value& d = *var.data;
        constexpr std::string_view desc = "tuple variant TargetMode::FreeSpace";
        if (!d.is_array()) return std::unexpected(json::invalid_type(d, desc));
        if (d.array.size() != 2)
            return std::unexpected(json::invalid_length(d.array.size(), json::with_elements(desc, 2), d.end));
        BASE_TRY(auto start, json::get_u64(d.array[0]));
        BASE_TRY(auto size, json::get_u64(d.array[1]));
        return TargetMode::FreeSpace{start, size};
    }
    }
}

R<AccountSetup> get_account(const json::Value& v) {
    BASE_TRY(auto rec, json::Record::open(v, "struct AccountSetup", kAccountFields));
    BASE_TRY(auto username, rec.get(0, json::get_string));
    BASE_TRY(auto hostname, rec.get(1, json::get_string));
    BASE_TRY(auto password, rec.get(2, json::get_string));
    return AccountSetup{std::move(username), std::move(hostname), std::move(password)};
}

R<DiskIdentity> get_identity(const json::Value& v) {
    BASE_TRY(auto rec, json::Record::open(v, "struct DiskIdentity", kIdentityFields));
    BASE_TRY(auto size, rec.get(0, json::get_u64));
    BASE_TRY(auto sector, rec.get(1, json::get_u64));
    BASE_TRY(auto table, rec.get_optional(2, json::get_string));
    BASE_TRY(auto serial, rec.get_optional(3, json::get_string));
    return DiskIdentity{size, sector, std::move(table), std::move(serial)};
}

R<ListedPartition> get_listed(const json::Value& v) {
    BASE_TRY(auto rec, json::Record::open(v, "struct ListedPartition", kListedFields));
    BASE_TRY(auto number, rec.get(0, json::get_u32));
    BASE_TRY(auto start, rec.get(1, json::get_u64));
    BASE_TRY(auto size, rec.get(2, json::get_u64));
    BASE_TRY(auto unique_id, rec.get_optional(3, json::get_string));
    return ListedPartition{number, start, size, std::move(unique_id)};
}

// A record whose last `late` fields (the disk identity, what the listing
// showed) came later: its array form holds every field or leaves out the
// later ones from the end (as written before they existed). Any other
// count is refused against the oldest count.
struct Grown {
    json::Record rec;
    std::size_t fields = 0; // slots the record has
};

R<Grown> open_grown(const json::Value& v, std::string_view description, std::span<const std::string_view> fields,
                    std::size_t late = 1) {
    std::size_t count = fields.size();
    if (v.is_array() && v.array.size() < fields.size() && v.array.size() + late >= fields.size())
        count = v.array.size();
    else if (v.is_array() && v.array.size() != fields.size()) count = fields.size() - late;
    BASE_TRY(auto rec, json::Record::open(v, description, fields.first(count)));
    return Grown{std::move(rec), count};
}

R<std::optional<DiskIdentity>> get_last_identity(const Grown& g, std::size_t index) {
    if (g.fields <= index) return std::nullopt;
    return g.rec.get_optional(index, get_identity);
}

R<InstallPlan> get_plan(const json::Value& v) {
    BASE_TRY(auto grown, open_grown(v, "struct InstallPlan", kPlanFields));
    const json::Record& rec = grown.rec;
    InstallPlan p;
    BASE_TRY(auto disk, rec.get(0, get_path));
    BASE_TRY(auto mode, rec.get(1, get_mode));
    BASE_TRY(auto locale, rec.get(2, json::get_string));
    BASE_TRY(auto account, rec.get_optional(3, get_account));
    BASE_TRY(auto encrypt, rec.get(4, json::get_bool));
    BASE_TRY(auto test, rec.get(5, json::get_bool));
    BASE_TRY(auto identity, get_last_identity(grown, 6));
    p.identity = std::move(identity);
    p.disk = std::move(disk);
    p.mode = mode;
    p.locale = std::move(locale);
    p.account = std::move(account);
    p.encrypt = encrypt;
    p.test = test;
    return p;
}

R<RemoteDiskOp> get_op(const json::Value& v) {
    BASE_TRY(auto var, json::external_variant(v, kOps, true));
    if (!var.data) return std::unexpected(unit_given(v, "struct variant"));
    const json::Value& d = *var.data;
    switch (var.index) {
    case 0: {
        BASE_TRY(auto grown, open_grown(d, "struct variant RemoteDiskOp::Wipe", kWipeFields));
        BASE_TRY(auto disk, grown.rec.get(0, get_path));
        BASE_TRY(auto identity, get_last_identity(grown, 1));
        return RemoteDiskOp::Wipe{std::move(disk), std::move(identity)};
    }
    case 1: {
        BASE_TRY(auto grown, open_grown(d, "struct variant RemoteDiskOp::Delete", kDeleteFields, 2));
        const json::Record& rec = grown.rec;
        BASE_TRY(auto disk, rec.get(0, get_path));
        BASE_TRY(auto numbers, rec.get(1, [](const json::Value& x) { return json::get_list(x, json::get_u32); }));
        BASE_TRY(auto identity, get_last_identity(grown, 2));
        std::vector<ListedPartition> listed;
        if (grown.fields > 3) {
            BASE_TRY(auto got, rec.get_optional(3, [](const json::Value& x) { return json::get_list(x, get_listed); }));
            if (got) listed = std::move(*got);
        }
        return RemoteDiskOp::Delete{std::move(disk), std::move(numbers), std::move(identity), std::move(listed)};
    }
    case 2: {
        BASE_TRY(auto grown, open_grown(d, "struct variant RemoteDiskOp::Resize", kResizeFields, 2));
        const json::Record& rec = grown.rec;
        RemoteDiskOp::Resize k;
        BASE_TRY(auto disk, rec.get(0, get_path));
        BASE_TRY(auto part, rec.get(1, get_path));
        BASE_TRY(auto number, rec.get(2, json::get_u32));
        BASE_TRY(auto current, rec.get(3, json::get_u64));
        BASE_TRY(auto wanted, rec.get(4, json::get_u64));
        BASE_TRY(auto fs, rec.get_optional(5, json::get_string));
        BASE_TRY(auto identity, get_last_identity(grown, 6));
        if (grown.fields > 7) {
            BASE_TRY(auto listed, rec.get_optional(7, get_listed));
            k.listed = std::move(listed);
        }
        k.identity = std::move(identity);
        k.disk = std::move(disk);
        k.part = std::move(part);
        k.number = number;
        k.current_bytes = current;
        k.new_bytes = wanted;
        k.fs = std::move(fs);
        return k;
    }
    default: {
        BASE_TRY(auto grown, open_grown(d, "struct variant RemoteDiskOp::Create", kCreateFields));
        const json::Record& rec = grown.rec;
        BASE_TRY(auto disk, rec.get(0, get_path));
        BASE_TRY(auto start, rec.get(1, json::get_u64));
        BASE_TRY(auto size, rec.get(2, json::get_u64));
        BASE_TRY(auto identity, get_last_identity(grown, 3));
        return RemoteDiskOp::Create{std::move(disk), start, size, std::move(identity)};
    }
    }
}

// An internally tagged union: an object holding the tag key among the
// kind's own keys, or an array whose first element is the tag followed by
// the kind's field values.
R<std::size_t> get_tag(const json::Value& v, std::string_view tag_key, std::span<const std::string_view> names,
                       std::string_view description) {
    const json::Value* tag = nullptr;
    if (v.is_object()) {
        for (const json::Member& m : v.object) {
            if (m.key != tag_key) continue;
            if (tag) return std::unexpected(json::duplicate_field(tag_key, m.key_end));
            tag = &m.value;
        }
        if (!tag) return std::unexpected(json::missing_field(tag_key, v.end));
    } else if (v.is_array()) {
        if (v.array.empty()) return std::unexpected(json::invalid_length(0, description, v.end));
        tag = &v.array.front();
    } else {
        return std::unexpected(json::invalid_type(v, description));
    }
    return json::variant_index(*tag, names, false);
}

R<json::Record> fields_of(const json::Value& v, std::string_view description, std::span<const std::string_view> fields,
                          std::string_view tag_key) {
    return json::Record::open_inner(v, description, fields, tag_key, 1);
}

// The value of a tagged kind that has one field only.
template <class F>
auto only_field(const json::Value& v, std::string_view description, std::span<const std::string_view> fields,
                std::string_view tag_key, F&& decode) -> decltype(std::declval<const json::Record&>().get(0, decode)) {
    BASE_TRY(auto rec, fields_of(v, description, fields, tag_key));
    return rec.get(0, std::forward<F>(decode));
}

R<Request> get_request(const json::Value& v) {
    BASE_TRY(auto index, get_tag(v, "cmd", kCommands, "internally tagged enum Request"));
    switch (index) {
    case 0: {
        BASE_TRY(auto plan, only_field(v, "struct variant Request::Install", kInstallFields, "cmd", get_plan));
        return Request::Install{std::move(plan)};
    }
    case 1: return Request::CancelInstall{};
    case 2: {
        BASE_TRY(auto ops, only_field(v, "struct variant Request::DiskOps", kDiskOpsFields, "cmd",
                                      [](const json::Value& x) { return json::get_list(x, get_op); }));
        return Request::DiskOps{std::move(ops)};
    }
    case 3: {
        BASE_TRY(auto locale,
                 only_field(v, "struct variant Request::ApplyLocale", kLocaleFields, "cmd", json::get_string));
        return Request::ApplyLocale{std::move(locale)};
    }
    case 4: {
        BASE_TRY(auto rec, fields_of(v, "struct variant Request::StageAccount", kStageFields, "cmd"));
        BASE_TRY(auto username, rec.get(0, json::get_string));
        BASE_TRY(auto hostname, rec.get(1, json::get_string));
        BASE_TRY(auto password, rec.get(2, json::get_string));
        BASE_TRY(auto encrypt, rec.get(3, json::get_bool));
        return Request::StageAccount{std::move(username), std::move(hostname), std::move(password), encrypt};
    }
    case 5: return Request::FinishConfigure{};
    default: return Request::FollowInstall{};
    }
}

// A kind this reader does not know (from a newer daemon) reads as Other
// holding the reason's English sentence, which a daemon sends beside it.
R<Refusal> get_refusal(const json::Value& v) {
    BASE_TRY(auto grown, open_grown(v, "struct Refusal", kRefusalFields, 2));
    const json::Record& rec = grown.rec;
    BASE_TRY(auto word, rec.get(0, json::get_string));
    std::optional<std::string> text;
    if (grown.fields > 2) {
        BASE_TRY(auto got, rec.get_optional(2, json::get_string));
        text = std::move(got);
    }
    Refusal r;
    if (auto kind = refusal_kind(word)) r.kind = *kind;
    else return make_refusal(RefusalKind::Other, {text.value_or("")});
    if (grown.fields > 3) {
        BASE_TRY(auto inner, rec.get_optional(3, get_refusal));
        if (inner) r.inner = {std::move(*inner)};
    }
    const json::Value* values = rec.optional(1);
    if (!values || values->is_null()) return r;
    if (!values->is_object()) return std::unexpected(json::invalid_type(*values, "a map"));
    for (const json::Member& m : values->object) {
        BASE_TRY(auto value, json::get_string(m.value));
        r.values.emplace_back(m.key, std::move(value));
    }
    return r;
}

R<Event> get_event(const json::Value& v) {
    BASE_TRY(auto index, get_tag(v, "event", kEvents, "internally tagged enum Event"));
    switch (index) {
    case 0: {
        BASE_TRY(auto rec, fields_of(v, "struct variant Event::Progress", kProgressFields, "event"));
        BASE_TRY(auto phase, rec.get(0, get_phase));
        BASE_TRY(auto fraction, rec.get(1, json::get_f32));
        return Event::Progress{phase, fraction};
    }
    case 1: return Event::Done{};
    case 2: {
        // The array form of an older daemon holds the message only.
        const std::size_t fields = v.is_array() && v.array.size() <= 2 ? 1 : 2;
        BASE_TRY(auto rec, fields_of(v, "struct variant Event::Failed",
                                     std::span<const std::string_view>(kFailedFields).first(fields), "event"));
        BASE_TRY(auto message, rec.get(0, json::get_string));
        std::vector<Refusal> reasons;
        if (fields > 1) {
            BASE_TRY(auto got,
                     rec.get_optional(1, [](const json::Value& x) { return json::get_list(x, get_refusal); }));
            if (got) reasons = std::move(*got);
        }
        return Event::Failed{std::move(message), std::move(reasons)};
    }
    default: {
        // The array form of an older daemon holds no language.
        const std::size_t fields = v.is_array() && v.array.size() <= 5 ? 4 : 5;
        BASE_TRY(auto rec, fields_of(v, "struct variant Event::Running",
                                     std::span<const std::string_view>(kRunningFields).first(fields), "event"));
        BASE_TRY(auto disk, rec.get(0, get_path));
        BASE_TRY(auto mode, rec.get(1, get_mode));
        BASE_TRY(auto phase, rec.get(2, get_phase));
        BASE_TRY(auto fraction, rec.get(3, json::get_f32));
        // Absent from an older daemon.
        std::optional<std::string> locale;
        if (fields > 4) {
            BASE_TRY(auto got, rec.get_optional(4, json::get_string));
            locale = std::move(got);
        }
        return Event::Running{std::move(disk), std::move(mode), phase, fraction, locale.value_or("")};
    }
    }
}

template <class T, class F>
std::expected<T, std::string> deserialize_with(std::string_view text, F decode, const json::Limits& limits = {}) {
    auto v = json::parse(text, limits);
    if (!v) return std::unexpected(v.error().text());
    auto r = decode(*v);
    if (!r) return std::unexpected(r.error().text());
    return std::move(*r);
}

} // namespace

std::expected<Request, std::string> Request::deserialize(std::string_view text) {
    // Any local user may send one: the tree is bounded before it is built.
    return deserialize_with<Request>(text, get_request, json::Limits{MAX_REQUEST_DEPTH, MAX_REQUEST_VALUES});
}

std::expected<Event, std::string> Event::deserialize(std::string_view text) {
    return deserialize_with<Event>(text, get_event);
}

std::expected<DiskIdentity, std::string> decode_identity(std::string_view text) {
    return deserialize_with<DiskIdentity>(text, get_identity);
}
} // namespace ipc
