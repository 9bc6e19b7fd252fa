#pragma once
// Running programs from the tests: explicit argument lists (no shell), both
// output streams collected, on the installer's own spawning code.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace support {

struct CommandResult {
    int exit_code = -1; // -1 when it did not exit normally or could not start
    std::string out;
    std::string err;
};
// Runs argv (argv[0] looked up on PATH) with standard input on /dev/null.
CommandResult run_command(const std::vector<std::string>& argv);
// The same with `input` on the program's standard input.
CommandResult run_command(const std::vector<std::string>& argv, const std::string& input);

// Runs argv and returns its standard output, or a text naming the program,
// its status and its standard error.
[[nodiscard]] std::expected<std::string, std::string> capture_output(const std::vector<std::string>& argv);

// A digest of the bytes of a file or device (equal only where the bytes
// are), or a text saying why it could not be read (never equal to a digest).
std::string digest(const std::string& path);
// The same with the `length` bytes from `offset` read as zeros: a stretch
// the kernel itself writes to while it is in use (an active swap area,
// which takes pages whenever memory is short).
std::string digest_except(const std::string& path, std::uint64_t offset, std::uint64_t length);

struct ProgramResult {
    int status = -1; // exit status; 128 + signal number when killed
    std::string out; // standard output
    std::string err; // standard error
};
// Runs the program at path argv[0] to completion with standard input on
// /dev/null, for tests that exercise the real executable.
ProgramResult run_program(const std::vector<std::string>& argv);

// Puts `dir` first on this process's PATH while it lives, so that a program
// written there stands in for the system's own.
class PathPrefix {
public:
    explicit PathPrefix(const std::string& dir);
    ~PathPrefix();
    PathPrefix(const PathPrefix&) = delete;
    PathPrefix& operator=(const PathPrefix&) = delete;

private:
    std::string saved_;
};

// Writes into `dir` a cryptsetup that formats LUKS containers for real but
// derives their keys with a thousand rounds of PBKDF2. The default Argon2
// spends seconds of every core and up to a gigabyte on each format (on two
// busy cores, about ten seconds), which tests of sizes, layouts and openable
// containers do not look at. Every other command goes to the real one.
void write_quick_cryptsetup(const std::string& dir);

} // namespace support
