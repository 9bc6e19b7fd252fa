// A staged account applied over more than one boot: a failed attempt puts
// the image's user back for the next boot to try again; one that could not
// even put it back is finished where it stopped; an account that exists for
// another reason is refused.
#include "firstboot_fixtures.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace firstboot_account_test {

namespace {

using namespace firstboot_test;

// Field `index` (from 0) of a passwd line.
std::string field(const std::string& line, int index) {
    std::size_t at = 0;
    for (int i = 0; i < index; ++i) at = line.find(':', at) + 1;
    return line.substr(at, line.find(':', at) - at);
}

TEST_F(Firstboot, PartlyAppliedAccountIsPutBackAndAppliedLater) {
    auto pristine = support::debian_root();
    if (!pristine) GTEST_SKIP() << pristine.error();
    struct Case {
        const char* name;
        std::string obstacle; // below the root
        bool directory;       // else a file
        std::string failure;  // after "firstboot: apply account: "
    };
    const std::vector<Case> cases = {
        {"the home cannot move", "/home/ann", false,
         "chroot exited with exit status: 12: usermod: directory /home/ann exists"},
        {"the host name cannot be written", "/etc/hostname", true, "write hostname: Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = support::OverlayRoot::create(*pristine, "overlay");
        ASSERT_TRUE(root) << root.error();
        const std::string R = (*root)->path();
        // The image's user with the password every copy of the image shares.
        ASSERT_EQ(support::run_command({"chroot", R, "chpasswd"}, "vessara:image-pass\n").exit_code, 0);
        const auto image_user = account_line(R + "/etc/passwd", "vessara");
        ASSERT_TRUE(image_user);
        write_file(R + STATE + "/account-staged", "ann\nbox\npw\n");
        write_file(R + STATE + "/configure-pending", "");
        stdfs::remove(R + c.obstacle);
        if (c.directory) stdfs::create_directories(R + c.obstacle + "/x");
        else write_file(R + c.obstacle, "in the way");

        auto r = firstboot(R);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->status, 0);
        EXPECT_EQ(r->err, "firstboot: applying staged account ann\nfirstboot: apply account: " + c.failure + "\n");
        EXPECT_EQ(markers(R), (std::set<std::string>{"account-staged", "configure-pending"}));
        EXPECT_FALSE(account_line(R + "/etc/passwd", "ann"));
        EXPECT_EQ(account_line(R + "/etc/passwd", "vessara"), image_user);
        EXPECT_TRUE(stdfs::is_directory(R + "/home/vessara"));
        auto sh = account_line(R + "/etc/shadow", "vessara");
        ASSERT_TRUE(sh);
        EXPECT_FALSE(password_verifies(*sh, "image-pass")) << *sh;
        EXPECT_TRUE(password_verifies(*sh, "pw")) << *sh;

        // Out of the way: the next boot applies it whole.
        stdfs::remove_all(R + c.obstacle);
        r = firstboot(R);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->err, "firstboot: applying staged account ann\n");
        EXPECT_EQ(markers(R), std::set<std::string>{"configured"});
        EXPECT_FALSE(account_line(R + "/etc/passwd", "vessara"));
        auto pw = account_line(R + "/etc/passwd", "ann");
        ASSERT_TRUE(pw);
        EXPECT_NE(pw->find(":/home/ann:"), std::string::npos) << *pw;
        EXPECT_TRUE(stdfs::is_directory(R + "/home/ann"));
        EXPECT_FALSE(stdfs::exists(R + "/home/vessara"));
        sh = account_line(R + "/etc/shadow", "ann");
        ASSERT_TRUE(sh);
        EXPECT_TRUE(password_verifies(*sh, "pw")) << *sh;
        EXPECT_EQ(read_file(R + "/etc/hostname"), "box\n");
    }
}

