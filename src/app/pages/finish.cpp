#include "app/pages/pages.hpp"

#include "app/installer_app.hpp"
#include "app/pages/page_parts.hpp"
#include "app/scaffolds.hpp"
#include "i18n/translate.hpp"

#include <algorithm>
#include <cmath>

namespace app {

namespace {

// A teal disc with a soft rim, a drop shadow and a white check mark.
constexpr std::string_view CHECK =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="122" height="122" viewBox="0 0 122 122" fill="none">
<defs>
<filter id="shade" x="0" y="0" width="122" height="122" filterUnits="userSpaceOnUse" color-interpolation-filters="sRGB">
<feFlood flood-opacity="0" result="none"/>
<feColorMatrix in="SourceAlpha" type="matrix" values="0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 127 0" result="alpha"/>
<feOffset dy="2"/>
<feGaussianBlur stdDeviation="4.5"/>
<feColorMatrix type="matrix" values="0 0 0 0 0.2 0 0 0 0 0.2 0 0 0 0 0.2 0 0 0 0.25 0"/>
<feBlend mode="normal" in2="none" result="drop"/>
<feBlend mode="normal" in="SourceGraphic" in2="drop" result="shape"/>
<feColorMatrix in="SourceAlpha" type="matrix" values="0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 127 0" result="a1"/>
<feOffset dx="2" dy="2"/>
<feGaussianBlur stdDeviation="2"/>
<feComposite in2="a1" operator="arithmetic" k2="-1" k3="1"/>
<feColorMatrix type="matrix" values="0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0.35 0"/>
<feBlend mode="normal" in2="shape" result="inner1"/>
<feColorMatrix in="SourceAlpha" type="matrix" values="0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 127 0" result="a2"/>
<feOffset dx="-2" dy="-2"/>
<feGaussianBlur stdDeviation="2"/>
<feComposite in2="a2" operator="arithmetic" k2="-1" k3="1"/>
<feColorMatrix type="matrix" values="0 0 0 0 0 0 0 0 0 0.2 0 0 0 0 0.3 0 0 0 0.3 0"/>
<feBlend mode="normal" in2="inner1" result="inner2"/>
<feColorMatrix in="SourceAlpha" type="matrix" values="0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 127 0" result="a3"/>
<feOffset dy="6"/>
<feGaussianBlur stdDeviation="6"/>
<feComposite in2="a3" operator="arithmetic" k2="-1" k3="1"/>
<feColorMatrix type="matrix" values="0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0.2 0"/>
<feBlend mode="normal" in2="inner2" result="inner3"/>
<feColorMatrix in="SourceAlpha" type="matrix" values="0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 127 0" result="a4"/>
<feOffset dy="-6"/>
<feGaussianBlur stdDeviation="6"/>
<feComposite in2="a4" operator="arithmetic" k2="-1" k3="1"/>
<feColorMatrix type="matrix" values="0 0 0 0 0 0 0 0 0 0.1 0 0 0 0 0.2 0 0 0 0.25 0"/>
<feBlend mode="normal" in2="inner3"/>
</filter>
<linearGradient id="rim" x1="9" y1="9" x2="113" y2="113" gradientUnits="userSpaceOnUse">
<stop stop-color="#FFFFFF"/>
<stop offset="1" stop-color="#FFFFFF" stop-opacity="0"/>
</linearGradient>
<clipPath id="bgblur"><rect x="9" y="9" width="104" height="104" rx="52"/></clipPath>
<clipPath id="mark"><rect x="37" y="37" width="48" height="48"/></clipPath>
</defs>
<g filter="url(#shade)" data-backdrop-blur="22.5" clip-path="url(#bgblur)">
<rect x="9" y="9" width="104" height="104" rx="52" fill="#0091AD"/>
</g>
<rect x="9.5" y="9.5" width="103" height="103" rx="51.5" stroke="url(#rim)"/>
<g clip-path="url(#mark)">
<path d="M41 62.5l4.2-4.2 9.3 9.3 21.3-21.3 4.2 4.2L54.5 76z" fill="#FFFFFF"/>
</g>
</svg>)svg";

// Only what this run made true: encryption when the user chose it with the
// account that carries it; the permission rules the system holds for every
// app. The wizard offers no theme, so it claims none.
std::vector<std::string> configured_lines(const InstallerApp& app) {
    std::vector<std::string> lines;
    if (app.account_needed && app.account.encrypt) lines.push_back(i18n::translate("finish.bullet_1"));
    lines.push_back(i18n::translate("finish.bullet_2"));
    return lines;
}

// The page's spacing and check mark in full, or, in a window too low to
// show its title and card so (a phone turned), tighter spacing, the compact
// title and a check mark as large as the height left allows: the page says
// what happened beside its buttons rather than below a fold nothing points
// to.
struct FinishLayout {
    float page = 24, content = 24, content_padding = 16;
    bool compact = false;
    std::uint32_t picture = 160;
};
constexpr FinishLayout FINISH_FULL{};
constexpr float FINISH_TIGHT_PAGE = 12, FINISH_TIGHT_CONTENT = 8;
constexpr std::uint32_t SMALLEST_CHECK = 48;

struct FinishTexts {
    std::string title, subtitle;
    std::vector<std::string> lines;
    const std::optional<std::string>& error;
    // What stands under the scrolled content: buttons, and the one-line hint.
    std::size_t buttons;
    bool hint;
};

// The content's height without its picture, by generous guesses.
float finish_content_guess(const FinishTexts& t, float width, const FinishLayout& l) {
    const float inner = width - 2.0f * l.content_padding;
    float h = 2.0f * l.content_padding + title_height_guess(t.title, t.subtitle, inner, l.compact);
    float card = 2.0f * 16.0f + 8.0f * static_cast<float>(std::max<std::size_t>(t.lines.size(), 1) - 1);
    for (const std::string& line : t.lines) card += wrapped_height_guess(line, 15.0f, inner - 32.0f);
    h += card;
    std::size_t children = 5; // two flexible spacers, the picture, the title, the card
    if (t.error) {
        h += wrapped_height_guess(*t.error, 14.0f, inner);
        ++children;
    }
    return h + l.content * static_cast<float>(children - 1);
}

FinishLayout finish_layout_for(WindowSize size, const FinishTexts& t) {
    const auto [w, h] = size;
    if (w == 0 || h == 0) return FINISH_FULL;
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    const float control = std::clamp(0.05f * fh, 44.0f, 48.0f);
    auto room = [&](float page) {
        float below = static_cast<float>(t.buttons) * (control + page);
        if (t.hint) below += 12.0f * 1.2f + page;
        return fh - 2.0f * page - below;
    };
    if (finish_content_guess(t, fw - 2.0f * FINISH_FULL.page, FINISH_FULL) + static_cast<float>(FINISH_FULL.picture) <=
        room(FINISH_FULL.page))
        return FINISH_FULL;
    FinishLayout tight{FINISH_TIGHT_PAGE, FINISH_TIGHT_CONTENT, FINISH_TIGHT_CONTENT, true, FINISH_FULL.picture};
    const float left = room(FINISH_TIGHT_PAGE) - finish_content_guess(t, fw - 2.0f * FINISH_TIGHT_PAGE, tight);
    tight.picture = static_cast<std::uint32_t>(
        std::clamp(std::floor(left), static_cast<float>(SMALLEST_CHECK), static_cast<float>(FINISH_FULL.picture)));
    return tight;
}

} // namespace

