// The target while an install fills it, through the real daemon: another
// user reaches nothing of it, and a program the install did not start that
// still holds it keeps the install from saying it finished.
#include "install_e2e_fixture.hpp"

#include <csignal>

namespace install_e2e_target_test {

using namespace install_e2e;

namespace {

// Stands in for the live side's chroot: when the boot loader is installed
// (the target mounted and filled), another user (nobody) tries to list the
// target and to plant a file in its tmp, each outcome written to
// /run/standins/nobody-*; with `hold`, a program outside the target (its
// root and working directory "/", a session of its own, `tag` on its
// command line) keeps a file of the target open for writing, as a user's
// program that found its way in would.
std::pair<std::string, std::string> reaching_in(const std::string& tag, bool hold) {
    const std::string target = "/run/tavix-install/root";
    return {"chroot",
            "#!/bin/sh\n"
            "if [ \"$2\" = grub-install ] && [ ! -e /run/standins/nobody-list ]; then\n"
            "  setpriv=$(command -v setpriv || echo /run/host-root/usr/bin/setpriv)\n"
            "  $setpriv --reuid=65534 --regid=65534 --clear-groups -- ls " +
                target + " >/run/standins/nobody-list 2>&1; echo \"exit $?\" >>/run/standins/nobody-list\n" +
                "  $setpriv --reuid=65534 --regid=65534 --clear-groups -- sh -c ': >" + target +
                "/tmp/planted' >/run/standins/nobody-plant 2>&1; echo \"exit $?\" >>/run/standins/nobody-plant\n" +
                (hold ? "  (cd / && exec setsid sleep " + tag + " 3>>" + target +
                            "/var/tmp/held </dev/null >/dev/null 2>&1 &)\n"
                      : std::string()) +
                "fi\n"
                "exec /run/host-root/usr/sbin/chroot \"$@\"\n"};
}

bool denied(const std::string& outcome) {
    return outcome.find("Permission denied") != std::string::npos && outcome.find("exit 0") == std::string::npos;
}

} // namespace

// While the target is mounted and filled, another user can neither read
// its root nor write into its tmp (1777 on the installed system): the
// directory above it is root's alone. A program the install did not start
// that holds a file of the target open at the end fails the install with
// its name, and is not ended by it; a program of nobody's is never left
// writing after a "done".
TEST_F(InstallEndToEnd, TheTargetIsRootsAloneAndAHolderFailsTheEnd) {
    struct Case {
        const char* name;
        bool hold;
    };
    for (const Case c : {Case{"nobody holds it", false}, Case{"a program holds it", true}}) {
        SCOPED_TRACE(c.name);
        auto disk = support::LoopDisk::create(6144 * MIB);
        ASSERT_TRUE(disk) << disk.error();
        const std::string tag = leftover_tag();
        Live live{"efi", {}, {reaching_in(tag, c.hold)}};
        std::vector<std::string> left;
        live.after = [&](const support::LiveDaemon&) { left = left_running(tag); };
        auto o = install(live, plan_for(*disk, ipc::TargetMode::WholeDisk{}, false));
        for (const auto& l : left_running(tag)) ::kill(std::stoi(l.substr(0, l.find(':'))), SIGKILL);
        const std::string list = read_file(dir_.path() + "/standins/nobody-list");
        const std::string plant = read_file(dir_.path() + "/standins/nobody-plant");
        ASSERT_NE(list, "") << "the target was never reached for:\n" << o.log;
        EXPECT_TRUE(denied(list)) << list;
        EXPECT_TRUE(denied(plant)) << plant;
        if (!c.hold) {
            EXPECT_TRUE(o.end.done) << o.log;
            continue;
        }
        EXPECT_FALSE(o.end.done) << o.log;
        ASSERT_TRUE(o.end.error.has_value()) << o.log;
        EXPECT_TRUE(o.end.error->starts_with("/run/tavix-install/root is held by programs the install did not start: "))
            << *o.end.error;
        EXPECT_NE(o.end.error->find(" (sleep, open file)"), std::string::npos) << *o.end.error;
        ASSERT_FALSE(o.end.reasons.empty());
        EXPECT_EQ(o.end.reasons.front().kind, ipc::RefusalKind::TargetHeld);
        EXPECT_EQ(left.size(), 1u) << "the holder was ended by the install";
    }
}

} // namespace install_e2e_target_test
