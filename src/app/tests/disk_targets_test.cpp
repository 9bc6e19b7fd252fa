// What can and cannot be a target, as the disk page marks it: too small
// for the system (alone or once encrypted), what staged partitions leave of
// a gap, what cannot be written (a read-only disk, a mounted partition),
// and the failure of an install on a disk that turned out read-only.

#include "app_fixture.hpp"
#include "app/pages/disk_page.hpp"
#include "app/plan_check.hpp"
#include "install/preflight.hpp"
#include "support/view_probe.hpp"

#include <functional>

namespace disk_targets_test {

namespace {

using app::Msg;
using app::StagedDiskOp;
using support::all;
using support::icon_messages;
using support::message_of;
using support::shows;

using apptest::G;
using apptest::M;

} // namespace

// A system of 30 GB needs a root of 34.1 GB: a disk, partition or gap that
// cannot hold it says so in the size it shows, before anything is chosen,
// and a tap on it chooses nothing. The measure is a worker's: until it is
// there no row is marked, and a target chosen meanwhile that turns out too
// small is dropped.
class TooSmallTargets : public apptest::ThemedWizardTest {
protected:
    static constexpr std::uint64_t USED = 30'000'000'000;

    // sdb: a 4 GiB disk. sdc: 200 GiB with a 20 GiB and a 40 GiB partition,
    // a 10 GiB gap and a 100 GiB gap.
    app::InstallerApp measured_wizard() {
        drop_jobs();
        fx = std::make_shared<support::RecordingEffects>();
        effects_made.push_back(fx);
        fx->home = true;
        fx->system_size = USED;
        fx->disks = {
            support::make_disk("/dev/sdb", 4 * G, {}),
            support::make_disk("/dev/sdc", 200 * G,
                               {{"/dev/sdc1", std::nullopt, "ext4", 1 * M, 20 * G, 1, false, false},
                                {"/dev/sdc2", std::nullopt, "ext4", 20 * G + M, 40 * G, 2, false, false},
                                {"/dev/sdc", std::nullopt, std::nullopt, 60 * G + M, 10 * G, 0, true, false},
                                {"/dev/sdc3", std::nullopt, "ext4", 70 * G + M, 1 * G, 3, false, false},
                                {"/dev/sdc", std::nullopt, std::nullopt, 71 * G + M, 100 * G, 0, true, false}})};
        app::InstallerApp a(std::nullopt, false, false, fx);
        a.set_sender(fx->sender());
        a.first_frame_shown();
        a.set_page(app::Page::Disk);
        return a;
    }
};

TEST_F(TooSmallTargets, RowsSayWhyBeforeTheyAreChosen) {
    auto a = measured_wizard();
    // Nothing is measured on the loop: the rows come, and none can be
    // chosen until the worker's answer says whether the system fits.
    // The whole disk needs room for the boot partition beside the system,
    // and says so; a partition or gap only the system's.
    const std::string need = app::format_size(install::system_need(USED));
    ASSERT_EQ(need, "34.1\u00a0GB");
    const std::string disk_says = i18n::translate_with(
        "disk.too_small_disk",
        {{"size", "4.3\u00a0GB"}, {"need", need}, {"boot", app::format_size(install::WHOLE_DISK_RESERVE)}});
    a.disk.rows = app::disk_rows(fx->disks);
    EXPECT_FALSE(a.disk.system_size);
    EXPECT_FALSE(shows(a.view(), disk_says));
    a.update(Msg::SelectDisk{0});
    EXPECT_TRUE(app::is_none(a.disk.target)) << "a row was chosen before it was known to fit";

    take_disks(a);
    ASSERT_EQ(a.disk.system_size, std::optional<std::uint64_t>(USED));
    EXPECT_TRUE(app::is_none(a.disk.target)) << "a target that cannot hold the system stays chosen";

    struct Case {
        const char* name;
        Msg tap;
        std::optional<std::string> reason; // nothing: it fits and is chosen
    };
    const std::vector<Case> cases = {
        {"4 GiB disk", Msg::SelectDisk{0}, disk_says},
        {"20 GiB partition", Msg::SelectPartition{1, 0},
         app::format_size(20 * G) + " is too small: the system needs at least " + need},
        {"10 GiB gap", Msg::SelectPartition{1, 2},
         app::format_size(10 * G) + " is too small: the system needs at least " + need},
        {"40 GiB partition", Msg::SelectPartition{1, 1}, std::nullopt},
        {"100 GiB gap", Msg::SelectPartition{1, 4}, std::nullopt},
        {"200 GiB disk", Msg::SelectDisk{1}, std::nullopt},
    };
    const auto view = a.view();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a.disk.target = {};
        a.update(c.tap);
        if (c.reason) {
            EXPECT_TRUE(shows(view, *c.reason));
            EXPECT_FALSE(message_of(view, *c.reason)) << "a marked row still takes a tap";
            EXPECT_TRUE(app::is_none(a.disk.target));
        } else {
            EXPECT_FALSE(app::is_none(a.disk.target));
            a.update(Msg::AskInstall{});
            EXPECT_TRUE(a.dialog_is<app::InstallConfirm>());
            a.close_dialog();
        }
    }
    // A marked gap still takes a partition of its own (for data), only not the system.
    bool add_offered = false;
    for (const Msg& m : icon_messages(view))
        if (auto* c = m.get<Msg::OpenCreate>(); c && c->start == 60 * G + M) add_offered = true;
    EXPECT_TRUE(add_offered);
    // In every language the reason names the size the row shows, as the
    // language writes it.
    i18n::set_locale("de");
    EXPECT_TRUE(shows(a.view(), i18n::translate_with("disk.too_small_disk",
                                                     {{"size", "4,3\u00a0GB"},
                                                      {"need", "34,1\u00a0GB"},
                                                      {"boot", app::format_size(install::WHOLE_DISK_RESERVE)}})));
}

