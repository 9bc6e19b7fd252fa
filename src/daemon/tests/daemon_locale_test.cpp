// The real daemon applying languages to the running system: what
// locale-gen says reaches the caller, concurrent requests leave the system's
// files whole, and a crowd of them keeps no other request waiting.
// locale-gen is a stand-in here, so that a test decides how long it runs and
// how it ends.
#include "daemon_process_fixtures.hpp"

#include <set>

namespace daemon_locale_test {

using namespace daemon_process_fixtures;

namespace {

using namespace std::chrono_literals;

const std::vector<std::string> CODES = {"en", "es", "zh", "hi", "fr", "de", "pt", "ja", "ru", "ko"};
const std::vector<std::string> LOCALES = {"en_US.UTF-8", "es_ES.UTF-8", "zh_CN.UTF-8", "hi_IN.UTF-8", "fr_FR.UTF-8",
                                          "de_DE.UTF-8", "pt_PT.UTF-8", "ja_JP.UTF-8", "ru_RU.UTF-8", "ko_KR.UTF-8"};

// Refused as busy, naming its own queue as the work that keeps it out.
const std::string BUSY = refused(ipc::Failure(ipc::RefusalKind::Busy, {"apply_locale"}));

std::string apply(const std::string& code) { return R"({"cmd":"apply_locale","locale":")" + code + "\"}\n"; }

// The stand-in goes first on the daemon's search path among the directories
// of /usr, which the daemon sees through a throw-away layer. A directory
// reached through a link is passed over: written through the daemon's
// /proc/<pid>/root, an absolute link would lead out of its layer onto this
// machine's own /usr, where every other test's daemon would find it.
void stand_in_locale_gen(const std::string& root, const std::string& script) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::error_code ec;
        if (fs::exists(dir + "/locale-gen", ec)) break; // a real one would come first
        if (!dir.starts_with("/usr/") || !fs::is_directory(dir, ec) || fs::canonical(dir, ec) != dir) continue;
        const std::string file = root + dir + "/locale-gen";
        fs::remove(file);
        std::ofstream(file) << "#!/bin/sh\n" << script;
        fs::permissions(file, fs::perms(0755));
        return;
    }
    FAIL() << "no directory of /usr, free of links, ahead of locale-gen on the search path " << path;
}

