#include "app/pages/pages.hpp"

#include "app/installer_app.hpp"
#include "app/pages/page_parts.hpp"
#include "app/plan_check.hpp"
#include "app/scaffolds.hpp"
#include "i18n/translate.hpp"
#include "install/account_rules.hpp"

#include <algorithm>
#include <array>

namespace app {

namespace {

using i18n::translate;

// The encryption switch with its title taking the width the switch leaves.
zem::Element encryption_row(const InstallerApp& app, const zem::Palette& pal) {
    zem::Row row;
    row.spacing = zem::Length::px(12);
    row.padding = zem::Length::px(0);
    zem::Expanded title;
    title.weight = 1;
    title.child = zem::Element(parts::text(translate("account.encrypt_title"), 15, pal.text_primary));
    row.children.push_back(std::move(title));
    zem::Switch sw;
    sw.access_label = translate("account.encrypt_title");
    sw.on = app.account.encrypt;
    sw.on_toggle = send(Msg::ToggleEncrypt{});
    sw.take_focus = app.account.encrypt_focus;
    sw.height = control_height();
    row.children.push_back(std::move(sw));
    return parts::inset(zem::Element(std::move(row)), zem::Length::px(8), zem::Length::px(0));
}

// The hint for what is wrong with a user name, or none while it is empty
// (nothing typed yet) or fine. Each fault has its own, so that a name that
// is only too long does not send the user hunting for a bad letter.
const char* username_hint(std::string_view username) {
    switch (install::username_fault(username)) {
    case install::UsernameFault::None:
    case install::UsernameFault::Empty: return nullptr;
    case install::UsernameFault::FirstLetter: return "account.username_hint_start";
    case install::UsernameFault::TooLong: return "account.username_hint_long";
    case install::UsernameFault::Characters: return "account.username_hint";
    case install::UsernameFault::SystemAccount: return "account.username_hint_system";
    }
    return nullptr;
}

// Whether the form's top (its title, the first field's name and the field)
// would not show whole in the pane a short window leaves the form, in the
// full spacing and title: a phone turned showed the title and the name but
// not the field, with nothing saying the form scrolls. By generous guesses,
// a line's worth more so, as the form's names draw taller than the guess.
bool top_too_low(WindowSize size, const std::string& title, const std::string& subtitle, const std::string& why) {
    const auto [w, h] = size;
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    const float control = std::clamp(0.05f * fh, 44.0f, 48.0f);
    float pane = fh - 2.0f * 12.0f - 2.0f * control - 2.0f * 8.0f;
    pane -= 8.0f + wrapped_height_guess(why, 12.0f, fw - 2.0f * 12.0f);
    const float inner = fw - 2.0f * 12.0f - 2.0f * 16.0f;
    const float top = 16.0f + title_height_guess(title, subtitle, inner, false) + 16.0f + 15.0f * 1.2f + 16.0f +
                      control + 15.0f * 1.2f;
    return top > pane;
}

} // namespace

zem::Element account_page(const InstallerApp& app) {
    const zem::Palette pal = zem::theme::palette();
    const AccountState& acc = app.account;
    const bool valid = install::account_form_valid({acc.username, acc.hostname, acc.password, acc.password_confirm});
    const bool masked = !app.account.password_visible;

    // What is wrong with each field, if anything, in the order of the fields.
    std::array<std::optional<std::string>, 4> refused;
    if (const char* hint = username_hint(acc.username)) refused[0] = translate(hint);
    // The name comes filled in, so an empty one was cleared and is refused too.
    if (!install::hostname_valid(acc.hostname)) refused[1] = translate("account.hostname_hint");
    if (!acc.password_confirm.empty() && acc.password_confirm != acc.password)
        refused[3] = translate("account.password_mismatch");
    // Whether a refusal is said as well as shown. A repeat still being typed
    // (the start of the password) is shown as not matching yet, but said only
    // once it cannot match by typing on: heard after every key, it would
    // interrupt each character of a repeat typed right.
    std::array<bool, 4> said{true, true, true, true};
    said[3] = !(acc.password_confirm.size() < acc.password.size() && acc.password.starts_with(acc.password_confirm));

    // What Continue's reason says, when it does not answer for the form.
    const std::string incomplete = translate("account.continue_why");
    // A short window (a phone turned, a small laptop window) gives the form
    // only a few lines between the header and the parts that stay put below
    // it: there the page's margins shrink and the switch shares its line
    // with Continue, which the width allows; where even so the form's title
    // would push its first field below the pane, the form's spacing tightens
    // and its title is the compact one. The choice counts the reason's line
    // whether or not it shows, so that completing the form moves nothing.
    const bool short_window = app.layout_size.second != 0 && app.layout_size.second < SHORT_WINDOW;
    const std::string title = translate("account.title"), subtitle = translate("account.subtitle");
    const bool compact = short_window && top_too_low(app.layout_size, title, subtitle, incomplete);

    zem::Column form = parts::centring_column(compact ? 8 : 16, compact ? 8 : 16);
    auto& f = form.children;
    f.push_back(compact ? compact_page_title(title, subtitle) : page_title(title, subtitle));
    // Each refusal sits right under the field it is about, drawn as an error,
    // and appears as the user types: live, so a screen reader says it then,
    // and the field's description, so it is said again on coming back to it.
    auto field = [&](std::size_t n, const char* label, zem::TextEdit edit) {
        if (said[n]) edit.description = refused[n];
        parts::labelled_field(f, translate(label), std::move(edit));
        if (!refused[n]) return;
        zem::Text t = parts::text(*refused[n], 12, pal.danger, true);
        t.live = said[n];
        f.push_back(std::move(t));
    };
    field(0, "account.username",
          parts::text_field(acc.username, translate("account.username_ph"), text_to<Msg::SetUsername>()));
    field(1, "account.hostname",
          parts::text_field(acc.hostname, translate("account.hostname_ph"), text_to<Msg::SetHostname>()));
    field(2, "account.password",
          parts::text_field(acc.password, translate("account.password_ph"), text_to<Msg::SetPassword>(), masked));
    field(3, "account.password_confirm",
          parts::text_field(acc.password_confirm, translate("account.password_confirm_ph"),
                            text_to<Msg::SetPasswordConfirm>(), masked));
    // The hint says how an encrypted disk unlocks, so it is there only while
    // encryption is on: with it off it would describe a disk this install
    // does not make. Once the switch is on without a TPM, the warning above
    // the switch says the latter half for this device, and the two together
    // would say it twice.
    const bool no_tpm_warning = acc.encrypt && !app.tpm_present;
    if (acc.encrypt && !no_tpm_warning)
        f.push_back(parts::text(translate("account.encrypt_hint"), 12, pal.text_secondary, true));
    // The switch stays put outside the scrolled form, just above Continue,
    // and what switching it on brings appears above it: below it, or under
    // it in the form, the lines would push the switch out of view (or show
    // below the fold) on a phone, and the user who switched it on could
    // neither read them nor switch it off where it was.
    zem::Column notes = parts::centring_column(8, 0);
    if (no_tpm_warning) {
        // Live: it appears as the switch is turned on.
        zem::Text no_tpm = parts::text(translate("account.encrypt_no_tpm"), 12, pal.danger, true);
        no_tpm.live = true;
        notes.children.push_back(std::move(no_tpm));
    }
    // The target was chosen before encryption: what only encryption makes
    // fail is said here, while it can be switched off, and the page does not
    // go on while it holds, since the plan check would only refuse it later.
    // Live, so a screen reader says why Continue stopped answering as soon
    // as the switch makes it so.
    std::optional<std::string> blocked;
    if (acc.encrypt) blocked = encryption_refusal(choices_of(app), app.disk.system_size);
    if (blocked) {
        zem::Text why = parts::text(*blocked, 12, pal.danger, true);
        why.live = true;
        notes.children.push_back(std::move(why));
    }

    std::optional<Msg> next;
    if (valid && !blocked) next = Msg::Next{};
    // Return in any field does what Continue does, once the form may go on.
    parts::submit_fields(form, next);
    // A Continue that does not answer says why, to a screen reader as its
    // description and on the screen: an incomplete form under the form,
    // above what switching encryption brings, the switch and Continue, which
    // stay at the page's foot, so that nothing a finger is about to tap
    // moves as the line goes with the form complete; encryption's refusal
    // where it is shown already, right above the switch.
    std::optional<std::string> why_not;
    if (!valid) why_not = incomplete;
    else if (blocked) why_not = blocked;

    zem::Column page = parts::centring_column(short_window ? 8 : 16, short_window ? 12 : 24);
    page.children.push_back(page_header(Page::Account, app.tutorial_step, app.configure));
    page.children.push_back(parts::scroll(std::move(form)));
    if (!valid) page.children.push_back(parts::text(*why_not, 12, pal.text_secondary, true, zem::TextAlign::Center));
    if (!notes.children.empty()) page.children.push_back(std::move(notes));
    zem::Element cont = primary_button(translate("common.continue"), std::move(next), why_not);
    if (short_window) {
        zem::Row bottom;
        bottom.spacing = zem::Length::px(24);
        bottom.padding = zem::Length::px(0);
        zem::Expanded sw;
        sw.weight = 1;
        sw.child = encryption_row(app, pal);
        bottom.children.push_back(std::move(sw));
        bottom.children.push_back(std::move(cont));
        page.children.push_back(std::move(bottom));
    } else {
        page.children.push_back(encryption_row(app, pal));
        page.children.push_back(std::move(cont));
    }
    return page_background(std::move(page));
}

} // namespace app
