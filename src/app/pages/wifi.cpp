#include "app/pages/pages.hpp"

#include "app/installer_app.hpp"
#include "app/pages/page_parts.hpp"
#include "app/scaffolds.hpp"
#include "i18n/translate.hpp"

#include <base/utf8.hpp>

#include <zem/widgets/dialog.hpp>

#include <algorithm>
#include <chrono>

namespace app {

namespace {

// This page's own ring clock, apart from the progress page's.
float ring_phase() {
    static const auto epoch = std::chrono::steady_clock::now();
    return parts::seconds_since(epoch);
}

zem::Element error_line(const std::string& s) {
    zem::Text t = parts::text(s, 12, zem::theme::palette().danger);
    // A failed connect is told in the dialog the user answered.
    t.live = true;
    t.wrap = true;
    return t;
}

zem::TextEdit field(std::string placeholder, const std::string& value, zem::TextCallback on_change) {
    zem::TextEdit e;
    e.placeholder = std::move(placeholder);
    e.value = value;
    e.on_change = std::move(on_change);
    e.tab_selects_all = true;
    e.font_size = control_font();
    e.height = control_height();
    return e;
}

zem::Element network_row(const InstallerApp& app, std::size_t i) {
    const zem::Palette pal = zem::theme::palette();
    const network::WifiNetwork& n = app.wireless.networks[i];
    zem::Row row;
    row.spacing = zem::Length::px(12);
    // Every network, scanned or added by hand, is a line of the list like
    // the add-manually line under it: its height and its name's size.
    zem::Text ssid = parts::text(n.ssid, 15, pal.text_primary);
    ssid.size = zem::Length::responsive(16);
    zem::Expanded name;
    name.weight = 1;
    name.child = zem::Element(std::move(ssid));
    row.children.push_back(std::move(name));
    if (n.secured) {
        if (auto lock = zem::theme::icon("safety/padlock", 16)) {
            zem::Image img;
            img.width = zem::Length::px(16);
            img.height = zem::Length::px(16);
            img.image = zem::icon_image_data("safety/padlock", 16);
            row.children.push_back(std::move(img));
        }
    }
    zem::Spacer line;
    line.width = zem::Length::px(0);
    line.height = zem::Length::responsive(56);
    row.children.push_back(std::move(line));
    zem::Container pad{zem::Element(std::move(row))};
    pad.fill.reset();
    pad.top = pad.bottom = zem::Length::px(0);
    pad.left = pad.right = zem::Length::px(16);
    zem::GestureArea press;
    press.on_tap = send(Msg::SelectNetwork{i});
    press.focusable = true;
    press.selected = app.wireless.connected == i;
    if (app.wireless.focus_network == i) press.take_focus = app.focus_request;
    // The lock and the accent are seen, not heard: a reader says them
    // after the network's name.
    std::vector<std::string> state;
    if (n.secured) state.push_back(i18n::translate("wireless.secured"));
    if (app.wireless.connected == i) state.push_back(i18n::translate("wireless.connected"));
    if (!state.empty()) press.description = state.size() == 1 ? state[0] : state[0] + ", " + state[1];
    press.child = zem::Element(std::move(pad));
    if (app.wireless.connected != i) return press;
    zem::Container mark{zem::Element(std::move(press))};
    mark.fill = zem::Paint{zem::Color{pal.accent.r, pal.accent.g, pal.accent.b, 0.18f}};
    return mark;
}

zem::Dialog dialog_frame() {
    zem::Dialog d;
    d.max_width = parts::dialog_width();
    d.modal = true;
    return d;
}

zem::Column dialog_column(std::size_t spacing) {
    zem::Column c;
    c.spacing = zem::Length::px(static_cast<float>(spacing));
    c.padding = zem::Length::px(16);
    c.center_x = true;
    return c;
}

std::string name_of_listed(const InstallerApp& app, std::size_t index) {
    return index < app.wireless.networks.size() ? app.wireless.networks[index].ssid : std::string();
}

zem::Element connecting_dialog(const InstallerApp& app) {
    std::string name;
    if (const auto* pd = app.dialog_as<WifiPasswordDialog>()) name = name_of_listed(app, pd->index);
    else if (const auto* hd = app.dialog_as<HiddenNetworkDialog>()) name = hd->ssid;
    else if (const auto* open = app.dialog_as<OpenNetworkConnect>()) name = name_of_listed(app, open->index);
    const zem::Palette pal = zem::theme::palette();
    zem::Column c = dialog_column(16);
    zem::Spinner ring;
    ring.color = pal.accent;
    ring.size = 48;
    ring.stroke = 4;
    ring.phase = ring_phase();
    c.children.push_back(ring);
    c.children.push_back(parts::text(i18n::translate_with("wireless.connecting", {{"ssid", name}}), 15,
                                     pal.text_primary, false, zem::TextAlign::Center));
    zem::Dialog d = dialog_frame();
    d.content_column(std::move(c));
    return std::move(d).into_element();
}

zem::Element password_dialog(const InstallerApp& app) {
    const WifiPasswordDialog& pd = *app.dialog_as<WifiPasswordDialog>();
    zem::Column c = dialog_column(8);
    if (app.wireless.error) c.children.push_back(error_line(*app.wireless.error));
    zem::TextEdit pw =
        field(i18n::translate("wireless.password_placeholder"), pd.password, text_to<Msg::SetWifiPassword>());
    pw.on_submit = send(Msg::ConnectWifi{});
    pw.reveal = parts::password_eye(pd.visible, Msg::ToggleWifiPasswordVisible{});
    c.children.push_back(std::move(pw));
    zem::Dialog d = dialog_frame();
    d.title = i18n::translate_with("wireless.password_title", {{"ssid", name_of_listed(app, pd.index)}});
    d.subtitle = i18n::translate("wireless.password_subtitle");
    d.content_column(std::move(c));
    d.on_escape = send(Msg::CancelWifiPassword{});
    d.actions.push_back(parts::plain_button(i18n::translate("disk.dialog_cancel"), Msg::CancelWifiPassword{}));
    d.actions.push_back(parts::filled_button(i18n::translate("wireless.connect"), Msg::ConnectWifi{}));
    return std::move(d).into_element();
}

zem::Element hidden_dialog(const InstallerApp& app) {
    const HiddenNetworkDialog& hd = *app.dialog_as<HiddenNetworkDialog>();
    zem::Column c = dialog_column(8);
    if (app.wireless.error) c.children.push_back(error_line(*app.wireless.error));
    c.children.push_back(field(i18n::translate("wireless.manual_ssid_ph"), hd.ssid, text_to<Msg::SetHiddenSsid>()));
    zem::TextEdit pw =
        field(i18n::translate("wireless.password_placeholder"), hd.password, text_to<Msg::SetHiddenPassword>());
    pw.on_submit = send(Msg::ConnectHidden{});
    pw.reveal = parts::password_eye(hd.visible, Msg::ToggleHiddenPasswordVisible{});
    c.children.push_back(std::move(pw));
    std::optional<Msg> connect;
    if (!base::utf8::trim(hd.ssid).empty()) connect = Msg::ConnectHidden{};
    // A Connect that does not answer says why, on the screen under the
    // fields and to a screen reader as its description.
    const std::string why = i18n::translate("wireless.connect_why");
    if (!connect)
        c.children.push_back(parts::text(why, 12, zem::theme::palette().text_secondary, true, zem::TextAlign::Center));
    zem::Dialog d = dialog_frame();
    d.title = i18n::translate("wireless.manual_title");
    d.subtitle = i18n::translate("wireless.manual_subtitle");
    d.content_column(std::move(c));
    d.on_escape = send(Msg::CancelHidden{});
    d.actions.push_back(parts::plain_button(i18n::translate("disk.dialog_cancel"), Msg::CancelHidden{}));
    d.actions.push_back(parts::filled_button(i18n::translate("wireless.connect"), std::move(connect), why));
    return std::move(d).into_element();
}

} // namespace

zem::Element wifi_page(const InstallerApp& app) {
    // In a short window (a phone turned) a title fixed above the list would
    // leave the list a slot for one row: there the title scrolls with it,
    // and the page's margins shrink.
    const bool short_window = app.layout_size.second != 0 && app.layout_size.second < SHORT_WINDOW;
    zem::Column page;
    page.spacing = zem::Length::px(short_window ? 12 : 24);
    page.padding = zem::Length::px(short_window ? 12 : 24);
    page.center_x = true;
    page.children.push_back(page_header(Page::Wifi, 0, app.configure));
    zem::Element title = page_title(i18n::translate("wireless.title"), i18n::translate("wireless.subtitle"));
    if (!short_window) page.children.push_back(std::move(title));
    // The failure of an open network's connect has no dialog to show in.
    if (app.wireless.error && !app.dialog_is<WifiPasswordDialog>() && !app.dialog_is<HiddenNetworkDialog>())
        page.children.push_back(error_text(*app.wireless.error));

    zem::Column list;
    list.spacing = zem::Length::px(0);
    list.padding = zem::Length::px(16);
    list.center_x = true;
    if (short_window) list.children.push_back(std::move(title));
    for (std::size_t i = 0; i < app.wireless.networks.size(); ++i) list.children.push_back(network_row(app, i));
    zem::ListItem manual;
    manual.title = i18n::translate("wireless.add_manually");
    manual.trailing_text = "\u203A";
    manual.on_tap = send(Msg::OpenHiddenNetwork{});
    list.children.push_back(std::move(manual));
    page.children.push_back(parts::scroll(std::move(list)));

    const std::string cellular = i18n::translate("wireless.use_cellular");
    const std::string cont = i18n::translate("common.continue");
    std::optional<Msg> next;
    if (app.wireless.online) next = Msg::Next{};
    // A Continue that does not answer says why: to a screen reader as its
    // description, and on the screen beside the buttons where they stand
    // side by side and leave it a few words' width, else under them.
    const std::string why = i18n::translate("wireless.continue_why");
    const bool disabled = !next;
    auto why_under = [&] {
        return parts::text(why, 12, zem::theme::palette().text_secondary, true, zem::TextAlign::Center);
    };
    // Side by side where both labels fit whole, each with its button's
    // padding; on a narrow screen (and in longer languages) one above the
    // other, each across the page, rather than cutting a label short.
    const float font = std::clamp(0.02f * static_cast<float>(app.layout_size.second), 12.0f, 14.0f);
    const float beside = text_width_guess(cellular, font) + text_width_guess(cont, font) + 2.0f * 2.0f * 24.0f + 16.0f;
    const float room = static_cast<float>(app.layout_size.first) - 2.0f * 24.0f;
    if (beside <= room) {
        const bool why_beside = room - beside - 16.0f >= 200.0f;
        zem::Row buttons;
        buttons.spacing = zem::Length::px(16);
        buttons.padding = zem::Length::px(0);
        buttons.children.push_back(disabled && why_beside ? reason_beside(why) : parts::flex());
        buttons.children.push_back(parts::plain_button(cellular, Msg::UseCellular{}));
        buttons.children.push_back(primary_button(cont, std::move(next), why));
        page.children.push_back(std::move(buttons));
        if (disabled && !why_beside) page.children.push_back(why_under());
    } else {
        zem::Column buttons = parts::centring_column(8, 0);
        buttons.children.push_back(parts::plain_button(cellular, Msg::UseCellular{}));
        buttons.children.push_back(primary_button(cont, std::move(next), why));
        if (disabled) buttons.children.push_back(why_under());
        page.children.push_back(std::move(buttons));
    }
    zem::Element frame = page_background(std::move(page));

    if (app.wireless.busy()) return parts::with_overlay(std::move(frame), connecting_dialog(app));
    if (app.dialog_is<WifiPasswordDialog>()) return parts::with_overlay(std::move(frame), password_dialog(app));
    if (app.dialog_is<HiddenNetworkDialog>()) return parts::with_overlay(std::move(frame), hidden_dialog(app));
    return frame;
}

} // namespace app
