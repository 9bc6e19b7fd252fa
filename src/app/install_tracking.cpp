// Following the install that entering the progress page started: its
// progress record tells the loop of every change with a message.

#include "app/installer_app.hpp"
#include "i18n/translate.hpp"
#include "ipc/protocol.hpp"

namespace app {

WizardChoices choices_of(const InstallerApp& a) {
    WizardChoices c;
    c.target = a.target;
    c.disks = a.disk_rows;
    c.language = a.locale;
    c.account = {a.username, a.hostname, a.password, a.password_confirm};
    c.encrypt = a.encrypt;
    c.test = a.test;
    return c;
}

void InstallerApp::watch_install() {
    auto sent = std::make_shared<std::atomic<bool>>(true);
    install_change_sent = sent;
    // At most one change message waits at a time; the page reads the
    // record when it comes, so none is lost and a busy copy does not flood
    // the loop.
    install->set_listener([post = post, sent] {
        if (!sent->exchange(true)) post(Msg::InstallChanged{});
    });
    // What changed before the listener was there.
    post(Msg::InstallChanged{});
}

void InstallerApp::drop_install() {
    if (install) install->set_listener(nullptr);
    install.reset();
    install_change_sent.reset();
    install_phase.reset();
    cancel_confirm_open = false;
}

void InstallerApp::take_install_change() {
    if (!install_phase || !install) return;
    // Cleared before reading, so a change made meanwhile sends again.
    if (install_change_sent) install_change_sent->store(false);
    install::InstallSnapshot s = install->snapshot();
    install_fraction = s.fraction;
    install_phase = s.phase;
    if (page != Page::Progress) return;
    if (s.error) {
        on_install_failed(parse_daemon_error(*s.error));
        return;
    }
    if (s.done) {
        drop_install();
        set_page(Page::Finish);
    }
}

void InstallerApp::on_install_failed(const DaemonError& failure) {
    drop_install();
    error = daemon_error_text(failure);
    error_is_cancellation = failure.kind == DaemonFailure::Cancelled;
    // The install may have changed the partition tables, and renumbered
    // them (an encrypted install adds a partition and takes it away again).
    std::vector<DiskRow> before = std::move(disk_rows);
    show_disks(fx->list_disks());
    if (!is_none(target) && !target_survives(target, before, disk_rows)) target = {};
    set_page(Page::Disk);
}

} // namespace app
