// The partition editor: what staging keeps, the sizing dialogs' limits, and
// the batch an apply hands over, driven through `update` and `poll`.

#include "app_fixture.hpp"
#include "app/pages/disk_page.hpp"
#include "install/disk_identity.hpp"
#include "support/view_probe.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace disk_editor_test {

namespace {

using app::Msg;
using app::StagedDiskOp;
using disks::Partition;

constexpr std::uint64_t M = 1ull << 20;
constexpr std::uint64_t G = 1ull << 30;

// sda: GPT with its last usable byte 1 MiB before the end. sdb: MBR with a
// primary, a gap, an extended container (2 GiB + 4 GiB) of two logicals,
// and a gap after it.
std::vector<disks::Disk> machine() {
    disks::Disk a =
        support::make_disk("/dev/sda", 64 * G,
                           {{"/dev/sda1", std::nullopt, "ext4", 1 * M, 1 * G, 1, false, false},
                            {"/dev/sda2", std::nullopt, std::nullopt, 1 * G + M, 2 * G, 2, false, false},
                            {"/dev/sda", std::nullopt, std::nullopt, 3 * G + M, 7 * G, 0, true, false},
                            {"/dev/sda3", std::nullopt, "crypto_LUKS", 10 * G + M, 1 * G, 3, false, false},
                            {"/dev/sda", std::nullopt, std::nullopt, 11 * G + M, 53 * G - 2 * M, 0, true, false}});
    a.usable_end = 64 * G - M;
    disks::Disk b = support::make_disk("/dev/sdb", 8 * G,
                                       {{"/dev/sdb1", std::nullopt, "ext4", 1 * M, 1 * G, 1, false, false},
                                        {"/dev/sdb", std::nullopt, std::nullopt, 1 * G + M, 1 * G - M, 0, true, false},
                                        {"/dev/sdb5", std::nullopt, "ext4", 2 * G + M, 1 * G, 5, false, true},
                                        {"/dev/sdb6", std::nullopt, "ext4", 3 * G + 2 * M, 1 * G, 6, false, true},
                                        {"/dev/sdb", std::nullopt, std::nullopt, 6 * G, 2 * G, 0, true, false}},
                                       "msdos");
    b.extended = std::pair{2 * G, 4 * G};
    return {a, b};
}

std::vector<std::string> describe(const std::vector<StagedDiskOp>& ops) {
    std::vector<std::string> out;
    for (const StagedDiskOp& op : ops) {
        if (auto* w = std::get_if<StagedDiskOp::Wipe>(&op.kind)) out.push_back("wipe " + w->disk);
        if (auto* d = std::get_if<StagedDiskOp::Delete>(&op.kind))
            out.push_back("delete " + d->disk + " " + std::to_string(d->number));
        if (auto* r = std::get_if<StagedDiskOp::Resize>(&op.kind))
            out.push_back("resize " + r->disk + " " + std::to_string(r->number) + " " +
                          std::to_string(r->new_size / M));
        if (auto* c = std::get_if<StagedDiskOp::Create>(&op.kind))
            out.push_back("create " + c->disk + " " + std::to_string(c->start / M) + "+" + std::to_string(c->size / M));
    }
    return out;
}

std::string describe(const ipc::RemoteDiskOp& op) {
    if (auto* w = op.get<ipc::RemoteDiskOp::Wipe>()) return "wipe " + w->disk.string();
    if (auto* d = op.get<ipc::RemoteDiskOp::Delete>()) {
        std::string s = "delete " + d->disk.string();
        for (auto n : d->numbers) s += " " + std::to_string(n);
        return s;
    }
    if (auto* r = op.get<ipc::RemoteDiskOp::Resize>())
        return "resize " + r->part.string() + " " + std::to_string(r->current_bytes / M) + "->" +
               std::to_string(r->new_bytes / M) + " " + r->fs.value_or("-");
    auto* c = op.get<ipc::RemoteDiskOp::Create>();
    return "create " + c->disk.string() + " " + std::to_string(c->start_byte / M) + "+" +
           std::to_string(c->size_bytes / M);
}

class DiskEditor : public apptest::WizardTest {
protected:
    app::InstallerApp editor(bool test = false) {
        auto a = make({false, true, test});
        fx->disks = machine();
        a.disk.rows = app::disk_rows(fx->disks);
        fx->clear();
        return a;
    }
    // Confirms, then runs the workers and hands their answers over as the
    // loop would.
    void apply(app::InstallerApp& a) {
        a.update(Msg::AskApply{});
        a.update(Msg::ConfirmApply{});
        settle(a);
        ASSERT_FALSE(a.dialog_is<app::Applying>());
    }
};

TEST_F(DiskEditor, Staging) {
    const std::uint64_t gap = 3 * G + M; // sda's 7 GiB gap
    struct Row {
        std::string name;
        std::vector<Msg> msgs;
        std::vector<std::string> staged;
    };
    const std::vector<Row> rows = {
        {"a partition is deleted once", {Msg::StageDelete{0, 1}, Msg::StageDelete{0, 1}}, {"delete /dev/sda 2"}},
        {"a gap has nothing to delete", {Msg::StageDelete{0, 2}}, {}},
        {"indices outside the rows do nothing",
         {Msg::StageDelete{2, 0}, Msg::StageDelete{0, 9}, Msg::OpenResize{0, 9}, Msg::ApplyResize{},
          Msg::OpenCreate{5, gap, 7 * G}, Msg::ApplyCreate{}, Msg::StageWipe{7}},
         {}},
        {"a wipe replaces the disk's earlier edits only",
         {Msg::StageDelete{0, 0}, Msg::StageDelete{1, 0}, Msg::OpenCreate{0, gap, 7 * G}, Msg::ApplyCreate{},
          Msg::StageWipe{0}},
         {"delete /dev/sdb 1", "wipe /dev/sda"}},
        // The wipe runs last in the batch and would undo them.
        {"a disk staged for wiping takes no edits",
         {Msg::StageWipe{0}, Msg::StageDelete{0, 0}, Msg::OpenResize{0, 1}, Msg::ApplyResize{},
          Msg::OpenCreate{0, gap, 7 * G}, Msg::ApplyCreate{}},
         {"wipe /dev/sda"}},
        {"a second resize of a partition replaces the first",
         {Msg::OpenResize{0, 1}, Msg::ResizeSlider{0.5f}, Msg::ApplyResize{}, Msg::OpenResize{0, 1},
          Msg::ResizeSlider{1.0f}, Msg::ApplyResize{}},
         {"resize /dev/sda 2 9216"}},
        {"a cancelled dialog stages nothing",
         {Msg::OpenResize{0, 1}, Msg::CancelResize{}, Msg::ApplyResize{}, Msg::OpenCreate{0, gap, 7 * G},
          Msg::CancelCreate{}, Msg::ApplyCreate{}},
         {}},
        {"a second create at one start replaces the first",
         {Msg::OpenCreate{0, gap, 7 * G}, Msg::CreateSlider{0.5f}, Msg::ApplyCreate{}, Msg::OpenCreate{0, gap, 7 * G},
          Msg::ApplyCreate{}},
         {"create /dev/sda 3073+7168"}},
        {"discard drops everything", {Msg::StageDelete{0, 0}, Msg::StageWipe{1}, Msg::DiscardOps{}}, {}},
        // Grow p2 into the gap to three quarters of its range, 6912 MiB, at
        // the nearest whole size (7.2 GB): a new partition starts behind it.
        {"a new partition starts after a staged grow",
         {Msg::OpenResize{0, 1}, Msg::ResizeSlider{0.75f}, Msg::ApplyResize{}, Msg::OpenCreate{0, gap, 7 * G},
          Msg::ApplyCreate{}},
         {"resize /dev/sda 2 6866", "create /dev/sda 7891+2350"}},
        {"a grow over the whole gap leaves no room for a new partition",
         {Msg::OpenResize{0, 1}, Msg::ResizeSlider{1.0f}, Msg::ApplyResize{}, Msg::OpenCreate{0, gap, 7 * G},
          Msg::ApplyCreate{}},
         {"resize /dev/sda 2 9216"}},
        {"a grow stops at a new partition staged after it",
         {Msg::OpenCreate{0, gap + 2 * G, 5 * G}, Msg::ApplyCreate{}, Msg::OpenResize{0, 1}, Msg::ResizeSlider{1.0f},
          Msg::ApplyResize{}},
         {"create /dev/sda 5121+5120", "resize /dev/sda 2 4096"}},
        {"only listed free space takes a new partition", {Msg::OpenCreate{0, 1 * M, 100 * M}, Msg::ApplyCreate{}}, {}},
    };
    for (const Row& r : rows) {
        auto a = editor();
        for (const Msg& m : r.msgs) a.update(m);
        EXPECT_EQ(describe(a.disk.staged_ops), r.staged) << r.name;
    }
}

TEST_F(DiskEditor, StagingClearsATargetItWouldDestroy) {
    using T = app::TargetSelection;
    struct Row {
        T target;
        Msg msg;
        bool cleared;
    };
    const std::vector<Row> rows = {
        {{T::Partition{2, "/dev/sda"}}, Msg::StageDelete{0, 1}, true},
        {{T::Partition{1, "/dev/sda"}}, Msg::StageDelete{0, 1}, false},
        {{T::Partition{2, "/dev/sdb"}}, Msg::StageDelete{0, 1}, false},
        {{T::WholeDisk{"/dev//sda/"}}, Msg::StageWipe{0}, true},
        {{T::FreeSpace{3 * G + M, "/dev/sda"}}, Msg::StageWipe{0}, true},
        {{T::Partition{1, "/dev/sdb"}}, Msg::StageWipe{0}, false},
    };
    for (const Row& r : rows) {
        auto a = editor();
        a.disk.target = r.target;
        a.update(r.msg);
        EXPECT_EQ(app::is_none(a.disk.target), r.cleared) << r.msg.tag();
    }
}

TEST_F(DiskEditor, ResizeDialogLimits) {
    struct Row {
        std::string name;
        std::size_t disk, part;
        bool opens;
        std::uint64_t min = 0, max = 0;
        bool unknown_fs = false;
    };
    const std::vector<Row> rows = {
        {"no file system: down to 1 MiB", 0, 1, true, M, 9 * G, true},
        // The backup table lives behind the last usable sector.
        {"unnamed file system: grow only, up to the last usable byte", 0, 3, true, 1 * G, 54 * G - 2 * M, true},
        // Its growth would swallow the head of the logical chain.
        {"a primary stops at the extended container", 1, 0, true, 1 * G, 2 * G - M, false},
        {"a logical partition is not resized", 1, 2, false},
        {"a gap is not resized", 0, 2, false},
    };
    for (const Row& r : rows) {
        auto a = editor();
        a.update(Msg::OpenResize{r.disk, r.part});
        ASSERT_EQ(a.dialog_is<app::ResizeDialog>(), r.opens) << r.name;
        if (!r.opens) continue;
        settle(a); // the file system's floor, measured on a worker
        EXPECT_EQ(a.dialog_as<app::ResizeDialog>()->min, r.min) << r.name;
        EXPECT_EQ(a.dialog_as<app::ResizeDialog>()->max, r.max) << r.name;
        EXPECT_EQ(a.dialog_as<app::ResizeDialog>()->unknown_fs, r.unknown_fs) << r.name;
        EXPECT_EQ(a.dialog_as<app::ResizeDialog>()->size, a.dialog_as<app::ResizeDialog>()->current) << r.name;
        // The dialog says whether the file system moves with the partition,
        // calls the bound the largest size, and wraps that line on a narrow
        // screen instead of cutting it.
        const auto overlay = app::disk_overlay(a);
        ASSERT_TRUE(overlay) << r.name;
        const auto& v = *overlay;
        const char* said = r.unknown_fs ? "disk.resize_subtitle" : "disk.resize_subtitle_fs";
        const char* not_said = r.unknown_fs ? "disk.resize_subtitle_fs" : "disk.resize_subtitle";
        EXPECT_TRUE(support::shows(v, i18n::translate(said))) << r.name;
        EXPECT_FALSE(support::shows(v, i18n::translate(not_said))) << r.name;
        const zem::Text* summary = nullptr;
        for (const auto* t : support::all<zem::Text>(v))
            if (t->text.find("(min ") != std::string::npos) summary = t;
        ASSERT_TRUE(summary) << r.name;
        EXPECT_NE(summary->text.find("max "), std::string::npos) << summary->text;
        EXPECT_EQ(summary->text.find("current"), std::string::npos) << summary->text;
        EXPECT_TRUE(summary->wrap) << r.name;
    }

    // Without the ext tools an ext4 partition may only grow.
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    ::setenv("PATH", "/nonexistent", 1);
    auto a = editor();
    a.update(Msg::OpenResize{0, 0});
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(a.dialog_as<app::ResizeDialog>());
    EXPECT_EQ(a.dialog_as<app::ResizeDialog>()->min, 1 * G);
    EXPECT_EQ(a.dialog_as<app::ResizeDialog>()->max, 1 * G); // touches the next partition
    EXPECT_FALSE(a.dialog_as<app::ResizeDialog>()->unknown_fs);
}

TEST_F(DiskEditor, ApplyHandsOneOrderedBatchToAWorker) {
    auto a = editor();
    // On the disk page, which has no timer of its own: any poll left would
    // be one for the batch.
    a.set_page(app::Page::Disk);
    a.update(Msg::DiskOpsApplied{{app::DaemonError("late")}, {}}); // nothing pending
    EXPECT_FALSE(a.shown_error());
    EXPECT_TRUE(fx->calls.empty());
    a.update(Msg::AskApply{}); // nothing staged
    EXPECT_FALSE(a.dialog_is<app::ApplyConfirm>());

    a.update(Msg::StageDelete{1, 3});
    a.update(Msg::StageDelete{0, 1});
    a.update(Msg::StageDelete{1, 2});
    a.update(Msg::OpenCreate{0, 3 * G + M, 7 * G});
    a.update(Msg::CreateSlider{0.25f});
    a.update(Msg::ApplyCreate{});
    a.update(Msg::OpenResize{0, 0});
    settle(a);                                        // the file system's floor, measured on a worker
    a.dialog_as<app::ResizeDialog>()->size = 512 * M; // a resize to its own size is none
    fx->clear();
    a.update(Msg::ApplyResize{});
    a.update(Msg::AskApply{});
    EXPECT_TRUE(a.dialog_is<app::ApplyConfirm>());
    a.update(Msg::ConfirmApply{});
    EXPECT_FALSE(a.dialog_is<app::ApplyConfirm>());
    EXPECT_TRUE(a.dialog_is<app::Applying>());
    EXPECT_EQ(a.poll_interval(), std::nullopt) << "a timer polls for the batch";
    EXPECT_EQ(fx->calls, std::vector<std::string>{"spawn"}) << "the disks were listed on the loop";

    // A worker lists the disks, the batch is built from that listing and
    // applied on another worker; the loop goes on meanwhile.
    fx->run_jobs();
    fx->deliver(a);
    EXPECT_EQ(fx->pending_jobs.size(), 1u);
    EXPECT_TRUE(a.dialog_is<app::Applying>());
    EXPECT_EQ(a.disk.staged_ops.size(), 5u);
    a.update(Msg::StageWipe{0}); // the batch is already taken
    EXPECT_EQ(a.disk.staged_ops.size(), 5u);

    fx->disks.pop_back(); // the batch took sdb's partitions away
    fx->run_jobs();
    fx->deliver(a);
    EXPECT_FALSE(a.dialog_is<app::Applying>());
    EXPECT_TRUE(a.disk.staged_ops.empty());
    EXPECT_EQ(a.disk.rows.size(), 1u);
    EXPECT_FALSE(a.shown_error());
    std::vector<std::string> batch;
    for (const auto& op : fx->last_disk_ops) batch.push_back(describe(op));
    EXPECT_EQ(batch, (std::vector<std::string>{"resize /dev/sda1 1024->512 ext4", "create /dev/sda 3073+1811",
                                               "delete /dev/sdb 6 5", "delete /dev/sda 2"}));
}

TEST_F(DiskEditor, ApplyOutcomes) {
    // Failures come back translated, one per line.
    {
        auto a = editor();
        fx->disk_ops_result = {app::DaemonError(ipc::Failure(ipc::RefusalKind::NoDaemon)),
                               app::DaemonError("resize partition: boom")};
        a.update(Msg::StageDelete{0, 0});
        apply(a);
        EXPECT_EQ(a.shown_error(), i18n::translate("error.no_daemon") + "\nresize partition: boom");
        EXPECT_TRUE(a.disk.staged_ops.empty());
    }
    // A batch the worker could not carry out is said in the user's words,
    // what it met only after them.
    {
        i18n::set_locale("de");
        auto a = editor();
        fx->disk_ops_throw = "out of memory";
        a.update(Msg::StageDelete{0, 0});
        apply(a);
        EXPECT_EQ(a.shown_error(), i18n::translate("refusal.batch_failed") + "\n" +
                                       i18n::translate_with("refusal.detail", {{"detail", "out of memory"}}));
        fx->disk_ops_throw.reset();
        i18n::set_locale("en");
    }
    // A batch refused whole, before any write, stays staged to be applied
    // again; one the daemon may have written part of is read again.
    for (const auto& [kinds, kept] : std::vector<std::pair<std::vector<ipc::RefusalKind>, bool>>{
             {{ipc::RefusalKind::Mounted}, true},
             {{ipc::RefusalKind::Busy}, true},
             {{ipc::RefusalKind::InUse, ipc::RefusalKind::Other}, false},
             {{ipc::RefusalKind::StillMounted}, false}}) {
        auto a = editor();
        fx->disk_ops_result.clear();
        for (auto k : kinds) fx->disk_ops_result.push_back(app::DaemonError(ipc::Failure(k, {"/dev/sda1", "/m"})));
        a.update(Msg::StageDelete{0, 0});
        const std::uint32_t asked = a.focus_request;
        apply(a);
        EXPECT_TRUE(a.shown_error());
        EXPECT_EQ(a.disk.staged_ops.size(), kept ? 1u : 0u) << ipc::refusal_word(kinds.front());
        // Kept or not, the keyboard comes back to the batch's disk.
        ASSERT_TRUE(a.disk.focus_row) << ipc::refusal_word(kinds.front());
        EXPECT_EQ(a.disk.focus_row->disk, a.disk.rows.at(0).path);
        EXPECT_FALSE(a.disk.focus_row->start);
        EXPECT_GT(a.focus_request, asked);
    }
    // The engine's "no recognized table" reaches the user as its meaning.
    {
        auto a = editor();
        fx->disk_ops_result = {app::DaemonError(
            ipc::Event::Failed::of(
                std::vector<ipc::Failure>{ipc::Failure(ipc::RefusalKind::NoTable, {"/dev/sda"}).in("create partition"),
                                          ipc::Failure("boom").in("resize partition")})
                .message,
            {ipc::make_refusal(ipc::RefusalKind::NoTable, {"/dev/sda"}),
             ipc::make_refusal(ipc::RefusalKind::Other, {"resize partition: boom"})})};
        a.update(Msg::StageDelete{0, 0});
        apply(a);
        EXPECT_EQ(a.shown_error(),
                  i18n::translate_with("disk.error_no_table", {{"disk", "/dev/sda"}}) + "\nresize partition: boom");
        for (const auto& t : support::texts(a.view())) EXPECT_EQ(t.find("recognized"), std::string::npos) << t;
    }
    // Said in the user's language, with the daemon's values; the daemon's
    // words stay in the log. A line it gave no kind is shown as it came.
    {
        i18n::set_locale("de");
        auto a = editor();
        const std::string sent = "delete partitions: /dev/sda1 is mounted at /media/ann; unmount it first\n"
                                 "delete partitions: partition 2 of /dev/sda is not the one that was listed (it "
                                 "starts at byte 5, not 7); nothing was written, list the disks again\n"
                                 "resize partition: boom";
        fx->disk_ops_result = {app::DaemonError(
            sent,
            {ipc::make_refusal(ipc::RefusalKind::Mounted, {"/dev/sda1", "/media/ann"}),
             ipc::make_refusal(ipc::RefusalKind::PartitionChanged, {"2", "/dev/sda", "it starts at byte 5, not 7"}),
             ipc::make_refusal(ipc::RefusalKind::Other, {"resize partition: boom"})})};
        a.update(Msg::StageDelete{0, 0});
        testing::internal::CaptureStderr();
        apply(a);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(a.shown_error(), "/dev/sda1 wird verwendet: Es ist unter /media/ann eingehängt. Hänge es zuerst "
                                   "aus; es wurde nichts geändert.\n"
                                   "Partition 2 von /dev/sda hat sich geändert, seit sie aufgelistet wurde. Es wurde "
                                   "nichts geschrieben. Lies die Datenträger neu ein.\n"
                                   "resize partition: boom");
        EXPECT_NE(log.find(sent), std::string::npos) << log;
        i18n::set_locale("en");
    }
    // In test mode nothing is applied and the rows stay.
    {
        auto a = editor(true);
        a.update(Msg::StageDelete{0, 0});
        apply(a);
        EXPECT_FALSE(a.shown_error());
        // Only the disks are listed again (on a worker); no batch goes out.
        EXPECT_EQ(fx->calls, (std::vector<std::string>{"spawn", "list_disks"}));
        EXPECT_TRUE(fx->last_disk_ops.empty());
        EXPECT_EQ(a.disk.rows[0].partitions.size(), 5u);
    }
    // A partition that moved since it was staged is never touched.
    {
        auto a = editor();
        a.update(Msg::StageDelete{0, 1});
        fx->disks[0].partitions[1].start += M;
        apply(a);
        EXPECT_EQ(a.shown_error(),
                  "partition 2 of /dev/sda changed since the changes were staged; nothing was written, "
                  "list the disks again");
        EXPECT_TRUE(fx->last_disk_ops.empty());
        EXPECT_TRUE(a.disk.staged_ops.empty());
    }
    // Nor does a new partition go where free space no longer is, or onto a
    // disk that went away.
    {
        auto a = editor();
        a.update(Msg::OpenCreate{0, 3 * G + M, 7 * G});
        a.update(Msg::ApplyCreate{});
        a.update(Msg::StageDelete{1, 0});
        fx->disks[0].partitions[2].size -= M;
        apply(a);
        EXPECT_EQ(a.shown_error(),
                  "the free space at byte " + std::to_string(3 * G + M) +
                      " of /dev/sda changed since the changes were staged; nothing was written, list the disks again");
        auto b = editor();
        b.update(Msg::StageDelete{1, 0});
        fx->disks.pop_back();
        apply(b);
        EXPECT_EQ(b.shown_error(), "/dev/sdb is gone since the changes were staged; nothing was written");
        EXPECT_TRUE(fx->last_disk_ops.empty());
    }
}

// A batch refused for what changed since staging says so in the user's
// language, in each of the ten, naming the disk and what on it changed.
TEST_F(DiskEditor, BatchRefusalsSpeakTheUsersLanguage) {
    const std::string english[] = {
        "partition 2 of /dev/sda changed since the changes were staged; nothing was written, list the disks again",
        "the free space at byte " + std::to_string(3 * G + M) +
            " of /dev/sda changed since the changes were staged; nothing was written, list the disks again",
        "/dev/sdb is gone since the changes were staged; nothing was written"};
    for (const char* lang : {"en", "de", "es", "fr", "pt", "ru", "hi", "ja", "ko", "zh"}) {
        SCOPED_TRACE(lang);
        i18n::set_locale(lang);
        std::vector<std::string> shown;
        auto moved = editor();
        moved.update(Msg::StageDelete{0, 1});
        fx->disks[0].partitions[1].start += M;
        apply(moved);
        shown.push_back(moved.shown_error().value_or(""));
        EXPECT_NE(shown.back().find("2"), std::string::npos);
        auto filled = editor();
        filled.update(Msg::OpenCreate{0, 3 * G + M, 7 * G});
        filled.update(Msg::ApplyCreate{});
        fx->disks[0].partitions[2].size -= M;
        apply(filled);
        shown.push_back(filled.shown_error().value_or(""));
        EXPECT_NE(shown.back().find(std::to_string(3 * G + M)), std::string::npos);
        auto gone = editor();
        gone.update(Msg::StageDelete{1, 0});
        fx->disks.pop_back();
        apply(gone);
        shown.push_back(gone.shown_error().value_or(""));
        EXPECT_NE(shown.back().find("/dev/sdb"), std::string::npos);
        for (std::size_t i = 0; i < 3; ++i) {
            if (i < 2) {
                EXPECT_NE(shown[i].find("/dev/sda"), std::string::npos) << shown[i];
            }
            if (std::string(lang) == "en") {
                EXPECT_EQ(shown[i], english[i]);
            } else {
                EXPECT_EQ(shown[i].find("since the changes were staged"), std::string::npos) << shown[i];
            }
        }
    }
    i18n::set_locale("en");
}

TEST_F(DiskEditor, StagedOperationsFollowTheirDiskWhenRowsAreRebuilt) {
    auto a = editor();
    a.set_page(app::Page::Language);
    a.update(Msg::StageDelete{1, 0}); // sdb1
    // A disk appears in front; the language change lists the disks again.
    fx->disks.insert(fx->disks.begin(), support::make_disk("/dev/nvme0n1", 32 * G));
    a.update(Msg::PickLanguage{"de"});
    take_disks(a);
    ASSERT_EQ(a.disk.rows[2].path, "/dev/sdb");
    EXPECT_EQ(app::staged_op_text(a.disk.staged_ops[0], a.disk.rows),
              i18n::translate_with("disk.op_delete", {{"num", "1"}, {"disk", a.disk.rows[2].label}}));
    apply(a);
    ASSERT_EQ(fx->last_disk_ops.size(), 1u);
    EXPECT_EQ(describe(fx->last_disk_ops[0]), "delete /dev/sdb 1");
}

TEST_F(DiskEditor, TargetIsKeptOnlyWhileItsPartitionIsUnchanged) {
    using T = app::TargetSelection;
    // Deleting logical 5 renumbers 6 to 5; a new logical then takes number 6.
    auto renumbered = [](std::vector<disks::Disk>& d) {
        auto& p = d[1].partitions;
        p.erase(p.begin() + 2);
        p[2].number = 5;
        p[2].path = "/dev/sdb5";
        p.insert(p.begin() + 3, Partition{"/dev/sdb6", std::nullopt, std::nullopt, 4 * G + 3 * M, G, 6, false, true});
    };
    struct Row {
        T target;
        bool kept;
    };
    const std::vector<Row> rows = {
        {{T::Partition{6, "/dev/sdb"}}, false},
        {{T::Partition{1, "/dev/sdb"}}, true},
        {{T::WholeDisk{"/dev/sdb"}}, true},
        {{T::FreeSpace{1 * G + M, "/dev/sdb"}}, true},
    };
    for (const Row& r : rows) {
        auto a = editor();
        a.disk.target = r.target;
        a.update(Msg::StageDelete{1, 2});
        renumbered(fx->disks);
        apply(a);
        EXPECT_EQ(!app::is_none(a.disk.target), r.kept) << a.disk.rows[1].partitions.size();
    }
    // A failed install may have renumbered the disk as well.
    auto a = editor();
    a.disk.target = {T::Partition{6, "/dev/sdb"}};
    a.begin_install();
    settle(a);
    renumbered(fx->disks);
    fx->last_handle->update([](install::InstallSnapshot& s) { s.error = "cancelled"; });
    settle(a); // the disks listed again on a worker
    EXPECT_EQ(a.page, app::Page::Disk);
    EXPECT_TRUE(app::is_none(a.disk.target));
}

} // namespace

