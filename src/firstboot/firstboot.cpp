#include "firstboot/firstboot.hpp"

#include <base/error.hpp>
#include <base/files.hpp>
#include <base/quote.hpp>
#include <base/utf8.hpp>

#include "disks/disks.hpp"
#include "disks/edit.hpp"
#include "disks/table.hpp"
#include <base/process.hpp>
#include "install/account_rules.hpp"
#include "install/boot_platform.hpp"
#include "install/command.hpp"
#include "install/disk_gate.hpp"
#include "install/encryption.hpp"
#include "install/mounts.hpp"
#include "install/staging.hpp"
#include "install/target_config.hpp"
#include "install/text_files.hpp"
#include "platform/system_paths.hpp"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace firstboot {

namespace {

namespace stdfs = std::filesystem;

constexpr std::uint64_t GROW_MARGIN = 67108864; // 64 MiB: less is not worth a resize

void log_line(const std::string& line) {
    const std::string text = "firstboot: " + line + "\n";
    std::fputs(text.c_str(), stderr);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Whether a marker's name is taken, by anything, a link included.
bool present(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void remove_marker(const std::string& name) { ::unlink(platform::paths().marker(name).c_str()); }

// Writes an empty marker; says so when it cannot.
bool write_empty_marker(const std::string& name) {
    const std::string path = platform::paths().marker(name);
    if (auto r = install::write_state_file(path, ""); !r) {
        log_line("write " + path + ": " + r.error());
        return false;
    }
    return true;
}

// A staged file of the state directory, or nothing: when there is none, and
// when what is there is not a regular file or is larger than anything the
// daemon stages (it takes no request longer than a line), which is said.
// First boot runs before anyone can log in, on every boot: a FIFO or a link
// to an endless device in that place must not hold or exhaust it.
enum class Staged { Absent, Refused, Read };
Staged read_staged(const std::string& name, std::string& text) {
    const std::string path = platform::paths().marker(name);
    auto r = install::read_state_file(path, install::MAX_STAGED_BYTES);
    if (!r) {
        log_line("refusing " + path + ": " + r.error());
        return Staged::Refused;
    }
    if (!*r) return Staged::Absent;
    text = std::move(**r);
    return Staged::Read;
}

std::string last_component(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A GPT partition's GUID or an MBR disk's signature and partition number:
// hexadecimal digits and dashes.
bool plain_partuuid(std::string_view text) {
    if (text.size() > 36) return false;
    bool digit = false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '-') return false;
        digit |= hex;
    }
    return digit;
}

void finish_encryption() {
    const auto& p = platform::paths();
    if (!present(p.marker("reencrypt-key"))) return;
    auto root = install::root_source();
    if (!root || root->find("/mapper/") == std::string::npos) return; // not encrypted yet: try on a later boot

    log_line("re-encryption finished, retiring the staged key");
    // clevis reads the key from its file itself: it is handed only a regular
    // file, which it cannot hang on.
    std::string key;
    const bool key_usable = read_staged("reencrypt-key", key) == Staged::Read;
    std::string partuuid_text;
    (void)read_staged("reencrypt-device", partuuid_text);
    std::string partuuid(base::utf8::trim(partuuid_text));
    // Joined into a path below /dev: anything but a PARTUUID ("../", a
    // slash) would name another file, which clevis would then be given.
    if (!partuuid.empty() && !plain_partuuid(partuuid)) {
        log_line("refusing " + p.marker("reencrypt-device") + ": not a PARTUUID: " + base::debug_quote(partuuid));
        partuuid.clear();
    }
    // Without a PARTUUID the path would name the directory of all of them.
    const std::string device = partuuid.empty() ? std::string() : p.dev + "/disk/by-partuuid/" + partuuid;
    const bool device_present = !device.empty() && exists(device);
    if (key_usable && install::tpm_present() && device_present) {
        auto r = install::run({"clevis", "luks", "bind", "-f", "-k", p.marker("reencrypt-key"), "-d", device, "tpm2",
                               std::string(install::TPM2_PIN_CONFIG)});
        if (!r) log_line("TPM bind failed, boot will ask for the password: " + r.error());
    }
    remove_marker("reencrypt-key");
    remove_marker("reencrypt-device");
    if (device_present && !install::clevis_bound(device)) install::drop_clevis_hook(p.host_root);
    if (auto r = install::run({"update-initramfs", "-u"}); !r) log_line("update-initramfs: " + r.error());
    if (platform::detect_boot_scheme() == platform::BootScheme::BootScr)
        if (auto r = platform::make_uinitrd(p.host_root); !r) log_line("uInitrd: " + r.error());
}

void apply_staged_account() {
    const auto& p = platform::paths();
    std::string text;
    switch (read_staged("account-staged", text)) {
    case Staged::Absent: return;
    case Staged::Refused:
        // It can never be read: it goes (the link or FIFO itself, never what
        // a link names), so the daemon can stage an account again, and the
        // system stays unconfigured, so the configure scenario comes back.
        remove_marker("account-staged");
        return;
    case Staged::Read: break;
    }
    // The daemon writes the three lines whole, each with its end; a file
    // without its last line end was cut short (by a writer of an older
    // version, a full disk, a power cut) and its password may be only a
    // part of the one typed. It is not applied: it goes, and the system
    // stays unconfigured, so the configure scenario comes back to stage it
    // again.
    if (!text.empty() && !text.ends_with('\n')) {
        log_line("staged account incomplete, not applied: " + p.marker("account-staged"));
        remove_marker("account-staged");
        return;
    }
    auto lines = install::split_lines(text);
    if (lines.size() < 3) {
        remove_marker("account-staged");
        return;
    }
    // Written by hand or by an older version, it gets the rules the daemon
    // applies when it stages. A refused account can never succeed: it goes,
    // and the system stays unconfigured, so the configure scenario comes back.
    if (auto ok = install::check_new_account(p.host_root, lines[0], lines[1], lines[2]); !ok) {
        log_line("staged account refused: " + ok.error());
        remove_marker("account-staged");
        return;
    }
    log_line("applying staged account " + lines[0]);
    // A failed apply has put the image's user back; it keeps the staging and
    // the pending marker: the next boot tries again, and the configure
    // scenario still offers the account.
    if (auto r = install::apply_account(p.host_root, {lines[0], lines[1], lines[2]}); !r) {
        log_line("apply account: " + r.error());
        return;
    }
    remove_marker("account-staged");
    // Without "configured" written, "configure-pending" is what still tells
    // the next start how to begin: it goes only once the other is there.
    if (write_empty_marker("configured")) remove_marker("configure-pending");
}

void switch_direct_flash() {
    const auto& p = platform::paths();
    if (!exists(p.marker("install-pending"))) return;
    auto disk = install::medium_disk();
    if (!disk) return;
    const std::string name = last_component(*disk);
    if (name.empty()) return;
    auto removable = base::read_file(p.sys + "/block/" + name + "/removable");
    if ((removable && std::string(base::utf8::trim(*removable)) == "1") ||
        disks::device_kind(name) == disks::DeviceKind::USB)
        return;
    log_line("root lives on fixed storage " + *disk + ", switching to the Configure flow");
    if (auto r = grow_root(); !r) log_line("grow root: " + r.error());
    // The install marker goes only once the configure marker is there: with
    // neither, the system would start as neither.
    if (write_empty_marker("configure-pending")) remove_marker("install-pending");
}

} // namespace

std::expected<void, std::string> grow_root() {
    const auto& p = platform::paths();
    auto root = install::root_source();
    if (!root) return std::unexpected(std::string("cannot resolve the root partition"));
    const std::string cannot_resolve = "cannot resolve the root disk";
    std::error_code ec;
    const stdfs::path part_dir = stdfs::canonical(stdfs::path(p.sys) / "class/block" / last_component(*root), ec);
    if (ec) return std::unexpected(cannot_resolve);
    auto number_text = base::read_file((part_dir / "partition").string());
    if (!number_text) return std::unexpected(cannot_resolve);
    auto number = disks::parse_unsigned(std::string(base::utf8::trim(*number_text)));
    if (!number || *number > UINT32_MAX) return std::unexpected(cannot_resolve);
    const std::uint32_t n = static_cast<std::uint32_t>(*number);
    const std::string disk_name = part_dir.parent_path().filename().string();
    if (disk_name.empty()) return std::unexpected(cannot_resolve);
    const std::string D = install::join(p.dev, disk_name);

    // Through the disk's gate, like every write to a disk: locked, its
    // table read once, and the growth judged on that read and the kernel's
    // view before the table is written.
    auto gate = install::DiskGate::open(D);
    if (!gate) return std::unexpected(gate.error().text());
    std::uint64_t possible = 0;
    {
        // A table written for a smaller image is read with its backup moved to
        // the device's real end, so the usable area already reaches it.
        auto gpt = disks::find_gpt(gate->file().get());
        if (!gpt) return std::unexpected("no gpt on " + D + ": " + gpt.error().text);
        const std::uint64_t S = gpt->sector_size;
        if (n < 1 || n > gpt->entries.size() || !gpt->entries[n - 1].used())
            return std::unexpected("p" + std::to_string(n) + ": not in GPT on " + D);
        const auto& entry = gpt->entries[n - 1];
        for (std::size_t i = 0; i < gpt->entries.size(); ++i)
            if (i != n - 1 && gpt->entries[i].used() && gpt->entries[i].first_lba > entry.first_lba) return {};
        const std::uint64_t current = (entry.last_lba - entry.first_lba + 1) * S;
        possible = gpt->last_usable >= entry.first_lba ? (gpt->last_usable - entry.first_lba + 1) * S : 0;
        if (possible <= current + GROW_MARGIN) return {};
    }
    if (auto why = gate->growth_refusal(n, possible))
        return std::unexpected("not growing " + *root + ": " + why->text());
    if (!gate->table()) return std::unexpected(gate->table().error().text());
    disks::TableEdit grown = *gate->table();
    if (auto r = grown.resize(n, possible); !r) return std::unexpected(r.error().why.text());
    log_line("growing " + *root + " to fill " + D);
    if (auto r = gate->write(grown); !r) return std::unexpected(r.error().text());
    // Let go (the lock with it) before the kernel is asked to re-read.
    gate->release();
    if (auto r = install::run({"partx", "-u", D}); !r) return r;
    if (auto r = install::run({"resize2fs", *root}); !r) return r;
    return {};
}

void run() {
    // One step's surprise must not cost the machine the others.
    for (void (*step)() : {finish_encryption, apply_staged_account, switch_direct_flash}) {
        try {
            step();
        } catch (const std::exception& e) {
            log_line(e.what());
        }
    }
}

} // namespace firstboot