// A locale.gen as long as a system's: one commented line per locale.
std::string long_locale_gen() {
    std::string text;
    for (int i = 0; i < 504; ++i) text += "# xx_" + std::to_string(i) + ".UTF-8 UTF-8\n";
    return text;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class DaemonLocale : public ::testing::Test {
protected:
    void start(const std::string& locale_gen_script) {
        auto d = DaemonProcess::start(TAVIX_INSTALLER_EXE, [&](const std::string& root) {
            std::ofstream(root + "/var/lib/tavix-installer/configure-pending");
            fs::create_directories(root + "/etc");
            std::ofstream(root + "/etc/locale.gen") << long_locale_gen();
            stand_in_locale_gen(root, locale_gen_script);
            std::ofstream(root + "/run/locale-gen-hold");
        });
        if (!d) GTEST_SKIP() << d.error();
        daemon_ = std::move(*d);
    }
    std::string file(const std::string& path) const { return read(daemon_->root() + path); }
    std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(DaemonLocale, LocaleGenThatFailsFailsTheRequestWithItsText) {
    start("echo 'cannot write /usr/lib/locale/locale-archive' >&2\nexit 1\n");
    auto ex = support::exchange(daemon_->socket_path(), apply("de"));
    EXPECT_TRUE(ex.received.starts_with(R"({"event":"failed","message":"locale-gen: )"))
        << ex.received << daemon_->log();
    EXPECT_NE(ex.received.find("cannot write /usr/lib/locale/locale-archive"), std::string::npos) << ex.received;
}

// Requests from many clients at once, for every language: each answered
// done or busy, and locale.gen keeps every line it had, with the entry of
// each language answered done once and no other; the time zone is a link
// into the zone database.
TEST_F(DaemonLocale, ConcurrentRequestsLeaveTheFilesWhole) {
    start("exit 0\n");
    const std::string original = long_locale_gen();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<support::Exchange> answers(40);
        std::vector<std::thread> clients;
        for (std::size_t i = 0; i < answers.size(); ++i)
            clients.emplace_back(
                [&, i] { answers[i] = support::exchange(daemon_->socket_path(), apply(CODES[i % CODES.size()])); });
        for (auto& c : clients) c.join();
        std::set<std::string> done;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            EXPECT_TRUE(answers[i].received == DONE || answers[i].received == BUSY) << answers[i].received;
            if (answers[i].received == DONE) done.insert(LOCALES[i % LOCALES.size()]);
        }
        EXPECT_FALSE(done.empty());
        const std::string gen = file("/etc/locale.gen");
        EXPECT_TRUE(gen.starts_with(original)) << gen.size() << " bytes";
        for (const auto& locale : done) EXPECT_EQ(count(gen, "\n" + locale + " UTF-8\n"), 1u) << locale;
        // Entries of earlier rounds stay; no line is new but those asked for.
        std::size_t entries = 0;
        for (const auto& locale : LOCALES) entries += count(gen, "\n" + locale + " UTF-8\n");
        EXPECT_EQ(gen.size(), original.size() + entries * std::string("xx_XX.UTF-8 UTF-8\n").size());
        std::error_code ec;
        EXPECT_TRUE(
            fs::read_symlink(daemon_->root() + "/etc/localtime", ec).string().starts_with("/usr/share/zoneinfo/"));
        EXPECT_EQ(count(file("/etc/timezone"), "\n"), 1u);
    }
}

// Two hundred clients ask at once while locale-gen is held: the requests
// wait without holding the daemon, so a cancel is answered at once; each
// is answered done or busy once locale-gen goes on, identical waiting ones
// by one run, and each busy one is logged.
TEST_F(DaemonLocale, CrowdOfRequestsKeepsNoOtherWaiting) {
    start("echo run >> /run/locale-gen-runs\nwhile [ -e /run/locale-gen-hold ]; do sleep 0.05; done\n");
    constexpr int kClients = 200;
    std::vector<int> clients;
    for (int i = 0; i < kClients; ++i) {
        const int fd = support::connect_unix(daemon_->socket_path());
        ASSERT_GE(fd, 0);
        clients.push_back(fd);
        const std::string line = apply(CODES[static_cast<std::size_t>(i) % CODES.size()]);
        ASSERT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
    }
    EXPECT_TRUE(support::wait_until([&] {
        return count(daemon_->log(), "daemon: applying locale ") == static_cast<std::size_t>(kClients);
    })) << count(daemon_->log(), "daemon: applying locale ")
        << " requests taken";
    EXPECT_TRUE(support::wait_until([&] { return fs::exists(daemon_->root() + "/run/locale-gen-runs"); }));

    const auto asked = std::chrono::steady_clock::now();
    auto cancel = support::exchange(daemon_->socket_path(),
                                    R"({"cmd":"cancel_install"})"
                                    "\n",
                                    false, 10s);
    EXPECT_EQ(cancel.received, DONE);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);

    fs::remove(daemon_->root() + "/run/locale-gen-hold");
    std::size_t done = 0, busy = 0;
    for (int fd : clients) {
        timeval tv{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string got;
        char buf[256];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        done += got == DONE;
        busy += got == BUSY;
        EXPECT_TRUE(got == DONE || got == BUSY) << got;
        ::close(fd);
    }
    const std::size_t runs = count(file("/run/locale-gen-runs"), "run\n");
    EXPECT_LE(runs, 1 + daemon_server::QUEUED_RUNS);
    EXPECT_GT(done, runs) << "identical requests each had a run of their own";
    EXPECT_EQ(count(daemon_->log(), "daemon: apply_locale of process " + std::to_string(::getpid()) + " (uid " +
                                        std::to_string(::getuid()) + ") refused as busy: "),
              busy);
}

// On the installer medium the language is the install's: the running
// system stays as it is, and the locale is compiled on the scratch copy
// (the system's own files under a layer of the daemon's), the request
// answered without waiting for the compile.
TEST(DaemonInstallLocale, IsPreparedForTheInstall) {
    auto d = DaemonProcess::start(TAVIX_INSTALLER_EXE, [](const std::string& root) {
        std::ofstream(root + "/var/lib/tavix-installer/install-pending");
    });
    if (!d) GTEST_SKIP() << d.error();
    const std::string gen_before = read((*d)->root() + "/etc/locale.gen");
    auto ex = support::exchange((*d)->socket_path(), apply("de"), false, 10s);
    EXPECT_EQ(ex.received, DONE) << (*d)->log();
    EXPECT_TRUE((*d)->wait_for_log("daemon: preparing locale \"de\" for the install\n"));
    const std::string merged = (*d)->root() + (*d)->paths().scratch_root + "/merged";
    EXPECT_NE(read(merged + "/etc/locale.gen").find("de_DE.UTF-8 UTF-8\n"), std::string::npos) << (*d)->log();
    EXPECT_EQ(read((*d)->root() + "/etc/locale.gen"), gen_before) << "the running system is untouched";
}

} // namespace

} // namespace daemon_locale_test
