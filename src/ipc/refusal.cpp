// Refusals: the kinds of the daemon's failures, their English sentences and
// the reading of a sentence back into its kind and values.
#include "ipc/protocol.hpp"

#include <array>

namespace ipc {

namespace {

struct KindRow {
    RefusalKind kind;
    std::string_view word;
    // The sentence with each value as "{name}"; values appear in the order
    // `names` lists them.
    std::string_view sentence;
    std::array<std::string_view, 3> names;
    std::size_t count;
};

// In RefusalKind order.
constexpr KindRow kKinds[] = {
    {RefusalKind::Mounted, "mounted", "{node} is mounted at {point}; unmount it first", {"node", "point"}, 2},
    {RefusalKind::StillMounted,
     "still-mounted",
     "{node} is still mounted at {point} and could not be unmounted",
     {"node", "point"},
     2},
    {RefusalKind::DiskChanged,
     "disk-changed",
     "{disk} is not the disk that was listed (its {what}); nothing was written, list the disks again",
     {"disk", "what"},
     2},
    {RefusalKind::PartitionChanged,
     "partition-changed",
     "partition {number} of {disk} is not the one that was listed ({what}); nothing was written, list the disks "
     "again",
     {"number", "disk", "what"},
     3},
    {RefusalKind::PartitionMoved,
     "partition-moved",
     "{part} is not partition {number} of {disk} as the batch leaves it; list the disks again",
     {"part", "number", "disk"},
     3},
    {RefusalKind::SizeChanged,
     "size-changed",
     "{part} has {bytes} bytes, not {expected} as the request says; list the disks again",
     {"part", "bytes", "expected"},
     3},
    {RefusalKind::NoTable, "no-table", "no recognized table on {disk}", {"disk"}, 1},
    {RefusalKind::InUse, "in-use", "{node} is in use (mounted or held open elsewhere); release it first", {"node"}, 1},
    {RefusalKind::HeldBy, "held-by", "{node} is held by {holder}; release it first", {"node", "holder"}, 2},
    {RefusalKind::DiskLocked, "disk-locked", "another program is changing {disk}", {"disk"}, 1},
    {RefusalKind::NotAllowed,
     "not-allowed",
     "only root and the user of the active local session may ask {request}",
     {"request"},
     1},
    {RefusalKind::TooLate, "too-late", "too late to cancel: the install is finishing", {}, 0},
    {RefusalKind::Untouched, "untouched", "nothing was written to the disk", {}, 0},
    {RefusalKind::Signal, "signal", "{program} was ended by signal {signal}", {"program", "signal"}, 2},
    {RefusalKind::Unidentified,
     "unidentified",
     "{part} holds {found}, which cannot be identified with certainty; it is not resized",
     {"part", "found"},
     2},
    {RefusalKind::ResizeInterrupted,
     "resize-interrupted",
     "{part} was being resized when the daemon ended and may be damaged; only its deletion is offered until its file "
     "system is checked",
     {"part"},
     1},
    // The line is the copy's own wording; the cause stands beside it.
    {RefusalKind::CopyFailed, "copy-failed", "{detail}", {"detail", "cause"}, 2},
    {RefusalKind::Other, "other", "{text}", {"text"}, 1},
    {RefusalKind::ConnectionLost, "connection-lost", "connection to the install daemon lost", {}, 0},
};

const KindRow& row(RefusalKind k) { return kKinds[static_cast<std::size_t>(k)]; }

// The sentence's pieces: literal texts between the values. A sentence
// starting with a value has an empty first literal.
std::vector<std::string_view> literals(std::string_view sentence) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t open = sentence.find('{', at);
        if (open == std::string_view::npos) {
            out.push_back(sentence.substr(at));
            return out;
        }
        out.push_back(sentence.substr(at, open - at));
        at = sentence.find('}', open) + 1;
    }
}