// One system states one minimum: the too-small disk, the too-small gap and
// the plan check's refusal of that disk all name the system's need, and no
// row states the larger sum a whole disk must have, which a user could not
// tell from the gap's. In every language.
TEST_F(TooSmallTargets, OneSystemStatesOneMinimum) {
    for (const char* lang : {"en", "de", "ja"}) {
        SCOPED_TRACE(lang);
        i18n::set_locale(lang);
        const std::string need = app::format_size(install::system_need(USED));
        const std::string disk_sum = app::format_size(install::minimum_target_bytes(USED, true, false));
        ASSERT_NE(need, disk_sum);
        auto a = measured_wizard();
        take_disks(a);
        const zem::Element view = a.view();
        std::vector<std::string> reasons;
        for (const zem::Text* t : all<zem::Text>(view))
            if (t->text.starts_with(app::format_size(4 * G) + " ") ||
                t->text.starts_with(app::format_size(10 * G) + " "))
                reasons.push_back(t->text);
        ASSERT_EQ(reasons.size(), 2u) << "the 4 GiB disk and the 10 GiB gap";
        a.update(Msg::SelectDisk{0});
        app::WizardChoices whole;
        whole.disks = a.disk.rows;
        whole.test = true;
        whole.target = app::TargetSelection{app::TargetSelection::WholeDisk{"/dev/sdb"}};
        const auto refused = app::plan_check(whole, USED);
        ASSERT_FALSE(refused);
        reasons.push_back(refused.error());
        for (const std::string& r : reasons) {
            EXPECT_NE(r.find(need), std::string::npos) << r;
            EXPECT_EQ(r.find(disk_sum), std::string::npos) << r;
        }
    }
    i18n::set_locale("en");
}

