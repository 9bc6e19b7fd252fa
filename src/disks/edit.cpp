#include <base/units.hpp>
#include "disks/edit.hpp"

#include "disks/disks.hpp"
#include "disks/io.hpp"
#include "disks/validity.hpp"
#include "platform/system_paths.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace disks {

using io::errno_text;

namespace {

using base::MIB;
constexpr std::uint64_t U32_MAX = 0xFFFFFFFFu;

// An occupied stretch of sectors, inclusive, belonging to partition `number`.
struct Span {
    std::uint64_t first, last;
    std::uint32_t number;
};

// Refuses a range that leaves [lo, hi] (sectors, inclusive) or meets a
// partition in use. start and size are the bytes the caller asked for.
std::expected<void, std::string> check_range(const std::string& disk, std::uint64_t start, std::uint64_t size,
                                             std::uint64_t first, std::uint64_t last, std::uint64_t lo,
                                             std::uint64_t hi, std::uint64_t S, const std::vector<Span>& others) {
    const std::string range = "range " + std::to_string(start) + "+" + std::to_string(size) + " on " + disk;
    if (first < lo || last > hi || last < first)
        return std::unexpected(range + " lies outside the usable area " + std::to_string(io::sat_mul(lo, S)) + "-" +
                               std::to_string(io::sat_mul(io::sat_add(hi, 1), S)));
    for (const auto& o : others)
        if (first <= o.last && o.first <= last)
            return std::unexpected(range + " overlaps partition " + std::to_string(o.number));
    return {};
}

std::vector<Span> gpt_spans(const Gpt& g, std::uint32_t except) {
    std::vector<Span> out;
    for (std::size_t i = 0; i < g.entries.size(); ++i) {
        const auto& e = g.entries[i];
        if (e.used() && i + 1 != except) out.push_back({e.first_lba, e.last_lba, std::uint32_t(i + 1)});
    }
    return out;
}

std::vector<Span> primary_spans(const Mbr& m, std::uint32_t except) {
    std::vector<Span> out;
    for (std::uint32_t i = 0; i < 4; ++i) {
        const auto& e = m.primary[i];
        if (e.type != 0 && e.count != 0 && i + 1 != except)
            out.push_back({e.start, std::uint64_t(e.start) + e.count - 1, i + 1});
    }
    return out;
}

// Logical partitions together with the records that describe them.
std::vector<Span> logical_spans(const Mbr& m, std::uint32_t except) {
    std::vector<Span> out;
    for (std::size_t i = 0; i < m.logicals.size(); ++i) {
        const auto& l = m.logicals[i];
        auto n = std::uint32_t(i + 5);
        if (n == except) continue;
        out.push_back({l.ebr, l.ebr, n});
        if (l.entry.type != 0) out.push_back({l.start(), l.last(), n});
    }
    return out;
}

// Every partition with data in it, primary or logical, with the records of
// the chain, wherever a damaged container claims its logicals are: none of
// it may be handed to another partition. The container itself is left out.
std::vector<Span> occupied_spans(const Mbr& m, std::uint32_t except) {
    std::vector<Span> out = logical_spans(m, except);
    for (auto& sp : primary_spans(m, except))
        if (!is_extended_type(m.primary[sp.number - 1].type)) out.push_back(sp);
    return out;
}

std::expected<Mbr, ipc::Failure> load_mbr(int fd, const std::string& disk) {
    auto m = read_mbr(fd, logical_block_size(disk));
    if (!m) return std::unexpected(ipc::Failure(ipc::RefusalKind::NoTable, {disk}));
    return *m;
}

std::expected<void, std::string> store_mbr(int fd, const Mbr& m, const std::string& disk) {
    if (auto r = write_mbr(fd, m); !r) return std::unexpected("mbr write " + disk + ": " + r.error());
    return {};
}

std::expected<void, std::string> store_gpt(int fd, const Gpt& g, const std::string& disk) {
    if (auto r = write_gpt(fd, g); !r) return std::unexpected("gpt write " + disk + ": " + r.error());
    return {};
}

} // namespace