// The values of `line` read as the whole of `k`'s sentence; nothing when it
// is not. Each value ends at the first place the literal after it occurs
// (a value at the end takes the rest) and is never empty.
std::optional<std::vector<std::string>> match(const KindRow& k, std::string_view line) {
    const auto lits = literals(k.sentence);
    if (!line.starts_with(lits.front())) return std::nullopt;
    std::size_t at = lits.front().size();
    std::vector<std::string> values;
    for (std::size_t i = 1; i < lits.size(); ++i) {
        const std::string_view lit = lits[i];
        std::size_t end;
        if (i + 1 == lits.size() && !lit.empty()) {
            if (!line.ends_with(lit) || line.size() < at + lit.size()) return std::nullopt;
            end = line.size() - lit.size();
        } else if (lit.empty()) {
            end = line.size();
        } else {
            end = line.find(lit, at);
            if (end == std::string_view::npos) return std::nullopt;
        }
        if (end <= at) return std::nullopt;
        values.emplace_back(line.substr(at, end - at));
        at = end + lit.size();
    }
    if (at != line.size()) return std::nullopt;
    return values;
}

} // namespace

std::string Refusal::value(std::string_view name) const {
    for (const auto& [n, v] : values)
        if (n == name) return v;
    return {};
}

std::string_view refusal_word(RefusalKind k) { return row(k).word; }

std::optional<RefusalKind> refusal_kind(std::string_view word) {
    for (const KindRow& k : kKinds)
        if (k.word == word) return k.kind;
    return std::nullopt;
}

std::span<const std::string_view> refusal_value_names(RefusalKind k) {
    return std::span<const std::string_view>(row(k).names).first(row(k).count);
}

Refusal make_refusal(RefusalKind k, std::vector<std::string> values) {
    Refusal r{k, {}};
    const auto names = refusal_value_names(k);
    for (std::size_t i = 0; i < names.size(); ++i)
        r.values.emplace_back(std::string(names[i]), i < values.size() ? std::move(values[i]) : std::string());
    return r;
}

std::string refusal_text(const Refusal& r) {
    const std::string_view sentence = row(r.kind).sentence;
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t open = sentence.find('{', at);
        if (open == std::string_view::npos) break;
        const std::size_t close = sentence.find('}', open);
        out += sentence.substr(at, open - at);
        out += r.value(sentence.substr(open + 1, close - open - 1));
        at = close + 1;
    }
    out += sentence.substr(at);
    return out;
}

Refusal read_refusal(std::string_view line) {
    // The engine puts what it was doing in front ("resize partition: ");
    // a device path never holds ": ", so the sentence is tried from the
    // latest such break back to the whole line.
    std::vector<std::size_t> starts{0};
    for (std::size_t at = line.find(": "); at != std::string_view::npos; at = line.find(": ", at + 2))
        starts.push_back(at + 2);
    for (auto s = starts.rbegin(); s != starts.rend(); ++s)
        for (const KindRow& k : kKinds) {
            if (k.kind == RefusalKind::Other || k.kind == RefusalKind::ConnectionLost ||
                k.kind == RefusalKind::CopyFailed)
                continue;
            if (auto values = match(k, line.substr(*s))) return make_refusal(k.kind, std::move(*values));
        }
    return make_refusal(RefusalKind::Other, {std::string(line)});
}

bool reasons_fit(const std::vector<Refusal>& reasons, std::string_view message) {
    std::size_t at = 0;
    for (std::size_t i = 0;; ++i) {
        const std::size_t nl = message.find('\n', at);
        const std::string_view line = message.substr(at, nl == std::string_view::npos ? nl : nl - at);
        if (i >= reasons.size() || refusal_text(reasons[i]) != line) return false;
        if (nl == std::string_view::npos) return i + 1 == reasons.size();
        at = nl + 1;
    }
}

std::vector<Refusal> read_refusals(std::string_view message) {
    std::vector<Refusal> out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t nl = message.find('\n', at);
        out.push_back(read_refusal(message.substr(at, nl == std::string_view::npos ? nl : nl - at)));
        if (nl == std::string_view::npos) return out;
        at = nl + 1;
    }
}

} // namespace ipc
