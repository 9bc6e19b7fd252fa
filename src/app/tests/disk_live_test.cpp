// The disk page over real disks: rows built from loop devices through the
// disk model, and edits staged by pressing the page's controls, applied by
// the real daemon in a private mount namespace, then checked with sfdisk,
// e2fsck and the data written before.

#include "app/disk_editor.hpp"
#include "app/installer_app.hpp"
#include "app/pages/disk_page.hpp"
#include "app/real_effects.hpp"
#include "i18n/translate.hpp"
#include "platform/system_paths.hpp"
#include "support/command.hpp"
#include "support/daemon_process.hpp"
#include "support/loop_disk.hpp"
#include "support/rooted_process.hpp"
#include "support/temp_dir.hpp"
#include "support/view_probe.hpp"
#include "support/wait.hpp"
#include "support/wizard_effects.hpp"
#include "support/own_disks.hpp"

#include <zem/theme/theme.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>

namespace disk_live_test {

namespace {

using app::Msg;
using support::LoopDisk;
using support::run_command;

constexpr std::uint64_t M = 1ull << 20;

const app::DiskRow* row_at(const std::vector<app::DiskRow>& rows, const std::string& path) {
    for (const auto& r : rows)
        if (r.path == path) return &r;
    return nullptr;
}

// The partitions sfdisk reads back: (start, size) in sectors.
std::vector<std::pair<std::uint64_t, std::uint64_t>> table(const std::string& disk) {
    auto out = support::capture_output({"sfdisk", "--json", disk});
    EXPECT_TRUE(out) << out.error();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> parts;
    if (!out) return parts;
    const nlohmann::json doc = nlohmann::json::parse(*out);
    for (const auto& p : doc["partitiontable"]["partitions"])
        parts.emplace_back(p["start"].get<std::uint64_t>(), p["size"].get<std::uint64_t>());
    return parts;
}

class DiskRowsLive : public ::testing::Test {
protected:
    void TearDown() override { i18n::set_locale("en"); }
};

TEST_F(DiskRowsLive, RowsOfRealDisksInTwoLanguages) {
    REQUIRE_LOOP();
    // GPT whose first partition starts at 16 MiB, with gaps before, between
    // and after; MBR with an extended container of two logicals; no table.
    auto gpt = LoopDisk::partitioned(256 * M, "label: gpt\nfirst-lba: 34\nstart=16MiB, size=64MiB\n"
                                              "start=100MiB, size=32MiB\n");
    ASSERT_TRUE(gpt) << gpt.error();
    ASSERT_EQ(run_command({"mkfs.ext4", "-q", gpt->part(1)}).exit_code, 0);
    auto mbr = LoopDisk::partitioned(256 * M, "label: dos\nstart=1MiB, size=32MiB\nstart=40MiB, size=100MiB, type=5\n"
                                              "start=41MiB, size=20MiB\nstart=62MiB, size=20MiB\n");
    ASSERT_TRUE(mbr) << mbr.error();
    auto empty = LoopDisk::create(64 * M);
    ASSERT_TRUE(empty) << empty.error();

    for (const char* locale : {"en", "de"}) {
        i18n::set_locale(locale);
        const auto rows = app::disk_rows(support::list_own({gpt->path(), mbr->path(), empty->path()}));
        ASSERT_EQ(rows.size(), 3u) << locale;
        const std::string free = i18n::translate("disk.free_space");
        auto part = [](int n) { return i18n::translate_with("disk.partition", {{"num", std::to_string(n)}}); };

        const app::DiskRow* g = row_at(rows, gpt->path());
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->table, std::optional<std::string>("gpt"));
        EXPECT_EQ(g->size, 256 * M);
        // Free space lies between the usable sectors: never over the
        // protective MBR, the primary table or the backup table.
        const std::uint64_t first_usable = 34 * 512, usable_end = 256 * M - 33 * 512;
        struct Want {
            std::string label;
            std::uint64_t start, size, max;
            bool free;
        };
        const std::vector<Want> want = {
            {free, first_usable, 16 * M - first_usable, 0, true},
            {part(1) + " (ext4)", 16 * M, 64 * M, 84 * M, false},
            {free, 80 * M, 20 * M, 0, true},
            {part(2), 100 * M, 32 * M, usable_end - 100 * M, false},
            {free, 132 * M, usable_end - 132 * M, 0, true},
        };
        ASSERT_EQ(g->partitions.size(), want.size()) << locale;
        for (std::size_t i = 0; i < want.size(); ++i) {
            const auto& p = g->partitions[i];
            EXPECT_EQ(p.label, want[i].label) << locale << " " << i;
            EXPECT_EQ(p.start, want[i].start) << i;
            EXPECT_EQ(p.size, want[i].size) << i;
            EXPECT_EQ(p.free, want[i].free) << i;
            if (!want[i].free) {
                EXPECT_EQ(p.max_size, want[i].max) << i;
            }
        }

        const app::DiskRow* m = row_at(rows, mbr->path());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->table, std::optional<std::string>("msdos"));
        std::vector<std::string> labels;
        for (const auto& p : m->partitions) labels.push_back(p.label + (p.logical ? " L" : ""));
        EXPECT_EQ(labels, (std::vector<std::string>{part(1), free, part(5) + " L", part(6) + " L", free + " L", free}));
        // The primary stops where the container begins.
        EXPECT_EQ(m->partitions[0].max_size, 39 * M);
        EXPECT_EQ(m->partitions[2].max_size, 21 * M);

