// What a screen reader is told about each page: the accessibility tree the
// toolkit builds from a laid-out frame of the wizard's view. Every control
// carries a name in the wizard's language, a field is related to the label
// drawn above it, the chosen row or card says so, and the texts that appear
// in answer to the user's input are announced.

#include "app/pages/disk_page.hpp"
#include "app_fixture.hpp"
#include "i18n/compiled_texts.hpp"

#include <zem/access/tree.hpp>
#include <zem/canvas/canvas.hpp>
#include <zem/frame/layout_and_draw.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace access_tree_test {

namespace {

using app::Msg;
using app::Page;
using zem::access::Node;
using zem::access::NodeId;
using zem::access::Role;
using zem::access::TreeUpdate;

// A window tall enough that every control of a page is on screen: controls
// scrolled out of view are not in the tree.
constexpr std::uint32_t kWidth = 412, kHeight = 1800;

// The tree of one frame of the wizard's view, as the shell hands it over.
TreeUpdate tree_of(app::InstallerApp& a, std::uint32_t height = kHeight, std::uint32_t width = kWidth) {
    a.surface_resized(width, height);
    const zem::Element root = a.view();
    zem::Canvas canvas = zem::Canvas::new_software(width, height);
    zem::FrameLayout layout;
    zem::layout_and_draw(root, canvas, zem::Rect{0, 0, float(width), float(height)}, layout, 1);
    zem::access::A11ySurface s;
    s.main = true;
    s.width = width;
    s.height = height;
    s.regions = layout.regions;
    s.statics = layout.access_nodes;
    s.scroll_areas = layout.scroll_areas;
    s.title = a.view_name();
    return zem::access::build_accessibility_tree({s}, 0, "tavix-installer");
}

// A list item that takes no focus holds a row and its controls: it is
// none itself.
bool is_control(const Node& n) {
    if (n.role == Role::ListItem && !n.has(zem::access::Action::Focus)) return false;
    switch (n.role) {
    case Role::Button:
    case Role::Switch:
    case Role::CheckBox:
    case Role::RadioButton:
    case Role::ListItem:
    case Role::TextInput:
    case Role::MultilineTextInput:
    case Role::Slider:
    case Role::ToggleButton: return true;
    default: return false;
    }
}

std::string describe(const Node& n) { return fmt::format("{} \"{}\"", int(n.role), n.label.value_or("")); }

// One control a page must show, as a screen reader reads it.
struct Control {
    Role role;
    std::string name;
    std::optional<bool> selected = std::nullopt; // none: not a choice
    std::optional<bool> checked = std::nullopt;  // a switch's or radio's state
    std::optional<std::string> description = std::nullopt;
    std::optional<std::string> label = std::nullopt; // the text it is labelled by
};

struct Row {
    const char* what;
    std::function<void(app::InstallerApp&)> to;
    std::vector<Control> controls;
    // Texts that must be announced when they appear.
    std::vector<std::string> live = {};
    // The window's name, which a screen reader says as the page arrives.
    std::optional<std::string> window = std::nullopt;
    // What explains the page, said after its name.
    std::optional<std::string> described = std::nullopt;
};

class AccessibleWizard : public apptest::WizardTest {
protected:
    static void SetUpTestSuite() { apptest::use_default_theme(); }

    static std::function<void(app::InstallerApp&)> go(Page p, std::vector<Msg> then = {}, std::uint8_t step = 0) {
        return [p, then, step](app::InstallerApp& a) {
            a.update(Msg::GoTo{static_cast<std::uint8_t>(p), step});
            for (const Msg& m : then) a.update(Msg(m));
        };
    }

