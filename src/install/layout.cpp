#include "install/layout.hpp"

#include "disks/kernel.hpp"
#include "disks/disks.hpp"
#include "disks/edit.hpp"
#include "disks/io.hpp"
#include "disks/table.hpp"
#include "install/command.hpp"
#include "install/disk_gate.hpp"
#include "install/disk_identity.hpp"
#include "install/boot_platform.hpp"
#include "install/encryption.hpp"
#include "install/engine.hpp"
#include "install/mounts.hpp"
#include "install/pipeline.hpp"

#include <base/error.hpp>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace install {

namespace {

using disks::Gpt;
using disks::GptEntry;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

GptEntry new_entry(std::string_view type, std::uint64_t first, std::uint64_t last, std::string_view name,
                   std::uint32_t entry_size) {
    GptEntry e;
    e.type = *disks::parse_guid(type);
    e.unique = disks::random_guid();
    e.first_lba = first;
    e.last_lba = last;
    e.attributes = 0;
    e.set_name(name);
    e.tail.assign(entry_size > 128 ? entry_size - 128 : 0, 0);
    return e;
}

// The root's size as the layout will give it, checked against the running
// system before anything is written. A container's header comes off an
// encrypted root.
std::expected<void, ipc::Failure> check_planned_root(const std::string& node, std::uint64_t bytes, bool encrypt,
                                                     const SystemSize& system) {
    if (!system.asked()) return {};
    const std::optional<std::uint64_t> used = system.get();
    // Measuring takes seconds: a cancel asked meanwhile stops the install
    // before its first write, leaving the disk untouched.
    if (system.cancel_requested()) return std::unexpected(ipc::Failure(ipc::RefusalKind::Cancelled));
    if (encrypt)
        return check_root_size(std::string(CRYPT_DEVICE), bytes > LUKS_HEADER_BYTES ? bytes - LUKS_HEADER_BYTES : 0,
                               used);
    return check_root_size(node, bytes, used);
}

// The table just written, on the medium before the kernel reads it.
std::expected<void, std::string> flush_table(const disks::File& file, const std::string& disk) {
    if (::fsync(file.get()) != 0) return std::unexpected("flush " + disk + ": " + base::errno_text(errno));
    return {};
}

// The partition numbers of the disk's EFI system partition in the table
// the gate holds.
std::optional<std::uint32_t> esp_number(const DiskGate& gate) {
    const auto esp = find_esp(gate.disk());
    const std::string head = disks::partition_path(gate.disk(), 1);
    if (!esp || esp->size() < head.size()) return std::nullopt;
    auto n = disks::parse_unsigned(esp->substr(head.size() - 1));
    if (!n || *n == 0 || *n > UINT32_MAX) return std::nullopt;
    return std::uint32_t(*n);
}

// Every node the install formats or writes, partition numbers of the table
// the gate holds (as read, or as it wrote it): each must be the table's
// partition of its number in the kernel, read now (the gate's one check),
// together with the disk's ESP the install writes its boot files to.
// `reread` is why the kernel's re-read after the install's write failed.
std::optional<ipc::Failure> nodes_refusal(const DiskGate& gate, std::vector<std::uint32_t> numbers,
                                          std::string_view reread = {}) {
    if (auto esp = esp_number(gate)) numbers.push_back(*esp);
    for (auto n : numbers)
        if (auto why = gate.node_refusal(n, reread)) return why;
    return std::nullopt;
}

std::expected<TargetLayout, ipc::Failure> whole_disk(DiskGate& gate, bool encrypt, const std::string& password,
                                                     const SystemSize& used) {
    const std::string& disk = gate.disk();
    const platform::BootScheme scheme = platform::detect_boot_scheme();
    const bool efi = scheme == platform::BootScheme::Efi;
    // Whatever the running system uses, or something else holds, is
    // refused before any other check.
    if (auto why = gate.whole_refusal()) return std::unexpected(*why);

    // The new table is laid out and checked in memory next: a disk too
    // small for it, or for the system, keeps its own table and its mounts.
    std::uint32_t root_entry = 0, boot_entry = 0;
    const int fd = gate.file().get();
    const std::uint64_t lbs = disks::logical_block_size(disk);
    auto bytes = disks::device_bytes(fd);
    if (!bytes) return std::unexpected(ipc::Failure("new gpt on " + disk + ": " + bytes.error()));
    auto gpt = Gpt::create(*bytes, lbs, disks::random_guid());
    if (!gpt) return std::unexpected(ipc::Failure("new gpt on " + disk + ": " + gpt.error()));
    {
        const std::uint64_t L = gpt->last_usable;
        std::uint64_t next = (efi ? EFI_FIRST_START : UBOOT_FIRST_START) / lbs;
        std::uint32_t slot = 1;
        auto put = [&](std::string_view type, std::uint64_t first, std::uint64_t last, std::string_view name) {
            gpt->entries.at(slot - 1) = new_entry(type, first, last, name, gpt->entry_size);
            return slot++;
        };
        if (efi) {
            put(disks::EFI_SYSTEM_GUID, next, next + ESP_BYTES / lbs - 1, "esp");
            next += ESP_BYTES / lbs;
        }
        if (encrypt) {
            boot_entry = put(disks::LINUX_DATA_GUID, next, next + BOOT_BYTES / lbs - 1, "boot");
            next += BOOT_BYTES / lbs;
        }
        if (next >= L) return std::unexpected(ipc::Failure(disk + " is too small for an install"));
        root_entry = put(disks::LINUX_DATA_GUID, next, L, "root");
        if (auto r = check_planned_root(disks::partition_path(disk, root_entry), (L - next + 1) * lbs, encrypt, used);
            !r)
            return std::unexpected(r.error());
    }

    // Released only once nothing else can refuse the install, and written
    // only while the table is still the one the checks read.
    if (auto r = gate.release_whole(); !r) return std::unexpected(r.error());
    if (auto r = gate.before_write(); !r) return std::unexpected(r.error());
    if (auto r = disks::wipe(gate.file(), disk); !r) return std::unexpected(ipc::Failure(r.error()));
    if (auto r = disks::write_protective_mbr(fd, lbs); !r)
        return std::unexpected(ipc::Failure("protective mbr on " + disk + ": " + r.error()));
    if (auto r = disks::write_gpt(fd, *gpt); !r)
        return std::unexpected(ipc::Failure("gpt write on " + disk + ": " + r.error()));
    if (auto r = flush_table(gate.file(), disk); !r) return std::unexpected(ipc::Failure(r.error()));
    gate.rewritten(); // the table written, which the new nodes must follow
    gate.release();   // closed (and unlocked) before the kernel is asked to re-read
    const std::string reread = reread_partitions(disk);
    std::vector<std::uint32_t> made{root_entry};
    if (boot_entry) made.push_back(boot_entry);
    if (auto why = nodes_refusal(gate, made, reread)) return std::unexpected(*why);

    TargetLayout layout;
    if (efi) {
        layout.esp = disks::partition_path(disk, 1);
        if (auto r = wait_for_node(*layout.esp); !r) return std::unexpected(ipc::Failure(r.error()));
    }
    const std::string root = disks::partition_path(disk, root_entry);
    if (auto r = wait_for_node(root); !r) return std::unexpected(ipc::Failure(r.error()));
    layout.root = root;
    if (encrypt) {
        layout.boot = disks::partition_path(disk, boot_entry);
        if (auto r = wait_for_node(*layout.boot); !r) return std::unexpected(ipc::Failure(r.error()));
        auto opened = setup_luks(root, password);
        if (!opened) return std::unexpected(ipc::Failure(opened.error()));
        layout.root = *opened;
        layout.luks = root;
    }
    // On a U-Boot board the table is new too, but no ESP exists to format.
    layout.fresh_table = efi;
    return layout;
}

// Whether the partitions a layout makes fit the disk's MBR, if it has one.
// `needed` primary slots must be free unless the range lies inside the
// extended partition, where the new partitions become logical ones. Asked
// before anything else about the region: no other answer helps a user whose
// table has no entry left.
std::expected<void, std::string> check_mbr_slots(const std::string& disk, std::uint64_t start, std::uint64_t size,
                                                 std::uint32_t needed, bool encrypt) {
    if (auto ext = disks::extended_range(disk)) {
        const auto [ext_start, ext_size] = *ext;
        if (ext_start <= start && start + size <= ext_start + ext_size) return {};
    }
    if (auto free = disks::mbr_free_primaries(disk); free && *free < needed)
        return std::unexpected(
            std::string(encrypt ? "the MBR partition table is full; encryption needs room for a /boot partition"
                                : "the MBR partition table is full; a new partition needs a free primary entry"));
    return {};
}

// The /boot and root ranges of an encrypted install in [start, start + size).
// Inside an MBR extended partition the root, a logical partition right after
// another, needs a free sector in front of it for its boot record: it starts
// 1 MiB later, which keeps it aligned.
std::expected<std::vector<disks::NewPartition>, std::string> encrypted_ranges(const std::string& disk,
                                                                              std::uint64_t start, std::uint64_t size) {
    if (size <= MIN_ENCRYPTED_REGION)
        return std::unexpected(std::string("target region too small for an encrypted install"));
    std::uint64_t root_start = start + BOOT_BYTES;
    if (auto ext = disks::extended_range(disk); ext && ext->first <= start && start - ext->first < ext->second)
        root_start += MIB;
    return std::vector<disks::NewPartition>{{start, BOOT_BYTES}, {root_start, start + size - root_start}};
}

// Deletes `numbers` and then creates `ranges` in order on the table the gate
// read, and writes it once through the gate: when any step is refused,
// nothing is written. Every stretch in use counts, but partitions the
// install released itself (`numbers`). The new partitions' numbers, in the
// order of `ranges`.
std::expected<std::vector<std::uint32_t>, ipc::Failure>
write_partitions(DiskGate& gate, const std::vector<std::uint32_t>& numbers,
                 const std::vector<disks::NewPartition>& ranges) {
    if (!gate.table()) return std::unexpected(gate.table().error());
    std::vector<disks::InUse> in_use = gate.in_use(numbers.empty() ? 0 : numbers.front());
    disks::TableEdit t = gate.table()->judged_by(std::move(in_use));
    if (auto r = t.remove(numbers); !r) return std::unexpected(r.error().why);
    std::vector<std::uint32_t> created;
    for (const auto& r : ranges) {
        auto n = t.create(r.start, r.size);
        if (!n) return std::unexpected(n.error().why);
        created.push_back(*n);
    }
    if (auto r = gate.write(t); !r) return std::unexpected(r.error());
    return created;
}

// Deletes `numbers` and lays out the encrypted region in one table write,
// after every condition was checked; then opens the container.
std::expected<TargetLayout, ipc::Failure> encrypted_region(DiskGate& gate, const std::vector<std::uint32_t>& numbers,
                                                           std::uint64_t start, std::uint64_t size,
                                                           const std::string& password) {
    const std::string& disk = gate.disk();
    auto ranges = encrypted_ranges(disk, start, size);
    if (!ranges) return std::unexpected(ipc::Failure(ranges.error()));
    auto made = write_partitions(gate, numbers, *ranges);
    if (!made) return std::unexpected(made.error());
    if (auto r = flush_table(gate.file(), disk); !r) return std::unexpected(ipc::Failure(r.error()));
    gate.release();
    const std::string reread = reread_partitions(disk);
    if (auto why = nodes_refusal(gate, *made, reread)) return std::unexpected(*why);
    const std::string boot = disks::partition_path(disk, (*made)[0]);
    const std::string root = disks::partition_path(disk, (*made)[1]);
    if (auto w = wait_for_node(boot); !w) return std::unexpected(ipc::Failure(w.error()));
    if (auto w = wait_for_node(root); !w) return std::unexpected(ipc::Failure(w.error()));
    auto opened = setup_luks(root, password);
    if (!opened) return std::unexpected(ipc::Failure(opened.error()));
    TargetLayout layout;
    layout.root = *opened;
    layout.esp = find_esp(disk);
    layout.boot = boot;
    layout.luks = root;
    return layout;
}

std::expected<TargetLayout, ipc::Failure> existing_partition(DiskGate& gate, std::uint32_t n, bool encrypt,
                                                             const std::string& password, const SystemSize& used) {
    const std::string& disk = gate.disk();
    const std::string node = disks::partition_path(disk, n);
    // What no unmount can free, and any other use of the partition's
    // sectors (through another device, at any offset), is refused first.
    // The partition is released only once every other refusal that can be
    // known beforehand (its size, the table's slots) has passed: a refused
    // install leaves the user's file system mounted. A release that fails
    // ends the install: formatting or cutting a partition still in use
    // corrupts what uses it.
    // A table the gate finds invalid places nothing: its partition may
    // lie over another's file system.
    if (auto why = gate.table_refusal()) return std::unexpected(*why);
    // A number the table does not have would be formatted by its node's
    // name alone. Nothing is written yet, and asking again cannot work: the
    // partition the user chose is not the disk's (a listing from the
    // kernel's stale view of a disk that changed under it).
    auto range = gate.table() ? gate.table()->range(n) : std::nullopt;
    if (!range) return std::unexpected(missing_partition(n, disk));
    // The table's slots first, as for free space: no other answer helps.
    if (encrypt)
        if (auto r = check_mbr_slots(disk, range->first, range->second, 1, true); !r)
            return std::unexpected(ipc::Failure(r.error()));
    // The node formatted is the kernel's partition n: where a re-read of
    // the table failed (another tool renumbered it while a partition was
    // busy, a daemon was ended after writing it) it lies over other
    // sectors. Asked first: every later check reads the kernel's view.
    if (auto why = nodes_refusal(gate, {n})) return std::unexpected(*why);
    if (auto why = gate.partition_refusal(n)) return std::unexpected(*why);
    if (!encrypt) {
        if (auto r = check_planned_root(node, range->second, false, used); !r) return std::unexpected(r.error());
        if (auto r = gate.release_partition(n); !r) return std::unexpected(r.error());
        TargetLayout layout;
        layout.root = node;
        // The partition formatted as the root is no ESP of it, whatever
        // its type said.
        layout.esp = find_esp(disk, n);
        return layout;
    }
    const auto [start, size] = *range;
    auto ranges = encrypted_ranges(disk, start, size);
    if (!ranges) return std::unexpected(ipc::Failure(ranges.error()));
    if (auto r = check_planned_root(node, (*ranges)[1].size, true, used); !r) return std::unexpected(r.error());
    // Its new partitions are formatted through nodes the kernel makes
    // from the table written, as for free space.
    if (auto why = gate.reread_refusal()) return std::unexpected(*why);
    if (auto r = gate.release_partition(n); !r) return std::unexpected(r.error());
    // The partition is only deleted in the same write that creates the new
    // ones, so a refusal leaves it as it was.
    return encrypted_region(gate, {n}, start, size, password);
}

std::expected<TargetLayout, ipc::Failure> free_space(DiskGate& gate, std::uint64_t start, std::uint64_t size,
                                                     bool encrypt, const std::string& password,
                                                     const SystemSize& used) {
    const std::string& disk = gate.disk();
    if (auto why = gate.table_refusal()) return std::unexpected(*why);
    // The table's slots first: no other answer helps a user whose table
    // has no entry left. Then whatever uses the region (a partition the
    // kernel still has there, the same sectors through another device).
    if (auto r = check_mbr_slots(disk, start, size, encrypt ? 2 : 1, encrypt); !r)
        return std::unexpected(ipc::Failure(r.error()));
    if (auto why = gate.region_refusal(start, size)) return std::unexpected(*why);
    auto ranges = encrypt ? encrypted_ranges(disk, start, size) : std::vector<disks::NewPartition>{};
    if (!ranges) return std::unexpected(ipc::Failure(ranges.error()));
    // The new partition is formatted through a node the kernel makes when
    // it re-reads the table written: a kernel that cannot (its view is
    // already not the table's, or a device over the disk keeps it busy)
    // would leave no node or a stale one, after the write.
    if (auto why = gate.reread_refusal()) return std::unexpected(*why);
    if (encrypt) {
        if (auto r = check_planned_root(disk, (*ranges)[1].size, true, used); !r) return std::unexpected(r.error());
        return encrypted_region(gate, {}, start, size, password);
    }
    // The new partition's number is only known once it is written; the
    // text names the region instead.
    if (auto r =
            check_planned_root("the free space at byte " + std::to_string(start) + " of " + disk, size, false, used);
        !r)
        return std::unexpected(r.error());
    auto made = write_partitions(gate, {}, {{start, size}});
    if (!made) return std::unexpected(made.error());
    if (auto r = flush_table(gate.file(), disk); !r) return std::unexpected(ipc::Failure(r.error()));
    gate.release();
    const std::string reread = reread_partitions(disk);
    if (auto why = nodes_refusal(gate, *made, reread)) return std::unexpected(*why);
    const std::string node = disks::partition_path(disk, made->front());
    if (auto r = wait_for_node(node); !r) return std::unexpected(ipc::Failure(r.error()));
    TargetLayout layout;
    layout.root = node;
    layout.esp = find_esp(disk);
    return layout;
}

} // namespace

