#include "app/pages/pages.hpp"

#include "app/installer_app.hpp"
#include "app/pages/artwork.hpp"
#include "app/pages/page_parts.hpp"
#include "app/scaffolds.hpp"
#include "i18n/translate.hpp"

#include <span>

namespace app {

namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

} // namespace

// No continue button: a choice tapped is recorded and leaves the page at once.
zem::Element storage_page(const InstallerApp& app) {
    using i18n::translate;
    const zem::Palette pal = zem::theme::palette();
    auto caption = [&](const char* key) {
        return parts::text(translate(key), 12, pal.text_secondary, true, zem::TextAlign::Center);
    };

    zem::Column content = parts::centring_column(24, 16);
    auto& c = content.children;
    c.push_back(page_title(translate("storage.title"), std::nullopt));
    // A caption over the first row, not a summary of the page: the page has
    // no description of its own.
    c.push_back(caption("storage.recommended"));
    // A tap or Return chooses and goes on; space, as on any choice, only
    // chooses, so a keyboard user hears the row chosen before moving on.
    auto row = [&](const char* key, std::optional<std::span<const std::uint8_t>> mark, Storage s) {
        return choice_row(translate(key), mark, app.chosen.storage == s, Msg::SetStorage{s}, Msg::SetStorage{s, false});
    };
    c.push_back(row("storage.local", std::nullopt, Storage::Local));
    c.push_back(caption("storage.external_hint"));
    c.push_back(row("storage.proton", bytes(art::PROTON_MARK), Storage::Proton));
    c.push_back(row("storage.dropbox", bytes(art::DROPBOX_MARK), Storage::Dropbox));

    zem::Column page = parts::centring_column(24, 24);
    page.children.push_back(page_header(Page::Storage, app.tutorial_step, app.configure));
    page.children.push_back(parts::scroll(std::move(content)));
    return page_background(std::move(page));
}

} // namespace app
