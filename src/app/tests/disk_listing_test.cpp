// When the wizard lists the disks again before its disk page, and when the
// listing it has will do.

#include "app_fixture.hpp"

#include <algorithm>

namespace disk_listing_test {

namespace {

using app::Msg;
using app::Page;

// The language is picked while the disks the wizard listed at its start
// still stand: the disk page shows that listing, not a second one. Where the
// disks moved since (a disk added: the generation differs), or where that
// cannot be told, they are listed again, and the page shows the new disks.
TEST(DiskListing, APickedLanguageListsAgainOnlyWhenTheDisksChanged) {
    struct Case {
        const char* name;
        std::optional<std::string> at_start, at_pick;
        bool first_answered; // the first listing's answer came before the pick
        bool disk_added;
        int listings;
    };
    const Case cases[] = {
        {"nothing changed", "g1", "g1", true, false, 1},
        {"nothing changed, the first listing still running", "g1", "g1", false, false, 1},
        {"a disk added", "g1", "g2", true, true, 2},
        {"a disk added while the first listing ran", "g1", "g2", false, true, 2},
        {"no generation to be read", std::nullopt, std::nullopt, true, false, 2},
        {"none at the pick", "g1", std::nullopt, true, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fx = std::make_shared<support::RecordingEffects>();
        fx->disks = {support::make_disk("/dev/sda", 64ull << 30)};
        app::InstallerApp a(std::nullopt, false, false, fx);
        a.set_sender(fx->sender());
        fx->generation = c.at_start;
        a.first_frame_shown();
        if (c.first_answered) fx->settle(a);
        fx->generation = c.at_pick;
        if (c.disk_added) fx->disks.push_back(support::make_disk("/dev/sdb", 32ull << 30));
        a.set_page(Page::Language);
        a.update(Msg::PickLanguage{"de"});
        fx->settle(a);
        a.set_page(Page::Disk);
        fx->settle(a);
        EXPECT_EQ(std::count(fx->calls.begin(), fx->calls.end(), "list_disks"), c.listings);
        EXPECT_EQ(a.disk.rows.size(), fx->disks.size());
    }
}

} // namespace

} // namespace disk_listing_test
