#pragma once
// The configuration that turns a copy of the live system into a system of
// its own: mount table and crypttab, machine identity, language, account,
// swap file, SSH host keys, and the marker files that steer the next boot.
//
// Functions without a root argument work on the target's mount point
// (platform::paths().target_root). Commands for the installed system run as
// "chroot" ROOT COMMAND...

#include "install/command.hpp"
#include "install/target_layout.hpp"
#include "ipc/protocol.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace install {

class Scratch;

// The image's default user, renamed to the user's account.
inline constexpr std::string_view DEFAULT_USER = "vessara";

// Refuses account texts that would break the line-based files and streams
// they travel through ("user:password" lines for chpasswd, one value per line
// in the staged account): a line break in any of them, or ":" in the user
// name. Nothing is written by the callers when this fails.
[[nodiscard]] std::expected<void, std::string> check_account_text(std::string_view username, std::string_view hostname,
                                                                  std::string_view password);

// File-system or container UUID of `node` as blkid reports it.
std::optional<std::string> blkid_uuid(const std::string& node);

// Writes etc/fstab and, when encrypting, etc/crypttab of the target.
[[nodiscard]] std::expected<void, std::string> write_fstab(const TargetLayout& layout);

// Empties etc/machine-id and drops a regular var/lib/dbus/machine-id.
void reset_machine_id();

// Lets GRUB list the other systems of the machine.
void enable_os_prober();

// Locale, keyboard and time zone of a language code below `root`; a code
// outside the table changes nothing. Every file is tried; the text of the
// first that could not be written is the error. Whether locale-gen ran is
// not part of the outcome; it runs only where the locales are not compiled
// already (`locales_generated`).
[[nodiscard]] std::expected<void, std::string> apply_locale(const std::string& root, const std::string& code);
// The same, with locale-gen (a few seconds of compiling) left running in
// `background` while the caller goes on; or, where `ahead` compiles the
// archive, that archive put in its place from `background` once it is made
// (locale-gen there when it fails): `ahead` must outlive its wait.
[[nodiscard]] std::expected<void, std::string> apply_locale(const std::string& root, const std::string& code,
                                                            Background& background, Scratch* ahead = nullptr);

// The system locale of a language code ("de" -> "de_DE.UTF-8"); nothing for
// a code outside the table.
std::optional<std::string> system_locale(const std::string& code);

// The variables locale-gen runs with ("NAME=value"). Its compile (localedef)
// builds its tables from hundreds of thousands of small allocations on a
// heap grown a page at a time, and took as long faulting those pages in as
// computing: grown 64 MiB at a time in huge pages, the same archive, byte
// for byte, is made in about half the time, which an install that is
// waiting for it waits less. A glibc without these tunables ignores them.
const std::vector<std::string>& locale_gen_env();

// Whether every locale ROOT/etc/locale.gen lists is compiled below ROOT
// already (in usr/lib/locale/locale-archive, or a directory of its own
// there): locale-gen would only make it again. False when the list names
// none or anything cannot be read.
bool locales_generated(const std::string& root);

// Adds the line "LOCALE UTF-8" to ROOT/etc/locale.gen unless a line already
// says so.
[[nodiscard]] std::expected<void, std::string> add_locale_gen_entry(const std::string& root, const std::string& locale);

// Turns the default user below `root` into the account and sets the host
// name.
[[nodiscard]] std::expected<void, std::string> apply_account(const std::string& root, const ipc::AccountSetup& account);

// A swap file of min(RAM, 2 GiB) when the target has twice that free.
// Without room, or when the file cannot be made, there is none (a logged
// line); fails only when its line cannot be added to the target's fstab,
// which may then be cut short.
[[nodiscard]] std::expected<void, std::string> make_swapfile();

// Replaces the copied SSH host keys with new ones; the ones `ahead` made
// already when it has them.
void regenerate_ssh_keys(Scratch* ahead = nullptr);

// Removes every entry of ROOT/etc/ssh whose name starts with "ssh_host_".
void remove_host_keys(const std::string& root);

// Switches the target's markers from an installer medium to a system that
// is configured on its first boot. A marker that cannot be switched fails.
[[nodiscard]] std::expected<void, std::string> write_markers();

} // namespace install
