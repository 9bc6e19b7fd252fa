#include "support/command.hpp"

#include <base/process.hpp>
#include "support/temp_dir.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support {

namespace {

CommandResult result_of(std::expected<base::Captured, std::string> c) {
    CommandResult r;
    if (!c) {
        r.err = c.error();
        return r;
    }
    r.out = std::move(c->out);
    r.err = std::move(c->err);
    if (WIFEXITED(c->status)) r.exit_code = WEXITSTATUS(c->status);
    return r;
}

} // namespace

CommandResult run_command(const std::vector<std::string>& argv) { return result_of(base::capture(argv)); }

CommandResult run_command(const std::vector<std::string>& argv, const std::string& input) {
    // The input goes through a file so a program that stops reading early
    // cannot block us.
    TempDir dir;
    std::string file = dir.path() + "/stdin";
    int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && ::write(fd, input.data(), input.size()) == ssize_t(input.size());
    if (fd >= 0) ::close(fd);
    if (!ok) {
        CommandResult r;
        r.err = "cannot write " + file;
        return r;
    }
    return result_of(base::capture(argv, file));
}

std::expected<std::string, std::string> capture_output(const std::vector<std::string>& argv) {
    auto c = base::capture(argv);
    if (!c) return std::unexpected(argv.empty() ? c.error() : argv[0] + ": " + c.error());
    if (c->status != 0)
        return std::unexpected(argv[0] + " failed (status " + std::to_string(c->status) + "): " + c->err);
    return std::move(c->out);
}

ProgramResult run_program(const std::vector<std::string>& argv) {
    ProgramResult r;
    auto c = base::capture(argv);
    if (!c) return r;
    r.out = std::move(c->out);
    r.err = std::move(c->err);
    r.status = WIFEXITED(c->status) ? WEXITSTATUS(c->status) : 128 + WTERMSIG(c->status);
    return r;
}

std::string digest_except(const std::string& path, std::uint64_t offset, std::uint64_t skipped) {
    // A disk's cached pages can be older than what a partition of it had
    // written through its own device, and go whenever memory is short: the
    // same disk could hash two ways. Its cache is let go first, so the hash
    // is of what the disk holds.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) (void)run_command({"blockdev", "--flushbufs", path});
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "reading " + path + " failed: " + std::strerror(errno);
    // Two differently seeded 64-bit hashes of each block, chained with the
    // block's place: a change anywhere on the disk changes the digest, at
    // several times sha256sum's speed over the gigabytes of a test disk (the
    // digest only ever meets another of the same disk, never an attacker).
    constexpr std::size_t BLOCK = 4 << 20;
    std::vector<char> buf(BLOCK);
    std::uint64_t a = 0x9e3779b97f4a7c15u, b = 0xc2b2ae3d27d4eb4fu, length = 0;
    for (;;) {
        std::size_t got = 0;
        while (got < BLOCK) {
            const ssize_t n = ::read(fd, buf.data() + got, BLOCK - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const std::string why = std::strerror(errno);
                ::close(fd);
                return "reading " + path + " failed: " + why;
            }
            if (n == 0) break;
            got += std::size_t(n);
        }
        if (got == 0) break;
        // The part of this block inside the stretch left out reads as zeros.
        const std::uint64_t from = std::max(offset, length), to = std::min(offset + skipped, length + got);
        if (from < to) std::fill(buf.begin() + (from - length), buf.begin() + (to - length), '\0');
        a = std::_Hash_bytes(buf.data(), got, a ^ length);
        b = std::_Hash_bytes(buf.data(), got, b + length);
        length += got;
        if (got < BLOCK) break;
    }
    ::close(fd);
    char out[48];
    std::snprintf(out, sizeof out, "%016llx%016llx-%llx", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b), static_cast<unsigned long long>(length));
    return out;
}

std::string digest(const std::string& path) { return digest_except(path, 0, 0); }

PathPrefix::PathPrefix(const std::string& dir) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", (dir + ":" + saved_).c_str(), 1);
}

PathPrefix::~PathPrefix() { ::setenv("PATH", saved_.c_str(), 1); }

void write_quick_cryptsetup(const std::string& dir) {
    const std::string path = dir + "/cryptsetup";
    std::filesystem::create_directories(dir);
    std::ofstream(path) << "#!/bin/sh\n"
                           "if [ \"$1\" = luksFormat ]; then\n"
                           "  exec /usr/sbin/cryptsetup \"$@\" --pbkdf pbkdf2 --pbkdf-force-iterations 1000\n"
                           "fi\n"
                           "exec /usr/sbin/cryptsetup \"$@\"\n";
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

} // namespace support