    // The rows, with every text in the current language.
    std::vector<Row> rows() {
        using i18n::translate;
        using i18n::translate_with;
        auto a = make({true, true, true});
        const app::DiskRow& disk = a.disk.rows.at(0);
        const app::PartitionRow& part = disk.partitions.at(0);
        const app::PartitionRow& gap = disk.partitions.at(1);
        const std::string disk_name = disk.label + ", " + app::format_size(disk.size);
        const std::string part_name = part.label + ", " + app::format_size(part.size);
        const std::string gap_name = gap.label + ", " + app::format_size(gap.size);
        const auto method = [](app::SecurityMethod m) { return Msg::SetSecurityMethod{m}; };
        return {
            // No title on the page: the window is named in the wizard's
            // language all the same, never by the application's id.
            {"languages",
             go(Page::Language),
             {{Role::Button, "English"}, {Role::Button, "Deutsch"}},
             {},
             translate("language.title")},
            // One chosen row: the disk's own, not also each of its rows
            // drawn as part of it.
            {"the whole disk chosen",
             go(Page::Disk, {Msg::SelectDisk{0}}),
             {{Role::Button, translate("common.back")},
              {Role::RadioButton, disk_name, true, true},
              {Role::RadioButton, part_name, false, false},
              {Role::RadioButton, gap_name, false, false},
              {Role::Button, translate_with("disk.add_named", {{"disk", disk.label}})},
              {Role::Button, translate("common.continue")}}},
            {"a partition chosen",
             go(Page::Disk, {Msg::SelectPartition{0, 0}}),
             {{Role::RadioButton, disk_name, false, false},
              {Role::RadioButton, part_name, true, true},
              {Role::RadioButton, gap_name, false, false}}},
            {"adding a partition",
             go(Page::Disk, {Msg::OpenCreate{0, gap.start, gap.size}}),
             {{Role::Slider, translate("disk.add_title")}, {Role::Button, translate("disk.dialog_accept")}}},
            {"the erase confirmation",
             go(Page::Disk, {Msg::SelectDisk{0}, Msg::AskInstall{}}),
             {{Role::Button, translate("disk.dialog_cancel")}, {Role::Button, translate("disk.dialog_accept")}}},
            // Its one button is read as the questions' buttons are: the
            // dialog says the failure as the focus enters it, and a
            // description would say it again.
            {"a failure",
             [](app::InstallerApp& a) {
                 go(Page::Disk)(a);
                 a.show_error("/dev/sda1 is in use");
             },
             {{Role::Button, translate("disk.error_dismiss")}}},
            {"a cancellation",
             [](app::InstallerApp& a) {
                 go(Page::Disk)(a);
                 a.show_error("cancelled", true);
             },
             {{Role::Button, translate("disk.error_dismiss")}}},
            {"the account form",
             go(Page::Account),
             {{Role::TextInput, translate("account.username"), {}, {}, {}, translate("account.username")},
              {Role::TextInput, translate("account.hostname"), {}, {}, {}, translate("account.hostname")},
              {Role::TextInput, translate("account.password"), {}, {}, {}, translate("account.password")},
              {Role::TextInput,
               translate("account.password_confirm"),
               {},
               {},
               {},
               translate("account.password_confirm")},
              {Role::Switch, translate("account.encrypt_title"), {}, false}}},
            {"the account's refusals",
             go(Page::Account, {Msg::SetUsername{"9lives"}, Msg::SetHostname{""}, Msg::SetPassword{"one"},
                                Msg::SetPasswordConfirm{"two"}, Msg::ToggleEncrypt{}}),
             {{Role::Switch, translate("account.encrypt_title"), {}, true}},
             {translate("account.username_hint_start"), translate("account.hostname_hint"),
              translate("account.password_mismatch"), translate("account.encrypt_no_tpm")}},
            {"navigation with buttons chosen",
             go(Page::Navigation, {Msg::SetNavigationStyle{app::NavigationStyle::Buttons}}),
             {{Role::RadioButton, translate("navigation.gestures_title"), false, false,
               translate("navigation.gestures_subtitle")},
              {Role::RadioButton, translate("navigation.buttons_title"), true, true,
               translate("navigation.buttons_subtitle")}}},
            {"storage",
             go(Page::Storage),
             {{Role::RadioButton, translate("storage.local"), false, false},
              {Role::RadioButton, translate("storage.proton"), false, false},
              {Role::RadioButton, translate("storage.dropbox"), false, false}},
             {},
             translate("storage.title"),
             // A caption over the first row is no summary of the page.
             std::nullopt},
            {"security with a PIN chosen",
             go(Page::Security, {method(app::SecurityMethod::Pin)}),
             {{Role::RadioButton, translate("security.pin_title"), true, true, translate("security.pin_sub")},
              {Role::RadioButton, translate("security.face_title"), false, false, translate("security.face_sub")}}},
            {"permissions",
             go(Page::Permissions),
             {{Role::Switch, translate("permissions.location_title"), {}, {}, translate("permissions.location_sub")},
              {Role::Switch,
               translate("permissions.notifications_title"),
               {},
               {},
               translate("permissions.notifications_sub")}},
             {},
             translate("permissions.title"),
             translate("permissions.subtitle")},
            {"the outside account",
             go(Page::Proton),
             {{Role::TextInput, translate("proton.full_name"), {}, {}, {}, translate("proton.full_name")},
              {Role::TextInput, translate("proton.email"), {}, {}, {}, translate("proton.email")},
              {Role::TextInput,
               translate("proton.password"),
               {},
               {},
               translate("proton.password_hint"),
               translate("proton.password")}}},
            {"a wireless password asked",
             [](app::InstallerApp& a) {
                 a.wireless.networks = {{"Cafe", false, 4}, {"Home", true, 3}};
                 go(Page::Wifi)(a);
                 a.wireless.connected = 0;
                 a.wireless.error = "wrong password";
                 a.dialog = app::WifiPasswordDialog{"", 1, false};
             },
             {{Role::TextInput, translate("wireless.password_placeholder")},
              {Role::ToggleButton, translate("common.password_show"), {}, false},
              {Role::Button, translate("wireless.connect")}},
             {"wrong password"}},
            {"wireless networks",
             [](app::InstallerApp& a) {
                 a.wireless.networks = {{"Cafe", false, 4}, {"Home", true, 3}};
                 go(Page::Wifi)(a);
                 a.wireless.connected = 1;
             },
             {{Role::RadioButton, "Cafe", false, false},
              {Role::RadioButton, "Home", true, true,
               translate("wireless.secured") + ", " + translate("wireless.connected")}}},
            // The step's number is drawn above its title.
            {"a tutorial's step",
             go(Page::GesturesTutorial, {}, 2),
             {{Role::Button, translate("common.next")}},
             {},
             translate("tutorial_gestures.step_2_title"),
             translate("tutorial_gestures.step_2_subtitle")},
            {"the dock's tutorial",
             go(Page::DockTutorial),
             {{Role::Button, translate("tutorial_trovex.intro_cta")}},
             {},
             translate("tutorial_trovex.intro_title"),
             translate("tutorial_trovex.intro_subtitle")},
        };
    }

