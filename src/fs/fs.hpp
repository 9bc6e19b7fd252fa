#pragma once
// File-system kinds by blkid's type names, and the tools that grow, shrink
// and measure them. Tools are found on PATH and run without a shell.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs {

class FsKind {
public:
    enum Value : std::uint8_t { Ext, Btrfs, Xfs, Ntfs, Fat, Exfat, Swap, Unknown };

    constexpr FsKind(Value v = Unknown) : v_(v) {}
    constexpr operator Value() const { return v_; }

    // By blkid's type name, compared without regard to ASCII case; an
    // absent or unrecognised name is Unknown.
    static FsKind from_name(const std::optional<std::string>& name);

    // "Ext", "Btrfs", ... as used in messages.
    std::string_view name() const;

private:
    Value v_;
};

// A partition as the tools are given it: its node, and its disk and number
// for a tool that finds it through the disk's table. fatresize takes the
// number from the end of a name like "sda2", which the partitions of a
// loop, NVMe or eMMC disk ("...p2") do not give it. A node alone (a file
// system on a whole device, no number) is given to every tool as it is.
struct Volume {
    Volume(std::string node) : node(std::move(node)) {}
    Volume(std::string node, std::string disk, std::uint32_t number)
        : node(std::move(node)), disk(std::move(disk)), number(number) {}
    std::string node;
    std::string disk;
    std::uint32_t number = 0;
};

bool find_in_path(const std::string& program);
// The kinds a disk batch resizes with their partition (ext, NTFS, FAT),
// whether or not their tools are installed here; every other kind keeps
// its size when its partition grows.
bool resizable(FsKind kind);
bool resize_supported(FsKind kind);
std::optional<std::uint64_t> min_size(const Volume& volume, FsKind kind);
[[nodiscard]] std::expected<void, std::string> grow(const Volume& volume, FsKind kind, std::uint64_t new_size);
[[nodiscard]] std::expected<void, std::string> shrink(const Volume& volume, FsKind kind, std::uint64_t new_size);
// Whether the tool of `kind` writes the partition's table entry itself
// (fatresize commits the table through libparted: the entry's end, its
// type), which the caller then puts back as it means it.
bool writes_table(FsKind kind);
// A check that changes nothing: passes when the file system's own checker
// finds nothing wrong; otherwise its text (or that there is no checker).
[[nodiscard]] std::expected<void, std::string> check(const std::string& node, FsKind kind);

// Runs argv (argv[0] found on PATH) and gives its standard output, or the
// error text ("spawn NAME: ..." or "NAME failed: <stderr>", its standard
// output where standard error is empty), which is also
// written to standard error. A tool's banner line ("fatresize 1.1.0
// (20221231)") is no reason: it is left out, and a tool that said nothing
// else is said to have given none, with how it ended.
[[nodiscard]] std::expected<std::string, std::string> run(const std::vector<std::string>& argv);

// The readers of the tools' reports, on their standard output.
std::optional<std::uint64_t> parse_resize2fs_minimum(std::string_view out); // in blocks
std::optional<std::uint64_t> parse_block_size(std::string_view tune2fs_out);
std::optional<std::uint64_t> parse_ntfsresize_minimum(std::string_view out); // in bytes
std::optional<std::uint64_t> parse_fatresize_minimum(std::string_view out);  // in bytes

// The "-M" target resize2fs is given to shrink to new_size bytes.
std::string ext_shrink_target(std::uint64_t new_size);

} // namespace fs
