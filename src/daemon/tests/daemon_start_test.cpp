// The real daemon's start and end: one daemon at a time, a run directory no
// one else can change whatever the umask, a record of programs to end read
// only when no one else could have written it, and a line on the log when
// it is told to end.
#include "daemon_process_fixtures.hpp"

#include "support/temp_dir.hpp"

#include <base/process.hpp>

#include <csignal>
#include <sys/wait.h>

namespace daemon_start_test {

using namespace daemon_process_fixtures;

namespace {

using namespace std::chrono_literals;

std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Waits for a child of the test to end; its wait status, or -1 when it
// still runs at the deadline (it is then killed).
int wait_child(pid_t pid) {
    int status = -1;
    const bool ended = support::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return status;
}

// A second daemon started by hand beside the first finds it and ends with a
// clear message, before it touches anything of the first's: the socket,
// the record of its programs and its program guard stay as they were.
TEST_F(Daemon, SecondDaemonFindsTheFirstAndTouchesNothing) {
    struct stat before {};
    ASSERT_EQ(::stat(daemon_->socket_path().c_str(), &before), 0);
    const std::string record_path = daemon_->paths().program_record();
    const std::string record = read(record_path);
    ASSERT_FALSE(record.empty());
    const pid_t guard = std::stoi(record);

    support::TempDir dir;
    const std::string log = dir / "second.log";
    const pid_t second = daemon_->run_beside({TAVIX_INSTALLER_EXE, "daemon"}, log);
    ASSERT_GT(second, 0);
    const int status = wait_child(second);
    ASSERT_TRUE(WIFEXITED(status)) << "the second daemon still ran, or was killed: " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read(log), "tavix-installer daemon: another daemon (process " + std::to_string(daemon_->pid()) +
                             ") is running already and holds /run/tavix-installer/daemon.lock; this one "
                             "ends without touching anything\n");

    struct stat after {};
    ASSERT_EQ(::stat(daemon_->socket_path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read(record_path), record);
    EXPECT_EQ(::kill(guard, 0), 0) << "the first daemon's program guard was killed";
    EXPECT_EQ(send(FINISH).received, DONE);
}

TEST_F(Daemon, EndingOnSigtermIsLogged) {
    ASSERT_EQ(::kill(daemon_->pid(), SIGTERM), 0);
    const int status = daemon_->wait_exit();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_NE(daemon_->log().find("daemon: ending on SIGTERM from process " + std::to_string(::getpid()) + "\n"),
              std::string::npos)
        << daemon_->log();
}

TEST(DaemonRunDirectory, HasItsModeWhateverTheUmask) {
    const mode_t old = ::umask(0);
    auto d = DaemonProcess::start(TAVIX_INSTALLER_EXE);
    ::umask(old);
    if (!d) GTEST_SKIP() << d.error();
    const auto paths = (*d)->paths();
    EXPECT_EQ(mode_of(paths.run_dir), 0755u);
    EXPECT_EQ(mode_of(paths.program_record()), 0600u);
    EXPECT_EQ(mode_of(paths.run_dir + "/daemon.lock"), 0600u);
    EXPECT_EQ(mode_of(paths.daemon_socket()), 0666u);
}

// A process group of someone's choosing, as a record planted in a run
// directory once open to all would name it.
class Bystander {
public:
    Bystander() {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            for (;;) ::pause();
        }
        ::setpgid(pid_, pid_);
    }
    ~Bystander() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Bystander(const Bystander&) = delete;
    Bystander& operator=(const Bystander&) = delete;
    pid_t pid() const { return pid_; }
    bool alive() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

TEST(DaemonRunDirectory, PlantedRecordOfProgramsIsNotTrusted) {
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
    };
    const std::vector<Case> cases = {
        {"another user's", 1000, 0600},
        {"writable by others", 0, 0666},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bystander bystander;
        // Its group stands before the record names it.
        ASSERT_TRUE(support::wait_until([&] { return ::getpgid(bystander.pid()) == bystander.pid(); }));
        auto stamp = base::process_stamp("/proc", bystander.pid());
        ASSERT_TRUE(stamp.has_value()) << stamp.error();
        auto d = DaemonProcess::start(TAVIX_INSTALLER_EXE, [&](const std::string& root) {
            const std::string dir = root + "/run/tavix-installer";
            fs::create_directories(dir);
            fs::permissions(dir, fs::perms(0777));
            const std::string record = dir + "/programs";
            std::ofstream(record) << stamp->pid << ' ' << stamp->start << '\n';
            ASSERT_EQ(::chown(record.c_str(), c.owner, 0), 0);
            ASSERT_EQ(::chmod(record.c_str(), c.mode), 0);
        });
        if (!d) GTEST_SKIP() << d.error();
        EXPECT_TRUE(bystander.alive()) << "the daemon killed a group a planted record named";
        EXPECT_EQ(mode_of((*d)->paths().run_dir), 0755u);
        // The daemon's own record replaced it.
        struct stat st {};
        ASSERT_EQ(::lstat((*d)->paths().program_record().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

} // namespace

} // namespace daemon_start_test
