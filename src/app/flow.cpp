// Moving between pages (their order is the page table's), and what
// entering a page sets going.

#include "app/installer_app.hpp"
#include "app/page_table.hpp"
#include "app/wifi.hpp"
#include "i18n/translate.hpp"

#include <base/process.hpp>
#include <sys/wait.h>

#include <cstdio>

namespace app {

std::pair<Page, std::uint8_t> next_page(Page p, std::uint8_t s, const InstallerApp& a) {
    return page_row(p).next(s, a);
}

std::pair<Page, std::uint8_t> previous_page(Page p, std::uint8_t s, const InstallerApp& a) {
    return page_row(p).previous(s, a);
}

void InstallerApp::advance() {
    auto [p, s] = next_page(page, tutorial_step, *this);
    // Going on to the progress page is the user's go-ahead for the install:
    // it starts here, and the page shows once it has.
    if (p == Page::Progress && p != page) {
        begin_install();
        return;
    }
    set_page(p, s);
}

void InstallerApp::escape() {
    // A dialog without its own Escape stays until it is answered.
    if (dialog_open()) return;
    switch (page_row(page).escape) {
    case OnEscape::Nothing: return;
    case OnEscape::AskCancel: update(Msg::AskCancelInstall{}); return;
    case OnEscape::Back: update(Msg::Back{}); return;
    }
}

bool InstallerApp::close_requested() {
    // Ending the process would leave the target half written, with no word
    // to the user: the install is cancelled only by its own question.
    if (!install.phase) return true;
    // Too late to cancel: the wizard stays until the install ends, and its
    // page says why.
    if (past_cancelling(*install.phase)) return false;
    // Answered yes, this question ends the wizard too, once the install
    // has stopped; answered no, the close is forgotten.
    install.closing = InstallState::Closing::Asked;
    update(Msg::AskCancelInstall{});
    return false;
}

struct CurrentPage::Turn {};

void InstallerApp::set_page(Page p, std::uint8_t step) {
    // A page asked for since drops an entry still waiting for its worker.
    if (waiting_entry && waiting_entry->to != p) waiting_entry.reset();
    const Page from = page;
    // A page not entered yet is not left either.
    if (auto enter = page_row(p).enter; enter && enter(*this, step) == Entry::Waiting) return;
    if (p != from)
        if (auto leave = page_row(from).leave) leave(*this);
    page.set(p, CurrentPage::Turn{});
    tutorial_step = step;
    // The mounts changed while the page was away: its rows may be stale. So
    // are they where the disks moved (one grown, a table another program
    // wrote); where that cannot be told, the listing shown stands, as each
    // arrival would list again.
    if (p != Page::Disk || p == from) return;
    if ((!disk.listing && std::exchange(disk.mounts_stale, false)) || disks_known_changed()) list_disks_in_background();
}

void InstallerApp::begin_install() {
    // The install held already: its page shows it.
    if (install.phase) {
        set_page(Page::Progress);
        return;
    }
    // The check may measure the system (a walk of the whole tree): on a
    // worker. The page that asked stays until it answers; the install
    // starts with its answer, and only then does its page show.
    waiting_entry = WaitingEntry{page, Page::Progress, 0};
    if (!install.checked_choices) start_plan_check();
}

Entry InstallerApp::enter_progress() {
    // Without an install held there is nothing to show: the page is entered
    // once `begin_install` started one.
    if (!install.phase) return Entry::Waiting;
    // The install's record is read again, as its end may have come while
    // another page showed.
    post(Msg::InstallChanged{});
    return Entry::Entered;
}

void InstallerApp::start_plan_check() {
    install.checked_choices = choices_of(*this);
    if (spawn([fx = fx, post = post, choices = *install.checked_choices] {
            post(Msg::PlanChecked{fx->plan_check(choices)});
        }))
        return;
    // No thread to be had: checked here rather than never.
    auto plan = fx->plan_check(*install.checked_choices);
    take_plan(plan);
}

namespace {

bool same_target(const TargetSelection& a, const TargetSelection& b) {
    using TS = TargetSelection;
    if (a.kind.index() != b.kind.index()) return false;
    if (auto* x = std::get_if<TS::WholeDisk>(&a.kind)) return x->disk == std::get<TS::WholeDisk>(b.kind).disk;
    if (auto* x = std::get_if<TS::Partition>(&a.kind)) {
        const auto& y = std::get<TS::Partition>(b.kind);
        return x->disk == y.disk && x->number == y.number;
    }
    if (auto* x = std::get_if<TS::FreeSpace>(&a.kind)) {
        const auto& y = std::get<TS::FreeSpace>(b.kind);
        return x->disk == y.disk && x->start == y.start;
    }
    return true;
}

// Whether a plan checked for `a` is the plan for `b`.
bool same_choices(const WizardChoices& a, const WizardChoices& b) {
    return same_target(a.target, b.target) && a.language == b.language && a.account.username == b.account.username &&
           a.account.hostname == b.account.hostname && a.account.password == b.account.password &&
           a.account.confirmation == b.account.confirmation && a.encrypt == b.encrypt && a.test == b.test;
}

} // namespace

void InstallerApp::take_plan(std::expected<ipc::InstallPlan, std::string>& plan) {
    if (!install.checked_choices) return;
    const WizardChoices checked = *std::exchange(install.checked_choices, std::nullopt);
    // The user left the page that asked: nothing starts.
    if (!waiting_entry || waiting_entry->to != Page::Progress || waiting_entry->from != page) {
        waiting_entry.reset();
        return;
    }
    // The choices changed while it ran: the plan would be for the old ones.
    if (!same_choices(checked, choices_of(*this))) {
        start_plan_check();
        return;
    }
    waiting_entry.reset();
    if (!plan) {
        show_error(plan.error());
        set_page(Page::Disk);
        return;
    }
    install.target = {plan->disk, plan->mode};
    InstallRoute route = fx->launch_install(std::move(*plan));
    install.fraction = 0.0f;
    install.phase = ipc::InstallPhase::Partition;
    if (route.daemon) {
        // The daemon's events come on the loop; without it there is no news.
        install.feed = read_daemon(std::move(*route.daemon));
        install.feed_number = install.feeds;
        if (!install.feed) {
            install::InstallSnapshot unread;
            unread.error = "install: the install daemon's answer cannot be read";
            route.handle = std::make_shared<install::InstallStatus>(std::move(unread));
        }
    }
    if (route.handle) {
        install.handle = std::move(route.handle);
        watch_install();
    }
    set_page(Page::Progress);
}

Entry InstallerApp::enter_done() {
    // An end already settled ends the process where it was settled.
    if (!configure) {
        if (!test && !finish.ended) fx->end_process(0);
        return Entry::Entered;
    }
    if (test || finish.ended) return Entry::Entered;
    // The scenario ends only once the account is staged (or none is
    // needed); until the worker answers the current page stays.
    start_finish_job();
    return Entry::Waiting;
}

Entry InstallerApp::enter_wifi(std::uint8_t step) {
    if (wireless.state_taken) return Entry::Entered;
    // The page never shows without the networks: it is entered once the
    // look at them answers, which starts now if none began (a page asked
    // for before the first frame).
    if (!wireless.look_running) look_at_networks_in_background();
    if (!wireless.look_running) {
        // No thread to be had: asked here.
        Msg::NetworksFound found{fx->scan_wifi(), fx->network_online()};
        wireless.state_taken = true;
        wireless.networks = std::move(found.networks);
        wireless.online = found.online;
        return Entry::Entered;
    }
    waiting_entry = WaitingEntry{page, Page::Wifi, step};
    return Entry::Waiting;
}

void InstallerApp::request_reboot() {
    if (!spawn([fx = fx, post = post] { post(Msg::RebootAnswered{fx->run_systemctl({"reboot"})}); })) {
        std::fprintf(stderr, "installer: systemctl reboot: no thread\n");
        finish.error = daemon_error_text(DaemonError(ipc::Failure(ipc::RefusalKind::RestartFailed, {"no thread"})));
    }
}

void InstallerApp::take_reboot_answer(const std::expected<int, std::string>& r) {
    std::string why;
    if (!r) why = r.error();
    else if (WIFEXITED(*r) && WEXITSTATUS(*r) == 0) {
        fx->set_kiosk(false);
        finish.error.reset();
        // The window may only go once the restart is accepted.
        finish.ended = true;
        set_page(Page::Done, tutorial_step);
        fx->end_process(0);
        return;
    } else {
        why = base::wait_status_text(*r);
    }
    // The sentence in the user's words; systemctl's own only after it.
    const ipc::Failure refused(ipc::RefusalKind::RestartFailed, {why});
    std::fprintf(stderr, "installer: %s\n", refused.text().c_str());
    finish.error = daemon_error_text(DaemonError(refused));
}

void InstallerApp::start_finish_job() {
    if (finish.running) return;
    finish.running = true;
    finish.error.reset();
    // The worker gets copies: the application value may move while it runs.
    const AccountState& acc = account;
    bool stage =
        account_needed && install::account_form_valid({acc.username, acc.hostname, acc.password, acc.password_confirm});
    const bool started = spawn([fx = fx, post = post, stage, code = locale, user = acc.username, host = acc.hostname,
                                pw = acc.password, enc = acc.encrypt] {
        FinishOutcome out;
        if (auto r = fx->apply_locale(code); !r)
            std::fprintf(stderr, "installer: apply locale: %s\n", r.error().text.c_str());
        if (stage) {
            auto r = fx->stage_account(user, host, pw, enc);
            out = r ? FinishOutcome{FinishOutcome::Kind::Staged, {}}
                    : FinishOutcome{FinishOutcome::Kind::StagingFailed, r.error()};
        } else {
            if (!fx->mark_configured()) {
                if (auto f = fx->finish_configure(); !f)
                    std::fprintf(stderr, "installer: finish configure: %s\n", f.error().text.c_str());
            }
            out = {FinishOutcome::Kind::Configured, {}};
        }
        post(Msg::FinishAnswered{std::move(out)});
    });
    if (!started) {
        finish.running = false;
        finish.error =
            daemon_error_text(DaemonError(ipc::Failure(ipc::RefusalKind::Unexpected, {"start worker: no thread"})));
    }
}

void InstallerApp::take_finish(const FinishOutcome& out) {
    if (!finish.running) return;
    finish.running = false;
    switch (out.kind) {
    case FinishOutcome::Kind::StagingFailed:
        // Never finish the scenario without the account: the page shows why,
        // Next tries again, Back goes back.
        std::fprintf(stderr, "installer: stage account: %s\n", out.error.text.c_str());
        finish.error = daemon_error_text(out.error);
        return;
    case FinishOutcome::Kind::Staged:
        // The staged account and encryption take effect on the next boot.
        request_reboot();
        return;
    case FinishOutcome::Kind::Configured:
        finish.ended = true;
        set_page(Page::Done, tutorial_step);
        fx->end_process(0);
        return;
    }
}

} // namespace app
