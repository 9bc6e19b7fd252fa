// The disk page's tree and its overlays, read the way a user reads them:
// texts, which controls are live, and what they send.

#include "app_fixture.hpp"
#include "app/pages/disk_page.hpp"
#include "support/temp_dir.hpp"
#include "support/view_probe.hpp"

#include <zem/widgets/slider.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace disk_page_test {

namespace {

using app::Msg;
using app::StagedDiskOp;
using support::all;
using support::icon_messages;
using support::message_of;
using support::shows;
using support::walk;

using apptest::G;
using apptest::M;

std::vector<float> slider_values(const zem::Element& root) {
    std::vector<float> out;
    walk(root, [&](const zem::Element& e) {
        if (auto* s = e.as<zem::Slider>()) out.push_back(s->value);
    });
    return out;
}

std::vector<zem::Color> colours_of(const zem::Element& root, const std::string& text) {
    std::vector<zem::Color> out;
    walk(root, [&](const zem::Element& e) {
        if (auto* t = e.as<zem::Text>(); t && t->text == text) out.push_back(t->color);
    });
    return out;
}

class DiskPage : public apptest::ThemedWizardTest {
protected:
    // sda: an ext4 partition of 2 GB and a 10 GiB gap at 1 GiB + 1 MiB.
    app::InstallerApp page() {
        auto a = make();
        fx->disks = {support::make_disk("/dev/sda", 64 * G,
                                        {{"/dev/sda1", std::nullopt, "ext4", 1 * M, 2'000'000'000, 1, false, false},
                                         {"/dev/sda", std::nullopt, std::nullopt, 1 * G + M, 10 * G, 0, true, false},
                                         {"/dev/sda2", std::nullopt, "xfs", 11 * G + M, 1 * G, 2, false, false}})};
        a.disk.rows = app::disk_rows(fx->disks);
        a.set_page(app::Page::Disk);
        return a;
    }
};

TEST_F(DiskPage, SizesAndMetrics) {
    const std::vector<std::pair<std::uint64_t, std::string>> sizes = {
        {999'999'999, "1000\u00a0MB"},
        {1'000'000'000, "1.0\u00a0GB"},
        {0, "0\u00a0MB"},
        {1'048'576, "1\u00a0MB"},
        {1'500'000'000, "1.5\u00a0GB"},
        {18446744073709551615ull, "18446744073.7\u00a0GB"},
    };
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(app::format_size(bytes), text) << bytes;
    // Sizes are written with the user's language's decimal separator, in
    // every language of the catalogue and in a language's regional forms.
    const std::vector<std::pair<std::string, std::string>> separators = {
        {"en", "35.8\u00a0GB"}, {"de", "35,8\u00a0GB"}, {"es", "35,8\u00a0GB"},    {"fr", "35,8\u00a0GB"},
        {"pt", "35,8\u00a0GB"}, {"ru", "35,8\u00a0GB"}, {"hi", "35.8\u00a0GB"},    {"ja", "35.8\u00a0GB"},
        {"ko", "35.8\u00a0GB"}, {"zh", "35.8\u00a0GB"}, {"de-AT", "35,8\u00a0GB"}, {"pt_BR", "35,8\u00a0GB"},
        {"xx", "35.8\u00a0GB"},
    };
    for (const auto& [locale, text] : separators) {
        i18n::set_locale(locale);
        EXPECT_EQ(app::format_size(35'800'000'000), text) << locale;
        EXPECT_EQ(app::format_size(512'000'000), "512\u00a0MB") << locale;
    }
    i18n::set_locale("en");

    struct Row {
        std::uint32_t h;
        std::uint32_t icon, button;
        float label, size;
    };
    // The texts follow the height but never drop below a readable size.
    const std::vector<Row> rows = {
        {800, 24, 16, 14.0f, 12.0f},  {320, 14, 10, 14.0f, 12.0f},  {200, 14, 10, 14.0f, 12.0f},
        {1000, 30, 20, 16.5f, 12.0f}, {2000, 60, 40, 33.0f, 21.0f},
    };
    for (const Row& r : rows) {
        const app::RowMetrics m = app::row_metrics({1280, r.h});
        EXPECT_EQ(m.icon, r.icon) << r.h;
        EXPECT_EQ(m.button, r.button) << r.h;
        EXPECT_FLOAT_EQ(m.label, r.label) << r.h;
        EXPECT_FLOAT_EQ(m.size, r.size) << r.h;
    }
}

TEST_F(DiskPage, ContinueWaitsForATargetAndStagedWorkReplacesIt) {
    auto a = page();
    const std::string cont = i18n::translate("common.continue");
    EXPECT_TRUE(support::has_control(a.view(), cont));
    EXPECT_FALSE(message_of(a.view(), cont));
    a.update(*message_of(a.view(), a.disk.rows[0].label));
    ASSERT_TRUE(message_of(a.view(), cont));
    EXPECT_TRUE(message_of(a.view(), cont)->is<Msg::AskInstall>());

    // Rows: the partition offers resize and delete, the gap add, xfs only delete.
    const auto icons = icon_messages(a.view());
    ASSERT_EQ(icons.size(), 4u);
    EXPECT_TRUE(icons[0].is<Msg::OpenResize>());
    EXPECT_TRUE(icons[1].is<Msg::StageDelete>());
    ASSERT_TRUE(icons[2].is<Msg::OpenCreate>());
    EXPECT_EQ(icons[2].get<Msg::OpenCreate>()->size, 10 * G);
    EXPECT_TRUE(icons[3].is<Msg::StageDelete>());

    a.update(icons[3]);
    EXPECT_FALSE(support::has_control(a.view(), cont));
    EXPECT_TRUE(message_of(a.view(), i18n::translate("disk.discard"))->is<Msg::DiscardOps>());
    EXPECT_TRUE(message_of(a.view(), i18n::translate("disk.apply"))->is<Msg::AskApply>());

    // A partition staged for deletion has nothing left to do to it: its
    // row offers neither resize nor its delete again (only the gap's Add is
    // left), a resize asked of it opens nothing, and it is not chosen.
    a.update(icons[1]);
    const auto after = icon_messages(a.view());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after[0].is<Msg::OpenCreate>());
    a.update(Msg::OpenResize{0, 0});
    EXPECT_FALSE(a.dialog_open());
    a.update(Msg::SelectPartition{0, 0});
    EXPECT_FALSE(std::holds_alternative<app::TargetSelection::Partition>(a.disk.target.kind));
}

// The page is built again at every change with a row per partition: whether
// a resize tool is there is found once for the PATH in force, not searched
// for at each build (a tool gone from the same PATH still counts), and asked
// again when PATH changes.
TEST_F(DiskPage, ResizeToolsAreLookedUpOncePerPath) {
    const char* was = std::getenv("PATH");
    const std::string saved = was ? was : "";
    support::TempDir with, without;
    for (const char* tool : {"resize2fs", "tune2fs"}) std::ofstream(with.path() + "/" + tool) << "#!/bin/sh\n";
    auto offers_resize = [&] {
        auto a = page();
        const auto icons = icon_messages(a.view());
        return !icons.empty() && icons[0].is<Msg::OpenResize>();
    };
    ::setenv("PATH", with.path().c_str(), 1);
    const bool first = offers_resize();
    for (const char* tool : {"resize2fs", "tune2fs"}) std::filesystem::remove(with.path() + "/" + tool);
    const bool kept = offers_resize();
    ::setenv("PATH", without.path().c_str(), 1);
    const bool other_path = offers_resize();
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_TRUE(first);
    EXPECT_TRUE(kept);
    EXPECT_FALSE(other_path);
}

// The row buttons show only an icon: their tooltips name what they do, and
// screen readers read them as the buttons' names.
TEST_F(DiskPage, IconButtonsSayWhatTheyDo) {
    auto a = page();
    std::vector<std::string> names;
    walk(a.view(), [&](const zem::Element& e) {
        if (auto* b = e.as<zem::Button>(); b && b->icon()) names.push_back(b->tooltip.value_or(""));
    });
    const std::string disk = a.disk.rows[0].label;
    // Resize names its partition as Delete does: beside another row's, a
    // bare "Resize partition" says not which. Add names the disk it adds to.
    EXPECT_EQ(names, (std::vector<std::string>{
                         i18n::translate_with("disk.resize_named", {{"num", "1"}, {"disk", disk}}),
                         i18n::translate_with("disk.op_delete", {{"num", "1"}, {"disk", disk}}),
                         i18n::translate_with("disk.add_named", {{"disk", disk}}),
                         i18n::translate_with("disk.op_delete", {{"num", "2"}, {"disk", disk}}),
                     }));
}

TEST_F(DiskPage, StagedWorkShowsOnTheRows) {
    auto a = page();
    const zem::Palette pal = zem::theme::palette();
    a.disk.staged_ops = {{StagedDiskOp::Resize{"/dev/sda", 1, 3'000'000'000, 1 * M, 2'000'000'000}},
                         {StagedDiskOp::Delete{"/dev/sda", 2, 11 * G + M, 1 * G}},
                         // Two new partitions staged in reverse disk order, 512 KiB apart.
                         {StagedDiskOp::Create{"/dev/sda", 1 * G + M + 3 * G + M / 2, 2 * G}},
                         {StagedDiskOp::Create{"/dev/sda", 1 * G + M, 3 * G}},
                         // Reaches beyond the gap: not shown in it.
                         {StagedDiskOp::Create{"/dev/sda", 10 * G, 2 * G}}};
    const auto view = a.view();
    EXPECT_TRUE(shows(view, "2.0\u00a0GB \u2192 3.0\u00a0GB"));
    const std::vector<std::string> all = support::texts(view);
    const std::string fresh = i18n::translate("disk.partition_new");
    std::vector<std::string> gap_rows;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i] == fresh || all[i] == i18n::translate("disk.free_space"))
            gap_rows.push_back(all[i] + " " + all[i + 1]);
    // A new partition says on the screen why it cannot be chosen yet.
    const std::string later = " \u2014 " + i18n::translate("disk.partition_new_unapplied");
    EXPECT_EQ(gap_rows, (std::vector<std::string>{fresh + " 3.2\u00a0GB" + later, fresh + " 2.1\u00a0GB" + later,
                                                  i18n::translate("disk.free_space") + " 5.4\u00a0GB"}));
    // The rest of the gap offers exactly the rest.
    const auto icons = icon_messages(view);
    const auto* add = icons[2].get<Msg::OpenCreate>();
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->start, 1 * G + M + 5 * G + M / 2);
    EXPECT_EQ(add->size, 10 * G - 5 * G - M / 2);

    // A deleted partition is set apart in a colour that still reads, and
    // says in words what will become of it; the others are as they were.
    EXPECT_EQ(colours_of(view, a.disk.rows[0].partitions[2].label), std::vector<zem::Color>{pal.text_secondary});
    EXPECT_TRUE(shows(view, app::format_size(a.disk.rows[0].partitions[2].size) + " \u2014 " +
                                i18n::translate("disk.deleting")));
    EXPECT_EQ(colours_of(view, a.disk.rows[0].partitions[0].label), std::vector<zem::Color>{pal.text_primary});
}

TEST_F(DiskPage, OneOverlayAtATime) {
    auto a = page();
    const std::string busy = i18n::translate("disk.applying");
    const std::string err_title = i18n::translate("disk.error_title");
    const std::string resize_title = i18n::translate("disk.resize_title");
    a.dialog = app::Applying{};
    EXPECT_TRUE(shows(a.view(), busy));
    EXPECT_FALSE(shows(a.view(), err_title));
    EXPECT_FALSE(support::has_control(a.view(), i18n::translate("disk.error_dismiss")));
    // The batch's failure takes the busy overlay's place.
    a.show_error("it broke");
    EXPECT_FALSE(shows(a.view(), busy));
    EXPECT_TRUE(shows(a.view(), err_title));
    EXPECT_TRUE(shows(a.view(), "it broke"));
    // A dialog asked for while another is open waits for its answer: never
    // two at once.
    a.update(Msg::OpenResize{0, 0});
    EXPECT_FALSE(shows(a.view(), resize_title));
    a.update(*message_of(a.view(), i18n::translate("disk.error_dismiss")));
    EXPECT_FALSE(app::disk_overlay(a));
    a.update(Msg::OpenResize{0, 0});
    EXPECT_TRUE(shows(a.view(), resize_title));
    a.update(*message_of(a.view(), i18n::translate("disk.dialog_cancel")));
    EXPECT_FALSE(a.dialog_as<app::ResizeDialog>());
    EXPECT_FALSE(app::disk_overlay(a));
}

TEST_F(DiskPage, InstallConfirmationNamesTheTarget) {
    auto a = page();
    using T = app::TargetSelection;
    const std::string disk = a.disk.rows[0].label;
    const std::string dash = " \u2014 ";
    const std::vector<std::pair<T, std::string>> rows = {
        {{T::WholeDisk{"/dev/sda/"}}, disk},
        {{T::Partition{1, "/dev/sda"}}, disk + dash + a.disk.rows[0].partitions[0].label},
        {{T::FreeSpace{1 * G + M, "/dev/sda"}}, disk + dash + i18n::translate("disk.free_space")},
        {{T::Partition{9, "/dev/sda"}}, "\u2014"},
        {{T::WholeDisk{"/dev/sdz"}}, "\u2014"},
        {{}, "\u2014"},
    };
    for (const auto& [target, text] : rows) EXPECT_EQ(app::target_text(target, a.disk.rows), text);

    a.update(Msg::SelectPartition{0, 0});
    a.update(*message_of(a.view(), i18n::translate("common.continue")));
    EXPECT_TRUE(shows(a.view(), i18n::translate_with("disk.install_confirm_title", {{"target", rows[1].second}})));
    a.update(*message_of(a.view(), i18n::translate("disk.dialog_cancel")));
    EXPECT_FALSE(a.dialog_is<app::InstallConfirm>());
}

// A file system written on the whole device, with no table, as today's
// listing of such a device reads (one gap over all of it, the type probed
// on the device): the row says what is there, offers no room to add to, and
// the erase confirmation names that data.
TEST_F(DiskPage, FileSystemOnTheWholeDeviceIsNotFreeSpace) {
    auto a = make();
    disks::Disk d =
        support::make_disk("/dev/loop41", 120 * G,
                           {{"/dev/loop41", std::nullopt, std::nullopt, 0, 120 * G, 0, true, false}}, std::nullopt);
    d.kind = disks::DeviceKind::Loop;
    d.fs = "ext4";
    d.fs_label = "Backup 2023";
    fx->disks = {d};
    a.disk.rows = app::disk_rows(fx->disks);
    a.set_page(app::Page::Disk);

    const std::string contents = "ext4 \u201cBackup 2023\u201d";
    const auto view = a.view();
    EXPECT_TRUE(shows(view, contents));
    EXPECT_FALSE(shows(view, i18n::translate("disk.free_space")));
    EXPECT_TRUE(icon_messages(view).empty());
    EXPECT_TRUE(a.disk.rows[0].partitions.empty());

    // Tapping what is there chooses the disk, and the erase names the data.
    const auto tap = message_of(view, contents);
    ASSERT_TRUE(tap);
    a.update(*tap);
    a.update(*message_of(a.view(), i18n::translate("common.continue")));
    const std::string target = a.disk.rows[0].label + " \u2014 " + contents;
    EXPECT_EQ(app::target_text(a.disk.target, a.disk.rows), target);
    EXPECT_TRUE(shows(a.view(), i18n::translate_with("disk.install_confirm_title", {{"target", target}})));

    // An unlabelled one says its type alone.
    fx->disks[0].fs_label = "  ";
    EXPECT_EQ(app::disk_rows(fx->disks)[0].contents, std::optional<std::string>("ext4"));
}

// Four primary partitions fill an MBR: the gap behind them says why it
// cannot be used, offers no Add, and a tap on it chooses nothing.
TEST_F(DiskPage, FullMbrGapSaysWhyAndCannotBeChosen) {
    auto a = make();
    std::vector<disks::Partition> parts;
    for (std::uint32_t n = 1; n <= 4; ++n)
        parts.push_back({"/dev/sdb" + std::to_string(n), std::nullopt, "ext4", n * G, G / 2, n, false, false});
    parts.push_back({"/dev/sdb", std::nullopt, std::nullopt, 5 * G, 3 * G, 0, true, false});
    fx->disks = {support::make_disk("/dev/sdb", 8 * G, parts, "msdos")};
    a.disk.rows = app::disk_rows(fx->disks);
    a.set_page(app::Page::Disk);

    const auto view = a.view();
    EXPECT_TRUE(shows(view, app::format_size(3 * G) + " \u2014 " + i18n::translate("disk.no_slot")));
    for (const Msg& m : icon_messages(view)) EXPECT_FALSE(m.is<Msg::OpenCreate>());
    EXPECT_FALSE(message_of(view, i18n::translate("disk.free_space")));
    a.update(Msg::SelectPartition{0, 4});
    EXPECT_TRUE(app::is_none(a.disk.target));
    EXPECT_FALSE(message_of(a.view(), i18n::translate("common.continue")));
}

// What cannot be identified with certainty is never offered a resize, and
// what an interrupted resize may have damaged offers only its deletion;
// each row says why.
TEST_F(DiskPage, PartitionsThatMustNotBeResizedSayWhy) {
    auto a = make();
    disks::Partition unsure{"/dev/sdc1", std::nullopt, std::nullopt, 1 * M, 40 * G, 1, false, false};
    unsure.unidentified = "vfat, ext4";
    disks::Partition cut{"/dev/sdc2", std::nullopt, "ext4", 41 * G, 40 * G, 2, false, false};
    cut.resize_interrupted = true;
    fx->disks = {support::make_disk("/dev/sdc", 100 * G, {unsure, cut})};
    a.disk.rows = app::disk_rows(fx->disks);
    a.set_page(app::Page::Disk);

    const std::string unsure_why = i18n::translate_with("disk.unidentified", {{"found", "vfat, ext4"}});
    const std::string cut_why = i18n::translate("disk.resize_interrupted");
    const auto view = a.view();
    EXPECT_TRUE(shows(view, app::format_size(40 * G) + " \u2014 " + unsure_why));
    EXPECT_TRUE(shows(view, cut_why));
    std::vector<Msg> icons = icon_messages(view);
    EXPECT_EQ(std::count_if(icons.begin(), icons.end(), [](const Msg& m) { return m.is<Msg::OpenResize>(); }), 0);
    EXPECT_EQ(std::count_if(icons.begin(), icons.end(), [](const Msg& m) { return m.is<Msg::StageDelete>(); }), 2);
    for (std::size_t j : {0u, 1u}) {
        a.update(Msg::OpenResize{0, j});
        EXPECT_FALSE(a.dialog_open()) << j;
    }
    // The unidentified partition may still take the system; the other not.
    a.update(Msg::SelectPartition{0, 1});
    EXPECT_TRUE(app::is_none(a.disk.target));
    a.update(Msg::SelectPartition{0, 0});
    EXPECT_FALSE(app::is_none(a.disk.target));
}

TEST_F(DiskPage, ApplyConfirmationListsTheOperations) {
    auto a = page();
    a.disk.staged_ops = {{StagedDiskOp::Wipe{"/dev/sda"}},
                         {StagedDiskOp::Delete{"/dev/sda", 2, 11 * G + M, 1 * G}},
                         {StagedDiskOp::Create{"/dev/sdq", 1 * M, 4'000'000'000}}};
    a.update(*message_of(a.view(), i18n::translate("disk.apply")));
    const std::string disk = a.disk.rows[0].label;
    const auto view = a.view();
    EXPECT_TRUE(shows(view, i18n::translate_with("disk.op_wipe", {{"disk", disk}})));
    EXPECT_TRUE(shows(view, i18n::translate_with("disk.op_delete", {{"num", "2"}, {"disk", disk}})));
    // A disk no longer listed is named by its path.
    EXPECT_TRUE(shows(view, i18n::translate_with("disk.op_create", {{"disk", "/dev/sdq"}, {"size", "4.0\u00a0GB"}})));
    a.update(*message_of(view, i18n::translate("disk.confirm_yes")));
    EXPECT_TRUE(a.dialog_is<app::Applying>());
    EXPECT_TRUE(shows(a.view(), i18n::translate("disk.applying")));
}

// A partition the platform marks as required or read-only says so in its
// row and stays editable; the question before writing a delete or resize
// of it says the device may not start without it, and says nothing of the
// kind for a partition without a mark.
TEST_F(DiskPage, PlatformMarkedPartitionsAreNamedAndTheQuestionWarns) {
    auto a = make();
    std::vector<disks::Partition> parts = {
        {"/dev/sda1", std::nullopt, "vfat", 1 * M, 1 * G, 1, false, false},
        {"/dev/sda2", std::nullopt, "ext4", 1 * G + M, 2 * G, 2, false, false},
        {"/dev/sda3", std::nullopt, "ext4", 3 * G + M, 2 * G, 3, false, false},
    };
    parts[0].platform_required = true;
    parts[1].platform_read_only = true;
    fx->disks = {support::make_disk("/dev/sda", 64 * G, parts)};
    a.disk.rows = app::disk_rows(fx->disks);
    a.set_page(app::Page::Disk);
    const std::string required = i18n::translate("disk.platform_required");
    const std::string read_only = i18n::translate("disk.platform_read_only");
    const std::string partition = i18n::translate_with("disk.partition", {{"num", "1"}});
    auto view = a.view();
    EXPECT_TRUE(shows(view, partition + " (vfat) \u2014 " + required));
    EXPECT_TRUE(shows(view, i18n::translate_with("disk.partition", {{"num", "2"}}) + " (ext4) \u2014 " + read_only));
    EXPECT_TRUE(shows(view, i18n::translate_with("disk.partition", {{"num", "3"}}) + " (ext4)"));
    // Marked, not locked: each row still offers its Delete.
    std::vector<Msg> icons = icon_messages(view);
    EXPECT_EQ(std::count_if(icons.begin(), icons.end(), [](const Msg& m) { return m.is<Msg::StageDelete>(); }), 3);

    const std::string disk = a.disk.rows[0].label;
    const auto warns = [&](const char* key, const char* num) {
        return i18n::translate_with(key, {{"num", num}, {"disk", disk}});
    };
    struct Case {
        const char* name;
        StagedDiskOp op;
        std::string warning; // empty: none
    };
    const std::vector<Case> cases = {
        {"delete of a required partition",
         {StagedDiskOp::Delete{"/dev/sda", 1, 1 * M, 1 * G}},
         warns("disk.op_platform_required", "1")},
        {"resize of a read-only partition",
         {StagedDiskOp::Resize{"/dev/sda", 2, 1 * G, 1 * G + M, 2 * G}},
         warns("disk.op_platform_read_only", "2")},
        {"delete of an unmarked partition", {StagedDiskOp::Delete{"/dev/sda", 3, 3 * G + M, 2 * G}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        a.close_dialog();
        a.disk.staged_ops = {c.op};
        a.update(*message_of(a.view(), i18n::translate("disk.apply")));
        ASSERT_TRUE(a.dialog_is<app::ApplyConfirm>());
        view = a.view();
        for (const char* num : {"1", "2", "3"})
            for (const char* key : {"disk.op_platform_required", "disk.op_platform_read_only"})
                EXPECT_EQ(shows(view, warns(key, num)), warns(key, num) == c.warning) << key << " " << num;
    }
}

TEST_F(DiskPage, SizingDialogs) {
    auto a = page();
    a.dialog = app::ResizeDialog{"/dev/sda", 1, M, M, 20 * G, 8'000'000'000, 10'000'000'000, false, std::nullopt};
    auto view = a.view();
    EXPECT_TRUE(shows(view, i18n::translate_with("disk.resize_freed", {{"size", "2.0\u00a0GB"}})));
    EXPECT_FALSE(shows(view, i18n::translate("disk.resize_unknown_fs_warning")));
    a.dialog_as<app::ResizeDialog>()->size = a.dialog_as<app::ResizeDialog>()->current;
    a.dialog_as<app::ResizeDialog>()->unknown_fs = true;
    view = a.view();
    EXPECT_FALSE(shows(view, i18n::translate_with("disk.resize_freed", {{"size", "0\u00a0MB"}})));
    EXPECT_FALSE(shows(view, i18n::translate_with("disk.resize_added", {{"size", "0\u00a0MB"}})));
    EXPECT_TRUE(shows(view, i18n::translate("disk.resize_unknown_fs_warning")));

    // A slider never shows past its end, nor divides by nothing.
    a.dialog_as<app::ResizeDialog>()->size = 30 * G;
    EXPECT_EQ(slider_values(a.view()), std::vector<float>{1.0f});
    a.close_dialog();
    a.dialog = app::CreateDialog{"/dev/sda", 1 * G + M, M, 0, 0};
    EXPECT_EQ(slider_values(a.view()), std::vector<float>{0.0f});
    EXPECT_TRUE(
        shows(a.view(), i18n::translate_with("disk.add_summary",
                                             {{"size", "0\u00a0MB"}, {"min", "1\u00a0MB"}, {"max", "0\u00a0MB"}})));
}

} // namespace

} // namespace disk_page_test
