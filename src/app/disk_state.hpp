#pragma once
// What the disk page keeps: the rows and the listing behind them, the
// running system's size, the partition editor's staged operations
// (disk_editor.cpp) and the chosen target.

#include "app/disk_editor.hpp"
#include "app/disk_rows.hpp"
#include "disks/disks.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app {

struct DiskState {
    std::vector<DiskRow> rows;
    // The disks the rows were built from: a language change rebuilds the
    // rows from them at once, while the disks are listed again.
    std::vector<disks::Disk> listed;
    // The listing running on a worker (started at start-up and by a language
    // change), by its job number; its answer comes as `Msg::DisksListed`.
    // A listing shown since (after a batch, after a failed install) drops
    // it: it would be older.
    std::optional<std::uint64_t> listing;
    // The disks' generation as the running listing began, and as the one
    // shown began (nothing: not known, or shown from a listing made on the
    // loop): a language picked while it still stands lists nothing again.
    std::optional<std::string> listing_generation, shown_generation;
    // The mount table changed while the page was not shown, or while a
    // listing ran that may have read it before the change: the disks are
    // listed again when the page shows, or once that listing is in.
    bool mounts_stale = false;
    // The running system's size, measured once on the worker of the first
    // listing, after the disks: the page marks the targets that cannot hold
    // it only once it is known (nothing until then or when it could not be
    // measured). The measure walks the whole tree, so never on the loop.
    std::optional<std::uint64_t> system_size;
    bool system_measured = false; // once, whatever it came to
    bool system_measuring = false;
    std::vector<StagedDiskOp> staged_ops;
    TargetSelection target;
    // The rows as they were when an install failed: it may have changed the
    // tables and renumbered them (an encrypted install adds a partition and
    // takes it away again). The next listing keeps the target only where it
    // still names the same place.
    std::optional<std::vector<DiskRow>> rows_before_install;
    // Where a keyboard user's focus goes once the page shows an edit's
    // result: the row the change made or brought back (a partition or a
    // gap by its start), or the disk's own row. Each request has a new
    // number (`InstallerApp::focus_request`), which the row hands to the
    // toolkit.
    struct FocusRow {
        std::string disk;
        std::optional<std::uint64_t> start;
    };
    std::optional<FocusRow> focus_row;
    // The last batch was applied without a failure and nothing was staged
    // since: the page says so, and a screen reader announces it.
    bool applied = false;
};

} // namespace app
