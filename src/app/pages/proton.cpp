#include "app/pages/pages.hpp"

#include "app/installer_app.hpp"
#include "app/pages/page_parts.hpp"
#include "app/scaffolds.hpp"
#include "i18n/translate.hpp"

#include <base/utf8.hpp>

namespace app {

// The form is complete with a name and an address that are more than white
// space and a password of at least 8 characters, counted as typed (the
// field's own text says characters: "ü" is one, not two).
bool proton_form_complete(const InstallerApp& app) {
    return !base::utf8::trim(app.proton.name).empty() && !base::utf8::trim(app.proton.email).empty() &&
           base::utf8::count(app.proton.password) >= 8;
}

zem::Element proton_page(const InstallerApp& app) {
    using i18n::translate;
    const bool complete = proton_form_complete(app);
    const zem::Palette pal = zem::theme::palette();

    zem::Column form = parts::centring_column(16, 16);
    auto& f = form.children;
    f.push_back(page_title(translate("proton.title"), translate("proton.subtitle")));
    parts::labelled_field(
        f, translate("proton.full_name"),
        parts::text_field(app.proton.name, translate("proton.full_name_ph"), text_to<Msg::SetProtonName>()));
    parts::labelled_field(
        f, translate("proton.email"),
        parts::text_field(app.proton.email, translate("proton.email_ph"), text_to<Msg::SetProtonEmail>()));
    // The one password here that can be shown: a sign-in password is typed
    // once, with no confirmation to catch a slip.
    zem::TextEdit pw = parts::text_field(app.proton.password, translate("proton.password_ph"),
                                         text_to<Msg::SetProtonPassword>(), true);
    pw.reveal = parts::password_eye(app.proton.password_visible, Msg::ToggleProtonPasswordVisible{});
    pw.description = translate("proton.password_hint");
    parts::labelled_field(f, translate("proton.password"), std::move(pw));
    f.push_back(parts::text(translate("proton.password_hint"), 12, pal.text_secondary, true));
    f.push_back(info_card(translate("proton.why_title"),
                          {translate("proton.why_1"), translate("proton.why_2"), translate("proton.why_3")}));
    f.push_back(parts::text(translate("proton.legal"), 12, pal.text_secondary, true, zem::TextAlign::Center));

    std::optional<Msg> submit;
    if (complete) submit = Msg::ProtonSubmit{};
    // Return in any field signs in, once the form is complete.
    parts::submit_fields(form, submit);

    zem::Column page = parts::centring_column(16, 24);
    page.children.push_back(page_header(Page::Proton, app.tutorial_step, app.configure));
    page.children.push_back(parts::scroll(std::move(form)));
    page.children.push_back(continue_saying_why(translate("proton.submit"), std::move(submit),
                                                translate("proton.continue_why"), app.layout_size));
    page.children.push_back(parts::wrapping_plain_button(translate("proton.skip"), Msg::ProtonSkip{}));
    return page_background(std::move(page));
}

} // namespace app
