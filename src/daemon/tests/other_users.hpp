#pragma once
// Peers of another user: a small program run as that uid (setpriv) that
// connects to a daemon socket, so that the daemon reads that uid in the
// connection's credentials, and logind's record of who sits at the seat.

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/wait.hpp"

namespace other_users {

inline constexpr uid_t NOBODY = 65534;
inline constexpr uid_t SOMEONE = 65533;

// Connects `count` times to the socket, sends the line on each, and writes
// to the output file what each connection read, as it reads it: with `hold`,
// its first line only, then it keeps every connection open unread until it
// is killed; otherwise all of it until the daemon closed, one connection
// after another.
inline const char* PEER_SCRIPT = R"(
import socket, sys, time
path, line, count, hold, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1", sys.argv[5]
conns = []
with open(out, "ab", buffering=0) as f:
    for _ in range(count):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(path)
        s.sendall(line.encode() + b"\n")
        got = b""
        while True:
            if hold and got.endswith(b"\n"):
                break
            b = s.recv(1)
            if not b:
                break
            got += b
            f.write(b)
        conns.append(s)
        if not hold:
            s.close()
    f.write(b"END\n")
while hold:
    time.sleep(60)
)";

// A process of `uid` peering on `socket`; its exchanges land in `out`.
class OtherPeer {
public:
    // `run` starts argv and gives its pid (beside the daemon, or here).
    template <class Run>
    OtherPeer(Run run, uid_t uid, const std::string& socket, const std::string& line, int count, bool hold,
              const std::string& out)
        : out_(out) {
        std::ofstream(out_).flush();
        ::chmod(out_.c_str(), 0666);
        pid_ = run(std::vector<std::string>{
            "/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid), "--clear-groups",
            "/usr/bin/python3", "-c", PEER_SCRIPT, socket, line, std::to_string(count), hold ? "1" : "0", out_});
    }
    ~OtherPeer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        std::filesystem::remove(out_);
    }
    OtherPeer(const OtherPeer&) = delete;
    OtherPeer& operator=(const OtherPeer&) = delete;

    // What the connections have read so far.
    std::string so_far() const {
        std::ifstream in(out_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // What the connections read, once all of them have (without "END").
    std::string received() const {
        std::string text;
        support::wait_until([&] {
            std::ifstream in(out_);
            std::stringstream s;
            s << in.rdbuf();
            text = s.str();
            return text.ends_with("END\n");
        });
        if (text.ends_with("END\n")) text.resize(text.size() - 4);
        return text;
    }

private:
    std::string out_;
    pid_t pid_ = -1;
};

// Gives this process a /run of its own: a private mount namespace with an
// empty tmpfs there, so that logind's records a test writes under
// "/run/systemd" are the ones sd-login reads for the daemon's code in this
// process, and the machine's own are never touched. Only the calling
// thread and the threads and processes it starts afterwards see it; an
// error names what failed.
inline std::string private_run() {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private /: ") + std::strerror(errno);
    if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
        return std::string("tmpfs /run: ") + std::strerror(errno);
    return {};
}

// logind's record of the seat's active session: `uid`'s, local or remote.
// With `quoted`, each value in double quotes, as the records' format allows
// and logind's own readers take.
inline void seat_user(const std::string& logind_dir, uid_t uid, bool remote = false, bool quoted = false) {
    std::filesystem::create_directories(logind_dir + "/seats");
    std::filesystem::create_directories(logind_dir + "/sessions");
    auto v = [&](const auto& value) {
        std::ostringstream s;
        if (quoted) s << '"' << value << '"';
        else s << value;
        return s.str();
    };
    std::ofstream(logind_dir + "/seats/seat0")
        << "# This is private data. Do not parse.\nIS_SEAT0=" << v(1) << "\nACTIVE=" << v("c7")
        << "\nACTIVE_UID=" << v(uid) << "\nSESSIONS=" << v("c7") << "\nUIDS=" << v(uid) << "\n";
    std::ofstream(logind_dir + "/sessions/c7")
        << "# This is private data. Do not parse.\nUID=" << v(uid) << "\nUSER=" << v("someone") << "\nACTIVE=" << v(1)
        << "\nSTATE=" << v("active") << "\nREMOTE=" << v(remote ? 1 : 0) << "\nSEAT=" << v("seat0") << "\n";
}

inline void nobody_seated(const std::string& logind_dir) { std::filesystem::remove_all(logind_dir + "/seats"); }

} // namespace other_users
