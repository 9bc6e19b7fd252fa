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

zem::Element progress_page(const InstallerApp& app) {
    const zem::Palette pal = zem::theme::palette();
    const bool held = app.install.phase.has_value();
    const ipc::InstallPhase phase = app.install.phase.value_or(ipc::InstallPhase::Partition);
    const float fraction = held ? app.install.fraction : 0.0f;

    zem::Column content;
    content.spacing = zem::Length::px(24);
    content.padding = zem::Length::px(16);
    content.center_x = true;
    content.children.push_back(parts::flex());
    zem::Column ring;
    ring.spacing = zem::Length::px(8);
    ring.padding = zem::Length::px(16);
    ring.center_x = true;
    zem::Spinner spinner;
    spinner.color = pal.accent;
    spinner.size = 64;
    spinner.stroke = 4;
    spinner.phase = ring_phase();
    ring.children.push_back(spinner);
    content.children.push_back(std::move(ring));
    content.children.push_back(page_title(i18n::translate("progress.title"), i18n::translate("progress.subtitle")));
    zem::ProgressBar bar;
    // Named by the step under way; a screen reader reads its value as the
    // percentage.
    bar.label = i18n::translate(phase_key(phase));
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
    content.children.push_back(info_card(std::nullopt, {i18n::translate(phase_key(phase))}, true, true));
    // The window's close was confirmed: the wizard says it is going before
    // it goes, once the install has stopped.
    if (app.install.closing == InstallState::Closing::Confirmed) {
        zem::Text closing =
            parts::text(i18n::translate("progress.closing"), 15, pal.text_primary, true, zem::TextAlign::Center);
        closing.live = true;
        content.children.push_back(std::move(closing));
    }
    content.children.push_back(parts::flex());

    zem::Column page;
    page.spacing = zem::Length::px(8);
    page.padding = zem::Length::px(24);
    page.center_x = true;
    page.children.push_back(parts::scroll(std::move(content)));
    // Past its last point of cancelling the install is not asked to stop:
    // the page says so where Cancel stood, as news, since a reader on
    // Cancel sees only that it went.
    if (held && past_cancelling(phase)) {
        zem::Text too_late =
            parts::text(i18n::translate("progress.too_late"), 13, pal.text_secondary, true, zem::TextAlign::Center);
        too_late.live = true;
        page.children.push_back(std::move(too_late));
    }
    // Cancel, the one control, tells where the install stands: a screen
    // reader's "where am I" on it says the step and the percentage. The bar
    // tells the moves, at the reader's pace, whatever holds the focus.
    else
        page.children.push_back(parts::plain_button(i18n::translate("progress.cancel"), Msg::AskCancelInstall{},
                                                    i18n::translate(phase_key(phase)) + " " + percent_text(fraction)));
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
