#include "disks/kernel.hpp"

#include "disks/disks.hpp"
#include "fs/fs.hpp"
#include <base/process.hpp>
#include "platform/system_paths.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

namespace disks {

namespace {

// Partition numbers the kernel currently has for the disk.
std::vector<std::uint32_t> kernel_partitions(const std::string& disk) {
    namespace stdfs = std::filesystem;
    std::vector<std::uint32_t> out;
    std::error_code ec;
    const std::string name = stdfs::canonical(disk, ec).filename().string();
    if (ec) return out;
    const std::string dir = platform::paths().sys + "/block/" + name;
    stdfs::directory_iterator it(dir, ec);
    if (ec) return out;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        auto n = read_attr(it->path().string(), "partition");
        if (!n) continue;
        if (auto v = parse_unsigned(*n)) out.push_back(std::uint32_t(*v));
    }
    return out;
}

} // namespace

std::expected<void, std::string> reread_partitions(const std::string& disk) {
    // The kernel refuses to drop or move a partition node while anything
    // has it open, and whatever probes new devices (udev's blkid, another
    // program listing disks) does so for a moment after every change: a
    // refusal is tried again for a short while before it counts; a node
    // held longer is refused.
    auto drop = [&](std::uint32_t n) {
        const std::vector<std::string> argv = {"partx", "-d", "--nr", std::to_string(n), disk};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        auto r = base::capture(argv);
        while (r && !r->exited_ok() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            r = base::capture(argv);
        }
        return r;
    };
    std::expected<void, std::string> outcome;
    auto note = [&](const base::Captured& r, std::uint32_t n) {
        if (r.exited_ok() || !outcome) return;
        std::string err = r.err;
        while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
        outcome = std::unexpected(err.empty() ? "partx -d --nr " + std::to_string(n) + " failed" : err);
    };
    auto shown = base::capture({"partx", "--show", "-g", "-o", "NR", disk});
    if (!shown || !shown->exited_ok()) {
        // No table to follow (a wiped disk): every node goes, each given
        // its while like any other, and there is nothing to re-read.
        for (auto n : kernel_partitions(disk))
            if (auto r = drop(n)) note(*r, n);
        return outcome;
    }
    auto updated = fs::run({"partx", "-u", disk});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!updated && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        updated = fs::run({"partx", "-u", disk});
    }
    if (!updated) outcome = std::unexpected(updated.error());
    // partx -u neither drops partitions past the table's count nor adds
    // ones listed out of slot order, and gives up on the rest at the first
    // partition it cannot move: what it left is done by number, so that
    // one partition in use keeps every other one in step with the table.
    std::vector<std::uint32_t> wanted;
    std::istringstream in(shown->out);
    for (std::string word; in >> word;)
        if (auto v = parse_unsigned(word)) wanted.push_back(std::uint32_t(*v));
    const auto present = kernel_partitions(disk);
    for (auto n : present)
        if (std::find(wanted.begin(), wanted.end(), n) == wanted.end())
            if (auto r = drop(n)) note(*r, n);
    // An add that fails is not counted: the kernel takes no node for an
    // MBR's container on every sector size, and one it could not add
    // shows as missing to whoever compares the table with the kernel.
    for (auto n : wanted)
        if (std::find(present.begin(), present.end(), n) == present.end())
            (void)base::capture({"partx", "-a", "--nr", std::to_string(n), disk});
    return outcome;
}

} // namespace disks