std::expected<TargetLayout, ipc::Failure> prepare_target(const ipc::InstallPlan& plan, bool encrypt,
                                                         const std::string& password, SystemSize used_bytes) {
    bool written = false;
    return prepare_target(plan, encrypt, password, std::move(used_bytes), written);
}

std::expected<TargetLayout, ipc::Failure> prepare_target(const ipc::InstallPlan& plan, bool encrypt,
                                                         const std::string& password, SystemSize used_bytes,
                                                         bool& written) {
    written = false;
    const std::string disk = plan.disk.string();
    // Whatever the mode, the plan must name a whole disk: a regular file, a
    // character device or a partition named here is never written to. It
    // is opened, locked and read once, and every check and write goes
    // through that.
    auto gate = DiskGate::open(disk);
    if (!gate) return std::unexpected(gate.error());
    // The plan was made for the disk the user saw listed; another one at
    // its path now is never written.
    if (auto why = identity_refusal(gate->file(), disk, plan.identity)) return std::unexpected(*why);
    // An install that keeps the table starts from the EFI system partition
    // already there (a whole disk gets one of its own): without one it
    // could never boot, which is known before anything is written.
    if (!plan.mode.get<ipc::TargetMode::WholeDisk>()) {
        const auto* part = plan.mode.get<ipc::TargetMode::Partition>();
        if (auto why = gate->boot_refusal(part ? part->number : 0)) return std::unexpected(*why);
    }
    auto prepared = std::visit(
        Overloaded{
            [&](const ipc::TargetMode::WholeDisk&) { return whole_disk(*gate, encrypt, password, used_bytes); },
            [&](const ipc::TargetMode::Partition& p) {
                return existing_partition(*gate, p.number, encrypt, password, used_bytes);
            },
            [&](const ipc::TargetMode::FreeSpace& f) {
                return free_space(*gate, f.start, f.size, encrypt, password, used_bytes);
            },
        },
        plan.mode.kind);
    written = gate->written();
    return prepared;
}

