// A refusal's sentence and record: the engine's English read back into its
// kind and values, the record's place on the wire, and a reader that knows
// nothing of it.
#include "ipc/protocol.hpp"

#include <base/json.hpp>

#include <gtest/gtest.h>

namespace ipc {
void PrintTo(const Refusal& r, std::ostream* os) {
    *os << refusal_word(r.kind) << "{";
    for (const auto& [name, value] : r.values) *os << name << "=" << value << ";";
    *os << "}";
}
} // namespace ipc

namespace refusal_test {

using namespace ipc;

TEST(Refusal, EngineSentencesReadBackWithTheirValues) {
    struct Case {
        const char* name;
        std::string line;
        Refusal want;
    };
    const std::vector<Case> cases = {
        {"mounted, after what was being done",
         "delete partitions: /dev/sdb1 is mounted at /run/media/ann; unmount it first",
         make_refusal(RefusalKind::Mounted, {"/dev/sdb1", "/run/media/ann"})},
        // A mount point may hold the very break that the context ends with.
        {"a mount point holding \": \"", "resize partition: /dev/sdb1 is mounted at /mnt/a: b; unmount it first",
         make_refusal(RefusalKind::Mounted, {"/dev/sdb1", "/mnt/a: b"})},
        {"still mounted", "/dev/sdb2 is still mounted at /tmp/x and could not be unmounted",
         make_refusal(RefusalKind::StillMounted, {"/dev/sdb2", "/tmp/x"})},
        {"another disk at the path",
         "wipe disk: /dev/sdb is not the disk that was listed (its size changed); nothing was written, list the "
         "disks again",
         make_refusal(RefusalKind::DiskChanged, {"/dev/sdb", "size changed"})},
        {"a renumbered partition",
         "delete partitions: partition 2 of /dev/sdb is not the one that was listed (it starts at byte 5, not 7); "
         "nothing was written, list the disks again",
         make_refusal(RefusalKind::PartitionChanged, {"2", "/dev/sdb", "it starts at byte 5, not 7"})},
        {"a node the batch moved",
         "resize partition: /dev/sdb6 is not partition 6 of /dev/sdb as the batch leaves it; list the disks again",
         make_refusal(RefusalKind::PartitionMoved, {"/dev/sdb6", "6", "/dev/sdb"})},
        {"a size the request did not expect",
         "resize partition: /dev/sdb1 has 67108864 bytes, not 1 as the request says; list the disks again",
         make_refusal(RefusalKind::SizeChanged, {"/dev/sdb1", "67108864", "1"})},
        {"in use where the mount table does not show it",
         "wipe disk: /dev/sdb1 is in use (mounted or held open elsewhere); release it first",
         make_refusal(RefusalKind::InUse, {"/dev/sdb1"})},
        {"held by a map, on the same device under another name",
         "delete partitions: /dev/loop3 is also /dev/sdb: /dev/sdb is held by dm-0; release it first",
         make_refusal(RefusalKind::HeldBy, {"/dev/sdb", "dm-0"})},
        {"a caller that may not ask", "only root and the user of the active local session may ask install",
         make_refusal(RefusalKind::NotAllowed, {"install"})},
        {"a cancel too late", "too late to cancel: the install is finishing", make_refusal(RefusalKind::TooLate, {})},
        {"a failure before the first write", "nothing was written to the disk",
         make_refusal(RefusalKind::Untouched, {})},
        {"a program ended by a signal", "rsync was ended by signal 9 (SIGKILL)",
         make_refusal(RefusalKind::Signal, {"rsync", "9 (SIGKILL)"})},
        {"contents not identified with certainty",
         "resize partition: /dev/sdb1 holds vfat, ext4, which cannot be identified with certainty; it is not resized",
         make_refusal(RefusalKind::Unidentified, {"/dev/sdb1", "vfat, ext4"})},
        {"a resize a daemon never ended",
         "resize partition: /dev/sdb2 was being resized when the daemon ended and may be damaged; only its deletion "
         "is offered until its file system is checked",
         make_refusal(RefusalKind::ResizeInterrupted, {"/dev/sdb2"})},
        // Its cause is never in the line: only the engine that saw it says it.
        {"a copy's failure", "rsync failed (Some(11)): rsync error: error in file IO (code 11)",
         make_refusal(RefusalKind::Other, {"rsync failed (Some(11)): rsync error: error in file IO (code 11)"})},
        // As the partition-table editor words it.
        {"no table", "create partition: no recognized table on /dev/sdb",
         make_refusal(RefusalKind::NoTable, {"/dev/sdb"})},
        {"no kind: the line as it came", "copy: rsync: write failed on \"/target/usr\": Input/output error (5)",
         make_refusal(RefusalKind::Other, {"copy: rsync: write failed on \"/target/usr\": Input/output error (5)"})},
        {"a sentence cut short is no refusal", "/dev/sdb1 is mounted at /mnt",
         make_refusal(RefusalKind::Other, {"/dev/sdb1 is mounted at /mnt"})},
        {"a value never empty", " is mounted at /mnt; unmount it first",
         make_refusal(RefusalKind::Other, {" is mounted at /mnt; unmount it first"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_refusal(c.line), c.want);
        // The sentence the record makes is the one it was read from.
        if (c.want.kind != RefusalKind::Other) {
            EXPECT_TRUE(c.line.ends_with(refusal_text(c.want))) << c.line;
        }
    }
    EXPECT_EQ(read_refusals("a\nb: no recognized table on /dev/sdc"),
              (std::vector{make_refusal(RefusalKind::Other, {"a"}), make_refusal(RefusalKind::NoTable, {"/dev/sdc"})}));
}

TEST(Refusal, ReasonsFitOnlyTheTextTheyWereMadeFor) {
    const std::string text = "rsync failed (Some(10)): a\nb";
    const std::vector<Refusal> said = {make_refusal(RefusalKind::CopyFailed, {"rsync failed (Some(10)): a", "full"}),
                                       make_refusal(RefusalKind::Other, {"b"})};
    EXPECT_TRUE(reasons_fit(said, text));
    EXPECT_FALSE(reasons_fit(said, "writing /t failed: x\nb"));
    EXPECT_FALSE(reasons_fit(said, text + "\nc"));
    EXPECT_FALSE(reasons_fit({said.front()}, text));
    EXPECT_FALSE(reasons_fit({}, text));
}

TEST(Refusal, TravelsBesideTheTextAndReadsBack) {
    const Event failed = Event::Failed{
        "resize partition: /dev/sdb1 is mounted at /mnt; unmount it first\nboom",
        {make_refusal(RefusalKind::Mounted, {"/dev/sdb1", "/mnt"}), make_refusal(RefusalKind::Other, {"boom"})}};
    const auto line = encode(failed);
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(*line, R"({"event":"failed","message":"resize partition: /dev/sdb1 is mounted at /mnt; unmount it )"
                     R"(first\nboom","reasons":[{"kind":"mounted","values":{"node":"/dev/sdb1","point":"/mnt"}},)"
                     R"({"kind":"other","values":{"text":"boom"}}]})");
    const auto back = Event::deserialize(*line);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, failed);

    // A failure without reasons is written as it always was.
    EXPECT_EQ(*encode(Event(Event::Failed{"busy"})), R"({"event":"failed","message":"busy"})");
}

// An older wizard read a failure as a record of its message alone, any
// other key ignored: it must still find the whole text there.
TEST(Refusal, AnOlderReaderKeepsTheText) {
    const std::string message = "delete partitions: /dev/sdb1 is mounted at /mnt; unmount it first";
    const auto line = encode(Event(Event::Failed{message, read_refusals(message)}));
    ASSERT_TRUE(line) << line.error();
    auto v = base::json::parse(*line);
    ASSERT_TRUE(v);
    static constexpr std::string_view kOldFields[] = {"message"};
    auto rec = base::json::Record::open_inner(*v, "struct variant Event::Failed", kOldFields, "event", 1);
    ASSERT_TRUE(rec) << rec.error().text();
    auto text = rec->get(0, base::json::get_string);
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, message);
}

TEST(Refusal, ReadingIsLenientOnlyWhereNewerPeersDiffer) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Refusal> want;
    };
    const std::vector<Case> cases = {
        {"an older daemon's array form", R"(["failed","busy"])", {}},
        {"no reasons", R"({"event":"failed","message":"x","reasons":null})", {}},
        // A newer daemon's kind keeps its place beside its line.
        {"a kind this reader does not know",
         R"({"event":"failed","message":"a\nb","reasons":[{"kind":"quota","values":{"x":"1"}},)"
         R"({"kind":"no-table","values":{"disk":"/dev/sdb"}}]})",
         {Refusal{}, make_refusal(RefusalKind::NoTable, {"/dev/sdb"})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = Event::deserialize(c.text);
        ASSERT_TRUE(e) << e.error();
        ASSERT_TRUE(e->get<Event::Failed>());
        EXPECT_EQ(e->get<Event::Failed>()->reasons, c.want);
    }
    EXPECT_FALSE(
        Event::deserialize(R"({"event":"failed","message":"x","reasons":[{"kind":"mounted","values":{"node":1}}]})"));
}

} // namespace