    // The page's every control has a name, and the row's controls and live
    // texts are there as the row says.
    void check(const Row& r, app::InstallerApp& a) {
        SCOPED_TRACE(r.what);
        r.to(a);
        const TreeUpdate t = tree_of(a);
        std::vector<const Node*> nodes;
        for (const auto& [id, n] : t.nodes) nodes.push_back(&n);
        for (const Node* n : nodes)
            if (is_control(*n)) {
                EXPECT_TRUE(n->label && !n->label->empty()) << "unnamed " << describe(*n);
            }
        for (const Control& c : r.controls) {
            const auto found = std::find_if(t.nodes.begin(), t.nodes.end(), [&](const auto& e) {
                return e.second.role == c.role && e.second.label == c.name;
            });
            if (found == t.nodes.end()) {
                ADD_FAILURE() << "no " << int(c.role) << " named \"" << c.name << "\"";
                continue;
            }
            const Node& n = found->second;
            EXPECT_EQ(n.selected, c.selected) << c.name;
            if (c.checked) {
                EXPECT_EQ(n.toggled, c.checked) << c.name;
            }
            EXPECT_EQ(n.description, c.description) << c.name;
            if (!c.label) {
                EXPECT_TRUE(n.labelled_by.empty()) << c.name;
                continue;
            }
            // Labelled by the text shown above it, which names it in turn.
            ASSERT_EQ(n.labelled_by.size(), 1u) << c.name;
            const Node* label = t.find(n.labelled_by[0]);
            ASSERT_NE(label, nullptr) << c.name;
            EXPECT_EQ(label->role, Role::Label);
            EXPECT_EQ(label->label, c.label);
            EXPECT_EQ(label->label_for, std::vector<NodeId>{found->first}) << c.name;
        }
        if (r.window) {
            EXPECT_EQ(t.find(zem::access::window_node_id)->label, r.window);
            EXPECT_EQ(t.find(zem::access::window_node_id)->description, r.described);
        }
        for (const std::string& text : r.live) {
            const bool live =
                std::any_of(nodes.begin(), nodes.end(), [&](const Node* n) { return n->label == text && n->live; });
            EXPECT_TRUE(live) << "\"" << text << "\" appears unannounced";
        }
    }
};

TEST_F(AccessibleWizard, EveryControlIsNamedRelatedAndMarkedInItsLanguage) {
    for (const char* locale : {"en", "de"}) {
        SCOPED_TRACE(locale);
        i18n::set_locale(locale);
        for (const Row& r : rows()) {
            auto a = make({true, true, true});
            check(r, a);
        }
    }
}

// Each security method is one stop, one radio button that says what the
// method is: a second control of the same name, reached by Tab and
// described by nothing, left its description unheard.
TEST_F(AccessibleWizard, EachSecurityMethodIsOneChoice) {
    using i18n::translate;
    auto a = make({true, true, true});
    go(Page::Security, {Msg::SetSecurityMethod{app::SecurityMethod::Face}})(a);
    const TreeUpdate t = tree_of(a);
    const std::pair<const char*, const char*> methods[] = {{"security.pin_title", "security.pin_sub"},
                                                           {"security.fingerprint_title", "security.fingerprint_sub"},
                                                           {"security.face_title", "security.face_sub"},
                                                           {"security.pattern_title", "security.pattern_sub"}};
    for (const auto& [title, sub] : methods) {
        SCOPED_TRACE(title);
        std::vector<const Node*> named;
        for (const auto& [id, n] : t.nodes)
            if (is_control(n) && n.label == translate(title)) named.push_back(&n);
        ASSERT_EQ(named.size(), 1u);
        EXPECT_EQ(named[0]->role, Role::RadioButton);
        EXPECT_EQ(named[0]->description, translate(sub));
        EXPECT_EQ(named[0]->toggled, std::optional<bool>(std::string_view(title) == "security.face_title"));
    }
}

// The progress page is a progress bar named by the step under way, whose
// value is the install's fraction.
// A Continue that does not answer says why: to a screen reader as its
// description, and on the screen (beside it or under it), in a phone's
// width and a laptop's. One that answers says nothing more.
TEST_F(AccessibleWizard, ADisabledContinueSaysWhy) {
    using i18n::translate;
    auto wifi = [](bool online) {
        return [online](app::InstallerApp& a) {
            a.wireless.networks = {{"Cafe", false, 4}};
            go(Page::Wifi)(a);
            a.wireless.online = online;
        };
    };
    const auto proton = [](std::string password) {
        return go(Page::Proton, {Msg::SetProtonName{"Ann"}, Msg::SetProtonEmail{"ann@example.org"},
                                 Msg::SetProtonPassword{std::move(password)}});
    };
    for (const char* locale : {"en", "de"}) {
        SCOPED_TRACE(locale);
        i18n::set_locale(locale);
        const std::string cont = translate("common.continue");
        struct Case {
            const char* what;
            std::function<void(app::InstallerApp&)> to;
            std::optional<std::string> why;
            std::string button;
        };
        const Case cases[] = {
            {"the account form empty", go(Page::Account), translate("account.continue_why"), cont},
            {"the account form filled",
             go(Page::Account, {Msg::SetUsername{"ann"}, Msg::SetPassword{"pw"}, Msg::SetPasswordConfirm{"pw"}}),
             std::nullopt, cont},
            {"no disk chosen", go(Page::Disk), translate("error.no_target"), cont},
            {"a disk chosen", go(Page::Disk, {Msg::SelectDisk{0}}), std::nullopt, cont},
            {"offline", wifi(false), translate("wireless.continue_why"), cont},
            {"online", wifi(true), std::nullopt, cont},
            {"no navigation chosen", go(Page::Navigation), translate("navigation.continue_why"), cont},
            {"a navigation chosen", go(Page::Navigation, {Msg::SetNavigationStyle{app::NavigationStyle::Buttons}}),
             std::nullopt, cont},
            {"no security method chosen", go(Page::Security), translate("security.continue_why"),
             translate("security.cta")},
            {"a security method chosen", go(Page::Security, {Msg::SetSecurityMethod{app::SecurityMethod::Pin}}),
             std::nullopt, translate("security.cta")},
            {"a Proton password too short", proton("1234567"), translate("proton.continue_why"),
             translate("proton.submit")},
            {"the Proton form complete", proton("12345678"), std::nullopt, translate("proton.submit")},
        };
        for (const Case& c : cases)
            for (const auto& [w, h] :
                 {std::pair<std::uint32_t, std::uint32_t>{kWidth, kHeight}, {1366, 768}, {900, 500}}) {
                SCOPED_TRACE(fmt::format("{} at {}x{}", c.what, w, h));
                auto a = make({true, true, true});
                c.to(a);
                const TreeUpdate t = tree_of(a, h, w);
                const Node* button = nullptr;
                bool shown = false;
                for (const auto& [id, n] : t.nodes) {
                    if (n.role == Role::Button && n.label == c.button) button = &n;
                    else if (c.why && n.label == c.why) shown = true;
                }
                ASSERT_NE(button, nullptr);
                EXPECT_EQ(button->description, c.why);
                EXPECT_EQ(shown, c.why.has_value()) << "the reason is not on the screen";
            }
    }
}

TEST_F(AccessibleWizard, ProgressIsABarWithItsStepAndValue) {
    auto a = make();
    a.install.phase = ipc::InstallPhase::Copy;
    a.install.fraction = 0.4f;
    a.set_page(Page::Progress);
    const TreeUpdate t = tree_of(a);
    const auto bar = std::find_if(t.nodes.begin(), t.nodes.end(),
                                  [](const auto& e) { return e.second.role == Role::ProgressIndicator; });
    ASSERT_NE(bar, t.nodes.end());
    EXPECT_EQ(bar->second.label, i18n::translate("progress.phase_copy"));
    ASSERT_TRUE(bar->second.numeric_value);
    EXPECT_NEAR(*bar->second.numeric_value, 0.4, 1e-6);
}

// The bar's value, dropped to a whole percentage as a screen reader says
// it, is the percentage the page writes, at every fraction, those a
// rounding in single precision takes up too (0.325): the page's texts that
// hold the percentage change together with the bar, or the reader hears
// them as news of their own between two moves of it.
TEST_F(AccessibleWizard, TheBarSaysThePercentageThePageWrites) {
    std::vector<std::string> apart;
    for (int i = 0; i <= 400; ++i) {
        auto a = make();
        a.install.phase = ipc::InstallPhase::Copy;
        a.install.fraction = float(i) / 400.0f;
        a.set_page(Page::Progress);
        const TreeUpdate t = tree_of(a);
        std::optional<double> bar;
        std::optional<std::string> shown;
        for (const auto& [id, n] : t.nodes) {
            if (n.role == Role::ProgressIndicator) bar = n.numeric_value;
            if (n.label && !n.label->empty() && n.label->back() == '%') shown = n.label;
        }
        ASSERT_TRUE(bar && shown);
        const std::string said = std::to_string(int(*bar * 100.0)) + "%";
        if (said != *shown) apart.push_back(fmt::format("{}: bar {} shown {}", a.install.fraction, said, *shown));
    }
    EXPECT_TRUE(apart.empty()) << fmt::format("{}", fmt::join(apart, "; "));
}

// A close of the window confirmed during an install ends the wizard once
// the install has stopped: the progress page says so first, as news, and
// says nothing of it while the close is only asked.
TEST_F(AccessibleWizard, AConfirmedCloseIsSaidBeforeTheWizardEnds) {
    const std::string closing = i18n::translate("progress.closing");
    for (auto state : {app::InstallState::Closing::Asked, app::InstallState::Closing::Confirmed}) {
        auto a = make();
        a.install.phase = ipc::InstallPhase::Copy;
        a.install.closing = state;
        a.set_page(Page::Progress);
        const TreeUpdate t = tree_of(a);
        const bool said = std::any_of(t.nodes.begin(), t.nodes.end(),
                                      [&](const auto& e) { return e.second.label == closing && e.second.live; });
        EXPECT_EQ(said, state == app::InstallState::Closing::Confirmed);
    }
}

// In German no control is named in English: neither by a text German
// translates nor by a name the toolkit gives of its own ("password").
TEST_F(AccessibleWizard, TheGermanWizardNamesNothingInEnglish) {
    std::map<std::string_view, std::string_view> english, german;
    for (std::size_t i = 0; i < i18n::compiled::kTextCount; ++i) {
        const auto& t = i18n::compiled::kTexts[i];
        if (t.code == "en") english[t.key] = t.text;
        if (t.code == "de") german[t.key] = t.text;
    }
    std::set<std::string, std::less<>> foreign = {"password"};
    for (const auto& [key, text] : english)
        if (!key.starts_with("_meta.") && text.find("%{") == std::string_view::npos && german[key] != text)
            foreign.emplace(text);
    i18n::set_locale("de");
    for (const Row& r : rows()) {
        SCOPED_TRACE(r.what);
        auto a = make({true, true, true});
        r.to(a);
        for (const auto& [id, n] : tree_of(a).nodes) {
            for (const auto& said : {n.label, n.description})
                if (said) {
                    EXPECT_FALSE(foreign.contains(*said)) << describe(n) << " speaks English";
                }
        }
    }
}

// The size slider is read in the sizes the dialog shows: its value as
// "53.6 GB", its range and the step of one arrow key in megabytes, from the
// smallest partition up to the free space, and the value follows the keys.
TEST_F(AccessibleWizard, TheSizeSliderSpeaksSizes) {
    for (const char* locale : {"en", "de"}) {
        SCOPED_TRACE(locale);
        i18n::set_locale(locale);
        auto a = make({true, true, true});
        const app::PartitionRow gap = a.disk.rows.at(0).partitions.at(1);
        a.update(Msg::GoTo{static_cast<std::uint8_t>(Page::Disk), 0});
        a.update(Msg::OpenCreate{0, gap.start, gap.size});
        for (float fraction : {1.0f, 0.5f, 0.0f}) {
            SCOPED_TRACE(fraction);
            a.update(Msg::CreateSlider{fraction});
            const auto* dialog = a.dialog_as<app::CreateDialog>();
            ASSERT_NE(dialog, nullptr);
            const TreeUpdate t = tree_of(a);
            const auto slider = std::find_if(t.nodes.begin(), t.nodes.end(),
                                             [](const auto& e) { return e.second.role == Role::Slider; });
            ASSERT_NE(slider, t.nodes.end());
            const Node& n = slider->second;
            const double max_mb = double(dialog->max) / 1e6;
            EXPECT_EQ(n.value_text, app::format_size(dialog->size));
            EXPECT_NEAR(n.numeric_value.value_or(-1), double(dialog->size) / 1e6, max_mb * 1e-6);
            EXPECT_NEAR(n.min_value.value_or(-1), double(app::MIN_PARTITION_BYTES) / 1e6, 1e-9);
            EXPECT_NEAR(n.max_value.value_or(-1), max_mb, 1e-9);
            // An arrow key moves one whole step of the sizes the dialog
            // stops at.
            EXPECT_NEAR(n.step.value_or(-1), double(app::disk_editor::size_step(dialog->size)) / 1e6, max_mb * 1e-6);
        }
    }
}

// A typed password is in the tree as one "*" per character, never itself.
TEST_F(AccessibleWizard, APasswordIsCountedNeverRead) {
    auto a = make();
    a.update(Msg::GoTo{static_cast<std::uint8_t>(Page::Account), 0});
    a.update(Msg::SetPassword{"s3cr\xC3\xA9t"});
    const TreeUpdate t = tree_of(a);
    const auto field = std::find_if(t.nodes.begin(), t.nodes.end(), [](const auto& e) {
        return e.second.label == i18n::translate("account.password");
    });
    ASSERT_NE(field, t.nodes.end());
    EXPECT_TRUE(field->second.password);
    EXPECT_EQ(field->second.value, "******");
    for (const auto& [id, n] : t.nodes)
        for (const auto& said : {n.label, n.description, n.value})
            if (said) {
                EXPECT_EQ(said->find("s3cr"), std::string::npos) << describe(n);
            }
}

// The language page has no title: on a window too low for its list the
// window is not named after a language the list holds out of sight (a
// screen reader says that name as the page arrives), nor after one that
// shows, nor after the application's id, but in the language chosen.
TEST_F(AccessibleWizard, TheLanguagePageIsNotNamedAfterALanguage) {
    for (const char* locale : {"en", "de"}) {
        i18n::set_locale(locale);
        for (std::uint32_t height : {1800u, 915u, 480u, 320u}) {
            SCOPED_TRACE(testing::Message() << locale << " " << height);
            auto a = make();
            a.update(Msg::GoTo{static_cast<std::uint8_t>(Page::Language), 0});
            const TreeUpdate t = tree_of(a, height);
            EXPECT_EQ(t.find(zem::access::window_node_id)->label, i18n::translate("language.title"));
        }
    }
    i18n::set_locale("en");
}

} // namespace

} // namespace access_tree_test
