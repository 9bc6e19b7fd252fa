// Writing the protocol: each request and event as its golden line and read
// back, numbers and escapes as written, random plans through a round trip,
// and a write to a peer that is gone or slow.
#include "protocol_fixtures.hpp"

namespace protocol_encode_test {

using namespace protocol_fixtures;

namespace {

struct Golden {
    std::string name;
    std::variant<Request, Event> message;
    std::string text;
};

std::vector<Golden> golden_cases() {
    InstallPlan no_account = plan_whole_disk();
    no_account.account.reset();
    no_account.mode = TargetMode::FreeSpace{1048576, 2097152};
    no_account.encrypt = false;
    no_account.test = true;
    InstallPlan partition = plan_whole_disk();
    partition.mode = TargetMode::Partition{3};

    RemoteDiskOp::Resize resize_no_fs{"/dev/sda", "/dev/sda2", 2, 5000000000, 4000000000, std::nullopt};
    RemoteDiskOp::Resize resize_ext{"/dev/sda", "/dev/sda3", 3, 1000, 2000, "ext4"};
    const DiskIdentity gpt_disk{8589934592, 512, "gpt:5B9C1E2A-0D44-4E6B-9A51-7C3F2E8D1B06", std::nullopt};
    const DiskIdentity mbr_disk{500107862016, 4096, "mbr:0e1f2a3b", "S4EVNF0M123456"};
    InstallPlan identified = plan_whole_disk();
    identified.identity = gpt_disk;
    return {
        {"install whole disk", Request(Request::Install{plan_whole_disk()}),
         R"({"cmd":"install","plan":{"disk":"/dev/nvme0n1","mode":"WholeDisk","locale":"de",)"
         R"("account":{"username":"anna","hostname":"tavix-phone","password":"s3cret"},"encrypt":true,"test":false}})"},
        {"install free space without account", Request(Request::Install{no_account}),
         R"({"cmd":"install","plan":{"disk":"/dev/nvme0n1","mode":{"FreeSpace":[1048576,2097152]},)"
         R"("locale":"de","account":null,"encrypt":false,"test":true}})"},
        {"install partition", Request(Request::Install{partition}),
         R"({"cmd":"install","plan":{"disk":"/dev/nvme0n1","mode":{"Partition":3},"locale":"de",)"
         R"("account":{"username":"anna","hostname":"tavix-phone","password":"s3cret"},"encrypt":true,"test":false}})"},
        {"cancel", Request(Request::CancelInstall{}), R"({"cmd":"cancel_install"})"},
        {"disk ops",
         Request(Request::DiskOps{{RemoteDiskOp::Wipe{"/dev/sdb"}, RemoteDiskOp::Delete{"/dev/sda", {1, 4}},
                                   resize_no_fs, resize_ext, RemoteDiskOp::Create{"/dev/sda", 1048576, 536870912}}}),
         R"({"cmd":"disk_ops","ops":[{"Wipe":{"disk":"/dev/sdb"}},{"Delete":{"disk":"/dev/sda","numbers":[1,4]}},)"
         R"({"Resize":{"disk":"/dev/sda","part":"/dev/sda2","number":2,"current_bytes":5000000000,"new_bytes":4000000000,"fs":null}},)"
         R"({"Resize":{"disk":"/dev/sda","part":"/dev/sda3","number":3,"current_bytes":1000,"new_bytes":2000,"fs":"ext4"}},)"
         R"({"Create":{"disk":"/dev/sda","start_byte":1048576,"size_bytes":536870912}}]})"},
        {"empty disk ops", Request(Request::DiskOps{}), R"({"cmd":"disk_ops","ops":[]})"},
        {"install with the disk's identity", Request(Request::Install{identified}),
         R"({"cmd":"install","plan":{"disk":"/dev/nvme0n1","mode":"WholeDisk","locale":"de",)"
         R"("account":{"username":"anna","hostname":"tavix-phone","password":"s3cret"},"encrypt":true,"test":false,)"
         R"("identity":{"size_bytes":8589934592,"sector_size":512,"table":"gpt:5B9C1E2A-0D44-4E6B-9A51-7C3F2E8D1B06","serial":null}}})"},
        {"disk ops with identities",
         Request(Request::DiskOps{{RemoteDiskOp::Wipe{"/dev/sdb", gpt_disk},
                                   RemoteDiskOp::Delete{"/dev/sda", {2}, mbr_disk},
                                   RemoteDiskOp::Resize{"/dev/sda", "/dev/sda3", 3, 1000, 2000, std::nullopt, mbr_disk},
                                   RemoteDiskOp::Create{"/dev/sda", 1048576, 536870912, mbr_disk}}}),
         R"({"cmd":"disk_ops","ops":[{"Wipe":{"disk":"/dev/sdb","identity":{"size_bytes":8589934592,"sector_size":512,)"
         R"("table":"gpt:5B9C1E2A-0D44-4E6B-9A51-7C3F2E8D1B06","serial":null}}},)"
         R"({"Delete":{"disk":"/dev/sda","numbers":[2],"identity":{"size_bytes":500107862016,"sector_size":4096,)"
         R"("table":"mbr:0e1f2a3b","serial":"S4EVNF0M123456"}}},)"
         R"({"Resize":{"disk":"/dev/sda","part":"/dev/sda3","number":3,"current_bytes":1000,"new_bytes":2000,"fs":null,)"
         R"("identity":{"size_bytes":500107862016,"sector_size":4096,"table":"mbr:0e1f2a3b","serial":"S4EVNF0M123456"}}},)"
         R"({"Create":{"disk":"/dev/sda","start_byte":1048576,"size_bytes":536870912,)"
         R"("identity":{"size_bytes":500107862016,"sector_size":4096,"table":"mbr:0e1f2a3b","serial":"S4EVNF0M123456"}}}]})"},
        {"disk ops with the listed partitions",
         Request(Request::DiskOps{
             {RemoteDiskOp::Delete{"/dev/sda",
                                   {1, 5},
                                   std::nullopt,
                                   {{1, 1048576, 4096, "0FC63DAF-8483-4772-8E79-3D69D8477DE4"}, {5, 8192, 512, {}}}},
              RemoteDiskOp::Resize{"/dev/sda", "/dev/sda3", 3, 1000, 2000, std::nullopt, std::nullopt,
                                   ListedPartition{3, 65536, 1000, std::nullopt}}}}),
         R"({"cmd":"disk_ops","ops":[{"Delete":{"disk":"/dev/sda","numbers":[1,5],"listed":[)"
         R"({"number":1,"start_byte":1048576,"size_bytes":4096,"unique_id":"0FC63DAF-8483-4772-8E79-3D69D8477DE4"},)"
         R"({"number":5,"start_byte":8192,"size_bytes":512,"unique_id":null}]}},)"
         R"({"Resize":{"disk":"/dev/sda","part":"/dev/sda3","number":3,"current_bytes":1000,"new_bytes":2000,"fs":null,)"
         R"("listed":{"number":3,"start_byte":65536,"size_bytes":1000,"unique_id":null}}}]})"},
        {"apply locale", Request(Request::ApplyLocale{"pt"}), R"({"cmd":"apply_locale","locale":"pt"})"},
        {"stage account", Request(Request::StageAccount{"bo", "host", "p\"w", false}),
         R"({"cmd":"stage_account","username":"bo","hostname":"host","password":"p\"w","encrypt":false})"},
        {"finish configure", Request(Request::FinishConfigure{}), R"({"cmd":"finish_configure"})"},
        {"progress", Event(Event::Progress{InstallPhase::Copy, 0.25f}),
         R"({"event":"progress","phase":"Copy","fraction":0.25})"},
        {"progress bootloader", Event(Event::Progress{InstallPhase::Bootloader, 1.0f}),
         R"({"event":"progress","phase":"Bootloader","fraction":1.0})"},
        {"done", Event(Event::Done{}), R"({"event":"done"})"},
        {"failed", Event(Event::Failed{"not-pending"}), R"({"event":"failed","message":"not-pending"})"},
        {"failed with a kind",
         Event(Event::Failed::of(Failure(RefusalKind::FinishConfigureFailed,
                                         {"/var/lib/tavix-installer/configured",
                                          "write /var/lib/tavix-installer/configured: Read-only file system"}))),
         R"({"event":"failed","message":"write /var/lib/tavix-installer/configured: Read-only file system",)"
         R"("reasons":[{"kind":"finish-configure-failed","values":{"file":"/var/lib/tavix-installer/configured",)"
         R"("detail":"write /var/lib/tavix-installer/configured: Read-only file system"},)"
         R"("text":"write /var/lib/tavix-installer/configured: Read-only file system"}]})"},
        {"follow install", Request(Request::FollowInstall{}), R"({"cmd":"follow_install"})"},
        {"running on a partition",
         Event(Event::Running{"/dev/sda", TargetMode::Partition{3}, InstallPhase::Copy, 0.5f}),
         R"({"event":"running","disk":"/dev/sda","mode":{"Partition":3},"phase":"Copy","fraction":0.5})"},
        {"running, its language told",
         Event(Event::Running{"/dev/sda", TargetMode::WholeDisk{}, InstallPhase::Format, 0.25f, "de"}),
         R"({"event":"running","disk":"/dev/sda","mode":"WholeDisk","phase":"Format","fraction":0.25,"locale":"de"})"},
        {"running on free space",
         Event(Event::Running{"/dev/loop7", TargetMode::FreeSpace{1048576, 2097152}, InstallPhase::Partition, 0.0f}),
         R"({"event":"running","disk":"/dev/loop7","mode":{"FreeSpace":[1048576,2097152]},"phase":"Partition",)"
         R"("fraction":0.0})"},
    };
}

TEST(ProtocolEncode, GoldenLinesAndReadBack) {
    for (const auto& c : golden_cases()) {
        MemFile out("");
        std::visit([&](const auto& m) { ASSERT_TRUE(write_line(out.fd(), m)) << c.name; }, c.message);
        EXPECT_EQ(out.content(), c.text + "\n") << c.name;
        if (auto* r = std::get_if<Request>(&c.message)) {
            auto back = Request::deserialize(c.text);
            ASSERT_TRUE(back) << c.name << ": " << back.error();
            EXPECT_TRUE(*back == *r) << c.name;
        } else {
            auto back = Event::deserialize(c.text);
            ASSERT_TRUE(back) << c.name << ": " << back.error();
            EXPECT_TRUE(*back == std::get<Event>(c.message)) << c.name;
        }
    }
}

TEST(ProtocolEncode, FractionsUseShortestTextAndNullWhenNotFinite) {
    struct Case {
        float fraction;
        std::string text;
    };
    const std::vector<Case> cases = {
        {0.0f, "0.0"},           {1.0f, "1.0"},        {0.25f, "0.25"},
        {0.5f, "0.5"},           {0.1f, "0.1"},        {1.0f / 3.0f, "0.33333334"},
        {0.000001f, "0.000001"}, {0.0000001f, "1e-7"}, {0.99999994f, "0.99999994"},
        {INFINITY, "null"},      {-INFINITY, "null"},  {NAN, "null"},
    };
    for (const auto& c : cases) {
        auto text = encode(Event(Event::Progress{InstallPhase::Format, c.fraction}));
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, R"({"event":"progress","phase":"Format","fraction":)" + c.text + "}") << c.text;
        auto back = Event::deserialize(*text);
        if (std::isfinite(c.fraction)) {
            ASSERT_TRUE(back) << back.error();
            EXPECT_EQ(back->get<Event::Progress>()->fraction, c.fraction) << c.text;
        } else {
            ASSERT_FALSE(back);
            EXPECT_EQ(back.error(), "invalid type: null, expected f32 at line 1 column 52");
        }
    }
}

