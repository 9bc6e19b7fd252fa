#include "app/pages/pages.hpp"

#include "app/installer_app.hpp"
#include "app/pages/page_parts.hpp"
#include "app/scaffolds.hpp"
#include "i18n/translate.hpp"

#include <algorithm>

namespace app {

namespace {

// The page's spacing in full, and where the window is too low to show it
// all so: the page then fits in less spacing, a smaller logo and title type,
// rather than hiding its last lines below a fold nothing points to. A phone
// turned has the width and not the height: there the margins tighten too and
// the cards take the width, so that each line of theirs is one line.
struct Spacing {
    float margin, page, content, content_padding, cards, card_inset, card_padding, card_rows;
    std::uint32_t logo_divisor;
    bool capped_cards;
};
constexpr Spacing FULL{24, 24, 24, 16, 16, 20, 16, 12, 4, true};
constexpr Spacing TIGHT{24, 12, 12, 8, 8, 12, 4, 8, 6, true};
constexpr Spacing TURNED{12, 6, 8, 0, 8, 6, 4, 4, 6, false};

constexpr float CARD_PX = 15, ICON_PX = 18;

zem::Element card(std::vector<zem::Element> rows, const Spacing& sp) {
    zem::Column col;
    col.spacing = zem::Length::px(sp.card_rows);
    col.padding = zem::Length::px(sp.card_padding);
    col.center_x = true;
    col.children = std::move(rows);
    zem::Container c{zem::Element(std::move(col))};
    c.fill = zem::Paint{zem::theme::palette().surface};
    c.radii = {16, 16, 16, 16};
    c.insets(zem::Length::px(sp.card_inset));
    return c;
}

zem::Element icon_row(std::string_view icon, zem::Text label) {
    zem::Row row;
    row.spacing = zem::Length::px(12);
    row.children.push_back(parts::icon_or_flex(icon, static_cast<std::uint32_t>(ICON_PX)));
    zem::Expanded grow;
    grow.weight = 1;
    grow.child = zem::Element(std::move(label));
    row.children.push_back(std::move(grow));
    return row;
}

zem::Text card_text(std::string s) {
    zem::Text t = parts::text(std::move(s), CARD_PX, zem::theme::palette().text_primary);
    t.wrap = true;
    return t;
}

const char* const BULLETS[] = {"welcome.bullet_1", "welcome.bullet_2", "welcome.bullet_3", "welcome.bullet_4"};

// Whether the page laid out in full spacing would reach below the window,
// by generous guesses of its texts' heights.
bool too_low_for_full(WindowSize size, float cards_padding) {
    const auto [w, h] = size;
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    const float control = std::clamp(0.05f * fh, 44.0f, 48.0f);
    const float room = fh - 2.0f * FULL.margin - 2.0f * control - 2.0f * FULL.page;
    const std::string title = i18n::translate("welcome.title"), subtitle = i18n::translate("welcome.subtitle");
    const float inner = fw - 2.0f * FULL.margin - 2.0f * FULL.content_padding;
    float need = 2.0f * FULL.content_padding + static_cast<float>(std::min(w, h) / FULL.logo_divisor) +
                 2.0f * FULL.content + title_height_guess(title, subtitle, inner, false);
    const float cards_w = w > h ? std::min(inner, 0.4f * fw) : inner;
    const float text_w =
        cards_w - 2.0f * cards_padding - 2.0f * (FULL.card_inset + FULL.card_padding) - ICON_PX - 12.0f;
    float bullets = 0;
    for (const char* key : BULLETS) bullets += wrapped_height_guess(i18n::translate(key), CARD_PX, text_w);
    need += 2.0f * cards_padding + FULL.cards;
    need += bullets + 3.0f * FULL.card_rows + 2.0f * (FULL.card_inset + FULL.card_padding);
    need += wrapped_height_guess(i18n::translate("welcome.duration"), CARD_PX, text_w) +
            2.0f * (FULL.card_inset + FULL.card_padding);
    return need > room;
}

// An upright window too low for the full spacing takes the tight one; a
// window wider than tall keeps the full one where it is tall enough (a
// laptop's: its cards take only part of its width and its content scrolls),
// and a low one (a phone turned) that would hide its cards takes the turned
// one.
const Spacing& spacing_for(WindowSize size, float cards_padding) {
    const auto [w, h] = size;
    if (w == 0 || h == 0 || !too_low_for_full(size, cards_padding)) return FULL;
    if (w < h) return TIGHT;
    return h < SHORT_WINDOW ? TURNED : FULL;
}

} // namespace

zem::Element welcome_bullet(const std::string& label) {
    return icon_row("feedback/ok", card_text(label).font_weight(700));
}

zem::Element welcome_page(const InstallerApp& app) {
    const auto [w, h] = app.layout_size;
    // On a phone narrower than the one the page was drawn for, the cards'
    // own margin would leave their lines too narrow for a long word.
    const Spacing& sp = spacing_for(app.layout_size, w < 400 ? 0.0f : 16.0f);
    const bool tight = &sp != &FULL;
    const float cards_padding = w < 400 || !sp.capped_cards ? 0.0f : 16.0f;

    zem::Column page;
    page.spacing = zem::Length::px(sp.page);
    page.padding = zem::Length::px(sp.margin);
    page.center_x = true;
    page.children.push_back(page_header(Page::Welcome, 0, app.configure));

    zem::Column content;
    content.spacing = zem::Length::px(sp.content);
    content.padding = zem::Length::px(sp.content_padding);
    content.center_x = true;
    content.children.push_back(parts::branding_logo(std::min(w, h) / sp.logo_divisor).value_or(parts::flex()));
    const std::string title = i18n::translate("welcome.title"), subtitle = i18n::translate("welcome.subtitle");
    content.children.push_back(tight ? compact_page_title(title, subtitle) : page_title(title, subtitle));

    zem::Column cards;
    cards.spacing = zem::Length::px(sp.cards);
    cards.padding = zem::Length::px(cards_padding);
    cards.center_x = true;
    if (w > h && sp.capped_cards) cards.max_width = zem::Length::px(0.4f * static_cast<float>(w));
    std::vector<zem::Element> bullets;
    for (const char* key : BULLETS) bullets.push_back(welcome_bullet(i18n::translate(key)));
    cards.children.push_back(card(std::move(bullets), sp));
    std::vector<zem::Element> duration;
    duration.push_back(icon_row("features/clock", card_text(i18n::translate("welcome.duration"))));
    cards.children.push_back(card(std::move(duration), sp));
    content.children.push_back(std::move(cards));

    page.children.push_back(parts::scroll(std::move(content)));
    page.children.push_back(primary_button(i18n::translate("welcome.cta"), Msg::Next{}));
    return page_background(std::move(page));
}

} // namespace app