unsigned __int128 now_nanos() {
    static std::mutex lock;
    static unsigned __int128 last = 0;
    static bool any = false;
    using namespace std::chrono;
    auto since = system_clock::now().time_since_epoch();
    unsigned __int128 now = 0;
    if (since.count() > 0) {
        auto secs = duration_cast<seconds>(since);
        now = (unsigned __int128)(std::uint64_t(secs.count())) * 1000000000u +
              std::uint64_t(duration_cast<nanoseconds>(since - secs).count());
    }
    std::lock_guard g(lock);
    // A coarse or stalled clock must not hand out the same value twice.
    if (any && now <= last) now = last + 1;
    last = now;
    any = true;
    return now;
}

namespace {

bool fill_random(std::uint8_t* p, std::size_t len) {
    std::size_t got = 0;
    while (got < len) {
        const ssize_t n = ::getrandom(p + got, len - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    if (got == len) return true;
    // A kernel or a sandbox without the system call still has the device.
    File f(::open((platform::paths().dev + "/urandom").c_str(), O_RDONLY | O_CLOEXEC));
    return f.get() >= 0 && io::read_at(f.get(), p, len, 0).has_value();
}

} // namespace

Guid random_guid() {
    Guid g{};
    if (!fill_random(g.data(), g.size())) {
        // Nothing random to be had: the clock's count, which at least never
        // repeats within this process.
        const unsigned __int128 n = now_nanos();
        for (std::size_t i = 0; i < g.size(); ++i) g[i] = std::uint8_t(n >> (8 * i));
    }
    // Version 4 in the third group, the RFC 4122 variant in the fourth; the
    // third group is stored little-endian, the fourth as written.
    g[7] = std::uint8_t((g[7] & 0x0F) | 0x40);
    g[8] = std::uint8_t((g[8] & 0x3F) | 0x80);
    return g;
}

namespace {

using Sectors = std::vector<std::pair<std::uint64_t, std::uint64_t>>; // inclusive

// The sectors a write of the table puts records into.
Sectors table_sectors(const std::optional<Gpt>& gpt, const std::optional<Mbr>& mbr) {
    if (gpt) {
        const std::uint64_t array = gpt->entry_array_sectors();
        const std::uint64_t backup_array = gpt->backup_entries_lba();
        Sectors out{{0, 1}, {gpt->backup_lba, gpt->backup_lba}};
        if (array > 0) {
            out.emplace_back(gpt->entries_lba, io::sat_add(gpt->entries_lba, array - 1));
            out.emplace_back(backup_array, io::sat_add(backup_array, array - 1));
        }
        return out;
    }
    Sectors out{{0, 0}};
    if (auto ext = mbr->extended_slot()) {
        if (mbr->logicals.empty()) out.emplace_back(mbr->primary[*ext].start, mbr->primary[*ext].start);
        for (const auto& l : mbr->logicals) out.emplace_back(l.ebr, l.ebr);
    }
    return out;
}

void add_span(Sectors& out, std::uint64_t first, std::uint64_t count) {
    if (count > 0) out.emplace_back(first, io::sat_add(first, count - 1));
}

} // namespace

std::expected<TableEdit, ipc::Failure> TableEdit::read(const File& file, const std::string& disk,
                                                       std::vector<InUse> in_use) {
    TableEdit t;
    t.disk_ = disk;
    t.in_use_ = std::move(in_use);
    if (auto g = find_gpt(file.get())) {
        t.gpt_ = std::move(*g);
        return t;
    }
    auto m = load_mbr(file.get(), disk);
    if (!m) return std::unexpected(std::move(m.error()));
    t.mbr_ = std::move(*m);
    return t;
}

// `sectors` are what an edit changes, removes or claims; the records the
// table will then hold count too, since a write puts them on the disk.
std::expected<void, EditError> TableEdit::check_in_use(const Sectors& sectors) {
    const std::uint64_t S = gpt_ ? gpt_->sector_size : mbr_->sector_size;
    Sectors all = sectors;
    for (const auto& s : table_sectors(gpt_, mbr_)) all.push_back(s);
    for (const auto& u : in_use_) {
        if (u.size == 0 || S == 0) continue;
        const std::uint64_t first = u.start / S, last = io::sat_add(u.start, u.size - 1) / S;
        for (const auto& [a, b] : all)
            if (a <= last && first <= b) {
                if (!refused_) refused_ = u.why;
                return std::unexpected(EditError{u.why, true});
            }
    }
    return {};
}

std::expected<std::uint32_t, EditError> TableEdit::create(std::uint64_t start, std::uint64_t size) {
    auto fail = [](std::string text) { return std::unexpected(EditError{ipc::Failure(std::move(text)), false}); };
    if (gpt_) {
        Gpt g = *gpt_;
        const std::uint64_t S = g.sector_size;
        if (S == 0) return fail("gpt sector size is 0");
        if (size < S) return fail("size below one sector");
        std::uint64_t first = start / S;
        std::uint64_t last = io::sat_add(first, size / S) - 1;
        if (auto r = check_range(disk_, start, size, first, last, g.first_usable, g.last_usable, S, gpt_spans(g, 0));
            !r)
            return fail(r.error());
        auto slot = std::find_if(g.entries.begin(), g.entries.end(), [](const GptEntry& e) { return !e.used(); });
        if (slot == g.entries.end()) return fail("no free GPT entry");
        GptEntry e;
        e.type = *parse_guid(LINUX_DATA_GUID);
        e.unique = random_guid();
        e.first_lba = first;
        e.last_lba = last;
        e.tail.assign(g.entry_size - 128, 0);
        *slot = e;
        const auto n = std::uint32_t(slot - g.entries.begin() + 1);
        gpt_ = std::move(g);
        if (auto r = check_in_use({{first, last}}); !r) return std::unexpected(r.error());
        return n;
    }

    Mbr m = *mbr_;
    const std::uint64_t L = m.sector_size;
    if (size < L || size / L > U32_MAX || start / L > U32_MAX)
        return fail("size " + std::to_string(size) + " or start " + std::to_string(start) + " out of MBR range");
    const std::uint64_t s = start / L, c = size / L;
    std::uint32_t n = 0;
    auto ext = m.extended_slot();
    const bool inside =
        ext && s >= m.primary[*ext].start && s < std::uint64_t(m.primary[*ext].start) + m.primary[*ext].count;
    if (inside) {
        // Inside the container: its first sector holds the chain's head.
        const std::uint64_t es = m.primary[*ext].start, ee = es + m.primary[*ext].count;
        if (auto r = check_range(disk_, start, size, s, s + c - 1, es + 1, ee - 1, L, occupied_spans(m, 0)); !r)
            return fail(r.error());
        if (auto r = m.push_logical(0x83, s, c); !r) return fail("push logical on " + disk_ + ": " + r.error());
        n = std::uint32_t(4 + m.logicals.size());
    } else {
        std::vector<Span> taken = primary_spans(m, 0);
        for (const auto& sp : logical_spans(m, 0)) taken.push_back(sp);
        if (auto r = check_range(disk_, start, size, s, s + c - 1, 1, m.disk_sectors - 1, L, taken); !r)
            return fail(r.error());
        for (std::uint32_t i = 0; i < 4 && n == 0; ++i) {
            if (m.primary[i].type != 0) continue;
            MbrEntry e;
            e.type = 0x83;
            e.start = std::uint32_t(s);
            e.count = std::uint32_t(c);
            m.primary[i] = e;
            n = i + 1;
        }
        if (n == 0) return fail("no free MBR entry (4-primary limit)");
    }
    mbr_ = std::move(m);
    if (auto r = check_in_use({{s, s + c - 1}}); !r) return std::unexpected(r.error());
    return n;
}

// Every number must name a partition of the table: a stale or mistyped
// number is refused, so a delete that removed nothing never reads as done.
std::expected<void, EditError> TableEdit::remove(const std::vector<std::uint32_t>& numbers) {
    Sectors removed;
    if (gpt_) {
        for (auto n : numbers)
            if (n < 1 || n > gpt_->entries.size() || !gpt_->entries[n - 1].used())
                return std::unexpected(EditError{ipc::Failure("p" + std::to_string(n) + ": not in GPT"), false});
        // The whole entry goes: a slot that kept its range, GUID and name
        // would still be listed by other partitioners.
        for (auto n : numbers) {
            auto& e = gpt_->entries[n - 1];
            if (e.used() && e.first_lba <= e.last_lba) removed.emplace_back(e.first_lba, e.last_lba);
            if (e.used()) gpt_->drop_mirror(e.first_lba, e.last_lba);
            GptEntry empty;
            empty.tail.assign(gpt_->entry_size > 128 ? gpt_->entry_size - 128 : 0, 0);
            e = empty;
        }
        return check_in_use(removed);
    }
    Mbr& m = *mbr_;
    for (auto n : numbers) {
        const bool primary = n >= 1 && n <= 4 && m.primary[n - 1].type != 0;
        const bool logical = n >= 5 && n - 5 < m.logicals.size();
        if (!primary && !logical)
            return std::unexpected(EditError{ipc::Failure("p" + std::to_string(n) + ": not in MBR"), false});
    }
    // What goes: each partition named, and with a container its whole
    // stretch and every logical of the chain, wherever a damaged chain put
    // them, since the chain goes with it.
    for (auto n : numbers) {
        if (n <= 4) {
            const auto& e = m.primary[n - 1];
            add_span(removed, e.start, e.count);
            if (is_extended_type(e.type))
                for (const auto& sp : logical_spans(m, 0)) removed.emplace_back(sp.first, sp.last);
        } else {
            const auto& l = m.logicals[n - 5];
            if (l.entry.type != 0) add_span(removed, l.start(), l.entry.count);
        }
    }
    std::vector<std::uint32_t> sorted = numbers;
    std::sort(sorted.rbegin(), sorted.rend());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (auto n : sorted) {
        if (n <= 4) m.primary[n - 1] = MbrEntry{};
        else m.remove_logical(n);
    }
    // Without its container the logical chain is gone too.
    if (!m.extended_slot()) m.logicals.clear();
    return check_in_use(removed);
}

std::expected<void, EditError> TableEdit::resize(std::uint32_t n, std::uint64_t new_size) {
    auto fail = [](std::string text) { return std::unexpected(EditError{ipc::Failure(std::move(text)), false}); };
    Sectors changed;
    if (gpt_) {
        Gpt g = *gpt_;
        const std::uint64_t S = g.sector_size;
        if (n < 1 || n > g.entries.size()) return fail("p" + std::to_string(n) + ": not in GPT");
        if (new_size < S) return fail("size below one sector");
        auto& e = g.entries[n - 1];
        std::uint64_t last = io::sat_add(e.first_lba, new_size / S) - 1;
        if (e.used()) {
            if (auto r = check_range(disk_, io::sat_mul(e.first_lba, S), new_size, e.first_lba, last, g.first_usable,
                                     g.last_usable, S, gpt_spans(g, n));
                !r)
                return fail(r.error());
            // The partition's data and whatever it gives up or takes.
            changed.emplace_back(e.first_lba, std::max(last, e.last_lba));
            g.move_mirror_end(e.first_lba, e.last_lba, last);
        }
        e.last_lba = last;
        gpt_ = std::move(g);
        return check_in_use(changed);
    }
    Mbr m = *mbr_;
    const std::uint64_t L = m.sector_size;
    const bool primary = n >= 1 && n <= 4;
    const bool logical = n >= 5 && n - 5 < m.logicals.size();
    if (!primary && !logical) return fail("p" + std::to_string(n) + ": not in MBR");
    if (new_size < L || new_size / L > U32_MAX) return fail("size " + std::to_string(new_size) + " out of MBR range");
    const std::uint64_t c = new_size / L;
    auto ext = m.extended_slot();
    if (primary) {
        auto& e = m.primary[n - 1];
        if (e.type != 0) {
            const bool container = ext && *ext == n - 1;
            if (container) {
                // The container must keep every logical partition inside it.
                for (const auto& sp : logical_spans(m, 0))
                    if (sp.last > e.start + c - 1)
                        return fail("range " + std::to_string(std::uint64_t(e.start) * L) + "+" +
                                    std::to_string(new_size) + " on " + disk_ + " would cut off partition " +
                                    std::to_string(sp.number));
            }
            // A container keeps its own logicals; any other partition must
            // stay clear of them too.
            std::vector<Span> others = primary_spans(m, n);
            if (!container)
                for (const auto& sp : logical_spans(m, 0)) others.push_back(sp);
            if (auto r = check_range(disk_, std::uint64_t(e.start) * L, new_size, e.start, e.start + c - 1, 1,
                                     m.disk_sectors - 1, L, others);
                !r)
                return fail(r.error());
            // A container's logicals stay where they are: only the stretch
            // it gives up or takes changes. Any other partition's data
            // moves with its end.
            const std::uint64_t lo = std::min<std::uint64_t>(e.count, c), hi = std::max<std::uint64_t>(e.count, c);
            if (container) add_span(changed, e.start + lo, hi - lo);
            else add_span(changed, e.start, hi);
        }
        e.count = std::uint32_t(c);
    } else {
        auto& l = m.logicals[n - 5];
        if (ext && l.entry.type != 0) {
            const std::uint64_t es = m.primary[*ext].start, ee = es + m.primary[*ext].count;
            if (auto r = check_range(disk_, l.start() * L, new_size, l.start(), l.start() + c - 1, es + 1, ee - 1, L,
                                     occupied_spans(m, n));
                !r)
                return fail(r.error());
        }
        if (l.entry.type != 0) add_span(changed, l.start(), std::max<std::uint64_t>(l.entry.count, c));
        l.entry.count = std::uint32_t(c);
    }
    mbr_ = std::move(m);
    return check_in_use(changed);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> TableEdit::range(std::uint32_t n) const {
    if (n == 0) return std::nullopt;
    if (gpt_) {
        if (n > gpt_->entries.size()) return std::nullopt;
        const auto& e = gpt_->entries[n - 1];
        if (!e.used()) return std::nullopt;
        const std::uint64_t S = gpt_->sector_size;
        const std::uint64_t count = io::sat_add(e.last_lba >= e.first_lba ? e.last_lba - e.first_lba : 0, 1);
        return std::pair{io::sat_mul(e.first_lba, S), io::sat_mul(count, S)};
    }
    const std::uint64_t L = mbr_->sector_size;
    if (n <= 4) {
        const auto& e = mbr_->primary[n - 1];
        if (e.type == 0) return std::nullopt;
        return std::pair{std::uint64_t(e.start) * L, std::uint64_t(e.count) * L};
    }
    if (n - 5 >= mbr_->logicals.size()) return std::nullopt;
    const auto& l = mbr_->logicals[n - 5];
    if (l.entry.type == 0) return std::nullopt;
    return std::pair{l.start() * L, std::uint64_t(l.entry.count) * L};
}

std::optional<std::string> TableEdit::unique_id(std::uint32_t n) const {
    if (!gpt_ || n == 0 || n > gpt_->entries.size() || !gpt_->entries[n - 1].used()) return std::nullopt;
    return format_guid(gpt_->entries[n - 1].unique);
}

std::vector<std::uint32_t> TableEdit::esp_numbers() const {
    std::vector<std::uint32_t> out;
    if (gpt_) {
        const Guid esp = *parse_guid(EFI_SYSTEM_GUID);
        for (std::size_t i = 0; i < gpt_->entries.size(); ++i)
            if (gpt_->entries[i].used() && gpt_->entries[i].type == esp) out.push_back(std::uint32_t(i + 1));
        return out;
    }
    if (!mbr_) return out;
    for (std::uint32_t i = 0; i < 4; ++i)
        if (mbr_->primary[i].type == MBR_ESP_TYPE) out.push_back(i + 1);
    for (std::size_t i = 0; i < mbr_->logicals.size(); ++i)
        if (mbr_->logicals[i].entry.type == MBR_ESP_TYPE) out.push_back(std::uint32_t(i + 5));
    return out;
}

std::expected<void, ipc::Failure> TableEdit::write(const File& file) const {
    if (refused_) return std::unexpected(*refused_);
    auto r = gpt_ ? store_gpt(file.get(), *gpt_, disk_) : store_mbr(file.get(), *mbr_, disk_);
    if (!r) return std::unexpected(ipc::Failure(std::move(r.error())));
    return {};
}

TableEdit TableEdit::judged_by(std::vector<InUse> in_use) const {
    TableEdit t = *this;
    t.in_use_ = std::move(in_use);
    return t;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> TableEdit::record_sectors() const {
    return table_sectors(gpt_, mbr_);
}

std::uint64_t TableEdit::sector_size() const { return gpt_ ? gpt_->sector_size : mbr_->sector_size; }

std::optional<ipc::Failure> TableEdit::fault(std::uint64_t kernel_sector_size) const {
    return gpt_ ? gpt_fault(*gpt_, kernel_sector_size, disk_) : mbr_fault(*mbr_, disk_);
}

std::uint32_t TableEdit::last_number() const {
    return gpt_ ? std::uint32_t(gpt_->entries.size()) : std::uint32_t(4 + mbr_->logicals.size());
}

namespace {

template <class Edit>
auto on_opened(const std::string& disk, Edit edit) -> decltype(edit(std::declval<const File&>())) {
    auto f = open_rw(disk);
    if (!f) return std::unexpected(f.error());
    return edit(*f);
}

} // namespace

std::expected<void, std::string> wipe(const std::string& disk) {
    return on_opened(disk, [&](const File& f) { return wipe(f, disk); });
}

std::expected<void, std::string> wipe(const File& file, const std::string& disk) {
    const int fd = file.get();
    std::vector<char> zeros(MIB, 0);
    if (auto r = io::write_at(fd, zeros.data(), zeros.size(), 0); !r)
        return std::unexpected("wipe head " + disk + ": " + r.error());
    off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return std::unexpected("seek end " + disk + ": " + errno_text(errno));
    std::uint64_t size = std::uint64_t(end);
    if (size > MIB) {
        if (::lseek(fd, off_t(size - MIB), SEEK_SET) < 0)
            return std::unexpected("seek tail " + disk + ": " + errno_text(errno));
        if (auto r = io::write_at(fd, zeros.data(), zeros.size(), size - MIB); !r)
            return std::unexpected("wipe tail " + disk + ": " + r.error());
    }
    // A write error the flush reports would otherwise be taken by it and
    // never reach the table written next.
    if (::fsync(fd) != 0) return std::unexpected("wipe flush " + disk + ": " + errno_text(errno));
    return {};
}

std::expected<std::uint32_t, std::string> create_partition(const std::string& disk, std::uint64_t start,
                                                           std::uint64_t size) {
    return on_opened(disk, [&](const File& f) { return create_partition(f, disk, start, size); });
}

std::expected<std::uint32_t, std::string> create_partition(const File& file, const std::string& disk,
                                                           std::uint64_t start, std::uint64_t size,
                                                           const std::vector<InUse>& in_use) {
    auto t = TableEdit::read(file, disk, in_use);
    if (!t) return std::unexpected(t.error().text());
    auto n = t->create(start, size);
    if (!n) return std::unexpected(n.error().why.text());
    if (auto r = t->write(file); !r) return std::unexpected(r.error().text());
    return *n;
}

std::expected<void, std::string> delete_partitions(const std::string& disk, const std::vector<std::uint32_t>& numbers) {
    if (numbers.empty()) return {};
    return on_opened(disk, [&](const File& f) { return delete_partitions(f, disk, numbers); });
}

std::expected<void, std::string> delete_partitions(const File& file, const std::string& disk,
                                                   const std::vector<std::uint32_t>& numbers,
                                                   const std::vector<InUse>& in_use) {
    if (numbers.empty()) return {};
    auto t = TableEdit::read(file, disk, in_use);
    if (!t) return std::unexpected(t.error().text());
    if (auto r = t->remove(numbers); !r) return std::unexpected(r.error().why.text());
    if (auto r = t->write(file); !r) return std::unexpected(r.error().text());
    return {};
}

std::expected<std::vector<std::uint32_t>, std::string> replace_partitions(const File& file, const std::string& disk,
                                                                          const std::vector<std::uint32_t>& numbers,
                                                                          const std::vector<NewPartition>& ranges) {
    auto t = TableEdit::read(file, disk);
    if (!t) return std::unexpected(t.error().text());
    if (auto r = t->remove(numbers); !r) return std::unexpected(r.error().why.text());
    std::vector<std::uint32_t> created;
    for (const auto& r : ranges) {
        auto n = t->create(r.start, r.size);
        if (!n) return std::unexpected(n.error().why.text());
        created.push_back(*n);
    }
    if (auto r = t->write(file); !r) return std::unexpected(r.error().text());
    return created;
}

std::expected<void, std::string> resize_partition(const std::string& disk, std::uint32_t n, std::uint64_t new_size) {
    return on_opened(disk, [&](const File& f) { return resize_partition(f, disk, n, new_size); });
}

std::expected<void, std::string> resize_partition(const File& file, const std::string& disk, std::uint32_t n,
                                                  std::uint64_t new_size, const std::vector<InUse>& in_use) {
    auto t = TableEdit::read(file, disk, in_use);
    if (!t) return std::unexpected(t.error().text());
    if (auto r = t->resize(n, new_size); !r) return std::unexpected(r.error().why.text());
    if (auto r = t->write(file); !r) return std::unexpected(r.error().text());
    return {};
}

} // namespace disks
