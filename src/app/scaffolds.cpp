#include "app/scaffolds.hpp"

#include "app/installer_app.hpp"
#include "app/page_table.hpp"
#include "app/pages/page_parts.hpp"
#include "i18n/translate.hpp"

#include <base/utf8.hpp>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

using parts::flex;
using parts::text;

} // namespace

zem::Length control_font() { return zem::Length::percent_height(2).with_min(12).with_max(14); }
// Never below 44 px: a control a finger must hit is at least that tall, on
// a short window too.
zem::Length control_height() { return zem::Length::percent_height(5).with_min(44).with_max(48); }

float text_width_guess(std::string_view text, float px) {
    const float chars = static_cast<float>(base::utf8::count(text));
    return px * std::max(0.6f * chars, 0.35f * static_cast<float>(text.size()));
}

float wrapped_height_guess(std::string_view text, float px, float width) {
    const float lines = std::max(1.0f, std::ceil(text_width_guess(text, px) / std::max(width, 1.0f)));
    return lines * px * 1.2f;
}

// A line and a half: a single pixel's line centred on a whole pixel's edge
// is drawn as two half-covered pixels, as faint as the grey it was to beat.
std::pair<zem::Color, float> card_edge() { return {zem::theme::palette().text_secondary, 1.5f}; }

zem::Element page_background(zem::Column content) {
    zem::Container c{zem::Element(std::move(content))};
    c.fill = zem::Paint{PAGE_GREY};
    c.radii = {};
    c.insets(zem::Length::px(0));
    return c;
}

zem::Element page_header(Page page, std::uint8_t step, bool configure) {
    const PageRow& page_info = page_row(page);
    const zem::Palette pal = zem::theme::palette();
    // The header takes the page's width, so Back has one place, its left
    // end, on pages that centre their content and on those that do not.
    zem::Row row;
    row.spacing = zem::Length::px(8);
    row.padding = zem::Length::px(0);
    row.shrink = false;
    if (page_info.has_back()) {
        // As large as the page's other text buttons: their font, and their
        // height as the area a tap takes.
        zem::Row back;
        back.spacing = zem::Length::px(6);
        back.shrink = true;
        zem::Spacer tall;
        tall.width = zem::Length::px(0);
        tall.height = control_height();
        back.children.push_back(std::move(tall));
        if (auto pic = zem::theme::icon("general/left", 16)) {
            zem::Image img;
            img.width = zem::Length::px(16);
            img.height = zem::Length::px(16);
            img.image = zem::icon_image_data("general/left", 16);
            back.children.push_back(std::move(img));
        } else {
            back.children.push_back(flex());
        }
        zem::Text label = text(i18n::translate("common.back"), 0, pal.text_primary);
        label.size = control_font();
        back.children.push_back(std::move(label));
        zem::GestureArea g;
        g.on_tap = send(Msg::Back{});
        g.focusable = true;
        g.child = zem::Element(std::move(back));
        row.children.push_back(std::move(g));
    } else {
        row.children.push_back(flex());
    }
    row.children.push_back(flex());
    if (auto d = page_info.dots(step, configure)) row.children.push_back(progress_dots(d->index, d->count));
    return row;
}

zem::Element progress_dots(std::size_t index, std::size_t count) {
    const zem::Palette pal = zem::theme::palette();
    zem::Row row;
    row.spacing = zem::Length::px(6);
    row.shrink = true;
    for (std::size_t i = 0; i < count; ++i) {
        const bool current = i == index;
        zem::Spacer dot;
        dot.width = zem::Length::px(current ? 18 : 6);
        dot.height = zem::Length::px(6);
        zem::Container c{zem::Element(dot)};
        // A step not yet reached is set apart by its size, yet must itself
        // stand out from the page: the divider's faint grey did not.
        c.fill = zem::Paint{current ? pal.text_primary : pal.text_secondary};
        c.radii = {3, 3, 3, 3};
        row.children.push_back(std::move(c));
    }
    return row;
}

namespace {

constexpr float TITLE_PX = 26, SUBTITLE_PX = 14;
constexpr float COMPACT_TITLE_PX = 20, COMPACT_SUBTITLE_PX = 13;

zem::Element title_block(const std::string& title, const std::optional<std::string>& subtitle, bool live,
                         bool compact) {
    const zem::Palette pal = zem::theme::palette();
    zem::Column col;
    col.center_x = true;
    col.spacing = zem::Length::px(compact ? 4 : 8);
    col.padding = zem::Length::px(compact ? 4 : 16);
    zem::Text t = text(title, compact ? COMPACT_TITLE_PX : TITLE_PX, pal.text_primary);
    // A title longer than the screen is wide (many languages' are) takes a
    // second line rather than losing its end.
    t.wrap = true;
    t.align = zem::TextAlign::Center;
    t.live = live;
    t.heading = true;
    col.children.push_back(std::move(t));
    if (subtitle) {
        zem::Text s = text(*subtitle, compact ? COMPACT_SUBTITLE_PX : SUBTITLE_PX, pal.text_secondary);
        s.wrap = true;
        // Said after the title as the page arrives.
        s.describes_page = true;
        s.align = zem::TextAlign::Center;
        col.children.push_back(std::move(s));
    }
    return col;
}

} // namespace