// What staged partitions leave of a gap is measured as the gap itself is:
// a rest too small for the system says so and takes no tap, a rest that
// holds it is offered.
TEST_F(TooSmallTargets, WhatStagedPartitionsLeaveIsMeasuredToo) {
    const std::string need = app::format_size(install::minimum_target_bytes(USED, false, false));
    struct Case {
        const char* name;
        std::uint64_t staged;
        bool fits;
    };
    const std::vector<Case> cases = {{"an 88 GiB partition leaves 12 GiB", 88 * G, false},
                                     {"a 10 GiB partition leaves 90 GiB", 10 * G, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = measured_wizard();
        take_disks(a);
        a.disk.staged_ops = {{StagedDiskOp::Create{"/dev/sdc", 71 * G + M, c.staged}}};
        const std::string rest = app::format_size(100 * G - c.staged);
        const std::string reason = rest + " is too small: the system needs at least " + need;
        const auto view = a.view();
        EXPECT_EQ(shows(view, reason), !c.fits);
        EXPECT_FALSE(message_of(view, reason)) << "a marked rest still takes a tap";
        // Either way the rest takes a partition of its own.
        bool add_offered = false;
        for (const Msg& m : icon_messages(view))
            if (auto* o = m.get<Msg::OpenCreate>(); o && o->start == 71 * G + M + c.staged) add_offered = true;
        EXPECT_TRUE(add_offered);
    }
}

// A disk the kernel holds read-only, and a partition the system has
// mounted, show why beside their size and are neither chosen nor edited:
// nothing could be written there. Erasing the disk would take the mounted
// partition with it, so the disk says that too; what else the disk holds
// stays as it was.
TEST_F(TooSmallTargets, WhatCannotBeWrittenSaysWhy) {
    const std::string sdc = app::format_size(200 * G);
    struct Case {
        const char* name;
        std::function<void(std::vector<disks::Disk>&)> make;
        std::string disk_says;
        std::optional<std::string> partition_says; // the 40 GiB partition
        bool gap_choosable;                        // the 100 GiB gap
    };
    const std::string ro = i18n::translate("disk.read_only");
    const std::string mounted =
        i18n::translate_with("disk.in_use_mounted", {{"part", "/dev/sdc2"}, {"point", "/media/data"}});
    const std::vector<Case> cases = {
        {"read-only disk", [](auto& d) { d[1].read_only = true; }, sdc + " \u2014 " + ro, std::nullopt, false},
        {"mounted partition", [](auto& d) { d[1].partitions[1].mount_point = "/media/data"; },
         sdc + " \u2014 " + mounted, app::format_size(40 * G) + " \u2014 " + mounted, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = measured_wizard();
        c.make(fx->disks);
        take_disks(a);
        const auto view = a.view();
        EXPECT_TRUE(shows(view, c.disk_says));
        if (c.partition_says) {
            EXPECT_TRUE(shows(view, *c.partition_says));
        }
        a.update(Msg::SelectDisk{1});
        EXPECT_TRUE(app::is_none(a.disk.target)) << "the disk was chosen";
        a.update(Msg::SelectPartition{1, 1});
        EXPECT_TRUE(app::is_none(a.disk.target)) << "the partition was chosen";
        a.update(Msg::SelectPartition{1, 4});
        EXPECT_EQ(!app::is_none(a.disk.target), c.gap_choosable);
        // No edit of what cannot be written is offered.
        for (const Msg& m : icon_messages(view)) {
            if (auto* d = m.get<Msg::StageDelete>(); d && d->disk == 1) {
                EXPECT_TRUE(c.gap_choosable && d->partition != 1) << "delete offered";
            }
            if (auto* r = m.get<Msg::OpenResize>(); r && r->disk == 1) {
                EXPECT_TRUE(c.gap_choosable && r->partition != 1) << "resize offered";
            }
            if (auto* o = m.get<Msg::OpenCreate>(); o && o->disk == 1) {
                EXPECT_TRUE(c.gap_choosable) << "add offered";
            }
        }
    }
}

// A disk whose table no change may be made to (two entries overlap) says
// why on its partitions and gaps, in the user's language, offers none of
// them as the target and no delete, resize or add; the whole disk, which a
// new table replaces, is still offered.
TEST_F(TooSmallTargets, AnInvalidTableOffersOnlyTheWholeDisk) {
    for (const char* lang : {"en", "de"}) {
        SCOPED_TRACE(lang);
        i18n::set_locale(lang);
        auto a = measured_wizard();
        fx->disks[1].table_fault = ipc::Failure(ipc::RefusalKind::TableOverlap, {"/dev/sdc", "1", "2"});
        take_disks(a);
        const std::string why =
            i18n::translate_with("refusal.table_overlap", {{"disk", "/dev/sdc"}, {"first", "1"}, {"second", "2"}});
        const auto view = a.view();
        EXPECT_TRUE(shows(view, app::format_size(40 * G) + " \u2014 " + why));
        for (const Msg& m : icon_messages(view)) {
            EXPECT_FALSE(m.get<Msg::StageDelete>() && m.get<Msg::StageDelete>()->disk == 1) << "delete offered";
            EXPECT_FALSE(m.get<Msg::OpenResize>() && m.get<Msg::OpenResize>()->disk == 1) << "resize offered";
            EXPECT_FALSE(m.get<Msg::OpenCreate>() && m.get<Msg::OpenCreate>()->disk == 1) << "add offered";
        }
        a.update(Msg::SelectPartition{1, 1});
        EXPECT_TRUE(app::is_none(a.disk.target)) << "the partition was chosen";
        a.update(Msg::SelectPartition{1, 4});
        EXPECT_TRUE(app::is_none(a.disk.target)) << "the gap was chosen";
        a.update(Msg::SelectDisk{1});
        EXPECT_FALSE(app::is_none(a.disk.target)) << "the whole disk was not offered";
    }
    i18n::set_locale("en");
}

// An install that stopped on a disk that turned out read-only does not
// advise installing there again, and says why in the user's language, not
// in the kernel's English.
TEST_F(TooSmallTargets, AnInstallStoppedOnAReadOnlyDiskSaysSo) {
    for (const char* lang : {"en", "de"}) {
        SCOPED_TRACE(lang);
        i18n::set_locale(lang);
        const std::string again = i18n::translate("error.install_incomplete");
        for (bool read_only : {false, true}) {
            SCOPED_TRACE(read_only ? "read-only" : "writable");
            auto a = make();
            a.update(Msg::SelectDisk{0});
            a.begin_install();
            settle(a);
            ASSERT_EQ(a.page, app::Page::Progress);
            fx->disks[0].read_only = read_only;
            fx->last_handle->update([](install::InstallSnapshot& s) {
                s.error = "wipe head /dev/sda: Operation not permitted";
                s.reasons = {ipc::Refusal{ipc::RefusalKind::Other, {}}};
            });
            fx->deliver(a);
            settle(a);
            EXPECT_EQ(a.page, app::Page::Disk);
            const auto shown = a.shown_error();
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->find(again) != std::string::npos, !read_only) << *shown;
            EXPECT_EQ(shown->find("Operation not permitted") != std::string::npos, !read_only) << *shown;
            if (read_only) {
                EXPECT_EQ(*shown, i18n::translate_with("error.install_read_only", {{"disk", a.disk.rows[0].label}}));
            }
        }
    }
    i18n::set_locale("en");
}

// The page's mark and the plan check's refusal are one rule: at the least a
// target needs and one byte below it, for each kind of target, a row is
// marked exactly when the plan check would refuse it for its size.
TEST_F(TooSmallTargets, TheMarkAndThePlanCheckAgree) {
    struct Case {
        const char* name;
        bool whole;
        std::uint64_t bytes;
    };
    const std::uint64_t disk_least = install::minimum_target_bytes(USED, true, false);
    const std::uint64_t part_least = install::minimum_target_bytes(USED, false, false);
    const std::vector<Case> cases = {
        {"disk at the least", true, disk_least},       {"disk a byte short", true, disk_least - 1},
        {"gap at the least", false, part_least},       {"gap a byte short", false, part_least - 1},
        {"partition at the least", false, part_least}, {"partition a byte short", false, part_least - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool gap = std::string(c.name).starts_with("gap");
        app::DiskRow row;
        row.path = "/dev/sdd";
        row.table = "gpt";
        row.size = c.whole ? c.bytes : 4 * c.bytes;
        app::PartitionRow p;
        p.start = M;
        p.size = c.bytes;
        p.free = gap;
        p.number = gap ? 0 : 1;
        row.partitions = {p};
        app::WizardChoices s;
        s.disks = {row};
        s.test = true;
        s.target =
            c.whole ? app::TargetSelection{app::TargetSelection::WholeDisk{"/dev/sdd"}} : app::from_row("/dev/sdd", p);
        const bool marked = app::too_small_text(c.bytes, c.whole, USED).has_value();
        EXPECT_EQ(marked, c.bytes < (c.whole ? disk_least : part_least));
        EXPECT_EQ(marked, !app::plan_check(s, USED).has_value());
    }
}

// Encryption is chosen after the target, on the account page: a target that
// holds the system but not its encrypted layout, or an MBR without an entry
// for /boot, is said there while encryption is on, not once the install
// would start.
TEST_F(TooSmallTargets, WhatOnlyEncryptionMakesFailIsSaidWhereItIsChosen) {
    auto a = measured_wizard();
    fx->disks[1].partitions[1].size = 32 * G; // 34.4 GB: the plain root fits, the encrypted one not
    std::vector<disks::Partition> four;
    for (std::uint32_t n = 1; n <= 4; ++n)
        four.push_back({"/dev/sde" + std::to_string(n), std::nullopt, "ext4", n * 50 * G, 50 * G, n, false, false});
    fx->disks.push_back(support::make_disk("/dev/sde", 256 * G, four, "msdos"));
    take_disks(a);
    using K = install::PlanRefusal::Kind;
    const std::string too_small =
        app::refusal_text({K::TargetTooSmall, {}, 32 * G - install::ENCRYPTION_RESERVE, install::system_need(USED)});
    const std::string mbr_full = app::refusal_text({K::MbrFull, "/dev/sde", 0, 0});
    struct Case {
        const char* name;
        Msg tap;
        std::optional<std::string> said; // with encryption on
    };
    const std::vector<Case> cases = {
        {"partition that holds only the plain root", Msg::SelectPartition{1, 1}, too_small},
        {"primary partition of a full MBR", Msg::SelectPartition{2, 0}, mbr_full},
        {"partition with room for both", Msg::SelectPartition{1, 4}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a.set_page(app::Page::Disk);
        a.disk.target = {};
        a.update(c.tap);
        ASSERT_FALSE(app::is_none(a.disk.target)) << "the plain install fits: the row is choosable";
        a.set_page(app::Page::Account);
        a.account.username = "ann";
        a.account.password = a.account.password_confirm = "secret";
        a.account.encrypt = true;
        const std::string cont = i18n::translate("common.continue");
        const std::string user_field = i18n::translate("account.username_ph");
        if (c.said) {
            EXPECT_TRUE(shows(a.view(), *c.said));
            // The page holds the user where the choice can still change,
            // and a screen reader hears why as it appears.
            EXPECT_FALSE(message_of(a.view(), cont)) << "Continue goes on to a refusal";
            EXPECT_FALSE(support::submitted_from(a.view(), user_field)) << "Return goes on to a refusal";
            bool live = false;
            const zem::Element view = a.view();
            for (const zem::Text* t : all<zem::Text>(view)) live = live || (t->text == *c.said && t->live);
            EXPECT_TRUE(live) << "the reason is not announced";
        } else {
            EXPECT_FALSE(shows(a.view(), too_small));
            EXPECT_FALSE(shows(a.view(), mbr_full));
            auto next = message_of(a.view(), cont);
            EXPECT_TRUE(next && next->is<Msg::Next>()) << "a target that takes encryption is held back";
        }
        a.account.encrypt = false;
        if (c.said) {
            EXPECT_FALSE(shows(a.view(), *c.said)) << "said with encryption off";
        }
        auto next = message_of(a.view(), cont);
        EXPECT_TRUE(next && next->is<Msg::Next>()) << "switching encryption off does not free Continue";
    }
}

} // namespace disk_targets_test
