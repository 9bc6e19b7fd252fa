#include "disks/kernel.hpp"

#include "disks/disks.hpp"
#include "fs/fs.hpp"
#include <base/error.hpp>
#include <base/fd.hpp>
#include <base/process.hpp>
#include "platform/system_paths.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>
#include <cerrno>
#include <climits>
#include <fcntl.h>

namespace disks {

namespace {

// A partition as the kernel has it now: its sysfs entry's name, number,
// start and size (bytes).
struct Held {
    std::string name;
    std::uint32_t number = 0;
    std::uint64_t start = 0, size = 0;
};

// One number of a partition's sysfs entry, or why it is none.
std::expected<std::uint64_t, std::string> entry_value(const std::string& entry, const char* name) {
    auto text = read_attr(entry, name);
    if (!text) return std::unexpected(entry + "/" + name + " cannot be read");
    auto v = parse_unsigned(*text);
    if (!v) return std::unexpected(entry + "/" + name + ": not a number: \"" + *text + "\"");
    return *v;
}

// The partitions the kernel currently has for the disk, or why they
// cannot be read: a listing that failed is never "none".
std::expected<std::vector<Held>, std::string> kernel_partitions(const std::string& disk) {
    namespace stdfs = std::filesystem;
    std::vector<Held> out;
    std::error_code ec;
    const std::string name = stdfs::canonical(disk, ec).filename().string();
    if (ec) return std::unexpected(disk + ": " + ec.message());
    const std::string dir = platform::paths().sys + "/block/" + name;
    stdfs::directory_iterator it(dir, ec);
    for (; !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
        const std::string entry = it->path().string();
        if (!stdfs::exists(it->path() / "partition", ec)) {
            if (ec) break;
            continue;
        }
        auto n = entry_value(entry, "partition");
        if (!n) return std::unexpected(n.error());
        auto start = entry_value(entry, "start");
        if (!start) return std::unexpected(start.error());
        auto size = entry_value(entry, "size");
        if (!size) return std::unexpected(size.error());
        if (*n == 0 || *n > UINT32_MAX || *start > UINT64_MAX / 512 || *size > UINT64_MAX / 512)
            return std::unexpected(entry + ": out of range");
        out.push_back({it->path().filename().string(), std::uint32_t(*n), *start * 512, *size * 512});
    }
    if (ec) return std::unexpected("list " + dir + ": " + ec.message());
    return out;
}

std::vector<std::uint32_t> numbers(const std::vector<Held>& held) {
    std::vector<std::uint32_t> out;
    for (const auto& h : held) out.push_back(h.number);
    return out;
}

// Why the kernel's partitions are not the table's on the disk (by number,
// start and size: a re-read that failed leaves an old partition under a
// number the table still has); nothing when they agree.
std::optional<std::string> disagreement(const std::string& disk, const std::vector<Held>& kernel) {
    base::Fd fd(::open(disk.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return "open " + disk + ": " + base::errno_text(errno);
    const auto layout = read_table_layout(fd.get(), disk, logical_block_size(disk));
    if (!layout) return disk + ": the partition table cannot be read";
    const std::string dev = platform::paths().dev + "/";
    for (const auto& k : kernel) {
        // The kernel shows an MBR's container as a stub of a sector or two.
        if (layout->extended && k.start == layout->extended->first) continue;
        const auto t = std::find_if(layout->partitions.begin(), layout->partitions.end(),
                                    [&](const Partition& p) { return !p.free && p.number == k.number; });
        if (t == layout->partitions.end())
            return dev + k.name + ": the partition table has no partition " + std::to_string(k.number);
        if (k.start != t->start || k.size != t->size)
            return dev + k.name + ": the kernel has it at byte " + std::to_string(k.start) + " with " +
                   std::to_string(k.size) + " bytes, the partition table at byte " + std::to_string(t->start) +
                   " with " + std::to_string(t->size) + " bytes";
    }
    return std::nullopt;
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
        auto held = kernel_partitions(disk);
        if (!held) return std::unexpected(held.error());
        for (auto n : numbers(*held))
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
    const auto held = kernel_partitions(disk);
    if (!held) return std::unexpected(held.error());
    const auto present = numbers(*held);
    for (auto n : present)
        if (std::find(wanted.begin(), wanted.end(), n) == wanted.end())
            if (auto r = drop(n)) note(*r, n);
    // An add that fails is not counted: the kernel takes no node for an
    // MBR's container on every sector size, and one it could not add
    // shows as missing to whoever compares the table with the kernel.
    for (auto n : wanted)
        if (std::find(present.begin(), present.end(), n) == present.end())
            (void)base::capture({"partx", "-a", "--nr", std::to_string(n), disk});
    if (!outcome) return outcome;
    // Done only where each partition the kernel has lies as the table has
    // it: partx -u may report success and leave one it could not move.
    auto now = kernel_partitions(disk);
    if (!now) return std::unexpected(now.error());
    if (auto why = disagreement(disk, *now)) return std::unexpected(*why);
    return outcome;
}

} // namespace disks
