#include "app/wifi.hpp"

#include "app/installer_app.hpp"
#include "i18n/translate.hpp"

#include <base/utf8.hpp>

#include <cstdio>
#include <type_traits>

namespace app::wifi {

namespace {

using namespace std::chrono_literals;

// What a failed connect means to the user. nmcli speaks English to the log
// reader ("Secrets were required", "Hint: use 'journalctl -xe …'"); the
// dialog says what happened in the user's language, the log keeps nmcli's
// words.
std::string failure_text(std::string_view detail) {
    std::fprintf(stderr, "installer: connect Wi-Fi: %.*s\n", static_cast<int>(detail.size()), detail.data());
    const auto has = [&](std::string_view s) { return detail.find(s) != std::string_view::npos; };
    if (has("Secrets were required") || has("802-11-wireless-security.psk"))
        return i18n::translate("wireless.error_password");
    if (has("Timeout expired")) return i18n::translate("wireless.error_timeout");
    return i18n::translate("wireless.error_failed");
}

// A connect waits up to 65 s on nmcli: it runs on a worker, never on the
// loop; the worker gets copies, never the application.
void start_job(InstallerApp& app, std::string ssid, std::optional<std::string> password, bool hidden) {
    const std::uint64_t job = ++app.last_job;
    auto work = [fx = app.fx, post = app.post, job, ssid = std::move(ssid), password = std::move(password), hidden,
                 test = app.test]() mutable {
        std::expected<void, std::string> r;
        if (test) {
            fx->sleep_for(1000ms);
        } else {
            network::Runner run = [fx](const std::vector<std::string>& args) { return fx->run_nmcli(args); };
            r = network::connect_wifi(run, ssid, password, hidden);
        }
        post(Msg::WifiConnectAnswered{job, std::move(r)});
    };
    // Without a worker the connecting dialog would wait for ever: the
    // failure shows in the dialog instead.
    try {
        app.fx->spawn(std::move(work));
    } catch (const std::exception& e) {
        app.wireless.error = std::string("start connect: ") + e.what();
        return;
    }
    app.wireless.connect_job = job;
    app.wireless.error.reset();
}

void abandon(InstallerApp& app) {
    app.wireless.connect_job.reset();
    if (app.dialog_is<OpenNetworkConnect>()) app.close_dialog();
}

void take_answer(InstallerApp& app, const Msg::WifiConnectAnswered& answer) {
    // An abandoned connect's late answer, or none running.
    if (app.wireless.connect_job != answer.job) return;
    app.wireless.connect_job.reset();
    std::optional<std::size_t> open;
    if (const auto* o = app.dialog_as<OpenNetworkConnect>()) {
        open = o->index;
        app.close_dialog();
    }
    const auto& r = answer.result;
    if (!r) {
        app.wireless.error = failure_text(r.error());
        return;
    }
    app.wireless.error.reset();
    if (const auto* pd = app.dialog_as<WifiPasswordDialog>()) {
        app.wireless.connected = pd->index;
        app.close_dialog();
    } else if (const auto* hd = app.dialog_as<HiddenNetworkDialog>()) {
        app.wireless.networks.push_back({std::string(base::utf8::trim(hd->ssid)), !hd->password.empty(), 0});
        app.wireless.connected = app.wireless.networks.size() - 1;
        app.wireless.focus_network = app.wireless.connected;
        ++app.focus_request;
        app.close_dialog();
    } else if (open && *open < app.wireless.networks.size()) {
        app.wireless.connected = *open;
    }
}

// Starts the next check when none runs and the last began a second ago or
// more; `online` keeps the last answer until the check's own comes.
void refresh_connectivity(InstallerApp& app) {
    auto& c = app.wireless.connectivity;
    if (c.running) return;
    const auto now = app.fx->now();
    if (c.last_start && now - *c.last_start < 1s) return;
    c.last_start = now;
    c.running = app.spawn([fx = app.fx, post = app.post] { post(Msg::ConnectivityChecked{fx->network_online()}); });
    // Without a thread the last answer stands; the next second tries again.
}

} // namespace

void leave(InstallerApp& app) {
    abandon(app);
    if (app.dialog_is<WifiPasswordDialog>() || app.dialog_is<HiddenNetworkDialog>()) app.close_dialog();
    app.wireless.error.reset();
}

void update(InstallerApp& app, Msg m) {
    std::visit(
        [&](auto& k) {
            using T = std::decay_t<decltype(k)>;
            using M = Msg;
            if constexpr (std::is_same_v<T, M::SelectNetwork>) {
                if (k.network >= app.wireless.networks.size()) return;
                if (app.wireless.networks[k.network].secured) {
                    app.open_dialog(WifiPasswordDialog{"", k.network, false});
                } else if (!app.dialog_open()) {
                    // An open network is joined like any other: marked once
                    // the connect succeeded, its failure shown.
                    start_job(app, app.wireless.networks[k.network].ssid, std::nullopt, false);
                    if (app.wireless.busy()) app.dialog = OpenNetworkConnect{k.network};
                }
            } else if constexpr (std::is_same_v<T, M::SetWifiPassword>) {
                if (auto* d = app.dialog_as<WifiPasswordDialog>()) d->password = std::move(k.text);
                app.wireless.error.reset();
            } else if constexpr (std::is_same_v<T, M::ToggleWifiPasswordVisible>) {
                if (auto* d = app.dialog_as<WifiPasswordDialog>()) d->visible = !d->visible;
            } else if constexpr (std::is_same_v<T, M::ConnectWifi>) {
                const auto* open = app.dialog_as<WifiPasswordDialog>();
                if (app.wireless.busy() || !open) return;
                const WifiPasswordDialog& d = *open;
                if (d.index >= app.wireless.networks.size()) return;
                start_job(app, app.wireless.networks[d.index].ssid, d.password, false);
            } else if constexpr (std::is_same_v<T, M::WifiConnectAnswered>) {
                take_answer(app, k);
            } else if constexpr (std::is_same_v<T, M::ConnectivityChecked>) {
                app.wireless.connectivity.running = false;
                app.wireless.online = k.online;
            } else if constexpr (std::is_same_v<T, M::CancelWifiPassword>) {
                if (app.dialog_is<WifiPasswordDialog>()) app.close_dialog();
                app.wireless.error.reset();
                abandon(app);
            } else if constexpr (std::is_same_v<T, M::RefreshConnectivity>) {
                refresh_connectivity(app);
            } else if constexpr (std::is_same_v<T, M::OpenHiddenNetwork>) {
                app.open_dialog(HiddenNetworkDialog{});
                app.wireless.error.reset();
            } else if constexpr (std::is_same_v<T, M::SetHiddenSsid>) {
                if (auto* d = app.dialog_as<HiddenNetworkDialog>()) d->ssid = std::move(k.text);
                app.wireless.error.reset();
            } else if constexpr (std::is_same_v<T, M::SetHiddenPassword>) {
                if (auto* d = app.dialog_as<HiddenNetworkDialog>()) d->password = std::move(k.text);
                app.wireless.error.reset();
            } else if constexpr (std::is_same_v<T, M::ToggleHiddenPasswordVisible>) {
                if (auto* d = app.dialog_as<HiddenNetworkDialog>()) d->visible = !d->visible;
            } else if constexpr (std::is_same_v<T, M::ConnectHidden>) {
                const auto* open = app.dialog_as<HiddenNetworkDialog>();
                if (app.wireless.busy() || !open) return;
                const HiddenNetworkDialog& d = *open;
                const std::string ssid(base::utf8::trim(d.ssid));
                if (ssid.empty()) return;
                // An empty password means an open hidden network.
                std::optional<std::string> pw;
                if (!d.password.empty()) pw = d.password;
                start_job(app, ssid, std::move(pw), true);
            } else if constexpr (std::is_same_v<T, M::CancelHidden>) {
                if (app.dialog_is<HiddenNetworkDialog>()) app.close_dialog();
                app.wireless.error.reset();
                abandon(app);
            }
        },
        m.kind);
}

} // namespace app::wifi
