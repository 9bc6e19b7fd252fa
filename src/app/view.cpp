// The page on screen, and the window the wizard asks for.

#include "app/installer_app.hpp"
#include "app/page_table.hpp"
#include "app/scaffolds.hpp"
#include "i18n/translate.hpp"

namespace app {

zem::Element InstallerApp::page_view() const { return page_row(page).view(*this); }

std::uint64_t InstallerApp::view_identity() const {
    return (std::uint64_t{static_cast<std::uint8_t>(page)} << 8) | tutorial_step;
}

std::optional<std::string> InstallerApp::view_name() const {
    if (page == Page::Language) return i18n::translate("language.title");
    return std::nullopt;
}

zem::Element InstallerApp::view() const {
    // Escape with nothing to take it ends the toolkit's loop; the wizard must
    // never vanish that way (mid-install the daemon would carry on with no
    // screen). A region of no size, first in the tree, takes Escape after
    // every dialog of the page has had its turn, and is never under a finger.
    zem::GestureArea escape;
    escape.on_escape = send(Msg::Escape{});
    zem::Spacer nothing;
    nothing.width = zem::Length::px(0);
    nothing.height = zem::Length::px(0);
    escape.child = zem::Element(nothing);
    zem::Stack s;
    s.push(zem::Element(std::move(escape)), zem::Align::Start, zem::Align::Start, 0.0f);
    s.push(page_view(), zem::Align::Stretch, zem::Align::Stretch, 0.0f);
    return s;
}

// Full screen too the window carries the product's name: a compositor's
// window list and a screen reader that comes before the first frame read it.
std::optional<std::string> InstallerApp::window_title() const {
    return test ? "Tavix Installer (test)" : "Tavix Installer";
}

std::optional<zem::WindowConfig> InstallerApp::window_config() const {
    if (!requested_window_size) return std::nullopt;
    zem::WindowConfig c;
    c.title = *window_title();
    c.app_id = app_id();
    return c;
}

} // namespace app