std::string random_text(std::mt19937& rng) {
    static const std::vector<std::string> pieces = {"a",
                                                    "Z",
                                                    "9",
                                                    " ",
                                                    "\"",
                                                    "\\",
                                                    "\t",
                                                    "\n",
                                                    "\r",
                                                    "\b",
                                                    "\f",
                                                    "\x01",
                                                    "\x1f",
                                                    "/",
                                                    "{",
                                                    "}",
                                                    "\xc3\xa9",
                                                    "\xc3\x9f",
                                                    "\xe6\x97\xa5\xe6\x9c\xac",
                                                    "\xd0\x96",
                                                    "\xf0\x9f\x94\x91",
                                                    "\x7f",
                                                    "\\u0041",
                                                    "'"};
    std::uniform_int_distribution<std::size_t> len(0, 24), pick(0, pieces.size() - 1);
    std::string s;
    for (std::size_t n = len(rng); n > 0; --n) s += pieces[pick(rng)];
    return s;
}

TEST(ProtocolEncode, RandomPlansRoundTrip) {
    std::mt19937 rng(20261210);
    std::uniform_int_distribution<std::uint64_t> big;
    std::uniform_int_distribution<std::uint32_t> small;
    std::uniform_int_distribution<int> coin(0, 2);
    for (int n = 0; n < 500; ++n) {
        InstallPlan p;
        p.disk = "/dev/" + random_text(rng);
        switch (coin(rng)) {
        case 0: p.mode = TargetMode::WholeDisk{}; break;
        case 1: p.mode = TargetMode::Partition{small(rng)}; break;
        default: p.mode = TargetMode::FreeSpace{big(rng), big(rng)};
        }
        p.locale = random_text(rng);
        if (coin(rng)) p.account = AccountSetup{random_text(rng), random_text(rng), random_text(rng)};
        p.encrypt = coin(rng) == 0;
        p.test = coin(rng) == 1;
        Request r = Request::Install{p};
        auto text = encode(r);
        ASSERT_TRUE(text) << text.error();
        ASSERT_EQ(text->find('\n'), std::string::npos) << *text;
        auto back = Request::deserialize(*text);
        ASSERT_TRUE(back) << *text << ": " << back.error();
        ASSERT_TRUE(*back == r) << *text;

        Request stage = Request::StageAccount{random_text(rng), random_text(rng), random_text(rng), p.encrypt};
        auto stage_text = encode(stage);
        ASSERT_TRUE(stage_text);
        auto stage_back = Request::deserialize(*stage_text);
        ASSERT_TRUE(stage_back) << *stage_text << ": " << stage_back.error();
        ASSERT_TRUE(*stage_back == stage) << *stage_text;
    }
}

