#include "app/pages/pages.hpp"

#include "app/installer_app.hpp"
#include "app/pages/artwork.hpp"
#include "app/pages/disk_page.hpp"
#include "app/pages/page_parts.hpp"
#include "app/scaffolds.hpp"
#include "i18n/translate.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace app {

std::uint32_t navigation_card_size(std::uint32_t window_width) {
    const std::uint32_t a = window_width > 64 ? window_width - 64 : 0;
    const std::uint32_t b = a / 2;
    const std::uint32_t c = b > 24 ? b - 24 : 0;
    return std::max<std::uint32_t>(std::min<std::uint32_t>(c, 220), 96);
}

namespace {

// A page's margins and the spacing between its header, pane and Continue,
// and the margins on a short window.
constexpr float PAGE_GAP = 24;
constexpr float TIGHT_GAP = 12;
// The pane holding the cards beside the title keeps room for their focus
// rings all round.
constexpr float RING_ROOM = 8;
constexpr std::uint32_t LEAST_PICTURE = 40;
// Under this a picture no longer pays for the title above it, where the
// title can go beside the cards.
constexpr std::uint32_t FAIR_PICTURE = 96;
// The marked card's border, and the check before its name.
constexpr float MARKED_BORDER = 4.0f;
constexpr std::uint32_t CHECK_SIZE = 18;

// What a card takes besides its picture, at the card's width: the frame's
// insets and border, the card's padding and spacing, the name's line and
// the longer of the two subtitles as it wraps (both cards are as tall as
// the taller).
float card_without_picture(float card_width) {
    // Lines broken between words end short of the width: a third of it
    // is kept for that.
    const float text_width = (2.0f / 3.0f) * (card_width - 2.0f * 16.0f);
    float subtitle = 0;
    for (const char* key : {"navigation.gestures_subtitle", "navigation.buttons_subtitle"})
        subtitle = std::max(subtitle, wrapped_height_guess(i18n::translate(key), 12.0f, text_width));
    return 2.0f * 12.0f + 2.0f * MARKED_BORDER + 2.0f * 16.0f + 2.0f * 8.0f + 22.0f + subtitle;
}

// A check in a disc of the accent, in the theme's colours of the moment.
std::string check_mark(zem::Color disc, zem::Color tick) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\">"
           "<circle cx=\"12\" cy=\"12\" r=\"12\" fill=\"" +
           parts::hex(disc) + "\"/><path d=\"M6.5 12.5l3.5 3.5 7.5-7.5\" fill=\"none\" stroke=\"" + parts::hex(tick) +
           "\" stroke-width=\"2.6\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>";
}

std::uint32_t picture_for(float room, std::uint32_t by_width) {
    const float s = std::floor(std::max(room, 0.0f));
    return std::clamp<std::uint32_t>(static_cast<std::uint32_t>(s), std::min(by_width, LEAST_PICTURE), by_width);
}

} // namespace

