#include <base/error.hpp>
#include <base/fd.hpp>
#include <base/files.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace files_test {

namespace {

namespace fs = std::filesystem;

std::string read(const std::string& path) {
    auto r = base::read_file(path);
    return r ? *r : "(unreadable: " + r.error() + ")";
}

void put(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// What stands at the path before the write.
enum class Before { Nothing, File, Link, Fifo, PlantedTemporary };

struct WriteCase {
    const char* name;
    Before before;
    base::WriteOptions options;
    // The outcome: nothing for a success, else the step and the text.
    std::optional<base::WriteFailure> failure;
    std::string content;   // at the path afterwards (through a link)
    mode_t mode;           // of the path itself afterwards; 0: not checked
    std::string elsewhere; // the content of the file the link or a hard link names
};

base::WriteOptions with(auto set) {
    base::WriteOptions o;
    set(o);
    return o;
}

// Every option against what may already stand at the path: an existing file
// (mode 0644, "old", also reachable through a hard link), a symbolic link to
// another file ("other"), a FIFO, a temporary left by someone else.
TEST(WriteFile, EachOptionOverWhatIsAlreadyThere) {
    using S = base::WriteStep;
    const std::string loop = base::errno_text(ELOOP), exists = base::errno_text(EEXIST);
    const std::vector<WriteCase> cases = {
        {"made with the mode less the umask", Before::Nothing, {}, {}, "new", S_IFREG | 0644, ""},
        {"an existing file keeps its mode",
         Before::File,
         with([](auto& o) { o.mode = 0600; }),
         {},
         "new",
         S_IFREG | 0644,
         "new"},
        {"forced mode on an existing file",
         Before::File,
         with([](auto& o) {
             o.mode = 0600;
             o.force_mode = true;
         }),
         {},
         "new",
         S_IFREG | 0600,
         "new"},
        {"forced mode past the umask",
         Before::Nothing,
         with([](auto& o) {
             o.mode = 0666;
             o.force_mode = true;
         }),
         {},
         "new",
         S_IFREG | 0666,
         ""},
        {"a link is followed by default", Before::Link, {}, {}, "new", S_IFLNK | 0777, "new"},
        {"a link is refused", Before::Link, with([](auto& o) { o.no_follow = true; }),
         base::WriteFailure{S::Open, loop}, "other", S_IFLNK | 0777, "other"},
        {"a FIFO is refused without waiting", Before::Fifo, with([](auto& o) { o.regular_only = true; }),
         base::WriteFailure{S::Open, "not a regular file"}, "", S_IFIFO | 0644, ""},
        {"create-only refuses an existing file", Before::File, with([](auto& o) { o.create_only = true; }),
         base::WriteFailure{S::Open, exists}, "old", S_IFREG | 0644, "old"},
        {"synced in place", Before::File, with([](auto& o) { o.sync = true; }), {}, "new", S_IFREG | 0644, "new"},
        {"replace leaves the old file to its other names",
         Before::File,
         with([](auto& o) { o.replace = true; }),
         {},
         "new",
         S_IFREG | 0644,
         "old"},
        {"replace takes the link's place, not its target's",
         Before::Link,
         with([](auto& o) { o.replace = true; }),
         {},
         "new",
         S_IFREG | 0644,
         "other"},
        {"replace removes a planted temporary",
         Before::PlantedTemporary,
         with([](auto& o) {
             o.replace = true;
             o.sync = true;
         }),
         {},
         "new",
         S_IFREG | 0644,
         "other"},
        {"replace, create-only, over a file", Before::File, with([](auto& o) {
             o.replace = true;
             o.create_only = true;
         }),
         base::WriteFailure{S::Rename, exists}, "old", S_IFREG | 0644, "old"},
    };
    const mode_t umask_before = ::umask(022);
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        char dir_template[] = "/tmp/tavix-write-XXXXXX";
        ASSERT_NE(::mkdtemp(dir_template), nullptr);
        const std::string dir = dir_template, path = dir + "/file", other = dir + "/other";
        base::Fd reader;
        switch (c.before) {
        case Before::Nothing: break;
        case Before::File:
            put(path, "old", 0644);
            ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
            break;
        case Before::Link:
            put(other, "other", 0644);
            ASSERT_EQ(::symlink(other.c_str(), path.c_str()), 0);
            break;
        case Before::Fifo:
            // With a reader, so that the open itself succeeds.
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
            reader.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            ASSERT_TRUE(reader);
            break;
        case Before::PlantedTemporary:
            put(other, "other", 0644);
            ASSERT_EQ(::symlink(other.c_str(), (path + ".tmp").c_str()), 0);
            break;
        }

        auto r = base::write_file(path, "new", c.options);
        if (c.failure) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().step, c.failure->step);
            EXPECT_EQ(r.error().text, c.failure->text);
        } else {
            EXPECT_TRUE(r) << r.error().text;
        }
        if (c.before != Before::Fifo) {
            EXPECT_EQ(read(path), c.content);
        }
        EXPECT_EQ(mode_of(path), c.mode);
        if (!c.elsewhere.empty()) {
            EXPECT_EQ(read(other), c.elsewhere);
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(path + ".tmp")));
        fs::remove_all(dir);
    }
    ::umask(umask_before);
}

// A write that fails half-way through a replace leaves the old file whole
// and no temporary beside it.
TEST(WriteFile, AFailedReplaceLeavesTheOldFile) {
    char dir_template[] = "/tmp/tavix-write-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template, path = dir + "/d";
    fs::create_directory(path);
    std::ofstream(path + "/inside") << "kept";
    base::WriteOptions o;
    o.replace = true;
    auto r = base::write_file(path, "new", o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, base::WriteStep::Rename);
    EXPECT_EQ(read(path + "/inside"), "kept");
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    fs::remove_all(dir);
}

TEST(SamePath, ComparesComponentByComponent) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    for (const Case& c :
         {Case{"/dev/sda", "/dev/sda/", true}, Case{"/dev//sda", "/dev/sda", true},
          Case{"/dev/./sda", "/dev/sda", true}, Case{"/./dev/sda", "/dev/sda", true}, Case{"./sda", "sda", false},
          Case{"sda/.", "sda", true}, Case{"/dev/sda", "/dev/sda1", false}, Case{"dev/sda", "/dev/sda", false},
          Case{"/dev/../dev/sda", "/dev/sda", false}, Case{"", "", true}, Case{"/", "", false}})
        EXPECT_EQ(base::same_path(c.a, c.b), c.same) << c.a << " " << c.b;
}

} // namespace

} // namespace files_test
