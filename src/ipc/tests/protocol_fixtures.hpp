#pragma once
// What the protocol tests share: a file in memory to write lines into and
// read them from, and a whole-disk plan.

#include "ipc/protocol.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <atomic>
#include <random>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace protocol_fixtures {

using namespace ipc;

// A descriptor whose whole content is `bytes`, readable from the start.
class MemFile {
public:
    explicit MemFile(std::string_view bytes) {
        fd_ = memfd_create("protocol-test", MFD_CLOEXEC);
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::lseek(fd_, 0, SEEK_SET);
    }
    ~MemFile() { ::close(fd_); }
    int fd() const { return fd_; }
    std::string content() const {
        std::string out;
        char buf[4096];
        ::lseek(fd_, 0, SEEK_SET);
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
        return out;
    }

private:
    int fd_ = -1;
};

inline InstallPlan plan_whole_disk() {
    InstallPlan p;
    p.disk = "/dev/nvme0n1";
    p.mode = TargetMode::WholeDisk{};
    p.locale = "de";
    p.account = AccountSetup{"anna", "tavix-phone", "s3cret"};
    p.encrypt = true;
    p.test = false;
    return p;
}

} // namespace protocol_fixtures