NavigationLayout navigation_layout(std::pair<std::uint32_t, std::uint32_t> window) {
    const auto [w, h] = window;
    const std::uint32_t by_width = navigation_card_size(w);
    if (h == 0) return {by_width, false, false};
    NavigationLayout out;
    out.tight = h < SHORT_WINDOW;
    const float gap = out.tight ? TIGHT_GAP : PAGE_GAP;
    const float control = std::clamp(0.05f * static_cast<float>(h), MIN_TOUCH_TARGET, 48.0f);
    // The page's margins, header, Continue and the spacing between them
    // leave the pane the cards scroll in; on a narrow window the reason
    // Continue does not answer goes under it, and room is kept for it
    // whether or not it shows, so that choosing a card moves nothing.
    float pane = static_cast<float>(h) - 4.0f * gap - 2.0f * control;
    if (!reason_fits_beside(i18n::translate("common.continue"), window))
        pane -= 8.0f + wrapped_height_guess(i18n::translate("navigation.continue_why"), 12.0f,
                                            static_cast<float>(w) - 2.0f * gap);
    const float inner = static_cast<float>(w) - 2.0f * gap;

    // Above the cards, the title takes its block and the content's padding
    // and spacing; the cards share the content's width.
    const float text_width = inner - 2.0f * 16.0f - 2.0f * 16.0f;
    const float title = 2.0f * 16.0f + wrapped_height_guess(i18n::translate("navigation.title"), 26.0f, text_width) +
                        8.0f + wrapped_height_guess(i18n::translate("navigation.subtitle"), 14.0f, text_width);
    const float card_above = (inner - 2.0f * 16.0f - 16.0f) / 2.0f;
    const std::uint32_t above =
        picture_for(pane - 2.0f * 16.0f - title - 24.0f - card_without_picture(card_above), by_width);
    const bool wide = 2 * w >= 3 * h;
    if (!wide || above >= std::min(by_width, FAIR_PICTURE)) {
        out.picture = above;
        return out;
    }
    // Beside, the title takes two fifths of the width and the cards the
    // rest, in a pane of the whole height.
    out.title_beside = true;
    const float cards = (inner - 16.0f) * 3.0f / 5.0f - 2.0f * RING_ROOM;
    const float card_beside = (cards - 16.0f) / 2.0f;
    out.picture = picture_for(pane - 2.0f * RING_ROOM - card_without_picture(card_beside), by_width);
    return out;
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
    // Unmarked, the border is what tells the white card from the page (the
    // divider's faint line would not). The accent stands less far from the
    // page than that dark edge, so the marked card is told by more than its
    // hue: a border thicker than any card edge, and a check before its name.
    frame.border = marked ? std::pair<zem::Color, float>{accent, MARKED_BORDER} : card_edge();

    zem::Column col = parts::centring_column(8, 16);
    col.children.push_back(std::move(frame));
    zem::Text t = parts::text(title, 15, pal.text_primary, true, zem::TextAlign::Center);
    t.font_weight(700);
    if (auto check = marked ? parts::svg_image(check_mark(accent, pal.surface), CHECK_SIZE) : std::nullopt) {
        zem::Row named;
        named.spacing = zem::Length::px(6);
        named.padding = zem::Length::px(0);
        named.children.push_back(std::move(*check));
        named.children.push_back(std::move(t));
        col.children.push_back(std::move(named));
    } else {
        col.children.push_back(std::move(t));
    }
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
    const NavigationLayout at = navigation_layout(app.layout_size);
    const std::uint32_t s = at.picture;

    zem::Row cards;
    cards.spacing = zem::Length::px(16);
    cards.padding = zem::Length::px(0);
    // Both cards as tall as the taller, their contents from the top: titles
    // and subtitles that wrap to different numbers of lines leave the
    // pictures and titles side by side.
    cards.stretch = true;
    auto expand = [](zem::Element e, std::uint32_t weight) {
        zem::Expanded x;
        x.weight = weight;
        x.child = std::move(e);
        return x;
    };
    cards.children.push_back(
        expand(navigation_card(translate("navigation.gestures_title"), translate("navigation.gestures_subtitle"),
                               art::GESTURES_NAV, app.chosen.navigation_style == NavigationStyle::Gestures,
                               Msg::SetNavigationStyle{NavigationStyle::Gestures}, pal.accent, s),
               1));
    cards.children.push_back(
        expand(navigation_card(translate("navigation.buttons_title"), translate("navigation.buttons_subtitle"),
                               art::BUTTONS_NAV, app.chosen.navigation_style == NavigationStyle::Buttons,
                               Msg::SetNavigationStyle{NavigationStyle::Buttons}, pal.accent, s),
               1));

    const float gap = at.tight ? 12 : 24;
    zem::Column page = parts::centring_column(gap, gap);
    page.children.push_back(page_header(Page::Navigation, app.tutorial_step, app.configure));
    if (at.title_beside) {
        // A short, wide window (a phone turned) has no room for the title
        // above cards it shows whole on arrival: the title takes a pane of
        // its own beside them, as on the disk page.
        zem::Column title = parts::centring_column(0, 0);
        title.children.push_back(page_title(translate("navigation.title"), translate("navigation.subtitle")));
        zem::Column held = parts::centring_column(0, 8);
        held.children.push_back(std::move(cards));
        zem::Row row;
        row.spacing = zem::Length::px(16);
        row.padding = zem::Length::px(0);
        row.stretch = true;
        row.children.push_back(expand(parts::scroll(std::move(title)), 2));
        row.children.push_back(expand(parts::scroll(std::move(held)), 3));
        page.children.push_back(expand(zem::Element(std::move(row)), 1));
    } else {
        zem::Column content = parts::centring_column(24, 16);
        content.children.push_back(page_title(translate("navigation.title"), translate("navigation.subtitle")));
        content.children.push_back(std::move(cards));
        page.children.push_back(parts::scroll(std::move(content)));
    }
    std::optional<Msg> next;
    if (app.chosen.navigation_style) next = Msg::Next{};
    page.children.push_back(continue_saying_why(translate("common.continue"), std::move(next),
                                                translate("navigation.continue_why"), app.layout_size));
    return page_background(std::move(page));
}

} // namespace app