// Each operation of the batch carries the identity its disk had in the
// listing it was staged from, so that the daemon can refuse another disk
// that took the path meanwhile.
TEST_F(DiskEditor, TheBatchCarriesEachDisksListedIdentity) {
    auto a = make({false, true, false});
    fx->disks = machine();
    fx->disks[0].identity = disks::Identity{64 * G, 512, "gpt:5B9C1E2A-0D44-4E6B-9A51-7C3F2E8D1B06", "S1"};
    fx->disks[1].identity = disks::Identity{8 * G, 4096, "mbr:0e1f2a3b", std::nullopt};
    a.disk.rows = app::disk_rows(fx->disks);
    fx->clear();
    a.update(Msg::StageDelete{0, 1});
    a.update(Msg::OpenCreate{0, 3 * G + M, 7 * G});
    a.update(Msg::ApplyCreate{});
    a.update(Msg::OpenResize{0, 0});
    settle(a);                                        // the file system's floor, measured on a worker
    a.dialog_as<app::ResizeDialog>()->size = 512 * M; // a resize to its own size is none
    a.update(Msg::ApplyResize{});
    a.update(Msg::StageWipe{1});
    apply(a);
    ASSERT_EQ(fx->last_disk_ops.size(), 4u);
    for (const auto& op : fx->last_disk_ops) {
        SCOPED_TRACE(describe(op));
        const auto& listed = op.disk() == "/dev/sda" ? fx->disks[0].identity : fx->disks[1].identity;
        EXPECT_EQ(op.identity(), install::to_wire(listed));
    }
}