// The move of the home, or a later step, fails and so does putting the
// image's user back (a usermod in front of the root's own refuses that
// rename): the image's user stays renamed, and on the next boot the account
// is recognised as that user and finished, not refused as an existing one.
TEST_F(Firstboot, AnAccountLeftRenamedIsFinishedOnALaterBoot) {
    auto pristine = support::debian_root();
    if (!pristine) GTEST_SKIP() << pristine.error();
    const std::string put_back =
        "; putting vessara back: chroot exited with exit status: 1: usermod: cannot lock /etc/passwd\n";
    struct Case {
        const char* name;
        std::string obstacle; // below the root
        bool directory;       // else a file
        std::string failure;  // after "firstboot: apply account: "
    };
    const std::vector<Case> cases = {
        {"the home cannot move", "/home/ann", false,
         "chroot exited with exit status: 12: usermod: directory /home/ann exists"},
        {"the host name cannot be written", "/etc/hostname", true, "write hostname: Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = support::OverlayRoot::create(*pristine, "overlay");
        ASSERT_TRUE(root) << root.error();
        const std::string R = (*root)->path();
        write_file(R + "/usr/local/sbin/usermod",
                   "#!/bin/sh\n"
                   "case \" $* \" in *\" -l vessara \"*) echo 'usermod: cannot lock /etc/passwd' >&2; exit 1;; esac\n"
                   "exec /usr/sbin/usermod \"$@\"\n");
        stdfs::permissions(R + "/usr/local/sbin/usermod", stdfs::perms(0755));
        const auto image_user = account_line(R + "/etc/passwd", "vessara");
        ASSERT_TRUE(image_user);
        write_file(R + STATE + "/account-staged", "ann\nbox\npw\n");
        write_file(R + STATE + "/configure-pending", "");
        stdfs::remove(R + c.obstacle);
        if (c.directory) stdfs::create_directories(R + c.obstacle + "/x");
        else write_file(R + c.obstacle, "in the way");

        auto r = firstboot(R);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->err, "firstboot: applying staged account ann\nfirstboot: apply account: " + c.failure + put_back);
        EXPECT_EQ(markers(R), (std::set<std::string>{"account-staged", "configure-pending"}));
        ASSERT_FALSE(account_line(R + "/etc/passwd", "vessara"));

        stdfs::remove_all(R + c.obstacle);
        r = firstboot(R);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->status, 0);
        EXPECT_EQ(r->err, "firstboot: applying staged account ann\n");
        EXPECT_EQ(markers(R), std::set<std::string>{"configured"});
        auto pw = account_line(R + "/etc/passwd", "ann");
        ASSERT_TRUE(pw);
        EXPECT_EQ(field(*pw, 2), field(*image_user, 2)) << *pw;
        EXPECT_EQ(field(*pw, 5), "/home/ann") << *pw;
        EXPECT_TRUE(stdfs::is_directory(R + "/home/ann"));
        EXPECT_FALSE(stdfs::exists(R + "/home/vessara"));
        auto sh = account_line(R + "/etc/shadow", "ann");
        ASSERT_TRUE(sh);
        EXPECT_TRUE(password_verifies(*sh, "pw")) << *sh;
        EXPECT_EQ(read_file(R + "/etc/hostname"), "box\n");
        auto sudo = account_line(R + "/etc/group", "sudo");
        ASSERT_TRUE(sudo);
        EXPECT_TRUE(sudo->ends_with(":ann")) << *sudo;
    }
}

// An account of the staged name that is not the image's user renamed is
// refused as before, also when the image's user is gone and the account got
// its id: it has a group of its own.
TEST_F(Firstboot, AnAccountOfItsOwnIsStillRefused) {
    auto pristine = support::debian_root();
    if (!pristine) GTEST_SKIP() << pristine.error();
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> commands; // in the root
    };
    const std::vector<Case> cases = {
        {"beside the image's user", {{"useradd", "-U", "ann"}}},
        {"in place of the image's user", {{"userdel", "vessara"}, {"useradd", "-U", "ann"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = support::OverlayRoot::create(*pristine, "overlay");
        ASSERT_TRUE(root) << root.error();
        const std::string R = (*root)->path();
        for (auto command : c.commands) {
            command.insert(command.begin(), {"chroot", R});
            auto done = support::run_command(command);
            ASSERT_EQ(done.exit_code, 0) << done.err;
        }
        const auto before = account_line(R + "/etc/passwd", "ann");
        write_file(R + STATE + "/account-staged", "ann\nbox\npw\n");
        write_file(R + STATE + "/configure-pending", "");
        auto r = firstboot(R);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->err, "firstboot: staged account refused: the user name \"ann\" belongs to an existing account\n");
        EXPECT_EQ(markers(R), std::set<std::string>{"configure-pending"});
        EXPECT_EQ(account_line(R + "/etc/passwd", "ann"), before);
        EXPECT_NE(read_file(R + "/etc/hostname"), "box\n");
    }
}

} // namespace

} // namespace firstboot_account_test
