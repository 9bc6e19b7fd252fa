#include "app/installer_app.hpp"
#include "app/page_table.hpp"

namespace app {

InstallerApp::InstallerApp(std::optional<WindowSize> size, bool test_mode, bool configure_scenario,
                           std::shared_ptr<Effects> effects)
    : test(test_mode), configure(configure_scenario), fx(std::move(effects)) {
    tpm_present = fx->tpm_present();
    encrypt = tpm_present;
    account_needed = fx->default_home_exists() || test;
    disk_rows = app::disk_rows(fx->list_disks());
    networks = fx->scan_wifi();
    online = fx->network_online();
    if (size) layout_size = *size;
    requested_window_size = size;
}

std::string InstallerApp::app_id() const { return "net.tavix.Installer"; }

std::optional<std::chrono::milliseconds> InstallerApp::poll_interval() const {
    using namespace std::chrono_literals;
    if (apply_pending || wifi_busy || finishing) return 100ms;
    return page_row(page).poll_interval;
}

bool InstallerApp::is_animating() const {
    return apply_pending || wifi_busy || finishing || page_row(page).poll_interval.has_value();
}

std::vector<Msg> InstallerApp::poll() {
    if (apply_pending) return {Msg::ApplyOps{}};
    if (wifi_busy) return {Msg::PollWifiJob{}};
    if (finishing) return {Msg::PollFinish{}};
    const PageRow& row = page_row(page);
    return row.poll ? row.poll(*this) : std::vector<Msg>{};
}

} // namespace app
