// The Debian root that engine and first-boot tests install from and run in.
#include <base/files.hpp>
#include "support/apt_sources.hpp"
#include "support/debian_root.hpp"
#include "support/loop_disk.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace debian_root_test {

namespace {

std::string read(const std::string& path) { return base::read_file(path).value_or(""); }

TEST(DebianRoot, CopiesAreIndependentAndCarryTheImageUser) {
    auto root = support::debian_root();
    if (!root) GTEST_SKIP() << root.error();
    support::TempDir a, b;
    ASSERT_TRUE(support::copy_debian_root(a.path() + "/r"));
    ASSERT_TRUE(support::copy_debian_root(b.path() + "/r"));
    EXPECT_NE(read(a.path() + "/r/etc/passwd").find("\nvessara:"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(a.path() + "/r/home/vessara"));
    // Commands the engine runs inside the tree are there.
    for (const char* tool : {"usr/sbin/usermod", "usr/sbin/chpasswd", "usr/sbin/locale-gen", "usr/bin/ssh-keygen",
                             "usr/sbin/resize2fs", "usr/bin/partx"})
        EXPECT_TRUE(std::filesystem::exists(a.path() + "/r/" + tool)) << tool;
    std::ofstream(a.path() + "/r/etc/hostname") << "changed\n";
    EXPECT_NE(read(b.path() + "/r/etc/hostname"), "changed\n");
    EXPECT_NE(read(*root + "/etc/hostname"), "changed\n");
}

} // namespace

// Where the tree comes from: the machine's own apt sources, read as apt reads
// them.
namespace {

using support::AptSource;

TEST(AptSources, OneLineEntries) {
    const std::string text =
        "# deb file:/srv/mirror-commented/debian bookworm main\n"
        "deb file:/srv/mirror-one/debian bookworm main contrib # the first\n"
        "deb-src file:/srv/mirror-src/debian bookworm main\n"
        "deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] file:/srv/mirror-two/debian bookworm-updates main\n"
        "deb [trusted=yes]file:/srv/mirror bookworm main\n"
        "  deb\tfile:/srv/mirror-three/debian\tsid\n"
        "deb [arch=amd64 file:/srv/mirror-broken/debian bookworm main\n"
        "deb file:/srv/mirror-no-suite/debian\n"
        "debx file:/srv/mirror-other-type bookworm main\n"
        "\n";
    EXPECT_EQ(support::parse_one_line_sources(text),
              (std::vector<AptSource>{{"file:/srv/mirror-one/debian", {"bookworm"}, {"main", "contrib"}},
                                      {"file:/srv/mirror-two/debian", {"bookworm-updates"}, {"main"}},
                                      {"file:/srv/mirror", {"bookworm"}, {"main"}},
                                      {"file:/srv/mirror-three/debian", {"sid"}, {}}}));
}

TEST(AptSources, Deb822Paragraphs) {
    const std::string text = "# the machine's sources\n"
                             "Types: deb deb-src\n"
                             "# a comment inside the paragraph\n"
                             "URIs: file:/srv/mirror-one/debian file:/srv/mirror-two/debian\n"
                             "Suites: bookworm bookworm-updates\n"
                             "Components: main\n"
                             "Signed-By:\n"
                             " -----BEGIN PGP PUBLIC KEY BLOCK-----\n"
                             " .\n"
                             " -----END PGP PUBLIC KEY BLOCK-----\n"
                             "\n"
                             "Types: deb\n"
                             "URIs: file:/srv/mirror-off/debian\n"
                             "Suites: bookworm\n"
                             "Enabled: no\n"
                             "\n"
                             "Types: deb-src\n"
                             "URIs: file:/srv/mirror-src/debian\n"
                             "Suites: bookworm\n"
                             "  \t\n"
                             "types: deb\n"
                             "uris: file:/srv/mirror-lower/debian\n"
                             "suites: trixie\n"
                             "components: main\n"
                             " non-free\n"
                             "ENABLED: Yes\n"
                             "\n\n"
                             "Types: deb\n"
                             "URIs: file:/srv/mirror-last/debian\n"
                             "Suites: bookworm";
    EXPECT_EQ(support::parse_deb822_sources(text),
              (std::vector<AptSource>{{"file:/srv/mirror-one/debian", {"bookworm", "bookworm-updates"}, {"main"}},
                                      {"file:/srv/mirror-two/debian", {"bookworm", "bookworm-updates"}, {"main"}},
                                      {"file:/srv/mirror-lower/debian", {"trixie"}, {"main", "non-free"}},
                                      {"file:/srv/mirror-last/debian", {"bookworm"}, {}}}));
}

TEST(AptSources, TheMirrorIsTheFirstSourceOfTheSuite) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files; // below etc/apt
        std::expected<std::string, std::string> mirror;
    };
    const std::string none = "no apt source of this machine (";
    const std::vector<Case> cases = {
        {"sources.list comes first",
         {{"sources.list", "deb file:/srv/mirror-list/debian bookworm main\n"},
          {"sources.list.d/a.sources", "Types: deb\nURIs: file:/srv/mirror-a/debian\nSuites: bookworm\n"}},
         "file:/srv/mirror-list/debian"},
        {"then the directory by name",
         {{"sources.list.d/b.list", "deb file:/srv/mirror-b/debian bookworm main\n"},
          {"sources.list.d/a.sources", "Types: deb\nURIs: file:/srv/mirror-a/debian\nSuites: bookworm\n"}},
         "file:/srv/mirror-a/debian"},
        {"other suites, methods and names are passed over",
         {{"sources.list", "deb file:/srv/mirror-security/debian-security bookworm-security main\n"
                           "deb cdrom:[Debian_12]/ bookworm main\n"},
          {"sources.list.d/a.list.disabled", "deb file:/srv/mirror-disabled/debian bookworm main\n"},
          {"sources.list.d/b.sources.save", "Types: deb\nURIs: file:/srv/mirror-saved/debian\nSuites: bookworm\n"},
          {"sources.list.d/c d.list", "deb file:/srv/mirror-blank-name/debian bookworm main\n"},
          {"sources.list.d/d.sources", "Types: deb\nURIs: mirror+file:/etc/mirrors.txt file:/srv/mirror-e/debian\n"
                                       "Suites: bookworm\n"}},
         "file:/srv/mirror-e/debian"},
        {"only disabled ones",
         {{"sources.list.d/a.sources", "Types: deb\nURIs: file:/srv/mirror-a/debian\nSuites: bookworm\nEnabled: no\n"}},
         std::unexpected(none)},
        {"nothing at all", {}, std::unexpected(none)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        const std::string etc = dir.path() + "/etc/apt";
        std::filesystem::create_directories(etc + "/sources.list.d");
        for (const auto& [name, text] : c.files) std::ofstream(etc + "/" + name) << text;
        auto mirror = support::apt_mirror("bookworm", etc);
        if (c.mirror) {
            EXPECT_EQ(mirror, c.mirror);
        } else {
            ASSERT_FALSE(mirror) << *mirror;
            EXPECT_EQ(mirror.error(), none + etc + ") serves bookworm");
        }
    }
}

// Sets an environment variable for the scope.
class EnvGuard {
public:
    EnvGuard(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvGuard() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A tree already cached, made through another mirror than the machine's
// sources name now, is used as it is, whatever its key: building it again
// would take long and give the same packages. One made from another recipe
// is not.
TEST(DebianRoot, ACachedTreeFromAnotherMirrorServes) {
    if (::geteuid() != 0 || ::access("/usr/sbin/debootstrap", X_OK) != 0)
        GTEST_SKIP() << "the Debian root is only looked up as root, with debootstrap";
    support::TempDir cache;
    EnvGuard env("TAVIX_TEST_CACHE", cache.path());
    std::string recipe = "suite=bookworm\nmirror=file:/srv/elsewhere/debian\nvariant=minbase\n";
    for (const auto& p : support::debian_root_packages()) recipe += "package=" + p + "\n";
    recipe += "user=vessara\n";
    // Another flavour's and another list's trees sort first: they must not be
    // taken for it.
    std::filesystem::create_directories(cache / "debian-root-0-other-list");
    std::ofstream(cache / "debian-root-0-other-list/.tavix-test-root") << recipe + "package=extra\n";
    std::filesystem::create_directories(cache / "debian-root-1-arm64");
    std::ofstream(cache / "debian-root-1-arm64/.tavix-test-root")
        << "suite=bookworm\nmirror=x\nvariant=minbase\narch=arm64\n";
    std::filesystem::create_directories(cache / "debian-root-9");
    std::ofstream(cache / "debian-root-9/.tavix-test-root") << recipe;
    auto root = support::debian_root();
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(*root, cache / "debian-root-9");
}

} // namespace

} // namespace debian_root_test
