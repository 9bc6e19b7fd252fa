// The configure scenario's form pages (the account, storage and the outside
// account): their trees, in two languages, and what typing and pressing
// their controls does to the wizard.

#include "config_pages_fixtures.hpp"

namespace config_forms_test {

namespace {

using namespace configtest;

// --- account -----------------------------------------------------------------

TEST_F(ConfigPages, AccountRefusalsSitUnderTheirField) {
    const char* const user_hints[] = {"account.username_hint", "account.username_hint_start",
                                      "account.username_hint_long", "account.username_hint_system"};
    for (const char* lang : LANGUAGES) {
        SCOPED_TRACE(lang);
        i18n::set_locale(lang);
        const std::string mismatch = translate("account.password_mismatch");
        const std::string host_hint = translate("account.hostname_hint");
        const std::string cont = translate("common.continue");
        struct Case {
            const char* name;
            std::string user, host, pw, confirm;
            const char* hint; // the user name's hint key, or none
            bool mismatch, valid;
            bool host_hint = false;
        };
        const std::vector<Case> cases = {
            {"all empty", "", "", "", "", nullptr, false, false, true},
            {"nothing typed yet", "", "tavix", "", "", nullptr, false, false},
            {"capital user name", "Root", "box", "pw", "pw", "account.username_hint_start", false, false},
            {"digit first", "1ann", "box", "pw", "pw", "account.username_hint_start", false, false},
            {"a blank inside", "an n", "box", "pw", "pw", "account.username_hint", false, false},
            {"33 letters", std::string(33, 'a'), "box", "pw", "pw", "account.username_hint_long", false, false},
            {"32 letters", std::string(32, 'a'), "box", "pw", "pw", nullptr, false, true},
            // The image's user is renamed after the copy: onto an account the
            // system keeps, both would break.
            {"the superuser", "root", "box", "pw", "pw", "account.username_hint_system", false, false},
            {"a service account", "daemon", "box", "pw", "pw", "account.username_hint_system", false, false},
            {"nobody", "nobody", "box", "pw", "pw", "account.username_hint_system", false, false},
            {"a systemd account", "systemd-network", "box", "pw", "pw", "account.username_hint_system", false, false},
            {"corrected user name", "ann", "box", "pw", "pw", nullptr, false, true},
            {"empty confirmation", "ann", "box", "pw", "", nullptr, false, false},
            {"confirmation a prefix", "ann", "box", "secret", "secr", nullptr, true, false},
            {"same length, one byte off", "ann", "box", "secret", "secreT", nullptr, true, false},
            {"a prefix gone wrong", "ann", "box", "secret", "secx", nullptr, true, false},
            {"confirmation longer", "ann", "box", "secret", "secrets", nullptr, true, false},
            {"host name with a dot", "ann", "box.lan", "pw", "pw", nullptr, false, false, true},
            {"host name with an apostrophe", "ann", "Ana's phone", "pw", "pw", nullptr, false, false, true},
            {"host name cleared", "ann", "", "pw", "pw", nullptr, false, false, true},
            {"host name ending in a dash", "ann", "box-", "pw", "pw", nullptr, false, false, true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            auto a = at(Page::Account, 0, false);
            type(a, 0, c.user);
            type(a, 1, c.host);
            type(a, 2, c.pw);
            type(a, 3, c.confirm);
            EXPECT_EQ(a.account.username, c.user);
            EXPECT_EQ(a.account.password_confirm, c.confirm);
            const auto v = a.view();
            const auto& form = scrolled(v).children;
            // Where each field sits in the form, and what follows it.
            std::vector<std::size_t> fields;
            for (std::size_t i = 0; i < form.size(); ++i)
                if (form[i].as<zem::TextEdit>()) fields.push_back(i);
            ASSERT_EQ(fields.size(), 4u);
            auto after = [&](std::size_t f) -> std::string {
                const auto* t = form[fields[f] + 1].as<zem::Text>();
                return t ? t->text : "";
            };
            // Exactly the one user-name hint that fits, under its field.
            for (const char* key : user_hints) {
                const bool expected = c.hint && std::string(c.hint) == key;
                EXPECT_EQ(shows(v, translate(key)), expected) << key;
                if (expected) {
                    EXPECT_EQ(after(0), translate(key));
                }
            }
            EXPECT_EQ(after(1) == host_hint, c.host_hint);
            EXPECT_EQ(shows(v, host_hint), c.host_hint);
            EXPECT_EQ(after(3) == mismatch, c.mismatch);
            EXPECT_EQ(shows(v, mismatch), c.mismatch);
            EXPECT_TRUE(support::has_control(v, cont));
            auto m = message_of(v, cont);
            EXPECT_EQ(m.has_value(), c.valid);
            if (m) {
                EXPECT_TRUE(m->is<Msg::Next>());
            }
            // A refusal is drawn as an error, not in the hints' grey, and is
            // its field's description, said on coming back to the field. A
            // repeat that is still the start of the password is shown not
            // to match, but neither said live nor made the description.
            const bool still_typing = c.confirm.size() < c.pw.size() && std::string_view(c.pw).starts_with(c.confirm);
            for (std::size_t f = 0; f < fields.size(); ++f) {
                SCOPED_TRACE(f);
                const auto* t = form[fields[f] + 1].as<zem::Text>();
                const bool refused = f == 0 ? c.hint != nullptr : f == 1 ? c.host_hint : f == 3 && c.mismatch;
                const auto* field = form[fields[f]].as<zem::TextEdit>();
                if (refused && f == 3 && still_typing) {
                    ASSERT_NE(t, nullptr);
                    EXPECT_TRUE(same(t->color, pal().danger)) << t->text;
                    EXPECT_FALSE(t->live);
                    EXPECT_FALSE(field->description) << *field->description;
                } else if (refused) {
                    ASSERT_NE(t, nullptr);
                    EXPECT_TRUE(same(t->color, pal().danger)) << t->text;
                    EXPECT_TRUE(t->live);
                    EXPECT_EQ(field->description, std::optional<std::string>(t->text));
                } else {
                    EXPECT_FALSE(field->description) << *field->description;
                }
            }
            // A Continue that does not answer says why, on the page and to a
            // screen reader.
            const std::string why = translate("account.continue_why");
            EXPECT_EQ(shows(v, why), !c.valid);
            const zem::Button* button = nullptr;
            for (const zem::Button* b : all<zem::Button>(v))
                if (b->label() && *b->label() == cont) button = b;
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->description, c.valid ? std::nullopt : std::optional<std::string>(why));
        }
    }
}

TEST_F(ConfigPages, AccountFieldsAndEncryption) {
    for (const char* lang : LANGUAGES) {
        SCOPED_TRACE(lang);
        i18n::set_locale(lang);
        const std::string warning = translate("account.encrypt_no_tpm");
        auto a = at(Page::Account, 0, false);
        type(a, 2, "s3cret");
        auto v = a.view();
        auto fields = all<zem::TextEdit>(v);
        ASSERT_EQ(fields.size(), 4u);
        // The password and its confirmation are masked; nothing reveals them.
        EXPECT_FALSE(fields[0]->masked());
        EXPECT_FALSE(fields[1]->masked());
        EXPECT_TRUE(fields[2]->masked());
        EXPECT_TRUE(fields[3]->masked());
        for (auto* f : fields) EXPECT_FALSE(f->reveal.has_value());
        EXPECT_EQ(fields[2]->value.str(), "s3cret");
        EXPECT_EQ(fields[1]->value.str(), "tavix");
        EXPECT_EQ(fields[0]->placeholder, translate("account.username_ph"));
        // Each field's edits become its own message.
        EXPECT_TRUE(unbox((*fields[1]->on_change)("x"))->is<Msg::SetHostname>());
        EXPECT_TRUE(unbox((*fields[3]->on_change)("x"))->is<Msg::SetPasswordConfirm>());

        for (bool tpm : {false, true}) {
            SCOPED_TRACE(tpm ? "TPM" : "no TPM");
            a.tpm_present = tpm;
            EXPECT_FALSE(shows(a.view(), warning));
            const auto before = a.view();
            auto sw = all<zem::Switch>(before);
            ASSERT_EQ(sw.size(), 1u);
            EXPECT_FALSE(sw[0]->on);
            a.update(*unbox(sw[0]->on_toggle));
            EXPECT_TRUE(a.account.encrypt);
            EXPECT_TRUE(all<zem::Switch>(a.view())[0]->on);
            const auto after = a.view();
            const auto* w = text_of(after, warning);
            EXPECT_EQ(w != nullptr, !tpm);
            // The hint about the TPM is there only while encryption is on,
            // and gives way to the warning that there is none: never both
            // at once, nor a hint about unlocking a disk left unencrypted.
            EXPECT_EQ(shows(after, translate("account.encrypt_hint")), tpm);
            EXPECT_FALSE(shows(before, translate("account.encrypt_hint")));
            if (w) {
                EXPECT_TRUE(same(w->color, pal().danger));
                // The switch sits outside the scrolled form above Continue,
                // and the warning right above the switch, so both are in
                // view as it turns on.
                // (Between the form and the warning, the reason Continue
                // does not answer, while the form is incomplete.)
                const auto& page = page_column(after).children;
                std::size_t sw_at = 0;
                while (sw_at < page.size() && all<zem::Switch>(page[sw_at]).empty()) ++sw_at;
                ASSERT_LT(sw_at, page.size());
                ASSERT_GE(sw_at, 2u);
                std::size_t form_at = sw_at - 2;
                if (shows(page[form_at], translate("account.continue_why"))) --form_at;
                EXPECT_TRUE(page[form_at].as<zem::Scroll>()) << "the switch is not outside the form";
                ASSERT_GT(page.size(), sw_at + 1);
                EXPECT_TRUE(support::has_control(page[sw_at + 1], translate("common.continue")));
                const auto* notes = page[sw_at - 1].as<zem::Column>();
                ASSERT_NE(notes, nullptr);
                ASSERT_FALSE(notes->children.empty());
                EXPECT_EQ(notes->children[0].as<zem::Text>(), w);
            }
            a.update(Msg::ToggleEncrypt{});
            EXPECT_FALSE(shows(a.view(), warning));
            EXPECT_FALSE(shows(a.view(), translate("account.encrypt_hint")));
        }
        // No step dots on this page, in either scenario.
        auto c = at(Page::Account, 0, true);
        const auto cv = c.view();
        EXPECT_EQ(all<zem::Container>(page_column(cv).children[0]).size(), 0u);
        press(c, translate("common.back"));
        EXPECT_EQ(c.page, Page::Welcome);
    }
}

// --- storage and the outside account ---------------------------------------------

TEST_F(ConfigPages, StorageChoices) {
    for (const char* lang : LANGUAGES) {
        SCOPED_TRACE(lang);
        i18n::set_locale(lang);
        const std::string local = translate("storage.local"), proton = translate("storage.proton"),
                          dropbox = translate("storage.dropbox");
        auto fill_of = [&](const zem::Element& v, const std::string& label) {
            for (auto* g : all<zem::GestureArea>(v))
                if (shows(*g->child, label)) return std::get<zem::Color>(*g->child->as<zem::Container>()->fill);
            ADD_FAILURE() << "no row " << label;
            return zem::Color{};
        };
        auto a = at(Page::Storage);
        auto v = a.view();
        EXPECT_TRUE(shows(v, translate("storage.recommended")));
        EXPECT_TRUE(shows(v, translate("storage.external_hint")));
        for (auto& l : {local, proton, dropbox}) EXPECT_TRUE(same(fill_of(v, l), pal().surface)) << l;
        // The Proton and Dropbox marks render; the local row has none.
        EXPECT_EQ(all<zem::Image>(scrolled(v)).size(), 2u);
        EXPECT_FALSE(support::has_control(v, translate("common.continue")));

        struct Case {
            std::string row;
            app::Storage value;
            Page next;
        };
        for (const Case& c :
             {Case{local, app::Storage::Local, Page::Permissions}, Case{proton, app::Storage::Proton, Page::Proton},
              Case{dropbox, app::Storage::Dropbox, Page::Permissions}}) {
            SCOPED_TRACE(c.row);
            auto b = at(Page::Storage);
            press(b, c.row);
            EXPECT_EQ(b.chosen.storage, c.value);
            EXPECT_EQ(b.page, c.next);
            // Back shows the row marked; pressing it again leaves again.
            press(b, translate("common.back"));
            ASSERT_EQ(b.page, Page::Storage);
            auto w = b.view();
            for (auto& l : {local, proton, dropbox})
                EXPECT_TRUE(same(fill_of(w, l), l == c.row ? pal().accent : pal().surface)) << l;
            press(b, c.row);
            EXPECT_EQ(b.page, c.next);
        }
    }
}

TEST_F(ConfigPages, OutsideAccountSubmitCondition) {
    struct Case {
        const char* name;
        std::string full, email, pw;
        bool complete;
    };
    const std::vector<Case> cases = {
        {"all empty", "", "", "", false},
        {"name of spaces", "   ", "a@b", "12345678", false},
        {"e-mail of white space", "Ann", " \t\u3000\u00a0", "12345678", false},
        {"e-mail not examined", "Ann", "x", "12345678", true},
        {"seven bytes", "Ann", "x", "1234567", false},
        // Characters, as the field's text says, not bytes.
        {"four two-byte characters", "Ann", "x", "\u00e9\u00e9\u00e9\u00e9", false},
        {"seven characters in nine bytes", "Ann", "x", "p\u00e4ssw\u00f6r", false},
        {"eight two-byte characters", "Ann", "x", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", true},
        {"eight characters of three bytes", "Ann", "x", "\u5bc6\u7801\u5bc6\u7801\u5bc6\u7801\u5bc6\u7801", true},
        {"spaces count in the password", "Ann", "x", " 123456 ", true},
    };
    for (const char* lang : LANGUAGES) {
        SCOPED_TRACE(lang);
        i18n::set_locale(lang);
        const std::string submit = translate("proton.submit"), skip = translate("proton.skip");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            auto a = at(Page::Proton);
            type(a, 0, c.full);
            type(a, 1, c.email);
            type(a, 2, c.pw);
            auto v = a.view();
            EXPECT_TRUE(support::has_control(v, submit));
            auto m = message_of(v, submit);
            EXPECT_EQ(m.has_value(), c.complete);
            if (m) {
                a.update(*m);
                EXPECT_EQ(a.page, Page::Permissions);
            }
            auto fields = all<zem::TextEdit>(v);
            ASSERT_EQ(fields.size(), 3u);
            EXPECT_FALSE(fields[0]->masked());
            EXPECT_TRUE(fields[2]->masked());
            EXPECT_TRUE(fields[2]->holds_secret());
        }
        // The password shows in clear through its reveal control, and hides again.
        auto r = at(Page::Proton);
        type(r, 2, "hunter22");
        for (bool shown : {true, false}) {
            const auto before = r.view();
            const auto* pw = all<zem::TextEdit>(before)[2];
            ASSERT_TRUE(pw->reveal.has_value());
            EXPECT_EQ(pw->reveal->revealed, !shown);
            r.update(*unbox(pw->reveal->toggle));
            const auto after = r.view();
            EXPECT_EQ(all<zem::TextEdit>(after)[2]->masked(), !shown);
            EXPECT_EQ(all<zem::TextEdit>(after)[2]->value.str(), "hunter22");
            EXPECT_EQ(r.page, Page::Proton);
        }
        // Skip works on an empty form and keeps what was typed.
        auto a = at(Page::Proton);
        a.chosen.storage = app::Storage::Proton;
        type(a, 0, "Ann");
        press(a, skip);
        EXPECT_EQ(a.page, Page::Permissions);
        press(a, translate("common.back"));
        EXPECT_EQ(a.page, Page::Proton);
        EXPECT_EQ(all<zem::TextEdit>(a.view())[0]->value.str(), "Ann");
        EXPECT_TRUE(shows(a.view(), translate("proton.why_title")));
        EXPECT_TRUE(shows(a.view(), translate("proton.legal")));
        press(a, translate("common.back"));
        EXPECT_EQ(a.page, Page::Storage);
    }
}

} // namespace

} // namespace config_forms_test
