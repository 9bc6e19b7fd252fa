// The partition editor as a keyboard and screen-reader user meets it: after
// each change the focus has somewhere to go on the row the change made,
// a staged change is read with its row, the result of a batch is announced,
// and a row that cannot be chosen is still reached and says why.

#include "app_fixture.hpp"
#include "app/pages/disk_page.hpp"
#include "install/preflight.hpp"

#include <zem/access/tree.hpp>
#include <zem/canvas/canvas.hpp>
#include <zem/frame/layout_and_draw.hpp>

#include <algorithm>
#include <functional>

namespace disk_access_test {

namespace {

using app::Msg;
using zem::access::Node;
using zem::access::Role;

constexpr std::uint64_t M = 1ull << 20;
constexpr std::uint64_t G = 1ull << 30;
constexpr std::uint32_t kWidth = 412, kHeight = 1800;

// One frame of the wizard's view: its regions and the tree a reader gets.
struct Frame {
    zem::FrameLayout layout;
    zem::access::TreeUpdate tree;

    // The control that asks for the focus with this request, if one does.
    const zem::HitRegion* asking(std::uint32_t request) const {
        for (const auto* list : {&layout.regions, &layout.out_of_view})
            for (const zem::HitRegion& r : *list)
                if (r.take_focus == request) return &r;
        return nullptr;
    }
    const Node* node(const zem::HitRegion& r) const { return tree.find(zem::access::widget_node_id(0, r.id)); }
    const Node* named(const std::string& name) const {
        for (const auto& [id, n] : tree.nodes)
            if (n.label == name) return &n;
        return nullptr;
    }
    bool focusable(const std::string& name) const {
        return std::any_of(layout.regions.begin(), layout.regions.end(), [&](const zem::HitRegion& r) {
            const Node* n = this->node(r);
            return r.focusable && n && n->label == name;
        });
    }
};

Frame frame_of(app::InstallerApp& a) {
    a.surface_resized(kWidth, kHeight);
    const zem::Element root = a.view();
    zem::Canvas canvas = zem::Canvas::new_software(kWidth, kHeight);
    Frame f;
    zem::layout_and_draw(root, canvas, zem::Rect{0, 0, float(kWidth), float(kHeight)}, f.layout, 1);
    // As the wizard's loop does before a reader reads the frame.
    zem::open_far_rows(f.layout);
    zem::access::A11ySurface s;
    s.main = true;
    s.width = kWidth;
    s.height = kHeight;
    s.regions = f.layout.regions;
    s.statics = f.layout.access_nodes;
    s.scroll_areas = f.layout.scroll_areas;
    f.tree = zem::access::build_accessibility_tree({s}, 0, "tavix-installer");
    return f;
}

class DiskAccess : public apptest::WizardTest {
protected:
    static void SetUpTestSuite() { apptest::use_default_theme(); }

