// The table of requests and those who read it: every request of the
// protocol has its row, and the real daemon's policy, the client's waits
// and the wizard's words of a refusal or a full queue agree with that row.
#include "daemon_process_fixtures.hpp"
#include "other_users.hpp"

#include "app/daemon_error.hpp"
#include "i18n/translate.hpp"
#include "ipc/requests.hpp"
#include "support/files.hpp"
#include "support/scripted_daemon.hpp"
#include "support/temp_dir.hpp"

#include <map>
#include <memory>
#include <set>
#include <utility>

namespace request_table_test {

using namespace daemon_process_fixtures;
using namespace other_users;
using namespace std::chrono_literals;

namespace {

// One request of each kind of the protocol, in the order of its kinds.
template <std::size_t... I>
std::vector<ipc::Request> each_kind(std::index_sequence<I...>) {
    std::vector<ipc::Request> out(sizeof...(I));
    ((out[I].kind = ipc::Request::Kind(std::in_place_index<I>)), ...);
    return out;
}
std::vector<ipc::Request> every_request() {
    return each_kind(std::make_index_sequence<std::variant_size_v<ipc::Request::Kind>>{});
}

TEST(RequestTable, EveryRequestOfTheProtocolHasOneRowUnderItsOwnName) {
    std::set<std::string_view> names;
    for (const ipc::Request& r : every_request()) {
        const ipc::RequestRow& row = ipc::request_row(r);
        SCOPED_TRACE(std::string(row.name));
        EXPECT_TRUE(names.insert(row.name).second) << "two rows share the name";
        EXPECT_EQ(ipc::find_request(row.name), &row);
        // The wire carries the row's name, and the line reads back as
        // this kind.
        auto line = ipc::encode(r);
        ASSERT_TRUE(line) << line.error();
        EXPECT_TRUE(line->starts_with(R"({"cmd":")" + std::string(row.name) + "\"")) << *line;
        auto back = ipc::Request::deserialize(*line);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->kind.index(), r.kind.index());
    }
    EXPECT_EQ(names.size(), ipc::REQUEST_KINDS);
    EXPECT_EQ(ipc::find_request("reboot"), nullptr);
}

// Each request waits for the daemon's next line within the deadline its
// row names, whichever request it is. The request runs beside the test so
// that a client without a deadline fails the test instead of hanging it.
TEST(RequestTable, TheClientWaitsAsEachRowSays) {
    const std::map<ipc::AnswerLimit, std::chrono::milliseconds> waits = {
        {ipc::AnswerLimit::Finish, 300ms},        {ipc::AnswerLimit::Locale, 350ms},
        {ipc::AnswerLimit::Account, 400ms},       {ipc::AnswerLimit::DiskBatch, 450ms},
        {ipc::AnswerLimit::InstallEvents, 500ms},
    };
    client::Deadlines d;
    d.finish = waits.at(ipc::AnswerLimit::Finish);
    d.locale = waits.at(ipc::AnswerLimit::Locale);
    d.account = waits.at(ipc::AnswerLimit::Account);
    d.disk_batch = waits.at(ipc::AnswerLimit::DiskBatch);
    d.install_events = waits.at(ipc::AnswerLimit::InstallEvents);
    const client::Deadlines saved = client::deadlines();
    client::set_deadlines(d);
    support::TempDir tmp;
    platform::SystemPaths p;
    p.run_dir = tmp / "run";
    std::filesystem::create_directories(p.run_dir);
    support::PathsGuard guard(p);

    for (const ipc::Request& r : every_request()) {
        const ipc::RequestRow& row = ipc::request_row(r);
        SCOPED_TRACE(std::string(row.name));
        auto daemon = std::make_unique<support::ScriptedDaemon>(
            platform::paths().daemon_socket(),
            std::vector<support::DaemonAnswer>{{{}, support::DaemonAnswer::End::Hang}});
        auto outcome = std::make_shared<std::optional<std::expected<void, std::string>>>();
        auto mutex = std::make_shared<std::mutex>();
        std::thread asking([r, outcome, mutex] {
            auto got = client::request(r);
            std::lock_guard lock(*mutex);
            *outcome = std::move(got);
        });
        EXPECT_TRUE(support::wait_until([&] {
            std::lock_guard lock(*mutex);
            return outcome->has_value();
        }));
        daemon.reset(); // a hang ends here, answered or not
        asking.join();
        ASSERT_TRUE(outcome->has_value());
        ASSERT_FALSE((*outcome)->has_value());
        EXPECT_EQ((*outcome)->error(), client::silent_daemon(waits.at(row.limit)).message);
    }
    client::set_deadlines(saved);
}

