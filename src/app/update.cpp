// Message handling: every message the pages, the poll and the workers send
// ends here.

#include "app/disk_editor.hpp"
#include "app/installer_app.hpp"
#include "app/wifi.hpp"
#include "i18n/translate.hpp"

#include <type_traits>

namespace app {

namespace {

template <class T>
inline constexpr bool always_false = false;

template <class T, class... Ks>
inline constexpr bool one_of = (std::is_same_v<T, Ks> || ...);

} // namespace

void InstallerApp::update(Msg m) {
    std::visit(
        [&](auto& k) {
            using T = std::decay_t<decltype(k)>;
            using M = Msg;
            // Navigation.
            if constexpr (one_of<T, M::Next, M::UseCellular, M::ProtonSubmit, M::FinishContinue>) {
                advance();
            } else if constexpr (std::is_same_v<T, M::Back>) {
                auto [p, s] = previous_page(page, tutorial_step, *this);
                set_page(p, s);
            } else if constexpr (std::is_same_v<T, M::Escape>) {
                escape();
            } else if constexpr (std::is_same_v<T, M::GoTo>) {
                // A page byte from a page that does not exist must never
                // become a Page: the page table has only PAGE_COUNT rows.
                if (k.page >= PAGE_COUNT) return;
                set_page(static_cast<Page>(k.page), k.step);
            } else if constexpr (std::is_same_v<T, M::ProtonSkip>) {
                set_page(Page::Permissions);
            } else if constexpr (std::is_same_v<T, M::SkipSecurity>) {
                set_page(Page::Finish);
            } else if constexpr (std::is_same_v<T, M::RegisterMoreFingerprints>) {
                set_page(Page::FingerprintEnroll);
            } else if constexpr (std::is_same_v<T, M::SkipTutorial>) {
                set_page(Page::Done);
            } else if constexpr (std::is_same_v<T, M::Reboot>) {
                // The window may only go once the restart is accepted;
                // otherwise the page stays with the reason.
                if (test) set_page(Page::Done);
                else request_reboot();
            } else if constexpr (std::is_same_v<T, M::RebootAnswered>) {
                take_reboot_answer(k.status);
            } else if constexpr (std::is_same_v<T, M::BackToDisks>) {
                back_to_disks();
            }
            // Language.
            else if constexpr (std::is_same_v<T, M::PickLanguage>) {
                i18n::set_locale(k.code);
                locale = k.code;
                // The target's locale takes seconds to compile: begun now,
                // it is ready long before the install needs it.
                if (!configure && !test) spawn([fx = fx, code = k.code] { fx->prepare_locale(code); });
                // The page turns at once: the rows take the new language from
                // the disks already listed, and follow a new listing when its
                // worker is done; none is made while the disks are as the
                // one shown (or running) found them.
                disk.rows = app::disk_rows(disk.listed);
                if (disks_may_have_changed()) list_disks_in_background();
                advance();
            }
            // Target.
            else if constexpr (std::is_same_v<T, M::SelectDisk>) {
                // A target too small for the system can only fail: never chosen.
                const auto& rows = disk.rows;
                if (k.disk < rows.size() && !unfit_reason(*this, rows[k.disk], nullptr))
                    disk.target = {TargetSelection::WholeDisk{rows[k.disk].path}};
            } else if constexpr (std::is_same_v<T, M::SelectPartition>) {
                // Nor is a gap without a free table entry.
                const auto& rows = disk.rows;
                if (k.disk < rows.size() && k.partition < rows[k.disk].partitions.size() &&
                    !rows[k.disk].partitions[k.partition].no_slot &&
                    !unfit_reason(*this, rows[k.disk], &rows[k.disk].partitions[k.partition]) &&
                    !disk_editor::delete_staged(disk.staged_ops, rows[k.disk].path,
                                                rows[k.disk].partitions[k.partition].number))
                    disk.target = from_row(rows[k.disk].path, rows[k.disk].partitions[k.partition]);
            } else if constexpr (std::is_same_v<T, M::AskInstall>) {
                if (!is_none(disk.target)) open_dialog(InstallConfirm{});
            } else if constexpr (std::is_same_v<T, M::ConfirmInstall>) {
                if (dialog_is<InstallConfirm>()) close_dialog();
                advance();
            } else if constexpr (std::is_same_v<T, M::CancelInstallConfirm>) {
                if (dialog_is<InstallConfirm>()) close_dialog();
            } else if constexpr (std::is_same_v<T, M::DismissError>) {
                if (dialog_is<ErrorDialog>()) close_dialog();
            }
            // Forms: stored as typed; the rules judge them where they are used.
            else if constexpr (std::is_same_v<T, M::SetUsername>) {
                account.username = std::move(k.text);
            } else if constexpr (std::is_same_v<T, M::SetHostname>) {
                account.hostname = std::move(k.text);
            } else if constexpr (std::is_same_v<T, M::SetPassword>) {
                account.password = std::move(k.text);
            } else if constexpr (std::is_same_v<T, M::SetPasswordConfirm>) {
                account.password_confirm = std::move(k.text);
            } else if constexpr (std::is_same_v<T, M::ToggleEncrypt>) {
                account.encrypt = !account.encrypt;
                account.encrypt_focus = ++focus_request;
            } else if constexpr (std::is_same_v<T, M::SetProtonName>) {
                proton.name = std::move(k.text);
            } else if constexpr (std::is_same_v<T, M::SetProtonEmail>) {
                proton.email = std::move(k.text);
            } else if constexpr (std::is_same_v<T, M::SetProtonPassword>) {
                proton.password = std::move(k.text);
            } else if constexpr (std::is_same_v<T, M::ToggleProtonPasswordVisible>) {
                proton.password_visible = !proton.password_visible;
            }
            // Configure-scenario choices.
            else if constexpr (std::is_same_v<T, M::SetNavigationStyle>) {
                chosen.navigation_style = k.style;
            } else if constexpr (std::is_same_v<T, M::SetStorage>) {
                chosen.storage = k.storage;
                if (!k.go_on) return;
                if (k.storage == Storage::Proton) set_page(Page::Proton);
                else advance();
            } else if constexpr (std::is_same_v<T, M::TogglePermission>) {
                std::size_t i = k.permission < 3 ? k.permission : 3;
                chosen.permissions[i] = !chosen.permissions[i];
            } else if constexpr (std::is_same_v<T, M::SetSecurityMethod>) {
                chosen.security_method = k.method;
                if (k.method == SecurityMethod::Fingerprint) set_page(Page::FingerprintEnroll);
            }
            // Install tracking.
            else if constexpr (std::is_same_v<T, M::InstallChanged>) {
                take_install_change();
            } else if constexpr (std::is_same_v<T, M::PlanChecked>) {
                take_plan(k.plan);
            } else if constexpr (std::is_same_v<T, M::InstallFound>) {
                take_found_install(k);
            } else if constexpr (std::is_same_v<T, M::InstallEvent>) {
                take_install_event(k);
            } else if constexpr (std::is_same_v<T, M::AskCancelInstall>) {
                if (install.phase && !past_cancelling(*install.phase)) open_dialog(CancelInstallConfirm{});
            } else if constexpr (std::is_same_v<T, M::ConfirmCancelInstall>) {
                if (dialog_is<CancelInstallConfirm>()) close_dialog();
                if (install.phase) {
                    if (install.closing == InstallState::Closing::Asked)
                        install.closing = InstallState::Closing::Confirmed;
                    fx->cancel_install();
                }
            } else if constexpr (std::is_same_v<T, M::DismissCancelInstall>) {
                if (dialog_is<CancelInstallConfirm>()) close_dialog();
                if (install.closing == InstallState::Closing::Asked) install.closing = InstallState::Closing::No;
            } else if constexpr (std::is_same_v<T, M::FinishAnswered>) {
                take_finish(k.outcome);
            }
            // Workers' answers about the machine.
            else if constexpr (std::is_same_v<T, M::DisksListed>) {
                take_disks(k);
            } else if constexpr (std::is_same_v<T, M::SystemMeasured>) {
                take_system_size(k.bytes);
            } else if constexpr (std::is_same_v<T, M::MountsChanged>) {
                mounts_changed();
            } else if constexpr (std::is_same_v<T, M::NetworksFound>) {
                take_network_state(k);
            }
            // The partition editor and the wireless page have their own homes.
            else if constexpr (one_of<T, M::StageWipe, M::StageDelete, M::DiscardOps, M::AskApply, M::ConfirmApply,
                                      M::DiskOpsApplied, M::BatchDisksListed, M::CancelApply, M::OpenResize,
                                      M::CancelResize, M::ResizeSlider, M::ApplyResize, M::OpenCreate, M::CancelCreate,
                                      M::CreateSlider, M::ApplyCreate, M::ResizeMeasured>) {
                disk_editor::update(*this, Msg{std::move(k)});
            } else if constexpr (one_of<T, M::SelectNetwork, M::SetWifiPassword, M::ToggleWifiPasswordVisible,
                                        M::ConnectWifi, M::WifiConnectAnswered, M::ConnectivityChecked,
                                        M::CancelWifiPassword, M::RefreshConnectivity, M::OpenHiddenNetwork,
                                        M::SetHiddenSsid, M::SetHiddenPassword, M::ToggleHiddenPasswordVisible,
                                        M::ConnectHidden, M::CancelHidden>) {
                wifi::update(*this, Msg{std::move(k)});
            } else {
                static_assert(always_false<T>, "a message without a handler");
            }
        },
        m.kind);
}

} // namespace app