    // sda: partition 1 (of no file system this wizard names, so it can be
    // resized) and a 10 GiB gap after it.
    app::InstallerApp page() {
        auto a = make();
        fx->disks = {
            support::make_disk("/dev/sda", 64 * G,
                               {{"/dev/sda1", std::nullopt, std::nullopt, 1 * M, 2'000'000'000, 1, false, false},
                                {"/dev/sda", std::nullopt, std::nullopt, 1 * G + M, 10 * G, 0, true, false}})};
        a.disk.rows = app::disk_rows(fx->disks);
        a.set_page(app::Page::Disk);
        return a;
    }
};

// Each change leaves the focus a row to go to, named (or described) with
// what the change did, as a sighted user sees it on the row; the request
// is new each time, so the toolkit follows it once.
TEST_F(DiskAccess, EachChangeHandsTheFocusToTheRowItMade) {
    struct Case {
        const char* what;
        std::vector<Msg> steps;
        std::function<std::string(const app::InstallerApp&)> name;
        std::function<std::optional<std::string>(const app::InstallerApp&)> description;
    };
    auto part_label = [](const app::InstallerApp& a) { return a.disk.rows[0].partitions[0].label; };
    auto nothing = [](const app::InstallerApp&) { return std::optional<std::string>(); };
    const std::vector<Case> cases = {
        {"a partition added",
         {Msg::OpenCreate{0, 1 * G + M, 10 * G}, Msg::CreateSlider{0.5f}, Msg::ApplyCreate{}},
         [](const app::InstallerApp&) {
             return i18n::translate("disk.partition_new") + ", " + app::format_size(5 * G);
         },
         // Unavailable until applied, and why: "where am I" says no
         // "grayed" of its own.
         [](const app::InstallerApp&) {
             return std::optional<std::string>(i18n::translate("disk.partition_new_unapplied"));
         }},
        {"a partition resized",
         {Msg::OpenResize{0, 0}, Msg::ResizeSlider{0.0f}, Msg::ApplyResize{}},
         [&](const app::InstallerApp& a) {
             const auto& ops = a.disk.staged_ops;
             const auto* r = std::get_if<app::StagedDiskOp::Resize>(&ops.at(0).kind);
             return part_label(a) + ", " + app::format_size(2'000'000'000) + " \u2192 " +
                    app::format_size(r ? r->new_size : 0);
         },
         nothing},
        // The row's own delete button goes with the staged delete: the
        // focus goes to the row, which says what was staged.
        {"a partition staged for deletion",
         {Msg::StageDelete{0, 0}},
         [&](const app::InstallerApp& a) { return part_label(a) + ", " + app::format_size(2'000'000'000); },
         [](const app::InstallerApp&) { return std::optional<std::string>(i18n::translate("disk.deleting")); }},
        {"a staged delete discarded",
         {Msg::StageDelete{0, 0}, Msg::DiscardOps{}},
         [&](const app::InstallerApp& a) { return part_label(a) + ", " + app::format_size(2'000'000'000); },
         nothing},
        {"a staged partition discarded",
         {Msg::OpenCreate{0, 1 * G + M, 10 * G}, Msg::ApplyCreate{}, Msg::DiscardOps{}},
         [](const app::InstallerApp& a) {
             return a.disk.rows[0].partitions[1].label + ", " + app::format_size(10 * G);
         },
         nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = page();
        const std::uint32_t before = a.focus_request;
        for (const Msg& m : c.steps) a.update(Msg(m));
        ASSERT_FALSE(a.dialog_is<app::CreateDialog>() || a.dialog_is<app::ResizeDialog>());
        ASSERT_NE(a.focus_request, before);
        const Frame f = frame_of(a);
        const zem::HitRegion* row = f.asking(a.focus_request);
        ASSERT_NE(row, nullptr) << "no row takes the focus";
        EXPECT_TRUE(row->focusable);
        const Node* n = f.node(*row);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->label, c.name(a));
        EXPECT_EQ(n->description, c.description(a));
    }
}

// A staged delete only dims its row: the row says it, and the batch's
// result is announced once it is applied, the focus going to the disk.
TEST_F(DiskAccess, AStagedDeleteIsReadAndTheBatchsResultAnnounced) {
    auto a = page();
    a.update(Msg::StageDelete{0, 0});
    const std::string row = a.disk.rows[0].partitions[0].label + ", " + app::format_size(2'000'000'000);
    {
        const Frame f = frame_of(a);
        const Node* n = f.named(row);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->description, i18n::translate("disk.deleting"));
        EXPECT_FALSE(f.named(i18n::translate("disk.applied")));
    }
    a.update(Msg::AskApply{});
    a.update(Msg::ConfirmApply{});
    settle(a);
    ASSERT_TRUE(a.disk.staged_ops.empty());
    ASSERT_EQ(a.dialog.index(), 0u) << "the batch did not end";
    const Frame f = frame_of(a);
    const Node* done = f.named(i18n::translate("disk.applied"));
    ASSERT_NE(done, nullptr) << "the result is not on the page";
    EXPECT_TRUE(done->live);
    const zem::HitRegion* disk = f.asking(a.focus_request);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(f.node(*disk)->label, a.disk.rows[0].label + ", " + app::format_size(a.disk.rows[0].size));
    // Leaving the page, or the next change, takes the result away: it no
    // longer holds, and must not be said again.
    a.set_page(app::Page::Account);
    a.set_page(app::Page::Disk);
    EXPECT_FALSE(frame_of(a).named(i18n::translate("disk.applied"))) << "said again on the page's next arrival";
    a.disk.applied = true;
    a.update(Msg::StageDelete{0, 0});
    EXPECT_FALSE(frame_of(a).named(i18n::translate("disk.applied")));
}

// A row too small to choose stays in the keyboard's reach: a control, in
// the Tab order, unavailable, with its reason as its description.
TEST_F(DiskAccess, ARowThatCannotBeChosenIsReachedAndSaysWhy) {
    drop_jobs();
    fx = std::make_shared<support::RecordingEffects>();
    effects_made.push_back(fx);
    fx->home = true;
    constexpr std::uint64_t used = 30'000'000'000;
    fx->system_size = used;
    fx->disks = {support::make_disk("/dev/sdb", 4 * G, {}),
                 support::make_disk("/dev/sdc", 200 * G,
                                    {{"/dev/sdc1", std::nullopt, "ext4", 1 * M, 20 * G, 1, false, false},
                                     {"/dev/sdc", std::nullopt, std::nullopt, 20 * G + M, 10 * G, 0, true, false}})};
    app::InstallerApp a(std::nullopt, false, false, fx);
    a.set_sender(fx->sender());
    a.first_frame_shown();
    a.set_page(app::Page::Disk);
    settle(a);
    ASSERT_TRUE(a.disk.system_size);
    // One need for every row; the whole disk adds its boot partition's room.
    const std::string part_need = app::format_size(install::system_need(used));
    const std::string disk_says = i18n::translate_with(
        "disk.too_small_disk",
        {{"size", "4.3\u00a0GB"}, {"need", part_need}, {"boot", app::format_size(install::WHOLE_DISK_RESERVE)}});
    const auto& sdc = a.disk.rows[1];
    struct Case {
        std::string name, reason;
    };
    const std::vector<Case> cases = {
        {a.disk.rows[0].label + ", 4.3\u00a0GB", disk_says},
        {sdc.partitions[0].label + ", " + app::format_size(20 * G),
         app::format_size(20 * G) + " is too small: the system needs at least " + part_need},
        {sdc.partitions[1].label + ", " + app::format_size(10 * G),
         app::format_size(10 * G) + " is too small: the system needs at least " + part_need},
    };
    const Frame f = frame_of(a);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Node* n = f.named(c.name);
        ASSERT_NE(n, nullptr) << "not in the tree";
        EXPECT_EQ(n->role, Role::Button);
        EXPECT_TRUE(n->disabled);
        EXPECT_EQ(n->description, c.reason);
        EXPECT_TRUE(f.focusable(c.name)) << "Tab skips it";
    }
    // A delete staged on a row that cannot be chosen is said as the row
    // shows it, without the reason it could not be chosen, which the row
    // no longer shows and which would hide the change.
    a.update(Msg::StageDelete{1, 0});
    ASSERT_EQ(a.disk.staged_ops.size(), 1u);
    const Frame staged = frame_of(a);
    const Node* n = staged.named(cases[1].name);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->disabled);
    EXPECT_EQ(n->description, i18n::translate("disk.deleting"));
}

// An install cancelled on the second of two disks: its note comes with the
// disk page, which had no focus to give back, and once it is closed the
// focus goes to that disk's row, not the first row nor nothing.
TEST_F(DiskAccess, AClosedInstallNoteHandsTheFocusToTheInstallsDisk) {
    auto a = make();
    fx->disks = {support::make_disk("/dev/sda", 64 * G), support::make_disk("/dev/sdb", 128 * G)};
    a.disk.rows = app::disk_rows(fx->disks);
    a.set_page(app::Page::Disk);
    a.update(Msg::SelectDisk{1});
    a.begin_install();
    settle(a); // the plan check's worker
    ASSERT_EQ(a.page, app::Page::Progress);
    fx->last_handle->update([](install::InstallSnapshot& s) {
        s.error = "cancelled";
        s.reasons = {ipc::make_refusal(ipc::RefusalKind::Cancelled, {})};
    });
    fx->deliver(a);
    ASSERT_EQ(a.page, app::Page::Disk);
    ASSERT_TRUE(a.shown_error());
    a.update(Msg::DismissError{});
    const Frame f = frame_of(a);
    const zem::HitRegion* asking = f.asking(a.focus_request);
    ASSERT_NE(asking, nullptr) << "no row asks for the focus";
    const Node* n = f.node(*asking);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->label, a.disk.rows.at(1).label + ", " + app::format_size(128 * G));
}

// A disk of many partitions, far longer than the window: the page's frame
// leaves the far rows' names to be made when read, and a screen reader's
// tree still names every far partition as its row shows it.
TEST_F(DiskAccess, AReaderFindsEveryRowOfALongListNamedAsItShows) {
    constexpr std::size_t PARTS = 200;
    auto a = make();
    std::vector<disks::Partition> parts;
    for (std::size_t k = 0; k < PARTS; ++k)
        parts.push_back({"/dev/sda" + std::to_string(k + 1), std::nullopt, std::nullopt, M + k * 100 * M, (k + 1) * M,
                         std::uint32_t(k + 1), false, false});
    fx->disks = {support::make_disk("/dev/sda", 64 * G, parts)};
    a.disk.rows = app::disk_rows(fx->disks);
    a.set_page(app::Page::Disk);
    const Frame f = frame_of(a);
    const auto later = std::count_if(f.layout.access_nodes.begin(), f.layout.access_nodes.end(),
                                     [](const zem::AccessNode& n) { return n.row_names != nullptr; });
    EXPECT_GT(later, std::ptrdiff_t(PARTS / 2));
    // The second half lies far below the window.
    const auto& rows = a.disk.rows[0].partitions;
    for (std::size_t k = PARTS / 2; k < rows.size(); ++k) {
        const app::PartitionRow& p = rows[k];
        if (p.free) continue;
        const std::string name = p.label + ", " + app::format_size(p.size);
        EXPECT_TRUE(f.named(name) != nullptr) << name;
    }
}

} // namespace

} // namespace disk_access_test
