#include "app/pages/pages.hpp"

#include "app/installer_app.hpp"
#include "app/pages/page_parts.hpp"
#include "app/plan_check.hpp"
#include "app/scaffolds.hpp"
#include "i18n/translate.hpp"
#include "install/account_rules.hpp"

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

} // namespace

zem::Element account_page(const InstallerApp& app) {
    const zem::Palette pal = zem::theme::palette();
    const AccountState& acc = app.account;
    const bool valid = install::account_form_valid({acc.username, acc.hostname, acc.password, acc.password_confirm});
    const bool masked = !app.account.password_visible;

    zem::Column form = parts::centring_column(16, 16);
    auto& f = form.children;
    f.push_back(page_title(translate("account.title"), translate("account.subtitle")));
    // Each refusal sits right under the field it is about, and appears as
    // the user types: live, so a screen reader says it then.
    auto refusal = [&](const char* key, zem::Color colour, bool wrap) {
        zem::Text t = parts::text(translate(key), 12, colour, wrap);
        t.live = true;
        f.push_back(std::move(t));
    };
    parts::labelled_field(
        f, translate("account.username"),
        parts::text_field(app.account.username, translate("account.username_ph"), text_to<Msg::SetUsername>()));
    if (const char* hint = username_hint(app.account.username)) refusal(hint, pal.text_secondary, true);
    parts::labelled_field(
        f, translate("account.hostname"),
        parts::text_field(app.account.hostname, translate("account.hostname_ph"), text_to<Msg::SetHostname>()));
    // The name comes filled in, so an empty one was cleared and is refused too.
    if (!install::hostname_valid(app.account.hostname)) refusal("account.hostname_hint", pal.text_secondary, true);
    parts::labelled_field(
        f, translate("account.password"),
        parts::text_field(app.account.password, translate("account.password_ph"), text_to<Msg::SetPassword>(), masked));
    parts::labelled_field(f, translate("account.password_confirm"),
                          parts::text_field(app.account.password_confirm, translate("account.password_confirm_ph"),
                                            text_to<Msg::SetPasswordConfirm>(), masked));
    if (!app.account.password_confirm.empty() && app.account.password_confirm != app.account.password)
        refusal("account.password_mismatch", pal.text_secondary, false);
    f.push_back(parts::text(translate("account.encrypt_hint"), 12, pal.text_secondary, true));
    // The switch stays put outside the scrolled form, just above Continue,
    // and what switching it on brings appears above it: below it, or under
    // it in the form, the lines would push the switch out of view (or show
    // below the fold) on a phone, and the user who switched it on could
    // neither read them nor switch it off where it was.
    zem::Column notes = parts::centring_column(8, 0);
    if (app.account.encrypt && !app.tpm_present) {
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
    if (app.account.encrypt) blocked = encryption_refusal(choices_of(app), app.disk.system_size);
    if (blocked) {
        zem::Text why = parts::text(*blocked, 12, pal.danger, true);
        why.live = true;
        notes.children.push_back(std::move(why));
    }

    std::optional<Msg> next;
    if (valid && !blocked) next = Msg::Next{};
    // Return in any field does what Continue does, once the form may go on.
    parts::submit_fields(form, next);

    zem::Column page = parts::centring_column(16, 24);
    page.children.push_back(page_header(Page::Account, app.tutorial_step, app.configure));
    page.children.push_back(parts::scroll(std::move(form)));
    if (!notes.children.empty()) page.children.push_back(std::move(notes));
    page.children.push_back(encryption_row(app, pal));
    page.children.push_back(primary_button(translate("common.continue"), std::move(next)));
    return page_background(std::move(page));
}

} // namespace app