        const app::DiskRow* e = row_at(rows, empty->path());
        ASSERT_NE(e, nullptr);
        EXPECT_FALSE(e->table);
        for (const auto& p : e->partitions) EXPECT_TRUE(p.free) << p.label;
        EXPECT_EQ(e->label.rfind("Loop ", 0), 0u) << e->label;
    }
}

class DiskPageLive : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_LOOP();
        auto d = support::DaemonProcess::start(TAVIX_INSTALLER_EXE, [](const std::string& root) {
            std::ofstream(root + "/var/lib/tavix-installer/install-pending").put('\n');
        });
        if (!d) GTEST_SKIP() << d.error();
        daemon_ = std::move(*d);
        saved_ = platform::paths();
        platform::set_paths(daemon_->paths());
        auto theme = zem::theme::load_theme_file(TAVIX_SOURCE_DIR "/themes/default");
        ASSERT_TRUE(theme.has_value());
        zem::theme::set_active(std::move(*theme));
        i18n::set_locale("en");
    }
    void TearDown() override {
        if (daemon_) platform::set_paths(saved_);
        if (fx_) fx_->pending_jobs.clear();
    }

    app::InstallerApp wizard(const std::string& disk) {
        fx_ = std::make_shared<support::RecordingEffects>();
        fx_->disk_source = [disk] { return support::list_own({disk}); };
        fx_->forward_disk_ops = true;
        app::InstallerApp a(std::nullopt, false, false, fx_);
        a.set_sender(fx_->sender());
        a.first_frame_shown();
        // The listing's worker, run here as the loop would have it run.
        fx_->settle(a);
        a.set_page(app::Page::Disk);
        return a;
    }

    void press(app::InstallerApp& a, const std::string& label) {
        auto m = support::message_of(a.view(), label);
        ASSERT_TRUE(m) << "no live control \"" << label << "\"";
        a.update(std::move(*m));
    }

    // Applies what is staged as a user does (Apply, then Yes) and waits for
    // the daemon's answer, which refuses none of it.
    void apply_staged(app::InstallerApp& a) {
        press(a, i18n::translate("disk.apply"));
        press(a, i18n::translate("disk.confirm_yes"));
        ASSERT_TRUE(support::wait_until([&] {
            fx_->settle(a);
            return !a.dialog_is<app::Applying>();
        })) << daemon_->log();
        EXPECT_FALSE(a.shown_error()) << *a.shown_error();
    }

    std::unique_ptr<support::DaemonProcess> daemon_;
    platform::SystemPaths saved_;
    std::shared_ptr<support::RecordingEffects> fx_;
};

