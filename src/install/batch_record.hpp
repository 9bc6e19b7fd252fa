#pragma once
// What a disk batch has written so far, change by change, so that its
// ending says what stands on the disk and what was never done, and says
// that nothing was written only where that is so.

#include "ipc/failure.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace install {

class BatchRecord {
public:
    void wiped(const std::string& disk);
    void deleted(const std::string& disk, const std::vector<std::uint32_t>& numbers);
    void added(const std::string& disk, std::uint32_t number, std::uint64_t bytes);
    // The steps of a resize of partition `number`, as each is written: its
    // file system alone (the table still has `table` bytes), its table
    // alone, or both; a grow whose table was put back leaves nothing.
    void fs_resized(const std::string& disk, std::uint32_t number, std::uint64_t bytes, std::uint64_t table);
    void table_resized(const std::string& disk, std::uint32_t number, std::uint64_t bytes);
    void resized(const std::string& disk, std::uint32_t number, std::uint64_t bytes);
    void put_back(const std::string& disk, std::uint32_t number);
    // A write that failed, or a file-system tool that failed, may have
    // changed the disk without a change to name.
    void touched() { touched_ = true; }

    // Whether anything of the batch may have reached a disk.
    bool wrote() const { return touched_ || !changes_.empty(); }

    // The batch's ending from `failures` (none: it succeeded, and has none;
    // the operations' failures in their order, then what the kernel did not
    // follow): as they came when nothing was written; otherwise a table
    // found rewritten no longer says nothing was written, and each change
    // that stands follows.
    std::vector<ipc::Failure> ending(std::vector<ipc::Failure> failures) const;

private:
    struct Change {
        ipc::RefusalKind kind;
        std::string disk;
        std::uint32_t number = 0;
        std::vector<std::string> values;
    };
    void resize_step(const std::string& disk, std::uint32_t number, ipc::RefusalKind kind,
                     std::vector<std::string> values);

    std::vector<Change> changes_;
    bool touched_ = false;
};

} // namespace install
