// How a disk batch ends when one of its operations fails after others
// wrote, through the real daemon on loop disks: the ending names each
// change that stands, in English for the
// log and in the user's language, and says nothing was written only where
// the disk reads back as it was. The words are held against the table as
// sfdisk reads it and the file system as dumpe2fs reads it.
#include "disk_ops_fixtures.hpp"

#include "app/daemon_error.hpp"
#include "app/pages/disk_page.hpp"
#include "i18n/translate.hpp"
#include "support/temp_dir.hpp"

#include <thread>

namespace disk_ops_endings_test {

using namespace disk_ops_fixtures;
using ipc::RefusalKind;

namespace {

// A daemon that finds `script` first on its path as resize2fs: it runs
// before the real one, which it then runs.
std::expected<std::unique_ptr<support::DaemonProcess>, std::string> daemon_with_resize2fs(const std::string& bin,
                                                                                          const std::string& script) {
    std::ofstream(bin + "/resize2fs") << "#!/bin/sh\n" << script << "\nexec /usr/sbin/resize2fs \"$@\"\n";
    ::chmod((bin + "/resize2fs").c_str(), 0755);
    const std::string saved = std::getenv("PATH");
    ::setenv("PATH", (bin + ":" + saved).c_str(), 1);
    auto daemon = pending_daemon();
    ::setenv("PATH", saved.c_str(), 1);
    return daemon;
}

std::string in_language(const std::string& code, const std::string& received) {
    i18n::set_locale(code);
    std::string shown = app::daemon_error_text(app::DaemonError(failure_of(received), reasons_of(received)));
    i18n::set_locale("en");
    return shown;
}

std::vector<RefusalKind> kinds(const std::vector<ipc::Refusal>& reasons) {
    std::vector<RefusalKind> out;
    for (const auto& r : reasons) out.push_back(r.kind);
    return out;
}

// A line of the German ending, worded as the catalogue words it, with
// sizes as the disk page shows them.
std::string german(std::string_view key, const std::vector<std::pair<std::string, std::string>>& values) {
    i18n::set_locale("de");
    std::vector<i18n::Placeholder> p;
    for (const auto& [n, v] : values) p.push_back({n, v});
    std::string out = i18n::translate_with(key, p);
    i18n::set_locale("en");
    return out;
}

} // namespace

// Each row fails one operation of a batch after, or before, others wrote:
// another program rewrites the table during a shrink's file-system step
// (the file system is shrunk, the table is not), or resize2fs refuses a
// shrink below its file system's minimum. Every operation is tried; the
// ending gives the failures, then each change that stands.
TEST(DiskOpsEndings, APartialBatchSaysWhatStands) {
    REQUIRE_LOOP();
    support::TempDir bin;
    const std::string rewrite = bin.path() + "/rewrite";
    // The other program: only while the test asks for it, once.
    auto daemon = daemon_with_resize2fs(bin.path(), "[ -e " + rewrite + " ] && { sgdisk -c 2:rewritten \"$(cat " +
                                                        rewrite + ")\" >/dev/null 2>&1; rm -f " + rewrite + "; }");
    if (!daemon) GTEST_SKIP() << daemon.error();

    struct Row {
        const char* name;
        bool rewritten;         // another program rewrites the table during the shrink
        std::uint64_t shrink;   // partition 1's new size
        std::uint64_t believed; // partition 1's size as the request believes it
        std::vector<RefusalKind> ending;
        bool wrote;
        std::size_t partitions; // in the table after the batch
    };
    const std::vector<Row> rows = {
        // The delete after the shrink meets the rewritten table too.
        {"rewritten during the shrink, after an add",
         true,
         16 * MIB,
         32 * MIB,
         {RefusalKind::TableRewritten, RefusalKind::TableRewritten, RefusalKind::PartitionAdded,
          RefusalKind::FsResizedAlone},
         true,
         3},
        {"a shrink resize2fs refuses, between an add and a delete",
         false,
         2 * MIB,
         32 * MIB,
         {RefusalKind::ChangeFailed, RefusalKind::PartitionAdded, RefusalKind::PartitionsDeleted},
         true,
         2},
        {"a size the request got wrong, alone", false, 16 * MIB, 30 * MIB, {RefusalKind::SizeChanged}, false, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto disk = LoopDisk::partitioned(128 * MIB, "label: gpt\nsize=32MiB\nsize=16MiB\n");
        ASSERT_TRUE(disk) << disk.error();
        const std::string D = disk->path(), P1 = disk->part(1);
        ASSERT_EQ(make_quiet_ext4(P1), 0);
        const std::string before = support::digest(D);
        if (row.rewritten) std::ofstream(rewrite) << D;
        const RemoteDiskOp add = RemoteDiskOp::Create{D, 64 * MIB, 16 * MIB};
        const RemoteDiskOp shrink = resize(*disk, 1, row.believed, row.shrink, "ext4");
        std::vector<RemoteDiskOp> ops = {shrink};
        if (row.wrote) ops = {add, shrink, RemoteDiskOp::Delete{D, {2}}};
        auto ex = support::exchange((*daemon)->socket_path(), batch_line(ops));
        const std::string english = failure_of(ex.received);
        EXPECT_EQ(kinds(reasons_of(ex.received)), row.ending) << english << "\n" << (*daemon)->log();
        const auto table = sizes(*disk);
        const std::uint64_t fs = ext_bytes(P1);
        const std::string shown = in_language("de", ex.received);
        ASSERT_EQ(table.size(), row.partitions) << english;
        if (!row.wrote) {
            // Nothing of the batch reached the disk, and it says so.
            EXPECT_EQ(support::digest(D), before);
            continue;
        }
        EXPECT_EQ(table.at(1), 32 * MIB);
        EXPECT_EQ(english.find("nothing was written"), std::string::npos) << english;
        EXPECT_NE(english.find("partition 3 of " + D + " was added with " + std::to_string(table.at(3)) + " bytes"),
                  std::string::npos)
            << english;
        EXPECT_NE(shown.find(german("refusal.partition_added",
                                    {{"disk", D}, {"number", "3"}, {"bytes", app::format_size(table.at(3))}})),
                  std::string::npos)
            << shown;
        EXPECT_EQ(shown.find("nichts geschrieben"), std::string::npos) << shown;
        if (row.rewritten) {
            // The file system was shrunk inside a partition that was not.
            EXPECT_EQ(fs, row.shrink);
            EXPECT_EQ(table.at(2), 16 * MIB);
            EXPECT_NE(english.find("the file system of partition 1 of " + D + " was resized to " + std::to_string(fs) +
                                   " bytes, but the partition still has " + std::to_string(table.at(1)) + " bytes"),
                      std::string::npos)
                << english;
            EXPECT_NE(shown.find(german("refusal.fs_resized_alone", {{"disk", D},
                                                                     {"number", "1"},
                                                                     {"bytes", app::format_size(fs)},
                                                                     {"table", app::format_size(table.at(1))}})),
                      std::string::npos)
                << shown;
            EXPECT_TRUE(shown.starts_with(german("refusal.table_rewritten", {{"disk", D}}))) << shown;
        } else {
            // The shrink was refused whole: the file system is as it was;
            // the delete after it was made and is said.
            EXPECT_EQ(fs, 32 * MIB);
            EXPECT_FALSE(table.contains(2));
            EXPECT_EQ(shown.find("Dateisystem von Partition 1"), std::string::npos) << shown;
            EXPECT_NE(shown.find(german("refusal.partitions_deleted", {{"disk", D}, {"numbers", "2"}})),
                      std::string::npos)
                << shown;
        }
        EXPECT_EQ(run_command({"e2fsck", "-f", "-n", P1}).exit_code, 0);
    }
}

// A second batch, or an install, sent while a batch runs is refused as
// busy with the work that keeps it out named, and the wizard says which
// in its user's language: never that an install runs when none does.
TEST(DiskOpsEndings, ASecondBatchWhileOneRunsIsToldABatchRuns) {
    REQUIRE_LOOP();
    support::TempDir bin;
    const std::string started = bin.path() + "/started", release = bin.path() + "/release";
    // The first batch's shrink waits until the test lets it go (with a
    // bound of its own, should the test end first).
    auto daemon = daemon_with_resize2fs(bin.path(), "touch " + started + "; i=0; while [ ! -e " + release +
                                                        " ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done");
    if (!daemon) GTEST_SKIP() << daemon.error();
    auto disk = LoopDisk::partitioned(64 * MIB, "label: gpt\nsize=32MiB\nsize=16MiB\n");
    ASSERT_TRUE(disk) << disk.error();
    ASSERT_EQ(make_quiet_ext4(disk->part(1)), 0);
    support::Exchange first;
    std::thread running([&] {
        first = support::exchange((*daemon)->socket_path(), batch_line({resize(*disk, 1, 32 * MIB, 16 * MIB, "ext4")}));
    });
    const bool runs = support::wait_until([&] { return exists(started); });
    std::vector<std::string> seen;
    if (runs) {
        ipc::InstallPlan plan;
        plan.disk = disk->path();
        plan.mode = ipc::TargetMode::WholeDisk{};
        for (const std::string& line :
             {batch_line({RemoteDiskOp::Delete{disk->path(), {2}}}), line_of(ipc::Request::Install{plan})})
            seen.push_back(support::exchange((*daemon)->socket_path(), line).received);
    }
    std::ofstream(release) << "";
    running.join();
    ASSERT_TRUE(runs) << (*daemon)->log();
    for (const auto& received : seen) {
        EXPECT_EQ(failure_of(received), "busy");
        EXPECT_EQ(reasons_of(received), std::vector{ipc::make_refusal(RefusalKind::Busy, {"disk-batch"})});
        for (const char* code : {"en", "de"}) {
            i18n::set_locale(code);
            const std::string words = i18n::translate("error.batch_busy");
            i18n::set_locale("en");
            EXPECT_EQ(in_language(code, received), words);
        }
    }
    // The second batch was never applied; the first was.
    EXPECT_EQ(failure_of(first.received), "(not a failure) {\"event\":\"done\"}");
    EXPECT_EQ(sizes(*disk), (std::map<std::uint32_t, std::uint64_t>{{1, 16 * MIB}, {2, 16 * MIB}}));
}

// Every work a busy daemon may name is worded as that work; an older
// daemon names none, and only an install was ever kept out by then.
TEST(DiskOpsEndings, EachBusyIsWordedAsTheWorkThatRuns) {
    const std::vector<std::pair<std::string, std::string>> rows = {{"disk-batch", "error.batch_busy"},
                                                                   {"install", "error.install_busy"},
                                                                   {"apply_locale", "error.requests_busy"},
                                                                   {"stage_account", "error.requests_busy"},
                                                                   {"", "error.install_busy"}};
    for (const char* code : {"en", "de"})
        for (const auto& [work, key] : rows) {
            i18n::set_locale(code);
            const auto failed = ipc::Event::Failed::of(ipc::Failure(RefusalKind::Busy, {work}));
            EXPECT_EQ(app::daemon_error_text(app::DaemonError(failed.message, failed.reasons)), i18n::translate(key))
                << code << " " << work;
            // The text older wizards read stays the bare word.
            EXPECT_EQ(failed.message, "busy");
        }
    i18n::set_locale("en");
}

} // namespace disk_ops_endings_test
