// The page on screen, and the window the wizard asks for.

#include "app/installer_app.hpp"
#include "app/page_table.hpp"

namespace app {

zem::Element InstallerApp::view() const { return page_row(page).view(*this); }

std::optional<zem::WindowConfig> InstallerApp::window_config() const {
    if (!requested_window_size) return std::nullopt;
    zem::WindowConfig c;
    c.title = test ? "Tavix Installer (test)" : "Tavix Installer";
    c.app_id = app_id();
    return c;
}

} // namespace app
