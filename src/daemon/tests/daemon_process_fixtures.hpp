#pragma once
// What the daemon process tests share: the answers they expect and the
// fixture that starts the real daemon in a mount namespace of its own.

#include "app/real_effects.hpp"
#include "daemon/server.hpp"
#include "client/client.hpp"
#include "ipc/failure.hpp"
#include "ipc/protocol.hpp"
#include "platform/system_paths.hpp"
#include "support/install_reader.hpp"
#include "support/daemon_process.hpp"
#include "support/wait.hpp"

#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <mutex>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace daemon_process_fixtures {

namespace fs = std::filesystem;

using support::DaemonProcess;

const std::string FINISH = R"({"cmd":"finish_configure"})";

inline std::string failed(const std::string& message) { return R"({"event":"failed","message":")" + message + "\"}\n"; }

const std::string DONE = "{\"event\":\"done\"}\n";

// A failure as the daemon answers it: the English for older wizards (a
// state's bare word), and its kind and values beside it.
inline std::string refused(const ipc::Failure& failure) { return *ipc::encode(ipc::Event::Failed::of(failure)) + "\n"; }

class Daemon : public ::testing::Test {
protected:
    void SetUp() override {
        auto d = DaemonProcess::start(TAVIX_INSTALLER_EXE, prepare_, true, {}, 0, env_);
        if (!d) GTEST_SKIP() << d.error();
        daemon_ = std::move(*d);
    }
    support::Exchange send(const std::string& line) { return support::exchange(daemon_->socket_path(), line + "\n"); }
    DaemonProcess::Prepare prepare_;
    std::vector<std::string> env_; // "NAME=value" for the daemon (the limits a test shortens)
    std::unique_ptr<DaemonProcess> daemon_;
};

} // namespace daemon_process_fixtures
