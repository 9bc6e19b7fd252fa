// A failure's kind and values: the English text made from them, their
// place on the wire beside the text, and a reader that knows nothing of it.
#include "ipc/protocol.hpp"

#include <set>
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

// Each kind has a word of its own that reads back to it, and a sentence
// that names every value it carries: what older peers and the log read.
TEST(Refusal, EveryKindHasAWordAndASentence) {
    std::set<std::string_view> words;
    for (RefusalKind k : all_refusal_kinds()) {
        SCOPED_TRACE(std::string(refusal_word(k)));
        EXPECT_TRUE(words.insert(refusal_word(k)).second);
        EXPECT_EQ(refusal_kind(refusal_word(k)), k);
        std::vector<std::string> values;
        for (std::string_view name : refusal_value_names(k)) values.push_back("<" + std::string(name) + ">");
        const std::string text = refusal_text(make_refusal(k, values));
        // The cause of a failed copy stands beside its line, never in it;
        // so do the values of a step whose line is the system's own words.
        const bool own_words = text == "<detail>";
        for (const std::string& v : values) {
            // A busy daemon's English is the bare word older peers
            // compare; the work it names is for the wizard's words.
            if ((k != RefusalKind::CopyFailed || v != "<cause>") && k != RefusalKind::Busy &&
                (!own_words || v == "<detail>")) {
                EXPECT_NE(text.find(v), std::string::npos) << text;
            }
        }
    }
    EXPECT_EQ(refusal_kind("quota"), std::nullopt);
}

// The English text is made from the failure at the edge, as older wizards
// and the log have always read it.
TEST(Refusal, TheTextIsMadeFromTheFailure) {
    struct Case {
        const char* name;
        Failure failure;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"mounted, in what was being done",
         Failure(RefusalKind::Mounted, {"/dev/sdb1", "/run/media/ann"}).in("delete partitions"),
         "delete partitions: /dev/sdb1 is mounted at /run/media/ann; unmount it first"},
        {"held open by a process", Failure(RefusalKind::HeldOpen, {"/dev/sdb2", "812 (sleep)"}),
         "/dev/sdb2 is held open by process 812 (sleep); close it first"},
        {"backing a loop device, through another device",
         Failure(RefusalKind::LoopBacking, {"/dev/sdb1", "/dev/loop4"})
             .in("/dev/sdc is also /dev/loop3")
             .in("wipe disk"),
         "wipe disk: /dev/sdc is also /dev/loop3: /dev/sdb1 is the backing of /dev/loop4; detach it first"},
        {"no table", Failure(RefusalKind::NoTable, {"/dev/sdb"}), "no recognized table on /dev/sdb"},
        // Older wizards compare the whole text with these words.
        {"busy", Failure(RefusalKind::Busy), "busy"},
        {"not pending", Failure(RefusalKind::NotPending), "not-pending"},
        {"cancelled", Failure(RefusalKind::Cancelled), "cancelled"},
        {"a text of its own", Failure("mkfs.ext4 exited with exit status: 1"), "mkfs.ext4 exited with exit status: 1"},
        // A step's kind keeps the system's words as they read.
        {"a step that failed in the system's words",
         Failure("mount exited with exit status: 32: wrong fs type")
             .in("copy")
             .as_step(RefusalKind::MountFailed, {"/dev/sdb2", "/t"}),
         "copy: mount exited with exit status: 32: wrong fs type"},
        {"a step's kind never replaces one the failure has",
         Failure(RefusalKind::StillMounted, {"/dev/sdb2", "/t"}).as_step(RefusalKind::MountFailed, {"/dev/sdb2", "/t"}),
         "/dev/sdb2 is still mounted at /t and could not be unmounted"},
        // The configure scenario's failures read as they always did.
        {"a root without a device", Failure(RefusalKind::RootUnresolved), "cannot resolve the root partition"},
        {"a root already encrypted", Failure(RefusalKind::RootEncrypted), "the root is already encrypted"},
        {"a root without a PARTUUID", Failure(RefusalKind::NoPartuuid, {"/dev/sdb1"}), "no PARTUUID for /dev/sdb1"},
        {"an unknown language, quoted", Failure(RefusalKind::UnknownLanguage, {R"("it")"}), R"(unknown language "it")"},
        // An inner failure reads inside the outer one's sentence.
        {"a partition the kernel keeps, and what holds it",
         Failure(RefusalKind::KernelKeeps, {"/dev/sdb2"})
             .with_inner(Failure(RefusalKind::HeldOpen, {"/dev/sdb2", "812 (sleep)"}))
             .in("update the kernel's partitions of /dev/sdb"),
         "update the kernel's partitions of /dev/sdb: /dev/sdb2 is not in the table written, and the kernel keeps it "
         "(/dev/sdb2 is held open by process 812 (sleep); close it first); release it and list the disks again"},
        {"a partition the kernel simply keeps", Failure(RefusalKind::KernelKeeps, {"/dev/sdb2"}),
         "/dev/sdb2 is not in the table written, and the kernel keeps it (the kernel kept it); release it and list "
         "the disks again"},
        {"a partition the kernel lacks, with the re-read's words",
         Failure(RefusalKind::KernelMissing, {"1048576"}).with_inner(Failure("BLKRRPART: busy").in("re-read")),
         "the partition at byte 1048576 of the table written is missing in the kernel (re-read: BLKRRPART: busy); "
         "list the disks again"},
        {"a grow put back", Failure(RefusalKind::GrowPutBack, {"/dev/sdb1", "resize2fs failed", "1", "67108864"}),
         "FS grow /dev/sdb1: resize2fs failed; partition 1 was put back to 67108864 bytes"},
        {"a grow not put back",
         Failure(RefusalKind::GrowNotPutBack, {"/dev/sdb1", "resize2fs failed", "1", "67108864"})
             .with_inner(Failure(RefusalKind::NoTable, {"/dev/sdb"})),
         "FS grow /dev/sdb1: resize2fs failed; putting partition 1 back to 67108864 bytes failed: no recognized "
         "table on /dev/sdb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.failure.text(), c.text);
    }
    EXPECT_EQ(Failure("x").kind(), RefusalKind::Other);
}