TEST(ProtocolEncode, PasswordEscapes) {
    Request r = Request::StageAccount{"u", "h", "a\"b\\c\td\xc3\xa9\xe6\x97\xa5\x01", true};
    auto text = encode(r);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "{\"cmd\":\"stage_account\",\"username\":\"u\",\"hostname\":\"h\","
                     "\"password\":\"a\\\"b\\\\c\\td\xc3\xa9\xe6\x97\xa5\\u0001\",\"encrypt\":true}");
}

TEST(ProtocolEncode, InvalidUtf8IsRefusedBeforeWriting) {
    InstallPlan p = plan_whole_disk();
    p.disk = "/dev/\xff";
    MemFile out("");
    auto r = write_line(out.fd(), Request::Install{p});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "encode request: path contains invalid UTF-8 characters");
    EXPECT_EQ(out.content(), "");

    auto ops = write_line(out.fd(), Request::DiskOps{{RemoteDiskOp::Resize{"/dev/sda", "/dev/sda\xc3", 1, 1, 1, {}}}});
    ASSERT_FALSE(ops);
    EXPECT_EQ(ops.error(), "encode request: path contains invalid UTF-8 characters");
    EXPECT_EQ(out.content(), "");
}

TEST(ProtocolEncode, WriteToAClosedPeerFailsWithoutSignal) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ::close(sv[1]);
    // With the default SIGPIPE action a plain write would kill the test.
    auto old = std::signal(SIGPIPE, SIG_DFL);
    auto r = write_line(sv[0], Event::Done{});
    std::signal(SIGPIPE, old);
    ::close(sv[0]);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("write to daemon: ") + std::strerror(EPIPE));
}

