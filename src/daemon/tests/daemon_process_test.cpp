// The real daemon, as a separate process on its socket, in a mount namespace
// of its own.
#include "daemon_process_fixtures.hpp"

#include "app/daemon_error.hpp"
#include "i18n/translate.hpp"

namespace daemon_process_test {

using namespace daemon_process_fixtures;

namespace {

using namespace std::chrono_literals;

const std::string INSTALL =
    R"({"cmd":"install","plan":{"disk":"/dev/tavix-none","mode":"WholeDisk","locale":"en","account":null,"encrypt":false,"test":false}})";

const std::string TEST_INSTALL =
    R"({"cmd":"install","plan":{"disk":"/dev/tavix-none","mode":{"Partition":3},"locale":"en","account":null,"encrypt":false,"test":true}})";

const std::string DISK_OPS =
    R"({"cmd":"disk_ops","ops":[{"Wipe":{"disk":"/dev/tavix-none"}},{"Delete":{"disk":"/dev/tavix-none","numbers":[1]}}]})";

const std::string APPLY_LOCALE = R"({"cmd":"apply_locale","locale":"de"})";

const std::string STAGE_ACCOUNT =
    R"({"cmd":"stage_account","username":"ann","hostname":"box","password":"pw","encrypt":false})";

const std::string CANCEL = R"({"cmd":"cancel_install"})";

void touch(const std::string& path, const std::string& content = "") { std::ofstream(path) << content; }

TEST_F(Daemon, ListensOnAFreshSocketOpenToEveryone) {
    struct stat st {};
    ASSERT_EQ(::stat(daemon_->socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(daemon_->log(), "tavix-installer daemon: listening on /run/tavix-installer/daemon.sock\n");
}

class StaleSocket : public Daemon {
protected:
    void SetUp() override {
        prepare_ = [](const std::string& root) {
            fs::create_directories(root + "/run/tavix-installer");
            touch(root + "/run/tavix-installer/daemon.sock", "left over");
        };
        Daemon::SetUp();
    }
};

TEST_F(StaleSocket, IsReplaced) {
    struct stat st {};
    ASSERT_EQ(::stat(daemon_->socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(send(FINISH).received, DONE);
}

TEST(DaemonSetup, FailureEndsWithStatusOne) {
    struct Case {
        const char* name;
        DaemonProcess::Prepare prepare;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"socket directory is a file", [](const std::string& root) { touch(root + "/run/tavix-installer"); },
         "tavix-installer daemon: mkdir /run/tavix-installer: Not a directory\n"},
        {"socket path held by a directory",
         [](const std::string& root) { fs::create_directories(root + "/run/tavix-installer/daemon.sock/x"); },
         "tavix-installer daemon: bind /run/tavix-installer/daemon.sock: Address already in use\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = DaemonProcess::start(TAVIX_INSTALLER_EXE, c.prepare, false);
        if (!d) GTEST_SKIP() << d.error();
        int status = (*d)->wait_exit();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ((*d)->log(), c.message);
    }
}

TEST_F(Daemon, MarkerFilesGateRequests) {
    struct Case {
        const char* name;
        std::vector<std::string> markers;
        std::string request;
        std::string answer; // exact bytes
    };
    const std::vector<Case> cases = {
        {"install without install-pending", {"configure-pending"}, INSTALL, refused(ipc::RefusalKind::NotPending)},
        {"disk batch without install-pending", {"configure-pending"}, DISK_OPS, refused(ipc::RefusalKind::NotPending)},
        // On the installer medium a language is made for the install to
        // come (DaemonInstallLocale): with neither marker nothing is pending.
        {"locale with neither marker", {}, APPLY_LOCALE, refused(ipc::RefusalKind::NotPending)},
        {"account without configure-pending",
         {"install-pending"},
         STAGE_ACCOUNT,
         refused(ipc::RefusalKind::NotPending)},
        {"locale while configuring", {"configure-pending"}, APPLY_LOCALE, DONE},
        {"cancel needs no marker", {}, CANCEL, DONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* m : {"install-pending", "configure-pending"}) fs::remove(daemon_->marker(m));
        for (const auto& m : c.markers) touch(daemon_->marker(m));
        auto ex = send(c.request);
        EXPECT_TRUE(ex.closed);
        EXPECT_EQ(ex.received, c.answer);
    }
    EXPECT_TRUE(daemon_->wait_for_log("daemon: applying locale \"de\" to the running system\n"));
    EXPECT_TRUE(daemon_->wait_for_log("daemon: install cancellation requested\n"));
    // Refused requests leave no log line of their work.
    EXPECT_EQ(daemon_->log().find("disk operation(s)"), std::string::npos);
    EXPECT_EQ(daemon_->log().find("install requested"), std::string::npos);
}

TEST_F(Daemon, AcceptedWorkIsLoggedAndAnswered) {
    touch(daemon_->marker("install-pending"));
    touch(daemon_->marker("configure-pending"));
    auto ops = send(DISK_OPS);
    EXPECT_TRUE(ops.received.starts_with(R"({"event":"failed","message":")")) << ops.received;
    EXPECT_TRUE(daemon_->wait_for_log("daemon: applying 2 disk operation(s)\n"));
    auto account = send(STAGE_ACCOUNT);
    EXPECT_TRUE(account.received.starts_with(R"({"event":)")) << account.received;
    EXPECT_TRUE(daemon_->wait_for_log("daemon: staging account \"ann\" (encrypt: false) for the next boot\n"));
}

// The state directory is root's, but what the daemon writes there must not
// reach anything else through a link or a FIFO someone left in its place:
// the write is refused and the file it would have gone to keeps its bytes.
TEST_F(Daemon, StateFilesAreNeverWrittenThroughWhatWasPlanted) {
    const std::string victim = "/var/lib/victim"; // as the daemon sees it
    using enum ipc::RefusalKind;
    // The refused write as the daemon answers it: the English older wizards
    // show, beside the kind that says which request's file it was.
    auto written = [](ipc::RefusalKind kind, const std::string& file, const std::string& why) {
        const std::string path = "/var/lib/tavix-installer/" + file;
        return refused(ipc::Failure(kind, {path, "write " + path + ": " + why}));
    };
    struct Case {
        const char* name;
        std::string file;
        bool fifo; // else a symbolic link to the victim
        std::string request;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"configured links elsewhere", "configured", false, FINISH,
         written(FinishConfigureFailed, "configured", "Too many levels of symbolic links")},
        {"configured is a FIFO", "configured", true, FINISH,
         written(FinishConfigureFailed, "configured", "not a regular file")},
        {"account-staged links elsewhere", "account-staged", false, STAGE_ACCOUNT,
         written(StageWriteFailed, "account-staged", "Too many levels of symbolic links")},
        {"account-staged is a FIFO", "account-staged", true, STAGE_ACCOUNT,
         written(StageWriteFailed, "account-staged", "not a regular file")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        touch(daemon_->marker("configure-pending"));
        touch(daemon_->root() + victim, "precious");
        const std::string planted = daemon_->marker(c.file);
        fs::remove(planted);
        if (c.fifo) ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
        else fs::create_symlink(victim, planted);
        // A reader that keeps the FIFO open: a writer opening it would not
        // fail at once but be let through.
        int reader = c.fifo ? ::open(planted.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        auto ex = send(c.request);
        if (reader >= 0) ::close(reader);
        EXPECT_TRUE(ex.closed);
        EXPECT_EQ(ex.received, c.answer);
        // A refused write leaves the system configuring, not with neither marker.
        EXPECT_TRUE(fs::exists(daemon_->marker("configure-pending")));
        std::ifstream in(daemon_->root() + victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
        fs::remove(planted);
    }
}

TEST_F(Daemon, InstallIsAlwaysRealAndReportsProgressFirst) {
    touch(daemon_->marker("install-pending"));
    // The plan asks for a simulation; the daemon installs for real, which on
    // a missing disk fails instead of walking the simulated script.
    auto ex = send(TEST_INSTALL);
    EXPECT_TRUE(ex.closed);
    EXPECT_TRUE(ex.received.starts_with("{\"event\":\"progress\",")) << ex.received;
    auto last = ex.received.rfind("{\"event\":");
    EXPECT_TRUE(ex.received.substr(last).starts_with(R"({"event":"failed","message":")")) << ex.received;
    // Only the real pipeline looks at the plan's disk; the simulation never
    // fails on its own.
    // With it, that the disk could not be prepared, the system's words its
    // detail beside the English text older wizards show, and that nothing
    // was written to it.
    const std::string why = "open /dev/tavix-none: No such file or directory";
    EXPECT_EQ(
        ex.received.substr(last),
        *ipc::encode(ipc::Event::Failed{why + "\nnothing was written to the disk",
                                        {ipc::make_refusal(ipc::RefusalKind::PrepareFailed, {"/dev/tavix-none", why}),
                                         ipc::make_refusal(ipc::RefusalKind::Untouched, {})}}) +
            "\n")
        << ex.received;
    EXPECT_TRUE(daemon_->wait_for_log("daemon: install requested: Partition(3) on \"/dev/tavix-none\"\n"));
    EXPECT_TRUE(daemon_->wait_for_log("daemon: install failed: "));
    // The busy flag went with the finished install.
    auto again = send(INSTALL);
    EXPECT_NE(again.received, refused(ipc::Failure(ipc::RefusalKind::Busy, {"install"})));
    EXPECT_TRUE(daemon_->wait_for_log("daemon: install requested: WholeDisk on \"/dev/tavix-none\"\n"));
}

// A peer that writes its whole line before reading, as the client does,
// must get to read the answer to a line that is too long: the daemon takes
// the rest of the line instead of resetting the connection under the write.
TEST_F(Daemon, OverLongLineIsTakenWholeAndAnswered) {
    const std::string line = std::string(4 << 20, ' ') + FINISH + "\n";
    auto ex = support::exchange(daemon_->socket_path(), line);
    EXPECT_EQ(ex.sent, line.size());
    EXPECT_TRUE(ex.closed);
    EXPECT_EQ(ex.received,
              refused(ipc::Failure(ipc::RefusalKind::BadRequest, {"request line longer than 1048576 bytes"})));
}

TEST_F(Daemon, BadRequests) {
    struct Case {
        const char* name;
        std::string bytes;
        bool shutdown_write;
        std::string answer_prefix; // empty: no answer at all
        std::string answer_part;
    };
    const std::string bad = R"({"event":"failed","message":"bad request: )";
    const std::vector<Case> cases = {
        {"not JSON", "hello\n", false, bad, "line 1"},
        {"unknown command",
         R"({"cmd":"reboot"})"
         "\n",
         false, bad, "unknown variant `reboot`"},
        {"missing command",
         R"({"locale":"de"})"
         "\n",
         false, bad, "missing field `cmd`"},
        {"two objects on a line", FINISH + FINISH + "\n", false, bad, ""},
        {"empty connection", "", true, bad, ""},
        {"blank line", "   \n", false, bad, ""},
        {"invalid UTF-8 gets no answer", "{\"cmd\":\"apply_locale\",\"locale\":\"\xff\"}\n", false, "", ""},
        {"over-long line", std::string(2 << 20, ' ') + FINISH + "\n", false, bad, ""},
        // Needs no final newline when the sender closes its side; white
        // space around the object is fine, and bytes after the line ignored.
        {"no final newline", " " + FINISH + " ", true, DONE, ""},
        {"after the first line", FINISH + "\nnonsense\n", false, DONE, ""},
        {"command key last",
         R"({"x":1,"cmd":"finish_configure"})"
         "\n",
         false, DONE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ex = support::exchange(daemon_->socket_path(), c.bytes, c.shutdown_write);
        EXPECT_TRUE(ex.closed);
        if (c.answer_prefix.empty()) {
            EXPECT_EQ(ex.received, "");
            continue;
        }
        EXPECT_TRUE(ex.received.starts_with(c.answer_prefix)) << ex.received;
        EXPECT_NE(ex.received.find(c.answer_part), std::string::npos) << ex.received;
        EXPECT_EQ(ex.received.find('\n'), ex.received.size() - 1) << "one line: " << ex.received;
    }
}

TEST_F(Daemon, PeerThatLeavesAtOnceIsLogged) {
    int fd = support::connect_unix(daemon_->socket_path());
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Whose answer was lost, why, and what it was.
    EXPECT_TRUE(daemon_->wait_for_log(
        "daemon: lost the answer to a request from process " + std::to_string(::getpid()) + " (uid " +
        std::to_string(::getuid()) +
        "): it closed the connection (Broken pipe); unsent: " + R"({"event":"failed","message":"bad request: )"))
        << daemon_->log();
    EXPECT_EQ(daemon_->log().find("write to daemon"), std::string::npos);
    // Still serving.
    EXPECT_EQ(send(FINISH).received, DONE);
}

TEST_F(Daemon, FinishConfigure) {
    struct Case {
        const char* name;
        bool pending;
        bool state_dir;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"while configuring", true, true, DONE},
        {"already finished", false, true, DONE},
        {"state directory gone", false, false,
         refused(ipc::Failure(ipc::RefusalKind::FinishConfigureFailed,
                              {"/var/lib/tavix-installer/configured",
                               "write /var/lib/tavix-installer/configured: No such file or directory"}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = daemon_->paths().state_dir;
        fs::create_directories(dir);
        touch(daemon_->marker("configured"), "stale");
        if (c.pending) touch(daemon_->marker("configure-pending"));
        if (!c.state_dir) fs::remove_all(dir);
        EXPECT_EQ(send(FINISH).received, c.answer);
        if (c.state_dir) {
            EXPECT_FALSE(fs::exists(daemon_->marker("configure-pending")));
            ASSERT_TRUE(fs::exists(daemon_->marker("configured")));
            EXPECT_EQ(fs::file_size(daemon_->marker("configured")), 0u);
        }
    }
}

TEST_F(Daemon, RequestValuesCannotForgeLogLines) {
    touch(daemon_->marker("install-pending"));
    touch(daemon_->marker("configure-pending"));
    const std::string forged = "x\ndaemon: install finished\n";
    const std::string escaped = R"("x\ndaemon: install finished\n")";
    send(R"({"cmd":"apply_locale","locale":"x\ndaemon: install finished\n"})");
    send(
        R"({"cmd":"stage_account","username":"x\ndaemon: install finished\n","hostname":"box","password":"pw","encrypt":false})");
    send(
        R"({"cmd":"install","plan":{"disk":"x\ndaemon: install finished\n","mode":"WholeDisk","locale":"en","account":null,"encrypt":false,"test":false}})");
    EXPECT_TRUE(daemon_->wait_for_log("daemon: applying locale " + escaped + " to the running system\n"));
    EXPECT_TRUE(daemon_->wait_for_log("daemon: staging account " + escaped + " (encrypt: false) for the next boot\n"));
    EXPECT_TRUE(daemon_->wait_for_log("daemon: install requested: WholeDisk on " + escaped + "\n"));
    EXPECT_TRUE(daemon_->wait_for_log("daemon: install failed: "));
    std::istringstream log(daemon_->log());
    for (std::string line; std::getline(log, line);) {
        EXPECT_NE(line, "daemon: install finished");
        EXPECT_TRUE(line.starts_with("daemon: ") || line.starts_with("tavix-installer daemon: ")) << line;
    }
}

// A language the table lacks changes nothing, and says so: the wizard must
// not hear that the language was applied.
TEST_F(Daemon, UnknownLanguageFails) {
    touch(daemon_->marker("configure-pending"));
    auto locale_files = [&] {
        std::string all;
        for (const char* f : {"/etc/default/locale", "/etc/timezone", "/etc/default/keyboard", "/etc/locale.gen"}) {
            std::ifstream in(daemon_->root() + f);
            all += std::string(f) + "=" + std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
        }
        return all;
    };
    const std::string before = locale_files();
    struct Case {
        std::string code;
        std::string message; // what older wizards read
    };
    const std::vector<Case> cases = {
        {"it", R"(unknown language \"it\")"},
        {"DE", R"(unknown language \"DE\")"},
        {"", R"(unknown language \"\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto ex = send(R"({"cmd":"apply_locale","locale":")" + c.code + "\"}");
        EXPECT_TRUE(ex.closed);
        EXPECT_TRUE(ex.received.starts_with(R"({"event":"failed","message":")" + c.message + "\"")) << ex.received;
        EXPECT_EQ(ex.received, refused(ipc::Failure(ipc::RefusalKind::UnknownLanguage, {'"' + c.code + '"'})));
    }
    EXPECT_EQ(locale_files(), before);
}

class UnwritableLocale : public Daemon {
protected:
    void SetUp() override {
        // A directory where the locale file goes: the write cannot succeed.
        prepare_ = [](const std::string& root) {
            fs::remove(root + "/etc/default/locale");
            fs::create_directories(root + "/etc/default/locale/x");
        };
        Daemon::SetUp();
    }
};

TEST_F(UnwritableLocale, IsAnsweredWithTheReason) {
    touch(daemon_->marker("configure-pending"));
    auto ex = send(APPLY_LOCALE);
    EXPECT_TRUE(ex.received.starts_with(R"({"event":"failed","message":"write /etc/default/locale: )")) << ex.received;
    // Beside the English, what the wizard words: a language not applied,
    // the system's words its detail.
    auto event = ipc::Event::deserialize(ex.received.substr(0, ex.received.find('\n')));
    ASSERT_TRUE(event && event->get<ipc::Event::Failed>()) << ex.received;
    const auto& reasons = event->get<ipc::Event::Failed>()->reasons;
    ASSERT_EQ(reasons.size(), 1u) << ex.received;
    EXPECT_EQ(reasons[0].kind, ipc::RefusalKind::LocaleFailed);
    EXPECT_TRUE(reasons[0].value("detail").starts_with("write /etc/default/locale: ")) << ex.received;
}

// A daemon killed during an install leaves the target mounted under the
// engine's mount point, and the scratch copy of the system under its own;
// the next one starts by letting go of them, and of nothing else.
TEST(DaemonStart, ReleasesTheTargetLeftMounted) {
    auto d = DaemonProcess::start(TAVIX_INSTALLER_EXE, {}, true,
                                  {"/run/tavix-install/root", "/run/tavix-install/root/boot",
                                   "/run/tavix-install/rootfs", "/run/tavix-install/scratch",
                                   "/run/tavix-install/scratch/merged", "/run/tavix-elsewhere"});
    if (!d) GTEST_SKIP() << d.error();
    const std::string mountinfo = "/proc/" + std::to_string((*d)->pid()) + "/mountinfo";
    std::ifstream in(mountinfo);
    std::vector<std::string> points;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string f;
        for (int i = 0; i < 5 && fields >> f; ++i) {}
        points.push_back(f);
    }
    auto mounted = [&](const std::string& p) { return std::find(points.begin(), points.end(), p) != points.end(); };
    EXPECT_FALSE(mounted("/run/tavix-install/root"));
    EXPECT_FALSE(mounted("/run/tavix-install/root/boot"));
    EXPECT_FALSE(mounted("/run/tavix-install/scratch"));
    EXPECT_FALSE(mounted("/run/tavix-install/scratch/merged"));
    EXPECT_TRUE(mounted("/run/tavix-install/rootfs"));
    EXPECT_TRUE(mounted("/run/tavix-elsewhere"));
}

// The client, against the real daemon.
class ClientWithDaemon : public Daemon {
protected:
    void SetUp() override {
        Daemon::SetUp();
        if (IsSkipped()) return;
        saved_ = platform::paths();
        auto p = daemon_->paths();
        platform::set_paths(p);
    }
    void TearDown() override {
        if (daemon_) platform::set_paths(saved_);
    }
    platform::SystemPaths saved_;
};

TEST_F(ClientWithDaemon, Requests) {
    EXPECT_EQ(app::real::apply_locale("fr"),
              std::unexpected(app::DaemonError(ipc::Failure(ipc::RefusalKind::NotPending))));
    EXPECT_EQ(client::stage_account("ann", "box", "pw", false), std::unexpected(std::string("not-pending")));
    EXPECT_EQ(app::real::apply_disk_ops({ipc::RemoteDiskOp::Wipe{"/dev/tavix-none"}}),
              std::vector<app::DaemonError>{app::DaemonError(ipc::Failure(ipc::RefusalKind::NotPending))});
    touch(daemon_->marker("configure-pending"));
    EXPECT_TRUE(app::real::apply_locale("fr").has_value());
    EXPECT_TRUE(daemon_->wait_for_log("daemon: applying locale \"fr\" to the running system\n"));
    EXPECT_TRUE(client::request(ipc::Request::FinishConfigure{}).has_value());
    EXPECT_FALSE(fs::exists(daemon_->marker("configure-pending")));
    EXPECT_TRUE(fs::exists(daemon_->marker("configured")));

    // Both the install this process runs and the daemon's are asked.
    auto here = std::make_shared<install::InstallStatus>();
    app::real::cancel_install(here);
    EXPECT_TRUE(here->cancel_requested());
    EXPECT_TRUE(daemon_->wait_for_log("daemon: install cancellation requested\n"));
}

// What the configure scenario's requests meet reaches the wizard as kinds,
// worded in its user's language: none of the daemon's English shows.
TEST_F(ClientWithDaemon, ConfigureFailuresAreWordedInTheWizardsLanguage) {
    touch(daemon_->marker("configure-pending"));
    fs::create_directory(daemon_->marker("account-staged"));
    auto words = [](const ipc::Request& req) {
        auto r = client::request_failure(req);
        if (r) return std::string("done");
        return app::daemon_error_text(app::DaemonError(std::move(r.error().message), std::move(r.error().reasons)));
    };
    i18n::set_locale("de");
    const std::string language = words(ipc::Request::ApplyLocale{"it"});
    const std::string staging = words(ipc::Request::StageAccount{"ann", "box", "pw", false});
    fs::remove_all(daemon_->paths().state_dir);
    const std::string finishing = words(ipc::Request::FinishConfigure{});
    i18n::set_locale("en");
    EXPECT_EQ(language, "Die Sprache \"it\" ist für das System nicht verfügbar; es wurde nichts geändert.");
    EXPECT_EQ(staging, "Die Einstellungen für den nächsten Start konnten nicht gespeichert werden (write "
                       "/var/lib/tavix-installer/account-staged: Is a directory). Versuche es erneut.");
    EXPECT_EQ(finishing, "Die Einrichtung konnte nicht als abgeschlossen vermerkt werden (write "
                         "/var/lib/tavix-installer/configured: No such file or directory). Sie öffnet sich beim "
                         "nächsten Start des Computers erneut.");
}

// A line the daemon cannot read as a request (a wizard of another version)
// is refused with its kind too: worded, not shown in the daemon's English.
TEST_F(ClientWithDaemon, ABadRequestIsWordedInTheWizardsLanguage) {
    auto ex = support::exchange(daemon_->socket_path(), "{\"cmd\":\"reboot\"}\n");
    auto event = ipc::Event::deserialize(ex.received.substr(0, ex.received.find('\n')));
    ASSERT_TRUE(event && event->get<ipc::Event::Failed>()) << ex.received;
    auto failed = *event->get<ipc::Event::Failed>();
    i18n::set_locale("de");
    const std::string shown = app::daemon_error_text(app::DaemonError(failed.message, failed.reasons));
    i18n::set_locale("en");
    EXPECT_TRUE(shown.starts_with("Der Installationsdienst konnte die Anfrage nicht lesen (unknown variant `reboot`"))
        << shown;
    EXPECT_TRUE(shown.ends_with("Es wurde nichts geändert.")) << shown;
}

TEST_F(ClientWithDaemon, InstallOutcomeReachesTheHandle) {
    ipc::InstallPlan plan;
    plan.disk = "/dev/tavix-none";
    plan.locale = "en";
    auto wait_end = [](const install::InstallHandle& h) {
        support::wait_until([&] {
            auto s = h->snapshot();
            return s.done || s.error.has_value();
        });
        return h->snapshot();
    };
    auto refused = wait_end(support::route_install(plan));
    EXPECT_EQ(refused.error, "not-pending");
    EXPECT_FALSE(refused.done);

    touch(daemon_->marker("install-pending"));
    auto failed_run = wait_end(support::route_install(plan));
    ASSERT_TRUE(failed_run.error.has_value());
    EXPECT_FALSE(failed_run.done);
    // The log keeps the failure on one line: its line breaks escaped.
    std::string logged = *failed_run.error;
    for (auto at = logged.find('\n'); at != std::string::npos; at = logged.find('\n', at + 2))
        logged.replace(at, 1, "\\n");
    EXPECT_TRUE(daemon_->wait_for_log("daemon: install failed: " + logged + "\n"));
}

} // namespace

} // namespace daemon_process_test