std::optional<std::string> find_esp(const std::string& disk, std::uint32_t except) {
    const int fd = ::open(disk.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    disks::File file(fd);
    if (auto gpt = disks::find_gpt(fd)) {
        const auto esp_type = *disks::parse_guid(disks::EFI_SYSTEM_GUID);
        for (std::size_t i = 0; i < gpt->entries.size(); ++i) {
            const auto& e = gpt->entries[i];
            if (e.used() && e.type == esp_type && i + 1 != except)
                return disks::partition_path(disk, std::uint32_t(i + 1));
        }
        return std::nullopt;
    }
    auto mbr = disks::read_mbr(fd, disks::logical_block_size(disk));
    if (!mbr) return std::nullopt;
    for (std::uint32_t i = 0; i < 4; ++i)
        if (mbr->primary[i].type == disks::MBR_ESP_TYPE && i + 1 != except) return disks::partition_path(disk, i + 1);
    for (std::size_t i = 0; i < mbr->logicals.size(); ++i)
        if (mbr->logicals[i].entry.type == disks::MBR_ESP_TYPE && i + 5 != except)
            return disks::partition_path(disk, std::uint32_t(5 + i));
    return std::nullopt;
}

std::string reread_partitions(const std::string& disk) {
    auto r = run({"blockdev", "--rereadpt", disk});
    if (r) return {};
    std::fprintf(stderr, "install: rereadpt %s: %s\n", disk.c_str(), r.error().c_str());
    // The kernel refuses a whole re-read while a partition of the disk is in
    // use (EBUSY), and devices without partition scanning refuse it outright;
    // the nodes are then moved one by one, as every other writer of a table
    // has them moved: partx -u alone keeps old nodes it could not move,
    // drops none past the new table's count and says nothing of either.
    auto p = disks::reread_partitions(disk);
    if (p) return {};
    std::fprintf(stderr, "install: partitions of %s: %s\n", disk.c_str(), p.error().c_str());
    return p.error();
}

} // namespace install