// Finish and Done share this view; a refused restart stays on the page with
// its reason.
zem::Element finish_page(const InstallerApp& app) {
    const zem::Palette pal = zem::theme::palette();
    const bool configure = app.configure;
    const bool disks = !configure && app.finish.disks_open;
    FinishTexts t{i18n::translate(configure ? "finish.title" : "finish.install_title"),
                  i18n::translate(configure ? "finish.subtitle" : "finish.install_subtitle"),
                  configure ? configured_lines(app) : std::vector{i18n::translate("finish.install_remove_medium")},
                  app.finish.error,
                  disks ? 2u : 1u,
                  configure};
    const FinishLayout l = finish_layout_for(app.layout_size, t);

    zem::Column content;
    content.spacing = zem::Length::px(l.content);
    content.padding = zem::Length::px(l.content_padding);
    content.center_x = true;
    content.children.push_back(parts::flex());
    content.children.push_back(parts::svg_image(CHECK, l.picture).value_or(parts::flex()));
    // The install ends while the user waits: its title is announced.
    const bool live = !configure;
    content.children.push_back(l.compact ? compact_page_title(t.title, t.subtitle, live)
                                         : page_title(t.title, t.subtitle, live));
    content.children.push_back(info_card(std::nullopt, t.lines, false, true));
    if (app.finish.error) content.children.push_back(error_text(*app.finish.error));
    content.children.push_back(parts::flex());

    zem::Column page;
    page.spacing = zem::Length::px(l.page);
    page.padding = zem::Length::px(l.page);
    page.center_x = true;
    page.children.push_back(parts::scroll(std::move(content)));
    if (configure) {
        page.children.push_back(primary_button(i18n::translate("finish.cta"), Msg::FinishContinue{}));
        page.children.push_back(
            parts::text(i18n::translate("finish.hint"), 12, pal.text_secondary, false, zem::TextAlign::Center));
    } else {
        page.children.push_back(primary_button(i18n::translate("finish.install_cta"), Msg::Reboot{}));
        // The user may want another system beside this one: the restart
        // must not be the only way on.
        if (disks)
            page.children.push_back(parts::plain_button(i18n::translate("finish.install_disks"), Msg::BackToDisks{}));
    }
    return page_background(std::move(page));
}

} // namespace app
