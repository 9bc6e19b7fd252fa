// The disk page: its title, the list of disks (disk_list.cpp) and what to do
// next.

#include "app/pages/disk_page.hpp"
#include "app/pages/page_parts.hpp"
#include "app/pages/pages.hpp"

#include "app/plan_check.hpp"
#include "app/scaffolds.hpp"
#include "fs/fs.hpp"
#include "i18n/translate.hpp"

#include <zem/widgets/divider_paint.hpp>

#include <algorithm>
#include <base/files.hpp>

namespace app {

// The rows grow with the window's height, which suits tall windows; on
// phones and short windows they would be too small to read or hit, so the
// texts keep a readable least size (the label above its size line) and the
// icon buttons a finger's target around their icon (icon_button).
RowMetrics row_metrics(WindowSize layout_size) {
    const float h = std::max(static_cast<float>(layout_size.second), 320.0f);
    RowMetrics m;
    m.icon = static_cast<std::uint32_t>(std::max(0.03f * h, 14.0f));
    m.button = static_cast<std::uint32_t>(std::max(0.02f * h, 10.0f));
    m.label = std::max(0.55f * static_cast<float>(m.icon), MIN_TEXT + 2.0f);
    m.size = std::max(0.35f * static_cast<float>(m.icon), MIN_TEXT);
    return m;
}

std::string format_size(std::uint64_t bytes) {
    const double x = static_cast<double>(bytes);
    // A no-break space: a line never parts a number from its unit.
    if (x / 1e9 >= 1.0) return i18n::format_decimal(x / 1e9, 1) + "\u00a0GB";
    return i18n::format_decimal(x / 1e6, 0) + "\u00a0MB";
}

zem::Element selection_highlight(zem::Element element, bool highlighted) {
    if (!highlighted) return element;
    zem::Color accent = zem::theme::palette().accent;
    accent.a = 0.18f;
    zem::Container c{std::move(element)};
    c.fill = zem::Paint{accent};
    c.radii = {};
    c.insets(zem::Length::px(0));
    c.opacity = 1.0f;
    return c;
}

namespace {

enum class TitleRoom { Both, TitleOnly, None };

// The share of the window's height the title block may take in full type.
constexpr float TITLE_SHARE = 0.15f;

// The list is what the page is for: on a short window (a phone turned) the
// title and its subtitle above it would leave it a slot smaller than one
// row, so the subtitle, then the title, give way until two rows fit.
TitleRoom title_room(WindowSize size, const RowMetrics& m, const std::string& title, const std::string& subtitle) {
    const float w = static_cast<float>(size.first);
    const float h = static_cast<float>(size.second);
    const float control = std::clamp(0.05f * h, MIN_TOUCH_TARGET, 48.0f);
    // Page padding, header, actions and the spacing between them and the list.
    const float fixed = 2.0f * 24.0f + 2.0f * control + 2.0f * 24.0f;
    // Two rows (the label over its size line, each in 16 px of padding) in
    // the list's own padding and spacing.
    const float row = 2.0f * 16.0f + 1.0f + 1.2f * (m.label + m.size);
    const float list = 2.0f * row + 3.0f * 16.0f;
    const float text_width = w - 2.0f * 24.0f - 2.0f * 16.0f;
    // The title block's padding and its spacing below.
    const float title_h = 2.0f * 16.0f + 24.0f + wrapped_height_guess(title, 26.0f, text_width);
    const float subtitle_h = 8.0f + wrapped_height_guess(subtitle, 14.0f, text_width);
    if (fixed + title_h + subtitle_h + list <= h) return TitleRoom::Both;
    if (fixed + title_h + list <= h) return TitleRoom::TitleOnly;
    return TitleRoom::None;
}

} // namespace

zem::Element disk_page(const InstallerApp& app) {
    const RowMetrics m = row_metrics(app.layout_size);
    zem::Column page;
    page.spacing = zem::Length::px(24);
    page.padding = zem::Length::px(24);
    page.children.push_back(page_header(Page::Disk, 0, app.configure));
    const std::string title = i18n::translate("disk.title");
    const std::string subtitle = i18n::translate("disk.subtitle");
    const TitleRoom room = title_room(app.layout_size, m, title, subtitle);
    // A phone upright has the room for both, yet a long language's title
    // and subtitle in full type would take a third of its height from the
    // list: in less type and spacing they take under a sixth.
    const bool compact = title_too_tall(app.layout_size, title, subtitle, TITLE_SHARE, 16.0f);
    if (compact) page.spacing = zem::Length::px(12);
    // A window wider than tall by half again (a phone turned) that has no
    // room for the title above the list sets it beside the list instead:
    // the page keeps its title and what to do, and the list its height.
    const bool beside = room != TitleRoom::Both && app.layout_size.first * 2 >= app.layout_size.second * 3;
    if (!beside) {
        switch (room) {
        case TitleRoom::Both:
            page.children.push_back(compact ? compact_page_title(title, subtitle) : page_title(title, subtitle));
            break;
        case TitleRoom::TitleOnly:
            page.children.push_back(compact ? compact_page_title(title, std::nullopt)
                                            : page_title(title, std::nullopt));
            break;
        case TitleRoom::None: break;
        }
    }

    zem::Column list = disk_list(app, m);
    if (beside) {
        zem::Column texts;
        texts.spacing = zem::Length::px(0);
        texts.padding = zem::Length::px(0);
        // The list is on the right here, not below.
        texts.children.push_back(page_title(title, i18n::translate("disk.subtitle_beside")));
        zem::Expanded left;
        left.weight = 2;
        left.child = parts::scroll(std::move(texts));
        zem::Expanded right;
        right.weight = 3;
        right.child = parts::scroll(std::move(list));
        zem::Row row;
        row.spacing = zem::Length::px(16);
        row.padding = zem::Length::px(0);
        row.stretch = true;
        row.children.push_back(std::move(left));
        row.children.push_back(std::move(right));
        zem::Expanded rest;
        rest.weight = 1;
        rest.child = zem::Element(std::move(row));
        page.children.push_back(std::move(rest));
    } else {
        page.children.push_back(parts::scroll(std::move(list)));
    }
    if (!app.disk.staged_ops.empty()) {
        // Apply and Discard take Continue's place below the list: a user
        // who does not see them come hears it, once, as the first change
        // is staged (the note stays the same while more follow).
        zem::Text staged =
            parts::text(i18n::translate("disk.staged"), MIN_TEXT, zem::theme::palette().text_secondary, true);
        staged.live = true;
        page.children.push_back(std::move(staged));
    } else if (app.disk.applied) {
        // The batch's result appears without the user's doing: live, so a
        // screen reader says it (a failure opens a dialog instead).
        zem::Text done =
            parts::text(i18n::translate("disk.applied"), MIN_TEXT, zem::theme::palette().text_secondary, true);
        done.live = true;
        page.children.push_back(std::move(done));
    }

    zem::Row actions;
    actions.spacing = zem::Length::px(16);
    actions.padding = zem::Length::px(0);
    // A Continue that does not answer says why, beside it and to a screen
    // reader as its description.
    const bool chosen = !is_none(app.disk.target);
    const std::string why = i18n::translate("error.no_target");
    const std::string discard = i18n::translate("disk.discard"), apply = i18n::translate("disk.apply");
    const bool staged = !app.disk.staged_ops.empty();
    if (!staged && !chosen) actions.children.push_back(reason_beside(why));
    // The pair one under another stands in the middle of the page: a spacer
    // before it would take the row's gap from its left and push it off the
    // middle by half of it.
    else if (!staged || pair_fits_beside(discard, apply, app.layout_size)) actions.children.push_back(zem::Spacer{});
    if (staged) {
        actions.children.push_back(action_pair(discard, Msg::DiscardOps{}, apply, Msg::AskApply{}, app.layout_size));
    } else {
        std::optional<Msg> next;
        if (chosen) next = Msg::AskInstall{};
        actions.children.push_back(primary_button(i18n::translate("common.continue"), std::move(next), why));
    }
    page.children.push_back(std::move(actions));

    zem::Element root = page_background(std::move(page));
    auto overlay = disk_overlay(app);
    if (!overlay) return root;
    zem::Stack stack;
    stack.push(std::move(root), zem::Align::Stretch, zem::Align::Stretch, 0.0f);
    stack.push(std::move(*overlay), zem::Align::Stretch, zem::Align::Stretch, 0.0f);
    return stack;
}

} // namespace app
