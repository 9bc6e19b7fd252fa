#include "app/pages/pages.hpp"

#include "app/installer_app.hpp"
#include "app/pages/artwork.hpp"
#include "app/pages/page_parts.hpp"
#include "app/scaffolds.hpp"
#include "i18n/translate.hpp"

#include <algorithm>

namespace app {

std::uint32_t navigation_card_size(std::uint32_t window_width) {
    const std::uint32_t a = window_width > 64 ? window_width - 64 : 0;
    const std::uint32_t b = a / 2;
    const std::uint32_t c = b > 24 ? b - 24 : 0;
    return std::max<std::uint32_t>(std::min<std::uint32_t>(c, 220), 96);
}

std::uint32_t navigation_card_size(std::uint32_t window_width, std::uint32_t window_height) {
    // The page's margins, header, Continue and the spacing between them
    // leave the scrolled pane; a card's picture leaves room in it for the
    // rest of the card (its frame, padding, title and a subtitle of two
    // lines) and the focus ring drawn just outside it, so that a card Tab
    // scrolls to shows whole. On a window too short for a picture of even
    // 40 px the cards scroll.
    constexpr std::uint32_t around_pane = 2 * 24 + 2 * 24 + 2 * 44;
    constexpr std::uint32_t around_picture = 2 * 12 + 2 * 2 + 2 * 16 + 2 * 8 + 22 + 2 * 16 + 2 * 4;
    constexpr std::uint32_t least = 40;
    const std::uint32_t by_width = navigation_card_size(window_width);
    if (window_height < around_pane + around_picture + least) return std::min(by_width, least);
    return std::min(by_width, window_height - around_pane - around_picture);
}

zem::Element navigation_card(const std::string& title, const std::string& subtitle, std::string_view svg, bool marked,
                             Msg msg, zem::Color accent, std::uint32_t s) {
    const zem::Palette pal = zem::theme::palette();
    zem::Container frame{parts::svg_or_flex(svg, s)};
    frame.fill = zem::Paint{pal.surface};
    frame.radii = {16, 16, 16, 16};
    frame.insets(zem::Length::px(12));
    frame.max_width.reset();
    frame.surface.reset();
    frame.opacity = 1.0f;
    // Marking shows only in the frame's border; unmarked, the border is
    // still what tells the white card from the page (the divider's faint
    // line would not).
    frame.border = marked ? std::pair<zem::Color, float>{accent, 2.0f} : card_edge();

    zem::Column col = parts::centring_column(8, 16);
    col.children.push_back(std::move(frame));
    zem::Text t = parts::text(title, 15, pal.text_primary, true, zem::TextAlign::Center);
    t.font_weight(700);
    col.children.push_back(std::move(t));
    col.children.push_back(parts::text(subtitle, 12, pal.text_secondary, true, zem::TextAlign::Center));

    zem::GestureArea card;
    card.on_tap = send(std::move(msg));
    card.focusable = true;
    card.label = title;
    card.description = subtitle;
    card.selected = marked;
    card.child = zem::Element(std::move(col));
    return card;
}

zem::Element navigation_page(const InstallerApp& app) {
    using i18n::translate;
    const zem::Palette pal = zem::theme::palette();
    const std::uint32_t s = navigation_card_size(app.layout_size.first, app.layout_size.second);

    zem::Row cards;
    cards.spacing = zem::Length::px(16);
    cards.padding = zem::Length::px(0);
    // Both cards as tall as the taller, their contents from the top: titles
    // and subtitles that wrap to different numbers of lines leave the
    // pictures and titles side by side.
    cards.stretch = true;
    auto expand = [](zem::Element e) {
        zem::Expanded x;
        x.weight = 1;
        x.child = std::move(e);
        return x;
    };
    cards.children.push_back(
        expand(navigation_card(translate("navigation.gestures_title"), translate("navigation.gestures_subtitle"),
                               art::GESTURES_NAV, app.chosen.navigation_style == NavigationStyle::Gestures,
                               Msg::SetNavigationStyle{NavigationStyle::Gestures}, pal.accent, s)));
    cards.children.push_back(
        expand(navigation_card(translate("navigation.buttons_title"), translate("navigation.buttons_subtitle"),
                               art::BUTTONS_NAV, app.chosen.navigation_style == NavigationStyle::Buttons,
                               Msg::SetNavigationStyle{NavigationStyle::Buttons}, pal.accent, s)));

    zem::Column content = parts::centring_column(24, 16);
    content.children.push_back(page_title(translate("navigation.title"), translate("navigation.subtitle")));
    content.children.push_back(std::move(cards));

    zem::Column page = parts::centring_column(24, 24);
    page.children.push_back(page_header(Page::Navigation, app.tutorial_step, app.configure));
    page.children.push_back(parts::scroll(std::move(content)));
    std::optional<Msg> next;
    if (app.chosen.navigation_style) next = Msg::Next{};
    page.children.push_back(continue_saying_why(translate("common.continue"), std::move(next),
                                                translate("navigation.continue_why"), app.layout_size));
    return page_background(std::move(page));
}

} // namespace app