// A full queue names its request as the work that kept the caller out: the
// wizard says that requests of that kind wait, for a serial row alone.
TEST(RequestTable, TheWizardWordsAFullQueueAsTheRowSays) {
    i18n::set_locale("de");
    for (const ipc::RequestRow& row : ipc::REQUESTS) {
        SCOPED_TRACE(std::string(row.name));
        const ipc::Failure busy(ipc::RefusalKind::Busy, {std::string(row.name)});
        const std::string shown = app::daemon_error_text(app::DaemonError(busy.text(), {busy.reason}));
        if (row.serial) EXPECT_EQ(shown, i18n::translate("error.requests_busy"));
        else EXPECT_NE(shown, i18n::translate("error.requests_busy"));
    }
    i18n::set_locale("en");
}

class RequestRows : public Daemon {
protected:
    // What a peer of `uid` reads for `line`.
    std::string ask_as(uid_t uid, const std::string& line) {
        OtherPeer peer([&](const std::vector<std::string>& argv) { return daemon_->run_beside(argv, log_); }, uid,
                       "/run/tavix-installer/daemon.sock", line, 1, false, out_);
        return peer.received();
    }
    const std::string log_ = "/tmp/tavix-table-peer-" + std::to_string(::getpid()) + ".log";
    const std::string out_ = "/tmp/tavix-table-peer-" + std::to_string(::getpid()) + ".out";
    void TearDown() override {
        ::unlink(log_.c_str());
        ::unlink(out_.c_str());
    }
};

// A user who neither is root nor sits at the seat asks every request: the
// real daemon refuses exactly the rows of root and the seat's user, naming
// the request, and the wizard says each refusal in its user's language with
// that request's own sentence.
TEST_F(RequestRows, ThePolicyAndTheWizardsWordsAreTheRows) {
    for (const ipc::Request& r : every_request()) {
        const ipc::RequestRow& row = ipc::request_row(r);
        SCOPED_TRACE(std::string(row.name));
        const std::string got = ask_as(NOBODY, *ipc::encode(r));
        ASSERT_TRUE(got.ends_with('\n')) << got;
        auto answer = ipc::Event::deserialize(std::string_view(got).substr(0, got.size() - 1));
        ASSERT_TRUE(answer) << got;
        const auto* failed = answer->get<ipc::Event::Failed>();
        const bool refused_as_not_allowed =
            failed && failed->reasons.size() == 1 && failed->reasons.front().kind == ipc::RefusalKind::NotAllowed;
        if (row.askers == ipc::Askers::Everyone) {
            EXPECT_FALSE(refused_as_not_allowed) << got;
            continue;
        }
        ASSERT_TRUE(refused_as_not_allowed) << got;
        EXPECT_EQ(failed->reasons.front().value("request"), row.name);
        i18n::set_locale("de");
        const auto key = app::not_allowed_key(row.name);
        ASSERT_TRUE(key);
        EXPECT_EQ(app::daemon_error_text(app::DaemonError(failed->message, failed->reasons)), i18n::translate(*key));
        EXPECT_NE(i18n::translate(*key), i18n::try_translate("en", *key).value_or(""));
        i18n::set_locale("en");
    }
}

} // namespace

} // namespace request_table_test
