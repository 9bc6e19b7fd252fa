#pragma once
// The disk page's building blocks and its overlays (disk.cpp, disk_list.cpp,
// disk_dialogs.cpp), shared with the tests that read them.

#include "app/disk_editor.hpp"
#include "app/installer_app.hpp"
#include "app/toolkit.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace app {

// The least a control takes for a tap and the least size of a text, in
// logical pixels, whatever the window's height.
inline constexpr float MIN_TOUCH_TARGET = 44.0f;
inline constexpr float MIN_TEXT = 12.0f;

// Sizes of the rows, following the layout height (never below 320).
struct RowMetrics {
    std::uint32_t icon = 0;   // the disk icon, px
    std::uint32_t button = 0; // the row icon buttons, px
    float label = 0;          // row labels
    float size = 0;           // row sizes
};
RowMetrics row_metrics(WindowSize layout_size);

// Every size the page and its dialogs show, in decimal units.
std::string format_size(std::uint64_t bytes);

// Every disk as a card of its partitions and free gaps, in rows built only
// near the list's viewport; the scroll the page puts it in must be its own.
zem::Column disk_list(const InstallerApp& app, const RowMetrics& m);
// `chosen`: the gap is the target (a disk chosen whole is its own row's
// choice); `disk_label` names the disk its Add button adds to.
zem::Element free_space_row(std::size_t disk, std::size_t row, std::uint64_t start, std::uint64_t size,
                            const RowMetrics& m, bool chosen, const std::string& disk_label);
zem::Element selection_highlight(zem::Element element, bool highlighted);
// The new partitions staged on `disk` that lie wholly in [start, end), in
// staging order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> staged_creates_in(const std::vector<StagedDiskOp>& ops,
                                                                       const std::string& disk, std::uint64_t start,
                                                                       std::uint64_t end);

// The one overlay over the page, if any.
std::optional<zem::Element> disk_overlay(const InstallerApp& app);
std::string target_text(const TargetSelection& target, const std::vector<DiskRow>& rows);
std::string staged_op_text(const StagedDiskOp& op, const std::vector<DiskRow>& rows);
zem::Element add_partition_dialog(const CreateDialog& dialog);

} // namespace app
