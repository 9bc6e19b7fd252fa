// The resize dialog's word on what becomes of the contents, and a resize
// that changes nothing, driven through `update`.

#include "app_fixture.hpp"
#include "app/pages/disk_page.hpp"
#include "support/view_probe.hpp"

#include <cmath>
#include <limits>

namespace disk_resize_dialog_test {

namespace {

using app::Msg;
using disks::Partition;

constexpr std::uint64_t M = 1ull << 20;
constexpr std::uint64_t G = 1ull << 30;

std::vector<std::string> describe(const std::vector<app::StagedDiskOp>& ops) {
    std::vector<std::string> out;
    for (const app::StagedDiskOp& op : ops)
        if (auto* r = std::get_if<app::StagedDiskOp::Resize>(&op.kind))
            out.push_back("resize " + r->disk + " " + std::to_string(r->number) + " " +
                          std::to_string(r->new_size / M));
        else out.push_back("other");
    return out;
}

class ResizeDialogContents : public apptest::WizardTest {
protected:
    // sda: a partition of 1 GiB, then one of 2 GiB with no file system,
    // then free space.
    app::InstallerApp editor() {
        auto a = make({false, true, false});
        fx->disks = {support::make_disk("/dev/sda", 64 * G,
                                        {{"/dev/sda1", std::nullopt, "ext4", 1 * M, 1 * G, 1, false, false},
                                         {"/dev/sda2", std::nullopt, std::nullopt, 1 * G + M, 2 * G, 2, false, false},
                                         {"/dev/sda", std::nullopt, std::nullopt, 3 * G + M, 7 * G, 0, true, false}})};
        a.disk.rows = app::disk_rows(fx->disks);
        fx->clear();
        return a;
    }
};

} // namespace

// The dialog's subtitle says what the batch will do with the contents: a
// kind it resizes moves with the partition, any other keeps its size (and
// may only grow), and contents this process could not read are said to be
// unknown here, since the daemon looks at them itself.
TEST_F(ResizeDialogContents, ResizeDialogSaysWhatBecomesOfTheContents) {
    struct Row {
        std::optional<std::string> fs;
        bool unread;
        const char* subtitle;
        bool grow_only;
    };
    const std::vector<Row> rows = {
        {"ext4", false, "disk.resize_subtitle_fs", false},
        {"vfat", false, "disk.resize_subtitle_fs", false},
        {"ntfs", false, "disk.resize_subtitle_fs", false},
        {"btrfs", false, "disk.resize_subtitle", true},
        {"xfs", false, "disk.resize_subtitle", true},
        {"exfat", false, "disk.resize_subtitle", true},
        {"swap", false, "disk.resize_subtitle", true},
        {"crypto_LUKS", false, "disk.resize_subtitle", true},
        {std::nullopt, false, "disk.resize_subtitle", false},
        {std::nullopt, true, "disk.resize_subtitle_unread", false},
        {"ext4", true, "disk.resize_subtitle_unread", false},
    };
    const std::vector<const char*> subtitles = {"disk.resize_subtitle_fs", "disk.resize_subtitle",
                                                "disk.resize_subtitle_unread"};
    for (const Row& r : rows) {
        const std::string name = r.fs.value_or("(none)") + (r.unread ? " unread" : "");
        auto a = editor();
        Partition p{"/dev/sdc1", std::nullopt, r.fs, M, 1 * G, 1, false, false};
        p.unread = r.unread;
        fx->disks = {support::make_disk("/dev/sdc", 8 * G, {p})};
        a.disk.rows = app::disk_rows(fx->disks);
        a.update(Msg::OpenResize{0, 0});
        ASSERT_TRUE(a.dialog_is<app::ResizeDialog>()) << name;
        settle(a);
        const auto overlay = app::disk_overlay(a);
        ASSERT_TRUE(overlay) << name;
        for (const char* key : subtitles)
            EXPECT_EQ(support::shows(*overlay, i18n::translate(key)), std::string(key) == r.subtitle)
                << name << ": " << key;
        if (r.grow_only) {
            EXPECT_EQ(a.dialog_as<app::ResizeDialog>()->min, 1 * G) << name;
        }
        // Only what was read and named nothing is warned of as data cut off.
        EXPECT_EQ(support::shows(*overlay, i18n::translate("disk.resize_unknown_fs_warning")),
                  !r.unread && (!r.fs || *r.fs == "crypto_LUKS"))
            << name;
    }
}

// A resize to the size the partition has is no change: nothing is staged,
// and one staged before is dropped.
TEST_F(ResizeDialogContents, AResizeToTheCurrentSizeIsNoChange) {
    auto a = editor();
    a.update(Msg::OpenResize{0, 1});
    a.update(Msg::ApplyResize{});
    EXPECT_EQ(describe(a.disk.staged_ops), std::vector<std::string>{});

    a.update(Msg::OpenResize{0, 1});
    a.update(Msg::ResizeSlider{0.5f});
    a.update(Msg::ApplyResize{});
    ASSERT_EQ(a.disk.staged_ops.size(), 1u);
    a.update(Msg::OpenResize{0, 1});
    auto* dlg = a.dialog_as<app::ResizeDialog>();
    ASSERT_TRUE(dlg);
    EXPECT_EQ(dlg->current, 2 * G);
    dlg->size = dlg->current;
    a.update(Msg::ApplyResize{});
    EXPECT_EQ(describe(a.disk.staged_ops), std::vector<std::string>{});
}

// A batch that did all it was asked still says where a partition grew
// around a file system that kept its size: without a heading of failure,
// and only for the kinds no tool here grows, as the dialog said.
TEST_F(ResizeDialogContents, AGrowOfAKindThatKeepsItsSizeIsSaidWhenTheBatchEnds) {
    struct Row {
        std::optional<std::string> fs;
        bool unread;
        bool said;
    };
    const std::vector<Row> rows = {
        {"btrfs", false, true}, {"xfs", false, true},         {"exfat", false, true},
        {"swap", false, true},  {"crypto_LUKS", false, true}, {"ext4", false, false},
        {"vfat", false, false}, {std::nullopt, false, false}, {"btrfs", true, false},
    };
    for (const Row& r : rows) {
        const std::string name = r.fs.value_or("(none)") + (r.unread ? " unread" : "");
        auto a = editor();
        Partition p{"/dev/sdc1", std::nullopt, r.fs, M, 1 * G, 1, false, false};
        p.unread = r.unread;
        fx->disks = {support::make_disk(
            "/dev/sdc", 8 * G, {p, {"/dev/sdc", std::nullopt, std::nullopt, 1 * G + M, 7 * G - M, 0, true, false}})};
        a.disk.rows = app::disk_rows(fx->disks);
        a.update(Msg::OpenResize{0, 0});
        settle(a);
        a.update(Msg::ResizeSlider{1.0f});
        a.update(Msg::ApplyResize{});
        ASSERT_EQ(describe(a.disk.staged_ops).size(), 1u) << name;
        a.update(Msg::AskApply{});
        a.update(Msg::ConfirmApply{});
        settle(a);
        ASSERT_FALSE(a.dialog_is<app::Applying>()) << name;
        const auto* shown = a.dialog_as<app::ErrorDialog>();
        if (!r.said) {
            EXPECT_FALSE(shown) << name;
            continue;
        }
        ASSERT_TRUE(shown) << name;
        EXPECT_TRUE(shown->no_failure) << name;
        EXPECT_EQ(shown->text, i18n::translate_with("disk.grown_fs_kept",
                                                    {{"num", "1"}, {"disk", a.disk.rows[0].label}, {"fs", *r.fs}}))
            << name;
    }
}

TEST_F(ResizeDialogContents, SlidersAndTheSmallestGap) {
    struct Row {
        float fraction;
        std::uint64_t size;
    };
    const std::uint64_t min = M, max = 9 * G;
    const std::vector<Row> rows = {
        {1.5f, max}, {-0.2f, min}, {std::nanf(""), min}, {0.5f, max / 2}, {0.0f, min}, {1.0f, max},
    };
    for (const Row& r : rows) EXPECT_EQ(app::disk_editor::slider_size(r.fraction, min, max), r.size) << r.fraction;
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(app::disk_editor::slider_size(1.0f, 0, top), top);

    auto a = editor();
    a.update(Msg::OpenCreate{0, 3 * G + M, M - 1});
    EXPECT_FALSE(a.dialog_as<app::CreateDialog>());
    a.update(Msg::OpenCreate{0, 3 * G + M, M});
    ASSERT_TRUE(a.dialog_as<app::CreateDialog>());
    EXPECT_EQ(a.dialog_as<app::CreateDialog>()->min, a.dialog_as<app::CreateDialog>()->max);
    a.update(Msg::CreateSlider{0.0f});
    EXPECT_EQ(a.dialog_as<app::CreateDialog>()->size, M);
}

} // namespace disk_resize_dialog_test
