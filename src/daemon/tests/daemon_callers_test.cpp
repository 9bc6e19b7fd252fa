// Who may ask the real daemon what: peers of other users, made with setpriv,
// against root's and the seat's user's requests; and what the daemon keeps of
// an install's end.
#include "daemon_process_fixtures.hpp"
#include "other_users.hpp"

namespace daemon_callers_test {

using namespace daemon_process_fixtures;
using namespace other_users;

namespace {

const std::string INSTALL =
    R"({"cmd":"install","plan":{"disk":"/dev/tavix-none","mode":"WholeDisk","locale":"en","account":null,"encrypt":false,"test":false}})";
const std::string DISK_OPS = R"({"cmd":"disk_ops","ops":[{"Wipe":{"disk":"/dev/tavix-none"}}]})";
const std::string APPLY_LOCALE = R"({"cmd":"apply_locale","locale":"de"})";
const std::string CANCEL = R"({"cmd":"cancel_install"})";
const std::string FOLLOW = R"({"cmd":"follow_install"})";

std::string stage(const std::string& password) {
    return R"({"cmd":"stage_account","username":"ann","hostname":"box","password":")" + password +
           R"(","encrypt":false})";
}

std::string refusal(const std::string& request) {
    const ipc::Refusal why = ipc::make_refusal(ipc::RefusalKind::NotAllowed, {request});
    return *ipc::encode(ipc::Event::Failed{ipc::refusal_text(why), {why}}) + "\n";
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void touch(const std::string& path) { std::ofstream{path}; }

class Callers : public Daemon {
protected:
    // What a peer of `uid` reads for `line`.
    std::string ask_as(uid_t uid, const std::string& line) {
        OtherPeer peer([&](const std::vector<std::string>& argv) { return daemon_->run_beside(argv, log_); }, uid,
                       "/run/tavix-installer/daemon.sock", line, 1, false, out_);
        return peer.received();
    }
    std::string logind() const { return daemon_->root() + "/run/systemd"; }
    // In /tmp, where the other user may write; named after this process,
    // since the cases run side by side.
    const std::string log_ = "/tmp/tavix-callers-peer-" + std::to_string(::getpid()) + ".log";
    const std::string out_ = "/tmp/tavix-callers-peer-" + std::to_string(::getpid()) + ".out";
    void TearDown() override {
        ::unlink(log_.c_str());
        ::unlink(out_.c_str());
    }
};

// The owner stages the account and is answered; another local user's
// requests that change anything are refused, say what they may not do, are
// logged with their uid and change nothing: the staged password stays the
// owner's, the configure scenario stays pending, a cancel is not taken.
TEST_F(Callers, OnlyRootAndTheSeatsUserMayChangeAnything) {
    touch(daemon_->marker("configure-pending"));
    EXPECT_EQ(send(stage("owner-pw")).received, DONE);
    const std::string staged = read_text(daemon_->marker("account-staged"));
    ASSERT_EQ(staged, "ann\nbox\nowner-pw\n");

    struct Case {
        const char* name;
        std::string line;
        std::string request;
    };
    const std::vector<Case> cases = {
        {"stage_account", stage("other-pw"), "stage_account"},
        {"finish_configure", FINISH, "finish_configure"},
        {"cancel_install", CANCEL, "cancel_install"},
        {"install", INSTALL, "install"},
        {"disk_ops", DISK_OPS, "disk_ops"},
        {"apply_locale", APPLY_LOCALE, "apply_locale"},
    };
    touch(daemon_->marker("install-pending"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ask_as(NOBODY, c.line), refusal(c.request));
        EXPECT_TRUE(daemon_->wait_for_log("daemon: " + c.request + " of process "));
        EXPECT_NE(daemon_->log().find("(uid 65534) refused: only root and the user of the active local session"),
                  std::string::npos)
            << daemon_->log();
    }
    EXPECT_EQ(read_text(daemon_->marker("account-staged")), staged);
    EXPECT_TRUE(fs::exists(daemon_->marker("configure-pending")));
    EXPECT_FALSE(fs::exists(daemon_->marker("configured")));
    // Only the owner's work reached the log.
    const std::string log = daemon_->log();
    for (const char* work :
         {"install cancellation requested", "install requested", "disk operation(s)", "applying locale"})
        EXPECT_EQ(log.find(work), std::string::npos) << work << "\n" << log;
    EXPECT_EQ(log.find("daemon: staging account"), log.rfind("daemon: staging account")) << log;
}

// The user at the seat (logind's active local session) is answered as root
// is; another user, or the same one logged in from afar, is not. Reading
// stays open to all.
TEST_F(Callers, TheSeatsUserIsTheActiveLocalSession) {
    touch(daemon_->marker("configure-pending"));
    struct Case {
        const char* name;
        std::function<void()> seat;
        uid_t asker;
        bool answered;
    };
    const std::vector<Case> cases = {
        {"nobody seated", [&] { nobody_seated(logind()); }, NOBODY, false},
        {"the seat's user", [&] { seat_user(logind(), NOBODY); }, NOBODY, true},
        {"another user than the seat's", [&] { seat_user(logind(), NOBODY); }, SOMEONE, false},
        {"the seat's user from afar", [&] { seat_user(logind(), NOBODY, true); }, NOBODY, false},
        // Read as logind's own library reads its records, not line by line.
        {"the seat's user, the records' values quoted", [&] { seat_user(logind(), NOBODY, false, true); }, NOBODY,
         true},
        {"the seat's user from afar, the records' values quoted", [&] { seat_user(logind(), NOBODY, true, true); },
         NOBODY, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.seat();
        const std::string got = ask_as(c.asker, stage("seat-pw"));
        if (c.answered) EXPECT_EQ(got, DONE);
        else EXPECT_EQ(got, refusal("stage_account"));
        EXPECT_EQ(ask_as(c.asker, FOLLOW), DONE); // none runs, none ran
    }
    EXPECT_EQ(read_text(daemon_->marker("account-staged")), "ann\nbox\nseat-pw\n");
}

// The configure scenario cannot be ended while the image's own user, with
// the password every copy of the image shares, is still there.
class ImageUserKept : public Daemon {
protected:
    void SetUp() override {
        // A tmpfs over /home inside the daemon's namespace keeps the host's
        // /home as it is.
        auto d = DaemonProcess::start(TAVIX_INSTALLER_EXE,
                                      [](const std::string& root) { fs::create_directories(root + "/home/vessara"); },
                                      true, {"/home"});
        if (!d) GTEST_SKIP() << d.error();
        daemon_ = std::move(*d);
    }
};

TEST_F(ImageUserKept, FinishConfigureIsRefused) {
    touch(daemon_->marker("configure-pending"));
    EXPECT_EQ(send(FINISH).received, refused(ipc::RefusalKind::NotPending));
    EXPECT_TRUE(fs::exists(daemon_->marker("configure-pending")));
    EXPECT_FALSE(fs::exists(daemon_->marker("configured")));
    EXPECT_TRUE(daemon_->wait_for_log("refused: no account has been applied\n"));
    // Once the account took the image user's place, it is answered.
    fs::remove(daemon_->root() + "/home/vessara");
    EXPECT_EQ(send(FINISH).received, DONE);
    EXPECT_TRUE(fs::exists(daemon_->marker("configured")));
}

// The staged account replaces the file whole: a name the old file still has
// elsewhere keeps the old bytes, never a mix of both.
TEST_F(Callers, StagedAccountIsReplacedWhole) {
    touch(daemon_->marker("configure-pending"));
    ASSERT_EQ(send(stage("first-pw")).received, DONE);
    const std::string witness = daemon_->marker("witness");
    fs::create_hard_link(daemon_->marker("account-staged"), witness);
    ASSERT_EQ(send(stage("second-pw")).received, DONE);
    EXPECT_EQ(read_text(daemon_->marker("account-staged")), "ann\nbox\nsecond-pw\n");
    EXPECT_EQ(read_text(witness), "ann\nbox\nfirst-pw\n");
    EXPECT_FALSE(fs::exists(daemon_->marker("account-staged.tmp")));
    EXPECT_EQ(fs::status(daemon_->marker("account-staged")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// An install's end is kept only when no caller that may change things heard
// it, until the next install starts or the first such caller follows: news
// for the wizard that missed it, once. Another user hears it (its disk, and
// what named it, only a caller that may change things hears) and leaves it
// for that wizard. An older daemon's record is read the same way.
TEST_F(Callers, AnInstallsEndIsKeptOnlyUnheardAndToldOnce) {
    touch(daemon_->marker("install-pending"));
    const std::string kept_path = daemon_->marker("last-install");
    // Its caller heard it end: nothing is kept.
    const auto heard = send(INSTALL);
    ASSERT_TRUE(heard.closed);
    ASSERT_TRUE(heard.received.substr(heard.received.rfind("{\"event\":")).starts_with(R"({"event":"failed")"))
        << heard.received;
    EXPECT_EQ(send(FOLLOW).received, DONE);
    EXPECT_FALSE(fs::exists(kept_path));

    // Its caller gone before the end: kept.
    const int fd = support::connect_unix(daemon_->socket_path());
    ASSERT_GE(fd, 0);
    auto request = ipc::Request::deserialize(INSTALL);
    ASSERT_TRUE(request) << request.error();
    ASSERT_TRUE(ipc::write_line(fd, *request).has_value());
    ::close(fd);
    ASSERT_TRUE(support::wait_until([&] { return fs::exists(kept_path); })) << daemon_->log();
    // The install failed opening the disk, before a write: the end says
    // nothing of the disk, and the record holds no identity of it.
    const std::string kept = read_text(kept_path);
    ASSERT_EQ(std::count(kept.begin(), kept.end(), '\n'), 3) << kept;
    const std::string running = kept.substr(0, kept.find('\n') + 1);
    const std::string end = kept.substr(running.size(), kept.find('\n', running.size()) + 1 - running.size());
    auto where = ipc::Event::deserialize(running.substr(0, running.size() - 1));
    ASSERT_TRUE(where && where->get<ipc::Event::Running>()) << kept;
    const auto* w = where->get<ipc::Event::Running>();
    EXPECT_EQ(w->disk, "/dev/tavix-none");
    EXPECT_EQ(w->locale, "en");
    EXPECT_TRUE(end.starts_with(R"({"event":"failed")")) << kept;
    // Another user hears both, but not the disk's name, and leaves it.
    const std::string told =
        *ipc::encode(ipc::Event::Failed::of(std::vector<ipc::Failure>{ipc::Failure(ipc::RefusalKind::InstallFailed),
                                                                      ipc::Failure(ipc::RefusalKind::Untouched)})) +
        "\n";
    const std::string hidden =
        *ipc::encode(ipc::Event::Running{"", ipc::TargetMode::WholeDisk{}, w->phase, w->fraction, "en"}) + "\n";
    EXPECT_EQ(ask_as(NOBODY, FOLLOW), hidden + told);
    EXPECT_EQ(ask_as(NOBODY, FOLLOW), hidden + told);

    // The wizard started after that end takes it as the install it follows...
    const auto saved = platform::paths();
    platform::set_paths(daemon_->paths());
    auto found = support::find_daemon_install();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->disk, "/dev/tavix-none");
    ASSERT_TRUE(support::wait_until([&] { return found->handle->snapshot().error.has_value(); }));
    // ...and the next one finds none: it opens on the disks.
    EXPECT_FALSE(support::find_daemon_install());
    platform::set_paths(saved);
    EXPECT_EQ(send(FOLLOW).received, DONE);
    EXPECT_EQ(ask_as(NOBODY, FOLLOW), DONE);
    EXPECT_FALSE(fs::exists(kept_path));

    // An older daemon's record: three lines, a finished install, nothing
    // known of its disk. Told once too.
    std::ofstream(kept_path) << running << DONE << "1700000000\n";
    EXPECT_EQ(send(FOLLOW).received, running + DONE);
    EXPECT_EQ(send(FOLLOW).received, DONE);
}

} // namespace

} // namespace daemon_callers_test
