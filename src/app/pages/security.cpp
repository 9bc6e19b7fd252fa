#include "app/pages/pages.hpp"

#include "app/installer_app.hpp"
#include "app/pages/page_parts.hpp"
#include "app/scaffolds.hpp"
#include "i18n/translate.hpp"

#include <array>

namespace app {

zem::Element security_method_row(const std::string& title, const std::string& subtitle, bool marked,
                                 SecurityMethod value) {
    const zem::Palette pal = zem::theme::palette();
    zem::Column texts = parts::centring_column(2, 0);
    // Both wrap: several languages name a method in more than the row's width.
    texts.children.push_back(parts::text(title, 15, pal.text_primary, true));
    texts.children.push_back(parts::text(subtitle, 12, pal.text_secondary, true));

    // The row is the choice, as a disk's row is: one radio button named by
    // its title, its subtitle as the description. The circle only shows it.
    zem::RadioButton radio;
    radio.selected = marked;
    radio.on_select = send(Msg::SetSecurityMethod{value});
    radio.height = control_height();
    radio.mark_only = true;

    zem::Row row;
    row.spacing = zem::Length::px(16);
    row.padding = zem::Length::px(0);
    // The texts take the width the radio leaves, and wrap in it: measured
    // at the whole row's width they ran past the radio, and a title's
    // second line into the next row.
    zem::Expanded beside;
    beside.weight = 1;
    beside.child = zem::Element(std::move(texts));
    row.children.push_back(std::move(beside));
    row.children.push_back(std::move(radio));

    zem::Container pad{zem::Element(std::move(row))};
    pad.fill = zem::Paint{marked ? pal.surface : zem::Color{0, 0, 0, 0}};
    // The chosen row is a white card on the page's grey: its edge is what
    // shows where it is, the white alone hardly differs from the grey.
    if (marked) pad.border = std::pair<zem::Color, float>{pal.accent, 2.0f};
    else pad.border.reset();
    pad.radii = {8, 8, 8, 8};
    pad.opacity = 1.0f;
    pad.top = pad.bottom = zem::Length::percent_height(1.25f).with_min(4).with_max(12);
    pad.left = pad.right = zem::Length::px(12);

    zem::GestureArea press;
    press.on_tap = send(Msg::SetSecurityMethod{value});
    press.label = title;
    press.description = subtitle;
    press.selected = marked;
    press.focusable = true;
    press.child = zem::Element(std::move(pad));
    return press;
}

zem::Element security_page(const InstallerApp& app) {
    using i18n::translate;
    struct Method {
        const char* title;
        const char* sub;
    };
    static constexpr std::array<Method, SECURITY_METHOD_COUNT> METHODS = {{
        {"security.pin_title", "security.pin_sub"},
        {"security.fingerprint_title", "security.fingerprint_sub"},
        {"security.face_title", "security.face_sub"},
        {"security.pattern_title", "security.pattern_sub"},
    }};

    zem::Column list = parts::centring_column(0, 16);
    for (std::uint8_t v = 0; v < METHODS.size(); ++v) {
        const auto method = static_cast<SecurityMethod>(v);
        list.children.push_back(security_method_row(translate(METHODS[v].title), translate(METHODS[v].sub),
                                                    app.chosen.security_method == method, method));
    }

    zem::Column content = parts::centring_column(24, 16);
    content.children.push_back(page_title(translate("security.title"), translate("security.subtitle")));
    content.children.push_back(std::move(list));
    content.children.push_back(info_card(std::nullopt, {translate("security.card")}));

    zem::Column page = parts::centring_column(24, 24);
    page.children.push_back(page_header(Page::Security, app.tutorial_step, app.configure));
    page.children.push_back(parts::scroll(std::move(content)));
    std::optional<Msg> next;
    if (app.chosen.security_method) next = Msg::Next{};
    page.children.push_back(continue_saying_why(translate("security.cta"), std::move(next),
                                                translate("security.continue_why"), app.layout_size));
    page.children.push_back(parts::plain_button(translate("common.skip_for_now"), Msg::SkipSecurity{}));
    return page_background(std::move(page));
}

} // namespace app
