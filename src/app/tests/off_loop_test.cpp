// Work that takes as long as the machine makes it (every disk probed, a file
// system read whole to measure it) never holds the loop: the screen is drawn
// and input handled while it runs. The slow parts here are stand-ins that
// wait for the test to let them go, so the order of events, not a timing,
// shows where the work ran.

#include "app/disk_editor.hpp"
#include "app_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/view_probe.hpp"
#include "support/wait.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace off_loop_test {

namespace {

using namespace std::chrono_literals;
using app::Msg;
using app::Page;
using support::wait_until;

// How long the loop may take to hand back a message that starts work.
// Reaching it means the loop ran the work itself.
constexpr auto LOOP_LIMIT = 10s;

// Handles `m` on a thread standing in for the loop's; whether it came back
// before the slow work was let go (`release`, called either way so the
// work ends).
bool handled_before_release(app::InstallerApp& a, Msg m, const std::function<void()>& release) {
    std::atomic<bool> back{false};
    std::thread loop([&] {
        a.update(std::move(m));
        back = true;
    });
    const bool in_time = wait_until([&] { return back.load(); }, LOOP_LIMIT);
    release();
    loop.join();
    return in_time;
}

// Takes the one job the wizard left for a worker and runs it on a thread
// of its own, as a worker would.
std::thread run_worker(support::RecordingEffects& fx) {
    EXPECT_EQ(fx.pending_jobs.size(), 1u);
    app::Job job = std::move(fx.pending_jobs.front());
    fx.pending_jobs.pop_front();
    return std::thread(std::move(job));
}

class OffLoop : public apptest::WizardTest {};

TEST_F(OffLoop, AFailedInstallListsTheDisksOnAWorker) {
    auto a = make();
    a.update(Msg::SelectPartition{0, 0});
    a.begin_install();
    settle(a);
    ASSERT_EQ(a.page, Page::Progress);

    // Listing after the install probes every disk: here it lasts until the
    // test lets it go. The install took the partition away.
    std::vector<disks::Disk> after = fx->disks;
    after[0].partitions.erase(after[0].partitions.begin());
    std::atomic<bool> listing{false}, go{false};
    fx->disk_source = [&, after] {
        listing = true;
        wait_until([&] { return go.load(); });
        return after;
    };
    fx->last_handle->update([](install::InstallSnapshot& s) { s.error = "copy failed"; });
    auto sent = fx->take_sent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(handled_before_release(a, std::move(sent[0]), [&] { go = true; }))
        << "the failure waited for the disks to be listed";
    go = false;

    EXPECT_EQ(a.page, Page::Disk);
    EXPECT_EQ(a.shown_error(), "copy failed");
    // While the listing runs the page is drawn and answers.
    std::thread worker = run_worker(*fx);
    ASSERT_TRUE(wait_until([&] { return listing.load(); }));
    (void)a.view();
    a.update(Msg::DismissError{});
    EXPECT_FALSE(a.dialog_open());
    go = true;
    worker.join();
    fx->deliver(a);
    ASSERT_EQ(a.disk.rows.size(), 1u);
    EXPECT_EQ(a.disk.rows[0].partitions.size(), 1u);
    // The target the install took away is judged against the rows it had.
    EXPECT_TRUE(app::is_none(a.disk.target));
}

// resize2fs as slow as on a large file system: it says it started, and
// answers -P only once the test lets it (or, the test gone, after a while);
// tune2fs knows no block size.
class SlowMeasurer {
public:
    SlowMeasurer() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin") {
        const std::string script = dir_.path() + "/resize2fs";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "# Stand-in for resize2fs -P: slow until the test lets it answer.\n"
                                 "cd '"
                              << dir_.path()
                              << "'\n: > started\n"
                                 "i=0\n"
                                 "while [ ! -e go ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i + 1)); done\n"
                                 "echo 'Estimated minimum size of the filesystem: 25600'\n";
        std::filesystem::permissions(script, std::filesystem::perms(0755));
        // No block size to be read: the default one.
        const std::string tune = dir_.path() + "/tune2fs";
        std::ofstream(tune) << "#!/bin/sh\n# Stand-in for tune2fs -l on a partition that is not there.\nexit 1\n";
        std::filesystem::permissions(tune, std::filesystem::perms(0755));
        ::setenv("PATH", (dir_.path() + ":" + old_path_).c_str(), 1);
    }
    ~SlowMeasurer() { ::setenv("PATH", old_path_.c_str(), 1); }
    SlowMeasurer(const SlowMeasurer&) = delete;
    SlowMeasurer& operator=(const SlowMeasurer&) = delete;
    bool started() const { return std::filesystem::exists(dir_.path() + "/started"); }
    void release() { std::ofstream(dir_.path() + "/go").put('\n'); }

private:
    support::TempDir dir_;
    std::string old_path_;
};

