// Following the install the user's go-ahead started (flow.cpp): its
// progress record tells the loop of every change with a message.

#include "app/install_feed.hpp"
#include "app/installer_app.hpp"
#include "client/client.hpp"
#include "i18n/translate.hpp"
#include "ipc/protocol.hpp"

#include <cstdio>
#include <utility>

namespace app {

WizardChoices choices_of(const InstallerApp& a) {
    WizardChoices c;
    c.target = a.disk.target;
    c.disks = a.disk.rows;
    c.language = a.locale;
    c.account = {a.account.username, a.account.hostname, a.account.password, a.account.password_confirm};
    c.encrypt = a.account.encrypt;
    c.test = a.test;
    return c;
}

void InstallerApp::watch_install() {
    auto sent = std::make_shared<std::atomic<bool>>(true);
    install.change_sent = sent;
    // At most one change message waits at a time; the page reads the
    // record when it comes, so none is lost and a busy copy does not flood
    // the loop.
    install.handle->set_listener([post = post, sent] {
        if (!sent->exchange(true)) post(Msg::InstallChanged{});
    });
    // What changed before the listener was there.
    post(Msg::InstallChanged{});
}

void InstallerApp::drop_install() {
    if (install.handle) install.handle->set_listener(nullptr);
    install.handle.reset();
    install.feed.reset();
    install.found = false;
    install.done = false;
    install.failed.reset();
    install.change_sent.reset();
    install.phase.reset();
    install.target = {};
    install.closing = InstallState::Closing::No;
    if (dialog_is<CancelInstallConfirm>()) close_dialog();
}

void InstallerApp::take_install_change() {
    if (!install.phase) return;
    install::InstallSnapshot s;
    if (install.handle) {
        // Cleared before reading, so a change made meanwhile sends again.
        if (install.change_sent) install.change_sent->store(false);
        s = install.handle->snapshot();
        install.fraction = s.fraction;
        install.phase = s.phase;
    } else if (install.feed) {
        // The daemon's install: what its events said is held here alone.
        s.phase = *install.phase;
        s.fraction = install.fraction;
        s.done = install.done;
        if (install.failed) {
            s.error = install.failed->message;
            s.reasons = install.failed->reasons;
        }
    } else {
        return;
    }
    // A question still open when the install passed its last point of
    // cancelling would promise what can no longer happen.
    if (past_cancelling(s.phase) && dialog_is<CancelInstallConfirm>()) {
        close_dialog();
        if (install.closing == InstallState::Closing::Asked) install.closing = InstallState::Closing::No;
    }
    if (install.closing == InstallState::Closing::Confirmed && (s.error || s.done)) {
        end_after_close(s);
        return;
    }
    if (page != Page::Progress) return;
    if (s.error) {
        on_install_failed(DaemonError(*s.error, s.reasons));
        return;
    }
    if (s.done) {
        // Whether this wizard started the install or found it running, the
        // user may want another system beside it: the restart is not the
        // only way on.
        finish.disks_open = true;
        finish.disk = install.target.disk.string();
        drop_install();
        set_page(Page::Finish);
    }
}

void InstallerApp::back_to_disks() {
    if (!finish.disks_open) return;
    finish.disks_open = false;
    finish.error.reset();
    // The page comes without the user's pointing at anything on it: the
    // focus goes to the disk just installed, as after a failed install,
    // so that Return and a screen reader have a place to start from.
    if (!finish.disk.empty()) {
        disk.focus_row = DiskState::FocusRow{std::exchange(finish.disk, {}), std::nullopt};
        ++focus_request;
    }
    // The install changed the tables: the disks are listed again, as after
    // a failure (on_install_failed).
    disk.rows_before_install = disk.rows;
    list_disks_in_background();
    set_page(Page::Disk);
}

void InstallerApp::end_after_close(const install::InstallSnapshot& s) {
    // The window's close was confirmed: the user is leaving, and the disk
    // page would only say what they chose. How the install ended still
    // reaches the log when it was not the cancel asked for.
    if (s.error) {
        if (!DaemonError(*s.error, s.reasons).cancelled())
            std::fprintf(stderr, "installer: install: %s\n", s.error->c_str());
    } else {
        std::fputs("installer: the install was complete before the cancel reached it\n", stderr);
    }
    drop_install();
    // As a close that needed no question ends the wizard (start.cpp).
    fx->set_kiosk(false);
    fx->end_process(0);
}

void InstallerApp::on_install_failed(const DaemonError& failure) {
    const InstallTarget target = install.target;
    drop_install();
    // The user reads it in their language; the log keeps the daemon's words.
    const bool cancelled = failure.cancelled();
    if (!cancelled) std::fprintf(stderr, "installer: install: %s\n", failure.text.c_str());
    show_error(install_error_text(failure, target, disk.rows), cancelled);
    // The system grew after the wizard measured it: the rows are judged by
    // what the daemon found, so that the same target is not offered again.
    if (const auto need = told_system_need(failure)) take_system_need(*need);
    // Once the note is closed, a keyboard user goes on from the disk the
    // install was on: the page came with the note, so nothing on it held
    // the focus before (a wizard started over the install's end never had
    // one), and Return would reach nothing.
    if (!target.disk.empty()) {
        disk.focus_row = DiskState::FocusRow{target.disk.string(), std::nullopt};
        ++focus_request;
    }
    // The install may have changed the partition tables, and renumbered
    // them (an encrypted install adds a partition and takes it away again):
    // the disks are listed again, on a worker, as probing each of them takes
    // a while. The page shows the rows it had until the listing comes, and
    // the listing judges the target against them.
    disk.rows_before_install = disk.rows;
    list_disks_in_background();
    set_page(Page::Disk);
}

void InstallerApp::take_found_install(Msg::InstallFound& m) {
    // One held already (the user was quicker): the daemon would have
    // refused it if another ran, so the one found is that one.
    if (!m.found || install.phase) return;
    if (m.found->daemon) {
        // The question asked: its answer comes on the loop.
        if (auto feed = read_daemon(std::move(*m.found->daemon))) {
            install.asking = std::move(feed);
            install.asking_number = install.feeds;
        }
        return;
    }
    if (m.found->busy) return follow_found(*m.found, ipc::InstallPhase::Partition, 0.0f);
    if (!m.found->handle) return;
    install.handle = std::move(m.found->handle);
    const install::InstallSnapshot now = install.handle->snapshot();
    watch_install();
    follow_found(*m.found, now.phase, now.fraction);
}

void InstallerApp::follow_found(const FoundInstall& found, ipc::InstallPhase phase, float fraction) {
    if (found.busy) {
        // Not "none runs": an install is writing a disk, and this wizard
        // cannot follow it now. The user hears so before choosing a disk.
        std::fputs("installer: the daemon runs an install this wizard cannot follow now\n", stderr);
        show_error(i18n::translate("error.install_busy"));
        return;
    }
    // Whatever the user began meanwhile gives way: the disk it would touch
    // is being written.
    waiting_entry.reset();
    install.checked_choices.reset();
    close_dialog();
    // The wizard that started the install was in the user's language; this
    // one, started anew, is in the default until it is told.
    if (!found.locale.empty() && found.locale != locale) {
        i18n::set_locale(found.locale);
        locale = found.locale;
        disk.rows = app::disk_rows(disk.listed);
    }
    install.fraction = fraction;
    install.phase = phase;
    install.target = {found.disk, found.mode};
    install.found = true;
    set_page(Page::Progress);
}

std::shared_ptr<InstallFeed> InstallerApp::read_daemon(base::Fd conn) {
    if (!reactor) {
        std::fputs("installer: ipc: no loop to read the install daemon on\n", stderr);
        return nullptr;
    }
    const std::uint64_t number = ++install.feeds;
    auto feed = InstallFeed::attach(*reactor, std::move(conn), client::deadlines().install_events,
                                    [post = post, number](ipc::Event ev) {
                                        post(Msg::InstallEvent{number, std::move(ev)});
                                    });
    if (!feed) {
        std::fprintf(stderr, "installer: ipc: %s\n", feed.error().c_str());
        return nullptr;
    }
    return std::shared_ptr<InstallFeed>(std::move(*feed));
}

void InstallerApp::take_install_event(Msg::InstallEvent& m) {
    if (install.asking && m.feed == install.asking_number) return take_running_answer(m.event);
    if (!install.feed || m.feed != install.feed_number || !install.phase) return;
    using ipc::Event;
    if (const auto* p = m.event.get<Event::Progress>()) {
        install.phase = p->phase;
        install.fraction = p->fraction;
    } else if (m.event.get<Event::Done>()) {
        install.fraction = 1.0f;
        install.done = true;
    } else if (const auto* f = m.event.get<Event::Failed>()) {
        install.failed = *f;
    }
    take_install_change();
}

void InstallerApp::take_running_answer(const ipc::Event& first) {
    auto asking = std::move(install.asking);
    const std::uint64_t number = std::exchange(install.asking_number, 0);
    auto found = running_install(first);
    // None runs, or one held already (the user was quicker): the daemon
    // would have refused it if another ran, so the one found is that one.
    if (!found || install.phase) return;
    if (found->busy) return follow_found(*found, ipc::InstallPhase::Partition, 0.0f);
    std::fprintf(stderr, "ipc: following the install the daemon runs on %s\n", found->disk.c_str());
    // The same connection goes on with the install's own events.
    const auto* running = first.get<ipc::Event::Running>();
    install.feed = std::move(asking);
    install.feed_number = number;
    follow_found(*found, running->phase, running->fraction);
}

} // namespace app
