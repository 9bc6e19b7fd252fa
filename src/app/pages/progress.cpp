#include "app/pages/pages.hpp"

#include "app/installer_app.hpp"
#include "app/pages/page_parts.hpp"
#include "app/scaffolds.hpp"
#include "i18n/translate.hpp"

#include <zem/widgets/dialog.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace app {

namespace {

// A phase past the known ones (a newer daemon's) reads as the last step.
const char* phase_key(ipc::InstallPhase phase) {
    using P = ipc::InstallPhase;
    switch (phase) {
    case P::Partition: return "progress.phase_partition";
    case P::Format: return "progress.phase_format";
    case P::Copy: return "progress.phase_copy";
    case P::Bootloader: return "progress.phase_bootloader";
    case P::Finalize: break;
    }
    return "progress.phase_finalize";
}

// Seconds since the ring first turned in this process: it keeps its place
// across rebuilds and when the page is entered again.
float ring_phase() {
    static const auto epoch = std::chrono::steady_clock::now();
    return parts::seconds_since(epoch);
}

} // namespace

namespace {

// The fraction in whole hundredths, rounded half away from zero in double
// precision as the toolkit rounds the bar's value: rounded in single
// precision, 0.325 was 33% beside a bar at 32, and the texts that hold the
// percentage moved between the bar's moves.
std::uint32_t whole_percent(float fraction) {
    const double n = std::round(double(fraction) * 100.0);
    if (std::isnan(n) || n <= 0.0) return 0;
    if (n >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(n);
}

} // namespace

std::string percent_text(float fraction) { return std::to_string(whole_percent(fraction)) + "%"; }

namespace {

// The page's spacing and ring in full, or, in a window too low to show the
// title, bar, percentage and step so (a phone turned), tighter spacing, the
// compact title and a smaller ring: where the install stands shows without
// a scroll nothing on the page points to.
struct ProgressLayout {
    float page = 24, content = 24, content_padding = 16, ring_padding = 16;
    float ring = 64;
    bool compact = false;
};
constexpr ProgressLayout PROGRESS_FULL{};
constexpr ProgressLayout PROGRESS_TIGHT{12, 8, 8, 4, 40, true};
// Between the scrolled content and what stands under it, in either.
constexpr float PROGRESS_PAGE_SPACING = 8;

// What stands in the content, for guessing its height.
struct ProgressTexts {
    std::string title, subtitle, step;
    std::optional<std::string> closing;
    // What stands under the scrolled content: Cancel, or the line saying
    // it is too late for it.
    std::optional<std::string> too_late;
};

float progress_content_guess(const ProgressTexts& t, float width, const ProgressLayout& l) {
    const float inner = width - 2.0f * l.content_padding;
    float h = 2.0f * l.content_padding + 2.0f * l.ring_padding + l.ring;
    h += title_height_guess(t.title, t.subtitle, inner, l.compact);
    h += 20.0f + 15.0f * 1.2f;                                              // the bar, the percentage
    h += 2.0f * 16.0f + wrapped_height_guess(t.step, 15.0f, inner - 32.0f); // the step's card
    std::size_t children = 7; // two flexible spacers, ring, title, bar, percentage, card
    if (t.closing) {
        h += wrapped_height_guess(*t.closing, 15.0f, inner);
        ++children;
    }
    return h + l.content * static_cast<float>(children - 1);
}

const ProgressLayout& progress_layout_for(WindowSize size, const ProgressTexts& t) {
    const auto [w, h] = size;
    if (w == 0 || h == 0) return PROGRESS_FULL;
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    const float below = t.too_late ? wrapped_height_guess(*t.too_late, 13.0f, fw - 2.0f * PROGRESS_FULL.page)
                                   : std::clamp(0.05f * fh, 44.0f, 48.0f);
    const float room = fh - 2.0f * PROGRESS_FULL.page - PROGRESS_PAGE_SPACING - below;
    return progress_content_guess(t, fw - 2.0f * PROGRESS_FULL.page, PROGRESS_FULL) <= room ? PROGRESS_FULL
                                                                                            : PROGRESS_TIGHT;
}

} // namespace

zem::Element progress_page(const InstallerApp& app) {
    const zem::Palette pal = zem::theme::palette();
    const bool held = app.install.phase.has_value();
    const ipc::InstallPhase phase = app.install.phase.value_or(ipc::InstallPhase::Partition);
    const float fraction = held ? app.install.fraction : 0.0f;
    const bool too_late = held && past_cancelling(phase);
    const bool closing = app.install.closing == InstallState::Closing::Confirmed;
    ProgressTexts t{i18n::translate("progress.title"), i18n::translate("progress.subtitle"),
                    i18n::translate(phase_key(phase)),
                    closing ? std::optional(i18n::translate("progress.closing")) : std::nullopt,
                    too_late ? std::optional(i18n::translate("progress.too_late")) : std::nullopt};
    const ProgressLayout& l = progress_layout_for(app.layout_size, t);

    zem::Column content;
    content.spacing = zem::Length::px(l.content);
    content.padding = zem::Length::px(l.content_padding);
    content.center_x = true;
    content.children.push_back(parts::flex());
    zem::Column ring;
    ring.spacing = zem::Length::px(8);
    ring.padding = zem::Length::px(l.ring_padding);
    ring.center_x = true;
    zem::Spinner spinner;
    spinner.color = pal.accent;
    spinner.size = l.ring;
    spinner.stroke = 4;
    spinner.phase = ring_phase();
    ring.children.push_back(spinner);
    content.children.push_back(std::move(ring));
    content.children.push_back(l.compact ? compact_page_title(t.title, t.subtitle) : page_title(t.title, t.subtitle));
    zem::ProgressBar bar;
    // Named by the step under way; a screen reader reads its value as the
    // percentage.
    bar.label = t.step;
    bar.color = pal.accent;
    bar.value = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
    content.children.push_back(bar);
    // The percentage is the bar's value, which a screen reader says as it
    // moves: live as well, it was heard twice. It and the step sum the page
    // up: with no control focused, "where am I" says where the install
    // stands.
    zem::Text percent = parts::text(percent_text(fraction), 15, pal.text_primary, false, zem::TextAlign::Center);
    percent.describes_page = true;
    content.children.push_back(std::move(percent));
    content.children.push_back(info_card(std::nullopt, {t.step}, true, true));
    // The window's close was confirmed: the wizard says it is going before
    // it goes, once the install has stopped.
    if (t.closing) {
        zem::Text going = parts::text(*t.closing, 15, pal.text_primary, true, zem::TextAlign::Center);
        going.live = true;
        content.children.push_back(std::move(going));
    }
    content.children.push_back(parts::flex());

    zem::Column page;
    page.spacing = zem::Length::px(PROGRESS_PAGE_SPACING);
    page.padding = zem::Length::px(l.page);
    page.center_x = true;
    page.children.push_back(parts::scroll(std::move(content)));
    // Past its last point of cancelling the install is not asked to stop:
    // the page says so where Cancel stood, as news, since a reader on
    // Cancel sees only that it went.
    if (t.too_late) {
        zem::Text too_late = parts::text(*t.too_late, 13, pal.text_secondary, true, zem::TextAlign::Center);
        too_late.live = true;
        page.children.push_back(std::move(too_late));
    }
    // Cancel, the one control, tells where the install stands: a screen
    // reader's "where am I" on it says the step and the percentage. The bar
    // tells the moves, at the reader's pace, whatever holds the focus.
    else
        page.children.push_back(parts::plain_button(i18n::translate("progress.cancel"), Msg::AskCancelInstall{},
                                                    t.step + " " + percent_text(fraction)));
    zem::Element frame = page_background(std::move(page));
    if (!app.dialog_is<CancelInstallConfirm>()) return frame;

    zem::Dialog d;
    d.title = i18n::translate("progress.cancel_confirm_title");
    // Asked by closing the window, yes also ends the wizard.
    d.subtitle =
        i18n::translate(app.install.closing == InstallState::Closing::Asked ? "progress.cancel_close_subtitle"
                                                                            : "progress.cancel_confirm_subtitle");
    d.max_width = parts::dialog_width();
    d.modal = true;
    d.on_escape = send(Msg::DismissCancelInstall{});
    d.actions.push_back(
        parts::plain_button(i18n::translate("progress.cancel_confirm_no"), Msg::DismissCancelInstall{}));
    d.actions.push_back(
        parts::filled_button(i18n::translate("progress.cancel_confirm_yes"), Msg::ConfirmCancelInstall{}));
    return parts::with_overlay(std::move(frame), std::move(d).into_element());
}

} // namespace app