TEST_F(DiskPageLive, DeleteResizeAndCreateAppliedByTheDaemon) {
    auto disk = LoopDisk::partitioned(512 * M, "label: gpt\nstart=1MiB, size=128MiB\nstart=130MiB, size=64MiB\n");
    ASSERT_TRUE(disk) << disk.error();
    ASSERT_EQ(run_command({"mkfs.ext4", "-q", disk->part(1)}).exit_code, 0);
    support::TempDir tmp;
    const std::string data = tmp.path() + "/data.bin";
    {
        std::mt19937_64 rng(7);
        std::ofstream out(data, std::ios::binary);
        for (std::size_t i = 0; i < 20 * M / 8; ++i) {
            const std::uint64_t v = rng();
            out.write(reinterpret_cast<const char*>(&v), sizeof v);
        }
    }
    auto w = run_command({"debugfs", "-w", "-R", "write " + data + " data.bin", disk->part(1)});
    ASSERT_EQ(w.exit_code, 0) << w.err;
    const std::string digest = support::digest(data);

    auto a = wizard(disk->path());
    ASSERT_EQ(a.disk.rows.size(), 1u);
    // Rows: ext4 (resize, delete), the bare partition (resize, delete), the gap (add).
    auto icons = support::icon_messages(a.view());
    ASSERT_EQ(icons.size(), 5u);
    a.update(icons[3]);
    a.update(icons[0]);
    ASSERT_TRUE(a.dialog_as<app::ResizeDialog>());
    // Measured on a worker: resize2fs reads the file system.
    EXPECT_TRUE(a.dialog_as<app::ResizeDialog>()->measuring);
    fx_->settle(a);
    EXPECT_FALSE(a.dialog_as<app::ResizeDialog>()->measuring);
    // The file system's own minimum: below the partition, above the data.
    EXPECT_GT(a.dialog_as<app::ResizeDialog>()->min, 20 * M);
    EXPECT_LT(a.dialog_as<app::ResizeDialog>()->min, 128 * M);
    EXPECT_EQ(a.dialog_as<app::ResizeDialog>()->max, 129 * M);
    a.update(Msg::ResizeSlider{static_cast<float>(72.0 / 129.0)});
    const std::uint64_t shrunk = a.dialog_as<app::ResizeDialog>()->size;
    press(a, i18n::translate("disk.dialog_accept"));
    a.update(icons[4]);
    ASSERT_TRUE(a.dialog_as<app::CreateDialog>());
    const std::uint64_t new_start = a.dialog_as<app::CreateDialog>()->start;
    EXPECT_EQ(new_start, 194 * M);
    a.update(Msg::CreateSlider{0.5f});
    const std::uint64_t new_size = a.dialog_as<app::CreateDialog>()->size;
    press(a, i18n::translate("disk.dialog_accept"));
    ASSERT_EQ(a.disk.staged_ops.size(), 3u);

    apply_staged(a);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(a.disk.staged_ops.empty());

    EXPECT_EQ(table(disk->path()), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                                       {2048, shrunk / 512}, {new_start / 512, new_size / 512}}));
    ASSERT_TRUE(disk->refresh());
    auto fsck = run_command({"e2fsck", "-n", "-f", disk->part(1)});
    EXPECT_EQ(fsck.exit_code, 0) << fsck.out << fsck.err;
    const std::string back = tmp.path() + "/back.bin";
    ASSERT_EQ(run_command({"debugfs", "-R", "dump data.bin " + back, disk->part(1)}).exit_code, 0);
    EXPECT_EQ(support::digest(back), digest);
    // The page shows the disk as it now is.
    ASSERT_EQ(a.disk.rows.size(), 1u);
    EXPECT_EQ(a.disk.rows[0].partitions[0].size, shrunk / 512 * 512);
}

TEST_F(DiskPageLive, APrimaryNeverGrowsOverTheLogicalChain) {
    auto disk = LoopDisk::partitioned(256 * M, "label: dos\nstart=1MiB, size=32MiB\nstart=40MiB, size=100MiB, type=5\n"
                                               "start=41MiB, size=20MiB\n");
    ASSERT_TRUE(disk) << disk.error();
    const auto before = table(disk->path());
    auto a = wizard(disk->path());
    a.update(Msg::OpenResize{0, 0});
    ASSERT_TRUE(a.dialog_as<app::ResizeDialog>());
    EXPECT_EQ(a.dialog_as<app::ResizeDialog>()->max, 39 * M);

    // Asked directly, the daemon refuses as well and writes nothing.
    auto errors = app::real::apply_disk_ops(
        {ipc::RemoteDiskOp::Resize{disk->path(), disk->part(1), 1, 32 * M, 60 * M, std::nullopt}});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].text.find("overlaps partition"), std::string::npos) << errors[0].text;
    EXPECT_EQ(table(disk->path()), before);
}