TEST_F(OffLoop, TheResizeDialogMeasuresOnAWorker) {
    SlowMeasurer measurer;
    auto a = make();
    ASSERT_EQ(a.disk.rows[0].partitions[0].fs, "ext4");
    a.set_page(Page::Disk);
    // Let go only where it runs already: the loop waiting for it.
    ASSERT_TRUE(handled_before_release(a, Msg::OpenResize{0, 0}, [&] {
        if (measurer.started()) measurer.release();
    })) << "opening the dialog waited for resize2fs";

    const auto* dlg = a.dialog_as<app::ResizeDialog>();
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(dlg->measuring);
    const std::uint64_t size = a.disk.rows[0].partitions[0].size;
    std::thread worker = run_worker(*fx);
    ASSERT_TRUE(wait_until([&] { return measurer.started(); }));
    // While it measures, the dialog says so and offers only Cancel; the
    // slider and Accept wait for the answer.
    auto view = a.view();
    EXPECT_TRUE(support::shows(view, i18n::translate("disk.resize_measuring")));
    EXPECT_FALSE(support::has_control(view, i18n::translate("disk.dialog_accept")));
    EXPECT_TRUE(support::message_of(view, i18n::translate("disk.dialog_cancel")));
    a.update(Msg::ResizeSlider{0.1f});
    a.update(Msg::ApplyResize{});
    EXPECT_EQ(a.dialog_as<app::ResizeDialog>()->size, size);
    EXPECT_TRUE(a.disk.staged_ops.empty());
    measurer.release();
    worker.join();
    fx->deliver(a);
    dlg = a.dialog_as<app::ResizeDialog>();
    ASSERT_NE(dlg, nullptr);
    EXPECT_FALSE(dlg->measuring);
    EXPECT_EQ(dlg->min, 25600u * 4096u); // blocks of tune2fs's default size
    a.update(Msg::ResizeSlider{0.0f});
    EXPECT_EQ(a.dialog_as<app::ResizeDialog>()->size, dlg->min);
}

// A measure answers the dialog it was started for, and no other.
TEST_F(OffLoop, AMeasureOfAClosedDialogIsDropped) {
    SlowMeasurer measurer;
    auto a = make();
    a.set_page(Page::Disk);
    a.update(Msg::OpenResize{0, 0});
    const std::uint64_t first = *a.dialog_as<app::ResizeDialog>()->measuring;
    a.update(Msg::CancelResize{});
    a.update(Msg::OpenResize{0, 0});
    const std::uint64_t second = *a.dialog_as<app::ResizeDialog>()->measuring;
    ASSERT_NE(first, second);
    a.update(Msg::ResizeMeasured{first, 64u << 20});
    EXPECT_TRUE(a.dialog_as<app::ResizeDialog>()->measuring);
    // Nothing could be told: the file system may only grow.
    a.update(Msg::ResizeMeasured{second, std::nullopt});
    const auto* dlg = a.dialog_as<app::ResizeDialog>();
    EXPECT_FALSE(dlg->measuring);
    EXPECT_EQ(dlg->min, a.disk.rows[0].partitions[0].size);
}

} // namespace

} // namespace off_loop_test