// A partition is named by its number and by what the listing showed of it:
// the batch carries the start, size and unique id of each partition it
// deletes or resizes, for the daemon to hold the number to, and a
// partition made again in the same place since it was staged (a new unique
// id) is refused like one that moved.
TEST_F(DiskEditor, TheBatchCarriesWhatTheListingShowedOfEachPartition) {
    const std::string id1 = "0B0B0B0B-1111-4111-8111-111111111111", id2 = "0B0B0B0B-2222-4222-8222-222222222222";
    auto a = make({false, true, false});
    fx->disks = machine();
    fx->disks[0].partitions[0].unique_id = id1;
    fx->disks[0].partitions[1].unique_id = id2;
    a.disk.rows = app::disk_rows(fx->disks);
    fx->clear();
    a.update(Msg::StageDelete{0, 1});
    a.update(Msg::StageDelete{1, 3}); // sdb6: MBR, no unique id
    a.update(Msg::OpenResize{0, 0});
    settle(a);                                        // the file system's floor, measured on a worker
    a.dialog_as<app::ResizeDialog>()->size = 512 * M; // a resize to its own size is none
    a.update(Msg::ApplyResize{});
    apply(a);
    ASSERT_EQ(fx->last_disk_ops.size(), 3u);
    const auto* resize = fx->last_disk_ops[0].get<ipc::RemoteDiskOp::Resize>();
    ASSERT_TRUE(resize);
    EXPECT_EQ(resize->listed, (ipc::ListedPartition{1, 1 * M, 1 * G, id1}));
    const auto* sda = fx->last_disk_ops[1].get<ipc::RemoteDiskOp::Delete>();
    const auto* sdb = fx->last_disk_ops[2].get<ipc::RemoteDiskOp::Delete>();
    ASSERT_TRUE(sda && sdb);
    EXPECT_EQ(sda->listed, (std::vector<ipc::ListedPartition>{{2, 1 * G + M, 2 * G, id2}}));
    EXPECT_EQ(sdb->listed, (std::vector<ipc::ListedPartition>{{6, 3 * G + 2 * M, 1 * G, std::nullopt}}));

    auto b = make({false, true, false});
    fx->disks = machine();
    fx->disks[0].partitions[1].unique_id = id2;
    b.disk.rows = app::disk_rows(fx->disks);
    fx->clear();
    b.update(Msg::StageDelete{0, 1});
    fx->disks[0].partitions[1].unique_id = "0B0B0B0B-3333-4333-8333-333333333333";
    apply(b);
    EXPECT_EQ(b.shown_error(), "partition 2 of /dev/sda changed since the changes were staged; nothing was written, "
                               "list the disks again");
    EXPECT_TRUE(fx->last_disk_ops.empty());
}

} // namespace disk_editor_test
