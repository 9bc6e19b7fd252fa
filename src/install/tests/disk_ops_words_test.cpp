// The disk page's refusals as a German user reads them, from the real
// daemon on loop disks: the daemon says what each refusal is beside its
// English text, and the wizard's wording of that comes out in German, a
// batch's several refusals one a line.
#include "disk_ops_fixtures.hpp"

#include "app/daemon_error.hpp"
#include "i18n/translate.hpp"

#include <base/fd.hpp>

#include <sys/file.h>

namespace disk_ops_words_test {

using namespace disk_ops_fixtures;

namespace {

// The answer to `ops` as the disk page shows it in German.
std::string shown_in_german(const support::DaemonProcess& daemon, std::vector<RemoteDiskOp> ops) {
    const auto ex = support::exchange(daemon.socket_path(), batch_line(std::move(ops)));
    i18n::set_locale("de");
    std::string shown = app::daemon_error_text(app::DaemonError(failure_of(ex.received), reasons_of(ex.received)));
    i18n::set_locale("en");
    return shown;
}

} // namespace

TEST(DiskOpsWords, TheDiskPagesRefusalsComeOutInGerman) {
    REQUIRE_LOOP();
    auto held = LoopDisk::partitioned(64 * MIB, "label: gpt\nsize=16MiB\nsize=16MiB\n");
    ASSERT_TRUE(held) << held.error();
    auto backing = LoopDisk::partitioned(64 * MIB, "label: gpt\nsize=16MiB\nsize=16MiB\n");
    ASSERT_TRUE(backing) << backing.error();
    auto mounted = LoopDisk::partitioned(64 * MIB, "label: gpt\nsize=16MiB\nsize=16MiB\n");
    ASSERT_TRUE(mounted) << mounted.error();
    auto bare = LoopDisk::create(64 * MIB);
    ASSERT_TRUE(bare) << bare.error();
    ASSERT_EQ(run_command({"mkfs.ext4", "-q", mounted->part(1)}).exit_code, 0);
    auto mount = support::Mounted::create(mounted->part(1), true);
    ASSERT_TRUE(mount) << mount.error();
    auto daemon = pending_daemon();
    if (!daemon) GTEST_SKIP() << daemon.error();
    auto holder = Holder::start(held->part(2));
    ASSERT_TRUE(holder) << holder.error();
    auto over = SecondLoop::attach(backing->part(1), false);
    ASSERT_TRUE(over) << over.error();

    const std::string held_open = held->part(2) + " wird vom Prozess " + std::to_string((*holder)->pid()) +
                                  " (sleep) offen gehalten. Beende ihn zuerst; es wurde nichts geändert.";
    const std::string backs = backing->part(1) + " liegt unter dem Loop-Gerät " + (*over)->path() +
                              ". Löse es zuerst; es wurde nichts geändert.";
    // Mounted in the test's namespace, which the daemon's own does not show.
    const std::string in_use = mounted->part(1) +
                               " wird verwendet: Es ist anderswo eingehängt oder geöffnet. Gib es zuerst frei; es "
                               "wurde nichts geändert.";
    const ipc::DiskIdentity other_disk{bare->bytes() * 2, 512, std::nullopt, std::nullopt};
    // No disk at all: the system's words stand beside the German sentence.
    support::TempDir dir;
    const std::string no_disk = dir.path() + "/no-disk";
    std::ofstream(no_disk) << std::string(4096, 'x');
    struct Case {
        const char* name;
        std::vector<RemoteDiskOp> ops;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"held open by a process", {RemoteDiskOp::Delete{held->path(), {2}}}, held_open},
        {"the backing of a loop device", {RemoteDiskOp::Delete{backing->path(), {1}}}, backs},
        {"mounted", {RemoteDiskOp::Wipe{mounted->path()}}, in_use},
        {"a batch refused three times, one line each",
         {RemoteDiskOp::Delete{held->path(), {2}}, RemoteDiskOp::Delete{backing->path(), {1}},
          RemoteDiskOp::Delete{mounted->path(), {1}}},
         held_open + "\n" + backs + "\n" + in_use},
        // The gate's own refusals: another disk at the listed path, and a
        // disk without a table to edit.
        {"another disk at the path",
         {RemoteDiskOp::Wipe{bare->path(), other_disk}},
         bare->path() + " ist nicht mehr der Datenträger, der aufgelistet wurde. Es wurde nichts geschrieben. Lies die "
                        "Datenträger neu ein."},
        {"no table",
         {RemoteDiskOp::Create{bare->path(), MIB, MIB}},
         "Auf " + bare->path() + " gibt es keine Partitionstabelle, daher konnte dort nichts geändert werden."},
        {"a change failing in the system's words",
         {RemoteDiskOp::Wipe{no_disk}},
         no_disk + " konnte nicht geändert werden (" + no_disk + " is not a block device)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown_in_german(**daemon, c.ops), c.want) << (*daemon)->log();
    }

    // Another program holding the disk's lock, as sfdisk --lock does.
    base::Fd lock(::open(bare->path().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(lock);
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
    EXPECT_EQ(shown_in_german(**daemon, {RemoteDiskOp::Wipe{bare->path()}}),
              "Ein anderes Programm ändert gerade " + bare->path() +
                  ". Warte, bis es fertig ist, und versuche es erneut; nichts wurde geändert.");
}

} // namespace disk_ops_words_test
