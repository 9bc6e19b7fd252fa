// The catalogue's contents: ten languages with English's keys, English's
// own texts word for word, the rows fixed in every language, and what
// building it leaves. What each translation keeps of the English is in
// catalogue_translations_test.cpp.
#include "catalogue_fixtures.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace i18n {
namespace catalogue_contents_test {

using namespace catalogue_fixtures;

// The English texts, apart from the example e-mail address, which is ours.
const std::map<std::string_view, std::string_view> kEnglish = {
    {"_meta.endonym", "English"},
    {"account.encrypt_hint", "Unlocks automatically with the TPM; without one, the account password is asked at boot."},
    {"account.encrypt_no_tpm",
     "This device has no TPM: the password will be required at every boot before the system starts."},
    {"account.encrypt_title", "Encrypt the disk"},
    {"account.hostname", "Device name"},
    {"account.hostname_ph", "tavix"},
    {"account.password", "Password"},
    {"account.password_confirm", "Repeat password"},
    {"account.password_confirm_ph", "Same password again."},
    {"account.password_mismatch", "Passwords do not match."},
    {"account.password_ph", "Choose a password."},
    {"account.subtitle", "You will use it to sign in to the installed system."},
    {"account.title", "Create your account"},
    {"account.username", "Username"},
    {"account.username_hint", "Lowercase letters, numbers and dashes only."},
    {"account.hostname_hint", "Letters, numbers and dashes only, up to 63, not at the start or end."},
    {"account.username_hint_long", "Use at most 32 characters."},
    {"account.username_hint_start", "Start with a lowercase letter."},
    {"account.username_hint_system", "This name belongs to a system account. Choose another."},
    {"disk.error_no_table", "There is no partition table on %{disk}, so nothing on it could be changed."},
    {"disk.batch_partition_changed",
     "partition %{number} of %{disk} changed since the changes were staged; nothing was written, list the disks again"},
    {"disk.batch_free_space_changed", "the free space at byte %{start} of %{disk} changed since the changes were "
                                      "staged; nothing was written, list the disks again"},
    {"disk.batch_disk_gone", "%{disk} is gone since the changes were staged; nothing was written"},
    {"disk.resize_subtitle_fs",
     "Set the new size with the slider: drag it, or use the arrow keys. The file system inside is resized with the partition."},
    {"disk.resize_subtitle_unread",
     "Set the new size with the slider: drag it, or use the arrow keys. What this partition holds is not known here: it "
     "is checked before the partition is resized, and a size its file system cannot take is refused."},
    {"wireless.error_failed", "Could not connect to this network."},
    {"wireless.error_password", "The password was not accepted."},
    {"wireless.error_timeout", "The network did not answer in time."},
    {"account.username_ph", "Lowercase, no spaces"},
    {"common.back", "Back"},
    {"common.continue", "Continue"},
    {"common.done", "Done"},
    {"common.next", "Next"},
    {"common.skip_for_now", "Skip for now"},
    {"common.skip_tutorial", "Skip tutorial"},
    {"disk.add_subtitle", "Set the new partition size with the slider: drag it, or use the arrow keys."},
    {"disk.add_summary", "%{size}  (min %{min}, max %{max})"},
    {"disk.size_smaller", "Smaller"},
    {"disk.size_larger", "Larger"},
    {"disk.add_title", "Add partition"},
    {"disk.apply", "Apply changes"},
    {"disk.applying", "Applying changes…"},
    {"disk.confirm_no", "Cancel"},
    {"disk.confirm_subtitle", "These operations will be written to disk and cannot be undone."},
    {"disk.confirm_title", "Apply pending changes?"},
    {"disk.confirm_yes", "Yes, apply"},
    {"disk.dialog_accept", "Accept"},
    {"disk.dialog_cancel", "Cancel"},
    {"disk.discard", "Discard"},
    {"disk.error_dismiss", "Close"},
    {"disk.error_title", "Something went wrong"},
    {"disk.free_space", "Free space"},
    {"disk.install_confirm_subtitle",
     "All data on the selected target will be erased during installation. This cannot be undone."},
    {"disk.install_confirm_title", "Erase data on %{target}?"},
    {"disk.install_confirm_free_title", "Install in %{target}?"},
    {"disk.install_confirm_free_subtitle",
     "The system is installed in new partitions made in this free space. The partitions already on the disk and their data are kept."},
    {"disk.no_gpt_slot", "no free slot: every entry of the partition table is in use"},
    {"disk.no_slot", "no free slot: the table already has four primary partitions"},
    {"disk.slot_once_applied",
     "a partition can be made here once the changes are applied: the staged deletion frees a table entry"},
    {"disk.op_create", "Create %{size} partition on %{disk}"},
    {"disk.op_delete", "Delete partition %{num} on %{disk}"},
    {"disk.deleting", "will be deleted when the changes are applied"},
    {"disk.op_resize", "Resize partition %{num} on %{disk} to %{size}"},
    {"disk.op_wipe", "Wipe partition table on %{disk}"},
    {"disk.partition", "Partition %{num}"},
    {"disk.partition_new", "New partition"},
    {"disk.resize_added", "Added: %{size}"},
    {"disk.resize_freed", "Freed: %{size}"},
    {"disk.resize_pending", "→ %{size}"},
    {"disk.resize_subtitle",
     "Set the new on-disk size with the slider: drag it, or use the arrow keys. The filesystem inside is not resized."},
    {"disk.resize_summary", "%{size}  (min %{min}, max %{max})"},
    {"disk.resize_title", "Resize partition"},
    {"disk.resize_unknown_fs_warning",
     "This partition has no recognised filesystem. Resizing it only rewrites the table entry — any data inside that gets cut off will be lost."},
    {"disk.subtitle", "Select a drive or partition from the list below to begin the setup."},
    {"disk.subtitle_beside", "Select a drive or partition from the list on the right to begin the setup."},
    {"disk.title", "Choose where to install"},
    {"disk.too_small", "%{size} is too small: the system needs at least %{need}"},
    {"disk.too_small_disk",
     "%{size} is too small: the system needs at least %{need}, plus %{boot} for its boot partition"},
    {"disk.measuring", "measuring the running system to see whether it fits here…"},
    {"disk.read_only", "read-only: nothing can be written to this disk"},
    {"disk.in_use_mounted", "in use: %{part} is mounted at %{point}"},
    {"error.install_read_only",
     "The install stopped: %{disk} is read-only, so nothing can be written to it. Choose another disk."},
    {"account.continue_why", "Fill in every field correctly to continue."},
    {"wireless.continue_why", "Connect to a network, or use cellular data, to continue."},
    {"wireless.connect_why", "Enter the network's name to connect."},
    {"navigation.continue_why", "Choose a way to navigate to continue."},
    {"security.continue_why", "Choose a security method to continue, or skip it for now."},
    {"proton.continue_why",
     "Enter your full name, your email address and a password of at least 8 characters to continue."},
    {"error.cancelled", "Installation cancelled."},
    {"error.cancelled_disk",
     "The install had already begun writing to %{disk}: it is left incomplete and will not start. Install onto it again before restarting, or choose another disk."},
    {"error.cancelled_partition",
     "The install had already begun writing to partition %{number} of %{disk}: it is left incomplete and will not start. Install onto it again before restarting, or choose another target."},
    {"error.cancelled_free_space",
     "The install had already begun writing a new partition in the free space of %{disk}: it is left incomplete and will not start. Install onto it again before restarting, or delete it."},
    {"error.free_space_gone", "The selected free space is no longer available."},
    {"error.install_busy", "An install is already running."},
    {"error.mbr_full",
     "The partition table on %{disk} is full: encryption needs an extra partition for /boot. Install without encryption or select the whole disk."},
    {"error.no_daemon",
     "The installer service is not running (tavix-installer-daemon). Reboot the installation medium and try again."},
    {"error.no_target", "No install target selected."},
    {"error.not_pending", "No install is pending on this system."},
    {"error.target_is_live", "%{disk} holds the running system."},
    {"error.target_too_small", "The target has %{have}\u00a0GB but the system needs at least %{need}\u00a0GB."},
    {"error.install_connection_lost",
     "The connection to the install service was lost. The install stopped and the disk is left incomplete; install again before restarting."},
    {"error.install_failed", "The install stopped. The disk is left incomplete; install again before restarting."},
    {"refusal.held_by", "%{node} is held by %{holder}. Release it first; nothing was changed."},
    {"refusal.held_open", "%{node} is held open by process %{process}. Close it first; nothing was changed."},
    {"refusal.loop_backing",
     "%{node} is the backing of the loop device %{loop}. Detach it first; nothing was changed."},
    {"refusal.disk_locked",
     "Another program is changing %{disk}. Wait until it has finished and try again; nothing was changed."},
    {"error.install_stopped", "The install stopped."},
    {"refusal.untouched", "Nothing was written to the disk."},
    {"refusal.too_late", "It is too late to cancel: the install is finishing."},
    {"refusal.signal",
     "%{program} was stopped by signal %{signal}. The disk is left incomplete; install again before restarting."},
    {"refusal.not_allowed_install", "Only an administrator or the user at this computer may install a system."},
    {"refusal.not_allowed_disk_ops", "Only an administrator or the user at this computer may change partitions."},
    {"refusal.not_allowed_cancel_install",
     "Only an administrator or the user at this computer may cancel the install."},
    {"refusal.not_allowed_stage_account", "Only an administrator or the user at this computer may set up the account."},
    {"refusal.not_allowed_finish_configure",
     "Only an administrator or the user at this computer may finish the setup."},
    {"refusal.not_allowed_apply_locale",
     "Only an administrator or the user at this computer may change the system's language."},
    {"progress.too_late", "It is too late to cancel: the install is finishing."},
    {"progress.cancel_close_subtitle",
     "The target disk will be left incomplete and unbootable, and the installer will close once the install has stopped."},
    {"refusal.in_use",
     "%{node} is in use: it is mounted or held open elsewhere. Release it first; nothing was changed."},
    {"refusal.disk_changed",
     "%{disk} is no longer the disk that was listed. Nothing was written; list the disks again."},
    {"refusal.mounted", "%{node} is in use: it is mounted at %{point}. Unmount it first; nothing was changed."},
    {"refusal.partition_changed",
     "Partition %{number} of %{disk} has changed since it was listed. Nothing was written; list the disks again."},
    {"refusal.partition_moved", "%{part} is no longer partition %{number} of %{disk}. List the disks again."},
    {"refusal.size_changed", "The size of %{part} has changed since it was listed. List the disks again."},
    {"refusal.still_mounted",
     "%{node} is still mounted at %{point} and could not be unmounted. Unmount it and try again."},
    {"finish.bullet_1", "Fully encrypted system."},
    {"finish.bullet_2", "Active privacy settings."},
    {"finish.bullet_3", "Custom theme applied."},
    {"finish.cta", "Discover your device"},
    {"finish.hint", "You can change these options later"},
    {"finish.install_cta", "Restart now"},
    {"finish.install_disks", "Back to the disks"},
    {"finish.install_remove_medium", "Remove the installation medium before restarting."},
    {"finish.install_subtitle", "Tavix OS has been installed on this device."},
    {"finish.install_title", "Installation complete"},
    {"finish.subtitle", "Tavix OS is ready. You now have control over your digital life."},
    {"finish.title", "Full configuration"},
    {"language.title", "Choose your language"},
    {"navigation.buttons_subtitle", "Classic controls: Back, Home, and Recents."},
    {"navigation.buttons_title", "3-Button Navigation"},
    {"navigation.gestures_subtitle", "Swipe to navigate. Clean and modern."},
    {"navigation.gestures_title", "Gestures"},
    {"navigation.subtitle", "Select how you want to interact with Tavix OS."},
    {"navigation.title", "Choose your navigation"},
    {"permissions.camera_sub", "Allow camera access."},
    {"permissions.camera_title", "Camera"},
    {"permissions.card_1", "You're in control of your permissions."},
    {"permissions.card_2", "Apps must request explicit access."},
    {"permissions.card_3", "No default access to sensitive data."},
    {"permissions.card_title", "Your privacy, prioritized"},
    {"permissions.location_sub", "Allow access to your location."},
    {"permissions.location_title", "Location"},
    {"permissions.microphone_sub", "App microphone access."},
    {"permissions.microphone_title", "Microphone"},
    {"permissions.notifications_sub", "Receive system alerts."},
    {"permissions.notifications_title", "Notifications"},
    {"permissions.subtitle", "You decide what your apps can see and do. Change your settings at any time."},
    {"permissions.title", "Set up Privacy & Permissions"},
    {"progress.cancel", "Cancel installation"},
    {"progress.cancel_confirm_no", "Continue installing"},
    {"progress.cancel_confirm_subtitle", "The target disk will be left incomplete and unbootable."},
    {"progress.cancel_confirm_title", "Cancel the installation?"},
    {"progress.cancel_confirm_yes", "Yes, cancel"},
    {"progress.phase_bootloader", "Installing the boot loader…"},
    {"progress.phase_copy", "Copying the system…"},
    {"progress.phase_finalize", "Finishing up…"},
    {"progress.phase_format", "Formatting partitions…"},
    {"progress.phase_partition", "Preparing the target disk…"},
    {"progress.subtitle", "This may take a few minutes…"},
    {"progress.title", "Setting up your system"},
    {"proton.email", "Email address"},
    {"proton.full_name", "Full name"},
    {"proton.full_name_ph", "First name and last name."},
    {"proton.legal", "By proceeding, you agree to our Terms of Service and Privacy Policy."},
    {"proton.password", "Password"},
    {"proton.password_hint", "Use a mix of letters, numbers, and symbols."},
    {"proton.password_ph", "Must be at least 8 characters."},
    {"proton.password_show", "Show"},
    {"proton.skip", "Skip for now (Not recommended)"},
    {"proton.submit", "Sign in or Create account"},
    {"proton.subtitle", "Sign in or create a Proton account to sync and protect your data."},
    {"proton.title", "Sign in with Proton"},
    {"proton.why_1", "Sync settings across devices."},
    {"proton.why_2", "Automatic, encrypted backups."},
    {"proton.why_3", "Access to premium features."},
    {"proton.why_title", "Why use a Proton account?"},
    {"security.card",
     "Your biometrics are encrypted and stored locally. They are never uploaded, shared, or accessible by the system."},
    {"security.cta", "Select security method"},
    {"security.face_sub", "Touchless access."},
    {"security.face_title", "Face unlock"},
    {"security.fingerprint_about", "About Privacy & Biometrics"},
    {"security.fingerprint_done_subtitle", "You registered your fingerprint for your biometric security."},
    {"security.fingerprint_done_title", "Well done!"},
    {"security.fingerprint_finish", "Finish set up"},
    {"security.fingerprint_register_hint", "Place your finger on the sensor. Hold until you feel a vibration."},
    {"security.fingerprint_register_more", "Register another fingerprint"},
    {"security.fingerprint_register_title", "Register your fingerprint"},
    {"security.fingerprint_set_up_later", "Set up later"},
    {"security.fingerprint_step_1", "Center your finger."},
    {"security.fingerprint_step_2", "Lift and rotate."},
    {"security.fingerprint_step_3", "Fill the edges to finish."},
    {"security.fingerprint_sub", "Swift and secure access."},
    {"security.fingerprint_title", "Fingerprint unlock"},
    {"security.pattern_sub", "Draw your security pattern."},
    {"security.pattern_title", "Pattern"},
    {"security.pin_sub", "Choose a numeric code."},
    {"security.pin_title", "PIN"},
    {"security.subtitle", "Configure an extra layer of protection; you can use your unique biometric data."},
    {"security.title", "Set your security method"},
    {"storage.dropbox", "Dropbox"},
    {"storage.external_hint", "Or you can sign in or create an external account:"},
    {"storage.local", "Save in local device"},
    {"storage.proton", "Proton"},
    {"storage.recommended", "Recommended option:"},
    {"storage.title", "Choose where to save your digital data"},
    {"tutorial_gestures.intro_cta", "Learn how"},
    {"tutorial_gestures.intro_subtitle", "Navigate Tavix with precision in this brief guide to essential gestures."},
    {"tutorial_gestures.intro_title", "Master the gestures"},
    {"tutorial_gestures.step_1_subtitle", "Return to the Home Screen from any app."},
    {"tutorial_gestures.step_1_title", "Swipe up"},
    {"tutorial_gestures.step_2_subtitle", "Go back to your previous screen instantly."},
    {"tutorial_gestures.step_2_title", "Swipe from the edge"},
    {"tutorial_gestures.step_3_subtitle", "View recent apps and manage multitasking."},
    {"tutorial_gestures.step_3_title", "Pinch with three fingers"},
    {"tutorial_trovex.intro_bullet_1", "Work or enjoy on two desktops at once."},
    {"tutorial_trovex.intro_bullet_2", "Customized modes for your workflow."},
    {"tutorial_trovex.intro_bullet_3", "Instant, lag-free transitions."},
    {"tutorial_trovex.intro_cta", "Learn how"},
    {"tutorial_trovex.intro_subtitle",
     "Use Dualvane to extend your screen securely. Experience a seamless transition from mobile to workstation."},
    {"tutorial_trovex.intro_title", "Link, extend, and do more"},
    {"tutorial_trovex.step_1_subtitle", "Plug your dock into an external display and connect it to Wi-Fi."},
    {"tutorial_trovex.step_1_title", "Connect to a monitor"},
    {"tutorial_trovex.step_2_subtitle", "Open Quick Settings on your phone and select Dualvane to begin."},
    {"tutorial_trovex.step_2_title", "Launch Dualvane"},
    {"tutorial_trovex.step_3_subtitle",
     "Scan the QR code to activate your dual-desktop workspace. Professional power, right in your hand."},
    {"tutorial_trovex.step_3_title", "Scan to expand"},
    {"welcome.bullet_1", "We never store, track or sell your data."},
    {"welcome.bullet_2", "Your information is end-to-end encrypted."},
    {"welcome.bullet_3", "Open source code, so you can trust it."},
    {"welcome.bullet_4", "Extend your screen to other desktops with Dualvane."},
    {"welcome.cta", "Get started"},
    {"welcome.duration", "Setup will take about 3 minutes."},
    {"welcome.subtitle", "Take back control of your digital life with software that puts you first."},
    {"welcome.title", "Welcome to Tavix OS"},
    {"wireless.add_manually", "Add network manually"},
    {"wireless.connect", "Connect"},
    {"wireless.connecting", "Connecting to %{ssid}…"},
    {"wireless.manual_ssid_ph", "Network name (SSID)"},
    {"wireless.manual_subtitle", "Enter the network name; leave the password empty for open networks."},
    {"wireless.manual_title", "Add network"},
    {"wireless.password_placeholder", "Password"},
    {"wireless.password_subtitle", "Enter the network password to continue."},
    {"wireless.password_title", "Connect to %{ssid}"},
    {"wireless.subtitle", "We will secure your connection as soon as you're online."},
    {"wireless.title", "Connect to Wi-Fi"},
    {"wireless.use_cellular", "Use cellular data"},
    {"common.password_hide", "Hide password"},
    {"common.password_show", "Show password"},
    {"disk.applied", "The changes were applied."},
    {"disk.staged", "Changes are staged, not made yet. Apply changes and Discard are now below the list."},
    {"disk.resize_measuring", "Measuring how far the file system can shrink…"},
    {"disk.resize_named", "Resize partition %{num} on %{disk}"},
    {"wireless.connected", "Connected"},
    {"wireless.secured", "Secured"},
    {"disk.partition_new_unapplied", "Not available until the changes are applied"},
    {"disk.add_named", "Add a partition on %{disk}"},
    {"progress.closing", "Cancelling the installation. The installer closes once it has stopped."},
    {"disk.unidentified", "contents not identified with certainty (%{found}): not resizable"},
    {"disk.resize_interrupted",
     "a resize of it was interrupted and it may be damaged: only deleting it is offered until its file system is checked"},
    {"refusal.unidentified",
     "%{part} holds %{found}, which cannot be identified with certainty. It was not resized; nothing was changed."},
    {"refusal.resize_interrupted",
     "A resize of %{part} was interrupted and it may be damaged. Only deleting it is possible until its file system is checked."},
    {"refusal.copy_failed", "Copying the system failed."},
    {"refusal.copy_no_space", "Copying the system failed: the target is full (no space left on the device)."},
    {"refusal.target_read_only", "Copying the system failed: the target's file system became read-only (it does so "
                                 "after the disk fails a write)."},
    {"refusal.target_gone",
     "Copying the system failed: the target disk is gone (it was removed or stopped responding)."},
    {"refusal.mount_failed", "%{node} could not be mounted at %{point}."},
    {"refusal.fs_unsupported", "The system the installer runs on cannot use the %{type} file system on %{node}."},
    {"refusal.daemon_silent", "The install service has not answered for %{span}."},
    {"refusal.connection_not_taken",
     "The install service did not take the connection within %{span}. Try again later."},
    {"time.hours", "%{count} h"},
    {"time.minutes", "%{count} min"},
    {"time.seconds", "%{count} s"},
    {"time.milliseconds", "%{count} ms"},
    {"refusal.batch_failed", "The changes to the disks could not be carried out."},
    {"refusal.restart_failed", "The computer could not be restarted. Restart it yourself."},
    {"refusal.format_failed", "The file system on %{node} could not be made."},
    {"refusal.boot_loader_failed", "The boot loader could not be installed."},
    {"refusal.program_failed", "%{program}, a program of the install, failed with status %{status}."},
    {"refusal.configure_failed", "The installed system could not be set up."},
    {"refusal.programs_left", "Programs started in the installed system did not end: %{programs}."},
    {"error.install_incomplete", "The disk is left incomplete; install again before restarting."},
    {"error.install_incomplete_target",
     "The disk is left incomplete, and installing onto the same target again will not help: choose another target, or check the disk."},
    {"error.install_incomplete_system",
     "The disk is left incomplete, and installing again from this system will not help: start the computer from another installation medium."},
    {"refusal.kernel_keeps",
     "%{node} was taken out of the partition table, but the running system keeps it. Release it and list the disks again."},
    {"refusal.kernel_missing",
     "The partition at byte %{start} of the new partition table is missing in the running system. List the disks again."},
    {"refusal.grow_put_back",
     "The file system on %{part} could not be grown (%{detail}). Partition %{number} was put back to %{bytes} bytes."},
    {"refusal.grow_not_put_back",
     "The file system on %{part} could not be grown (%{detail}), and partition %{number} could not be put back to %{bytes} bytes."},
    {"refusal.inner", "Cause: %{inner}"},
    {"refusal.detail", "Details: %{detail}"},
    {"refusal.running_system",
     "%{node} holds the running system. Choose another disk or partition; nothing was changed."},
    {"refusal.running_boot",
     "%{node} holds the running system's boot files at %{point}. Choose another disk or partition; nothing was changed."},
    {"refusal.swap", "%{node} is in use as swap. Turn the swap off first; nothing was changed."},
    {"refusal.swap_file", "%{node} holds the active swap file %{file}. Turn the swap off first; nothing was changed."},
    {"refusal.root_too_small", "%{node} has %{have}\u00a0GB, but the system needs at least %{need}\u00a0GB."},
    {"refusal.system_unmeasured",
     "The size of the running system could not be measured, so it is not known whether it fits on the target."},
    {"refusal.root_size_unread",
     "The size of %{node} could not be read, so it is not known whether the system fits on it."},
    {"refusal.kernel_unread", "The partitions the system has of %{disk} could not be read (%{detail}), so it is not "
                              "known what uses them. Nothing was changed."},
    {"refusal.use_unknown", "Whether %{node} is in use could not be told (%{detail}). Nothing was changed."},
    {"refusal.mount_point_failed", "The folder %{point} for the new system could not be made."},
    {"refusal.writeback_failed", "The copied data could not be written to %{disk}."},
    {"refusal.unmount_failed", "%{point} could not be unmounted."},
    {"refusal.crypt_close_failed", "The encrypted container could not be closed."},
    {"refusal.unexpected", "The installer met an unexpected error."},
    {"refusal.prepare_failed", "%{disk} could not be prepared for the install."},
    {"refusal.account_refused", "The account cannot be made as given."},
    {"refusal.account_fault", "The account cannot be made as given. %{field}: %{fault}"},
    {"refusal.account_line_break", "A line break is not allowed."},
    {"refusal.account_colon", "A colon (:) is not allowed."},
    {"refusal.account_control", "Control characters such as a tab are not allowed."},
    {"refusal.change_failed", "%{disk} could not be changed (%{detail})."},
    {"refusal.change_refused", "%{disk} could not be checked before changing it (%{detail}). Nothing was changed."},
    {"refusal.copy_error", "The system could not be copied."},
    {"refusal.root_unresolved",
     "The partition that holds the system could not be found, so it cannot be encrypted. The account was saved; nothing else was changed."},
    {"refusal.root_encrypted",
     "The system is already encrypted. The account was saved; nothing else was changed. Turn off disk encryption to go on."},
    {"refusal.no_partuuid",
     "%{node}, which holds the system, has no partition identifier (PARTUUID), so it cannot be encrypted. The account was saved; nothing else was changed."},
    {"refusal.stage_write_failed", "The settings for the next start could not be saved (%{detail}). Try again."},
    {"refusal.initramfs_failed",
     "The system's start files could not be prepared for the encryption (%{detail}). Try again before restarting the computer."},
    {"refusal.finish_configure_failed",
     "The setup could not be marked as finished (%{detail}). It will open again the next time the computer starts."},
    {"refusal.unknown_language", "The language %{language} is not available for the system; nothing was changed."},
    {"refusal.locale_failed", "The language could not be applied to the system (%{detail}). Try again."},
    {"refusal.bad_request",
     "The installer service could not read the request (%{detail}); the installer and the service may be of different versions. Nothing was changed."},
    {"error.no_esp",
     "%{disk} would have no EFI system partition to start the installed system from, and this machine starts through EFI. Install on the whole disk, or make an EFI system partition on it first."},
    {"refusal.no_esp",
     "%{disk} would have no EFI system partition to start the installed system from, and this machine starts through EFI. Nothing was written; install on the whole disk, or make an EFI system partition on it first."},
    {"disk.platform_required", "required by the device's platform"},
    {"disk.platform_read_only", "read-only for the device's platform"},
    {"disk.op_platform_required",
     "The device's platform marks partition %{num} on %{disk} as required: the device may not start without it."},
    {"disk.op_platform_read_only",
     "The device's platform marks partition %{num} on %{disk} as read-only: the device may not start without it as it is."},
    {"disk.grown_fs_kept",
     "Partition %{num} on %{disk} grew, but its %{fs} file system kept its old size: the space added lies outside it."},
    {"refusal.table_overlap",
     "The partition table of %{disk} is not valid: partitions %{first} and %{second} overlap. Only erasing the whole disk can change it."},
    {"refusal.table_past_end",
     "The partition table of %{disk} is not valid: partition %{number} runs past the end of the disk. Only erasing the whole disk can change it."},
    {"refusal.table_inverted",
     "The partition table of %{disk} is not valid: partition %{number} ends before it starts. Only erasing the whole disk can change it."},
    {"refusal.table_sector_size",
     "The partition table of %{disk} is written for %{table}-byte sectors, but the disk has %{kernel}-byte sectors, so the system sees none of its partitions. Only erasing the whole disk can change it."},
    {"refusal.table_backup_past_end",
     "The partition table of %{disk} reaches past the end of the disk: the disk has become smaller since the table was made. Only erasing the whole disk can change it."},
    {"refusal.loop_unknown",
     "%{loop} is a loop device whose backing file cannot be identified (%{detail}), so it may lie over this disk. Detach it first; nothing was changed."},
    {"refusal.kernel_stale",
     "In the running system %{node} starts at byte %{start} and has %{size} bytes, but the partition table has it at byte %{table_start} with %{table_size} bytes: the system has not read the changed table. Release what uses the disk and list the disks again."},
    {"error.batch_busy", "Another change of the disks is under way. Try again once it has ended."},
    {"error.requests_busy",
     "The installer service is busy with too many requests of this kind. Try again in a moment."},
    {"refusal.table_rewritten",
     "Another program rewrote the partition table of %{disk} after the changes had begun. The remaining changes were stopped; what was already changed is listed below."},
    {"refusal.disk_wiped", "%{disk} was wiped."},
    {"refusal.partitions_deleted", "Partition %{numbers} of %{disk} was deleted."},
    {"refusal.partition_added", "Partition %{number} of %{disk} was added (%{bytes})."},
    {"refusal.partition_resized", "Partition %{number} of %{disk} and its file system were resized to %{bytes}."},
    {"refusal.fs_resized_alone",
     "The file system of partition %{number} of %{disk} was resized to %{bytes}, but the partition still has %{table}."},
    {"refusal.table_resized_alone",
     "Partition %{number} of %{disk} was resized to %{bytes}, but its file system was not."},
    {"refusal.target_held",
     "Programs the installer did not start still use the installed system (%{programs}); the installation cannot be finished cleanly."},
    {"refusal.area_taken",
     "The boot loader area of %{disk} (bytes %{start} to %{end}) overlaps %{what}. Nothing was written there."},
};

TEST(I18nContents, TenLanguagesEachWithEnglishsKeys) {
    const Texts& texts = compiled();
    ASSERT_EQ(texts.size(), kCodes.size());
    std::set<std::string> english_keys;
    for (const auto& [key, text] : texts.at("en")) {
        english_keys.insert(key);
    }
    EXPECT_EQ(english_keys.size(), 357u);
    for (auto code : kCodes) {
        ASSERT_TRUE(texts.contains(std::string(code))) << code;
        std::set<std::string> keys;
        for (const auto& [key, text] : texts.at(std::string(code))) {
            keys.insert(key);
            EXPECT_FALSE(text.empty()) << code << " " << key;
        }
        EXPECT_EQ(keys, english_keys) << code;
    }
}

TEST(I18nContents, EnglishTextsAreTheWizardsVocabulary) {
    for (const auto& [key, text] : kEnglish) {
        EXPECT_EQ(text_of("en", key), text) << key;
    }
    EXPECT_EQ(kEnglish.size() + 1, compiled().at("en").size());
}

TEST(I18nContents, EmailPlaceholderIsAnAddressInEveryLanguage) {
    for (auto code : kCodes) {
        const std::string& text = text_of(code, "proton.email_ph");
        const auto at = text.find('@');
        EXPECT_TRUE(at != std::string::npos && at > 0 && text.find('.', at) != std::string::npos &&
                    text.find(' ') == std::string::npos)
            << code << ": " << text;
    }
}

TEST(I18nContents, FixedRowsOfEveryLanguage) {
    struct Row {
        std::string_view endonym, op_resize, add_summary, resize_summary;
    };
    // The resize summary's bound is the largest size, as the add summary's.
    const std::map<std::string_view, Row> rows = {
        {"de",
         {"Deutsch", "Partition %{num} auf %{disk} auf %{size} ändern", "%{size}  (min %{min}, max %{max})",
          "%{size}  (min %{min}, max %{max})"}},
        {"en",
         {"English", "Resize partition %{num} on %{disk} to %{size}", "%{size}  (min %{min}, max %{max})",
          "%{size}  (min %{min}, max %{max})"}},
        {"es",
         {"Español", "Redimensionar partición %{num} de %{disk} a %{size}", "%{size}  (mín. %{min}, máx. %{max})",
          "%{size}  (mín. %{min}, máx. %{max})"}},
        {"fr",
         {"Français", "Redimensionner la partition %{num} de %{disk} à %{size}", "%{size}  (min %{min}, max %{max})",
          "%{size}  (min %{min}, max %{max})"}},
        {"hi",
         {"हिन्दी", "%{disk} पर विभाजन %{num} का आकार %{size} करें", "%{size}  (न्यूनतम %{min}, अधिकतम %{max})",
          "%{size}  (न्यूनतम %{min}, अधिकतम %{max})"}},
        {"ja",
         {"日本語", "%{disk} のパーティション %{num} を %{size} に変更", "%{size}（最小 %{min}、最大 %{max}）",
          "%{size}（最小 %{min}、最大 %{max}）"}},
        {"ko",
         {"한국어", "%{disk}의 파티션 %{num}을(를) %{size}로 크기 조정", "%{size}（최소 %{min}, 최대 %{max}）",
          "%{size}（최소 %{min}, 최대 %{max}）"}},
        {"pt",
         {"Português", "Redimensionar partição %{num} em %{disk} para %{size}", "%{size}  (mín. %{min}, máx. %{max})",
          "%{size}  (mín. %{min}, máx. %{max})"}},
        {"ru",
         {"Русский", "Изменить размер раздела %{num} на %{disk} до %{size}", "%{size}  (мин. %{min}, макс. %{max})",
          "%{size}  (мин. %{min}, макс. %{max})"}},
        {"zh",
         {"中文", "将 %{disk} 上的分区 %{num} 调整为 %{size}", "%{size}（最小 %{min}，最大 %{max}）",
          "%{size}（最小 %{min}，最大 %{max}）"}},
    };
    for (const auto& [code, row] : rows) {
        EXPECT_EQ(text_of(code, "_meta.endonym"), row.endonym) << code;
        EXPECT_EQ(text_of(code, "disk.op_resize"), row.op_resize) << code;
        EXPECT_EQ(text_of(code, "disk.add_summary"), row.add_summary) << code;
        EXPECT_EQ(text_of(code, "disk.resize_summary"), row.resize_summary) << code;
        for (const auto& [key, text] : kSameEverywhere) {
            EXPECT_EQ(text_of(code, key), text) << code << " " << key;
        }
    }
}

TEST(I18nContents, TellingRows) {
    EXPECT_EQ(try_translate("hi", "storage.dropbox"), "Dropbox");
    EXPECT_EQ(try_translate("hi", "security.pin_title"), "PIN");

    const std::vector<std::string_view> names = {"size", "min", "max"};
    const std::vector<std::string_view> values = {"12 GB", "1 GB", "30 GB"};
    EXPECT_EQ(fill_placeholders(*try_translate("en", "disk.resize_summary"), names, values),
              "12 GB  (min 1 GB, max 30 GB)");
    const std::string ja = fill_placeholders(*try_translate("ja", "disk.resize_summary"), names, values);
    EXPECT_EQ(ja, "12 GB（最小 1 GB、最大 30 GB）");
    EXPECT_EQ(ja.find(" （"), std::string::npos);

    const std::string zh =
        fill_placeholders(*try_translate("zh", "disk.op_resize"), {"num", "disk", "size"}, {"3", "/dev/sda", "20 GB"});
    EXPECT_EQ(zh, "将 /dev/sda 上的分区 3 调整为 20 GB");
    EXPECT_LT(zh.find("/dev/sda"), zh.find('3'));

    for (auto code : kCodes) {
        for (std::string_view key :
             {"_meta.endonym", "language.title", "disk.resize_pending", "proton.password_show"}) {
            EXPECT_TRUE(try_translate(code, key).has_value()) << code << " " << key;
        }
    }
}

TEST(I18nContents, BuildingLeavesTheCurrentLanguage) {
    set_locale("ko");
    const Catalogue table = build_catalogue();
    EXPECT_EQ(*current_locale(), "ko");
    EXPECT_EQ(table.language_count(), kCodes.size());
    set_locale("en");
}

} // namespace
} // namespace i18n