zem::Element page_title(const std::string& title, const std::optional<std::string>& subtitle, bool live) {
    return title_block(title, subtitle, live, false);
}

zem::Element compact_page_title(const std::string& title, const std::optional<std::string>& subtitle, bool live) {
    return title_block(title, subtitle, live, true);
}

float title_height_guess(const std::string& title, const std::optional<std::string>& subtitle, float width,
                         bool compact) {
    const float padding = compact ? 4.0f : 16.0f, inner = width - 2.0f * padding;
    float h = 2.0f * padding + wrapped_height_guess(title, compact ? COMPACT_TITLE_PX : TITLE_PX, inner);
    if (subtitle)
        h += (compact ? 4.0f : 8.0f) +
             wrapped_height_guess(*subtitle, compact ? COMPACT_SUBTITLE_PX : SUBTITLE_PX, inner);
    return h;
}

bool title_too_tall(std::pair<std::uint32_t, std::uint32_t> size, const std::string& title,
                    const std::optional<std::string>& subtitle, float share, float inset) {
    const float width = static_cast<float>(size.first) - 2.0f * 24.0f - 2.0f * inset;
    float h = 2.0f * 16.0f + wrapped_height_guess(title, TITLE_PX, width);
    if (subtitle) h += 8.0f + wrapped_height_guess(*subtitle, SUBTITLE_PX, width);
    return h > share * static_cast<float>(size.second);
}

zem::Element primary_button(const std::string& label, std::optional<Msg> msg, std::optional<std::string> why) {
    zem::Button b;
    b.content = label;
    if (msg) b.on_press = send(std::move(*msg));
    else b.description = std::move(why);
    b.font_size = control_font();
    b.height = control_height();
    b.style = zem::ButtonStyle::Filled;
    b.focusable = true;
    zem::Row row;
    row.spacing = zem::Length::px(0);
    row.padding = zem::Length::px(0);
    row.children.push_back(std::move(b));
    return row;
}

zem::Element reason_beside(const std::string& why) {
    zem::Expanded room;
    room.weight = 1;
    room.child = zem::Element(text(why, 12, zem::theme::palette().text_secondary, true, zem::TextAlign::End));
    return room;
}

bool reason_fits_beside(const std::string& label, std::pair<std::uint32_t, std::uint32_t> window) {
    // The button's width as its label and padding make it, at the size the
    // window's height gives its font; the page's margins and the row's gaps
    // leave the rest to the two sides.
    const float font = std::clamp(0.02f * static_cast<float>(window.second), 12.0f, 14.0f);
    const float side = (static_cast<float>(window.first) - 2.0f * 24.0f - text_width_guess(label, font) - 2.0f * 24.0f -
                        2.0f * 16.0f) /
                       2.0f;
    return side >= 200.0f;
}

bool pair_fits_beside(const std::string& plain, const std::string& filled,
                      std::pair<std::uint32_t, std::uint32_t> window) {
    const float font = std::clamp(0.02f * static_cast<float>(window.second), 12.0f, 14.0f);
    // Each label with its button's padding, the gap between them, and the
    // gap to what stands on their left; a long language's labels (German's
    // "Änderungen anwenden") would otherwise be cut short on a phone. The
    // font's letters run a little wider than the guess in long words: a
    // pair that would come within a few pixels of the room (German's on a
    // 412 px window) is stacked rather than squeezed.
    const float labels = 1.05f * (text_width_guess(plain, font) + text_width_guess(filled, font));
    const float beside = labels + 2.0f * 2.0f * 24.0f + 2.0f * 16.0f;
    const float room = static_cast<float>(window.first) - 2.0f * 24.0f;
    return window.first == 0 || beside <= room;
}

zem::Element action_pair(const std::string& plain, Msg plain_msg, const std::string& filled, Msg filled_msg,
                         std::pair<std::uint32_t, std::uint32_t> window) {
    auto button = [](const std::string& label, Msg msg, zem::ButtonStyle style) {
        zem::Button b;
        b.content = label;
        b.on_press = send(std::move(msg));
        b.font_size = control_font();
        b.height = control_height();
        b.style = style;
        b.focusable = true;
        return b;
    };
    if (pair_fits_beside(plain, filled, window)) {
        zem::Row row;
        row.spacing = zem::Length::px(16);
        row.padding = zem::Length::px(0);
        row.children.push_back(button(plain, std::move(plain_msg), zem::ButtonStyle::Plain));
        row.children.push_back(button(filled, std::move(filled_msg), zem::ButtonStyle::Filled));
        return row;
    }
    zem::Column col;
    col.center_x = true;
    col.spacing = zem::Length::px(8);
    col.padding = zem::Length::px(0);
    col.children.push_back(button(plain, std::move(plain_msg), zem::ButtonStyle::Plain));
    col.children.push_back(button(filled, std::move(filled_msg), zem::ButtonStyle::Filled));
    return col;
}