TEST(ProtocolEncode, LargeLineIsWrittenCompletely) {
    // Far more than a socket buffer: the writer must continue partial writes.
    Request::DiskOps ops;
    for (std::uint32_t n = 0; n < 20000; ++n) ops.ops.push_back(RemoteDiskOp::Delete{"/dev/sda", {n}});
    Request r = ops;
    auto expected = encode(r);
    ASSERT_TRUE(expected);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::string received;
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(sv[1], buf, sizeof buf)) > 0) received.append(buf, std::size_t(n));
    });
    EXPECT_TRUE(write_line(sv[0], r));
    ::close(sv[0]);
    reader.join();
    ::close(sv[1]);
    EXPECT_EQ(received, *expected + "\n");
}

TEST(ProtocolTypes, DebugFormAndPhaseNames) {
    EXPECT_EQ(debug_string(TargetMode::WholeDisk{}), "WholeDisk");
    EXPECT_EQ(debug_string(TargetMode::Partition{3}), "Partition(3)");
    EXPECT_EQ(debug_string(TargetMode::FreeSpace{1048576, 2097152}), "FreeSpace(1048576, 2097152)");
    EXPECT_EQ(phase_name(InstallPhase::Partition), "Partition");
    EXPECT_EQ(phase_name(InstallPhase::Finalize), "Finalize");
}

} // namespace

} // namespace protocol_encode_test