// A batch's several failures travel as several reasons beside one text, a
// line each.
TEST(Refusal, ABatchTravelsAsAList) {
    const std::vector<Failure> batch = {
        Failure(RefusalKind::Mounted, {"/dev/sdb1", "/m"}).in("delete partitions"),
        Failure(RefusalKind::DiskLocked, {"/dev/sdc"}).in("wipe disk"),
        Failure(RefusalKind::KernelKeeps, {"/dev/sdb2"}).with_inner(Failure(RefusalKind::InUse, {"/dev/sdb2"}))};
    const auto failed = Event::Failed::of(batch);
    EXPECT_EQ(failed.message,
              "delete partitions: /dev/sdb1 is mounted at /m; unmount it first\n"
              "wipe disk: another program is changing /dev/sdc\n"
              "/dev/sdb2 is not in the table written, and the kernel keeps it (/dev/sdb2 is in use "
              "(mounted or held open elsewhere); release it first); release it and list the disks again");
    EXPECT_EQ(failed.reasons, (std::vector{batch[0].reason, batch[1].reason, batch[2].reason}));
    // The inner failure travels typed, not as the outer one's text.
    ASSERT_EQ(failed.reasons[2].inner.size(), 1u);
    const auto back = Event::deserialize(*encode(Event(failed)));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back->get<Event::Failed>(), failed);
}

TEST(Refusal, TravelsBesideTheTextAndReadsBack) {
    const Event failed = Event::Failed{
        "resize partition: /dev/sdb1 is mounted at /mnt; unmount it first\nboom",
        {make_refusal(RefusalKind::Mounted, {"/dev/sdb1", "/mnt"}), make_refusal(RefusalKind::Other, {"boom"})}};
    const auto line = encode(failed);
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(*line, R"({"event":"failed","message":"resize partition: /dev/sdb1 is mounted at /mnt; unmount it )"
                     R"(first\nboom","reasons":[{"kind":"mounted","values":{"node":"/dev/sdb1","point":"/mnt"},)"
                     R"("text":"/dev/sdb1 is mounted at /mnt; unmount it first"},)"
                     R"({"kind":"other","values":{"text":"boom"},"text":"boom"}]})");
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
    const auto line =
        encode(Event(Event::Failed::of(Failure(RefusalKind::Mounted, {"/dev/sdb1", "/mnt"}).in("delete partitions"))));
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
        // A newer daemon's kind keeps its place, with the sentence it sends.
        {"a kind this reader does not know",
         R"({"event":"failed","message":"a\nb","reasons":[{"kind":"quota","values":{"x":"1"},"text":"over quota"},)"
         R"({"kind":"no-table","values":{"disk":"/dev/sdb"}}]})",
         {make_refusal(RefusalKind::Other, {"over quota"}), make_refusal(RefusalKind::NoTable, {"/dev/sdb"})}},
        {"an unknown kind without its sentence",
         R"({"event":"failed","message":"a","reasons":[{"kind":"quota","values":{"x":"1"}}]})",
         {make_refusal(RefusalKind::Other, {""})}},
        {"a reason's array form",
         R"({"event":"failed","message":"a","reasons":[["no-table",{"disk":"/d"}]]})",
         {make_refusal(RefusalKind::NoTable, {"/d"})}},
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