zem::Element continue_saying_why(const std::string& label, std::optional<Msg> msg, const std::string& why,
                                 std::pair<std::uint32_t, std::uint32_t> window) {
    const bool disabled = !msg;
    zem::Element button = primary_button(label, std::move(msg), why);
    if (reason_fits_beside(label, window)) {
        zem::Row row;
        row.spacing = zem::Length::px(16);
        row.padding = zem::Length::px(0);
        if (disabled) row.children.push_back(reason_beside(why));
        else row.children.push_back(zem::Spacer{});
        row.children.push_back(std::move(button));
        row.children.push_back(zem::Spacer{});
        return row;
    }
    if (!disabled) return button;
    zem::Column col;
    col.center_x = true;
    col.spacing = zem::Length::px(8);
    col.padding = zem::Length::px(0);
    col.children.push_back(std::move(button));
    col.children.push_back(text(why, 12, zem::theme::palette().text_secondary, true, zem::TextAlign::Center));
    return col;
}

zem::Element info_card(const std::optional<std::string>& heading, const std::vector<std::string>& lines, bool live,
                       bool describes_page) {
    const zem::Palette pal = zem::theme::palette();
    zem::Column col;
    col.center_x = true;
    col.spacing = zem::Length::px(8);
    col.padding = zem::Length::px(16);
    // Sentences wrap: in most languages they are wider than the card.
    if (heading) col.children.push_back(text(*heading, 15, pal.text_primary, true));
    for (const std::string& l : lines) {
        zem::Text t = text(l, 15, pal.text_primary, true);
        t.live = live;
        t.describes_page = describes_page;
        col.children.push_back(std::move(t));
    }
    zem::Container c{zem::Element(std::move(col))};
    c.fill = zem::Paint{pal.surface};
    c.radii = {16, 16, 16, 16};
    c.border = card_edge();
    return c;
}

zem::Element choice_row(const std::string& label, std::optional<std::span<const std::uint8_t>> svg, bool selected,
                        Msg msg, std::optional<Msg> on_space) {
    const zem::Palette pal = zem::theme::palette();
    zem::Row row;
    row.spacing = zem::Length::px(8);
    row.padding = zem::Length::px(14);
    row.shrink = true;
    // As tall as a row with a mark when it has none: every row takes a
    // finger (44 px with the padding) and they line up alike.
    zem::Spacer mark_height;
    mark_height.width = zem::Length::px(0);
    mark_height.height = zem::Length::px(20);
    row.children.push_back(std::move(mark_height));
    row.children.push_back(flex());
    if (svg) {
        if (auto pic = zem::theme::rasterize_svg(*svg, 20); pic && pic->width > 0 && pic->height > 0) {
            const float m = static_cast<float>(std::max(pic->width, pic->height));
            zem::Image img;
            img.width = zem::Length::px(20.0f * static_cast<float>(pic->width) / m);
            img.height = zem::Length::px(20.0f * static_cast<float>(pic->height) / m);
            img.image =
                zem::svg_image_data(std::string_view(reinterpret_cast<const char*>(svg->data()), svg->size()), 20);
            row.children.push_back(std::move(img));
        }
    }
    row.children.push_back(text(label, 15, pal.text_primary));
    row.children.push_back(flex());
    zem::Container c{zem::Element(std::move(row))};
    c.fill = zem::Paint{selected ? pal.accent : pal.surface};
    c.radii = {28, 28, 28, 28};
    if (!selected) c.border = card_edge();
    zem::GestureArea g;
    g.on_tap = send(std::move(msg));
    if (on_space) g.on_space = send(std::move(*on_space));
    g.focusable = true;
    g.selected = selected;
    g.child = zem::Element(std::move(c));
    return g;
}

zem::Element error_text(const std::string& s) {
    zem::Text t = text(s, 14, zem::theme::palette().danger);
    // It appears in answer to what the user did: a screen reader says it.
    t.live = true;
    t.wrap = true;
    t.align = zem::TextAlign::Center;
    return t;
}

zem::Element scaffold_page(const InstallerApp& app, Scaffold s) {
    zem::Column col;
    col.center_x = true;
    col.spacing = zem::Length::px(24);
    col.padding = zem::Length::px(24);
    if (s.header) col.children.push_back(page_header(app.page, app.tutorial_step, app.configure));
    std::optional<std::string> sub;
    if (s.subtitle_key) sub = i18n::translate(*s.subtitle_key);
    col.children.push_back(page_title(i18n::translate(s.title_key), sub));
    for (auto& e : s.body) col.children.push_back(std::move(e));
    col.children.push_back(flex());
    if (s.forward) col.children.push_back(std::move(*s.forward));
    return page_background(std::move(col));
}

} // namespace app