namespace {

std::string run_ok(const std::vector<std::string>& argv, const std::string& input = {}) {
    auto r = run_command(argv, input);
    return r.exit_code == 0 ? std::string() : argv[0] + ": " + r.err + r.out;
}

// The index of the row of partition `number`, or of the gap starting at or
// after `from` (number 0).
std::optional<std::size_t> entry(const app::DiskRow& row, std::uint32_t number, std::uint64_t from = 0) {
    for (std::size_t i = 0; i < row.partitions.size(); ++i) {
        const auto& p = row.partitions[i];
        if (number != 0 ? !p.free && p.number == number : p.free && p.start >= from) return i;
    }
    return std::nullopt;
}

} // namespace

// What the page stages from its dialogs is aligned as the install's own
// layout is: every new partition starts on a MiB and every size is whole
// sectors, on tables gdisk and parted made (whose first usable sector
// lies before the first MiB) and after sizes taken from a slider.
TEST_F(DiskPageLive, EveryPartitionMadeOnThePageIsAligned) {
    struct Case {
        const char* what;
        std::uint32_t sector;
        std::vector<std::string> make; // the tool's arguments, the disk appended
    };
    const std::vector<Case> cases = {
        {"gdisk's table", 512, {"sgdisk", "-n", "1:0:+20M", "-n", "2:0:+30M"}},
        {"parted's table",
         512,
         {"parted", "-s", "-a", "optimal", "--", "D", "mklabel", "gpt", "mkpart", "a", "1MiB", "21MiB", "mkpart", "b",
          "21MiB", "51MiB"}},
        {"gdisk's table, 4096-byte sectors", 4096, {"sgdisk", "-n", "1:0:+20M", "-n", "2:0:+30M"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto disk = LoopDisk::create(128 * M, c.sector);
        ASSERT_TRUE(disk) << disk.error();
        std::vector<std::string> argv = c.make;
        if (auto d = std::find(argv.begin(), argv.end(), "D"); d != argv.end()) *d = disk->path();
        else argv.push_back(disk->path());
        ASSERT_EQ(run_ok(argv), "");
        ASSERT_TRUE(disk->refresh());

        auto a = wizard(disk->path());
        ASSERT_EQ(a.disk.rows.size(), 1u);
        auto apply = [&] { apply_staged(a); };
        // Stages a partition in the gap at row `gap`, of the size the slider
        // gives at `fraction`.
        auto add_in = [&](std::size_t gap, float fraction) {
            const auto& g = a.disk.rows[0].partitions[gap];
            a.update(Msg::OpenCreate{0, g.start, g.size});
            ASSERT_TRUE(a.dialog_as<app::CreateDialog>());
            a.update(Msg::CreateSlider{fraction});
            press(a, i18n::translate("disk.dialog_accept"));
        };
        auto staged_sizes_whole = [&] {
            for (const auto& op : a.disk.staged_ops) {
                if (auto* cr = std::get_if<app::StagedDiskOp::Create>(&op.kind)) {
                    EXPECT_EQ(cr->start % M, 0u) << cr->start;
                    EXPECT_EQ(cr->size % c.sector, 0u) << cr->size;
                }
                if (auto* r = std::get_if<app::StagedDiskOp::Resize>(&op.kind)) {
                    EXPECT_EQ(r->new_size % c.sector, 0u) << r->new_size;
                }
            }
        };

        // The first partition goes; a partition is added in the space it
        // left, of a size the slider gives, and the second one shrinks.
        auto first = entry(a.disk.rows[0], 1);
        ASSERT_TRUE(first);
        a.update(Msg::StageDelete{0, *first});
        apply();
        auto gap = entry(a.disk.rows[0], 0);
        ASSERT_TRUE(gap);
        add_in(*gap, 0.37f);
        auto second = entry(a.disk.rows[0], 2);
        ASSERT_TRUE(second);
        a.update(Msg::OpenResize{0, *second});
        ASSERT_TRUE(a.dialog_as<app::ResizeDialog>());
        a.update(Msg::ResizeSlider{0.61f});
        press(a, i18n::translate("disk.dialog_accept"));
        ASSERT_EQ(a.disk.staged_ops.size(), 2u);
        staged_sizes_whole();
        apply();

        // Then one more after the shrunk partition.
        second = entry(a.disk.rows[0], 2);
        ASSERT_TRUE(second);
        const std::uint64_t after = a.disk.rows[0].partitions[*second].start;
        gap = entry(a.disk.rows[0], 0, after);
        ASSERT_TRUE(gap);
        add_in(*gap, 0.43f);
        staged_sizes_whole();
        apply();

        auto out = support::capture_output({"sfdisk", "--json", disk->path()});
        ASSERT_TRUE(out) << out.error();
        const auto parts = nlohmann::json::parse(*out)["partitiontable"]["partitions"];
        EXPECT_EQ(parts.size(), 3u);
        for (const auto& p : parts) {
            const std::string node = p["node"];
            const std::string n = node.substr(node.find_last_not_of("0123456789") + 1);
            auto check = run_command({"parted", "-s", disk->path(), "align-check", "optimal", n});
            EXPECT_EQ(check.exit_code, 0)
                << "partition " << n << " at " << p["start"] << ": " << check.out << check.err;
        }
    }
}

// A batch the daemon refuses whole (a partition mounted where the wizard
// does not see it) changes nothing, and what was staged stays: the page
// still shows the delete with its Apply, and applying it again once the
// partition is let go deletes it.
TEST_F(DiskPageLive, ABatchRefusedWholeStaysStagedToApplyAgain) {
    auto disk = LoopDisk::partitioned(256 * M, "label: gpt\nsize=64MiB\nsize=64MiB\n");
    ASSERT_TRUE(disk) << disk.error();
    ASSERT_EQ(run_command({"mkfs.ext4", "-q", "-F", disk->part(1)}).exit_code, 0);
    const auto before = table(disk->path());
    ASSERT_EQ(before.size(), 2u);
    auto a = wizard(disk->path());
    // Mounted after the daemon made its namespace, which does not show it.
    auto mount = support::Mounted::create(disk->part(1), true);
    ASSERT_TRUE(mount) << mount.error();
    a.update(Msg::StageDelete{0, 0});
    ASSERT_EQ(a.disk.staged_ops.size(), 1u);
    press(a, i18n::translate("disk.apply"));
    press(a, i18n::translate("disk.confirm_yes"));
    ASSERT_TRUE(support::wait_until([&] {
        fx_->settle(a);
        return !a.dialog_is<app::Applying>();
    })) << daemon_->log();
    ASSERT_TRUE(a.shown_error());
    EXPECT_NE(a.shown_error()->find(disk->part(1)), std::string::npos) << *a.shown_error();
    EXPECT_EQ(table(disk->path()), before);
    a.update(Msg::DismissError{});
    EXPECT_FALSE(a.shown_error());
    EXPECT_EQ(a.disk.staged_ops.size(), 1u);
    EXPECT_TRUE(support::message_of(a.view(), i18n::translate("disk.apply"))) << "Apply is gone";

    mount->reset();
    apply_staged(a);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(a.disk.staged_ops.empty());
    EXPECT_EQ(table(disk->path()), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{before[1]}));
}

// A GPT whose every entry is in use takes no new partition: its free space
// is shown with the reason and offers no Add, rather than failing on Apply.
TEST_F(DiskPageLive, AFullEntryArrayOffersNoFreeSpaceToAddInto) {
    struct Case {
        const char* what;
        const char* script;
        bool full;
    };
    const std::vector<Case> cases = {
        {"four entries, all in use", "label: gpt\ntable-length: 4\nsize=8MiB\nsize=8MiB\nsize=8MiB\nsize=8MiB\n", true},
        {"four entries, three in use", "label: gpt\ntable-length: 4\nsize=8MiB\nsize=8MiB\nsize=8MiB\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto disk = LoopDisk::partitioned(128 * M, c.script);
        ASSERT_TRUE(disk) << disk.error();
        auto a = wizard(disk->path());
        ASSERT_EQ(a.disk.rows.size(), 1u);
        auto gap = entry(a.disk.rows[0], 0);
        ASSERT_TRUE(gap);
        const auto& g = a.disk.rows[0].partitions[*gap];
        EXPECT_EQ(g.no_slot, c.full);
        a.update(Msg::OpenCreate{0, g.start, g.size});
        EXPECT_EQ(a.dialog_as<app::CreateDialog>() != nullptr, !c.full);
        const std::string reason = app::format_size(g.size) + " \u2014 " + i18n::translate("disk.no_gpt_slot");
        EXPECT_EQ(support::shows(a.view(), reason), c.full);
    }
}

} // namespace

} // namespace disk_live_test
