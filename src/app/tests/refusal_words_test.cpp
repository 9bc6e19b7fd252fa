// Every kind of failure the back end can produce, worded in every language
// of the catalogue: a kind added without its words fails here, and so does
// one that reaches a language in the engine's English.
#include "app/daemon_error.hpp"

#include "client/client.hpp"
#include "i18n/translate.hpp"
#include "install/account_rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>
#include <sys/socket.h>
#include <utility>

namespace refusal_words_test {

using ipc::RefusalKind;

constexpr std::array<std::string_view, 10> kCodes = {"de", "en", "es", "fr", "hi", "ja", "ko", "pt", "ru", "zh"};

// A refusal of kind `k` with a value of its own for each name.
ipc::Refusal sample(RefusalKind k) {
    std::vector<std::string> values;
    for (std::string_view name : ipc::refusal_value_names(k)) values.push_back("<" + std::string(name) + ">");
    if (k == RefusalKind::NotAllowed) values = {"install"};
    return ipc::make_refusal(k, std::move(values));
}

TEST(RefusalWords, EveryKindHasWordsInEveryLanguage) {
    for (RefusalKind k : ipc::all_refusal_kinds()) {
        SCOPED_TRACE(std::string(ipc::refusal_word(k)));
        std::vector<std::string> keys;
        if (k == RefusalKind::NotAllowed) {
            for (std::string_view request : app::refusable_requests()) {
                auto key = app::not_allowed_key(request);
                ASSERT_TRUE(key) << request;
                keys.push_back(*key);
            }
        } else if (k == RefusalKind::Other) {
            // Its text is its words, inside the install's own sentences.
            keys = {"error.install_failed", "error.install_stopped"};
        } else {
            auto key = app::refusal_key(k);
            ASSERT_TRUE(key) << "no words for this kind";
            keys = {std::string(*key)};
        }
        for (std::string_view code : kCodes)
            for (const std::string& key : keys) EXPECT_TRUE(i18n::try_translate(code, key)) << code << " " << key;
        // Worded in each language: no placeholder left, and never the
        // engine's English sentence.
        const ipc::Refusal r = sample(k);
        const std::string english = ipc::refusal_text(r);
        for (std::string_view code : kCodes) {
            i18n::set_locale(std::string(code));
            for (auto work : {app::FailedWork::Other, app::FailedWork::Install}) {
                const std::string shown = app::daemon_error_text(app::DaemonError(english, {r}), work);
                EXPECT_EQ(shown.find("%{"), std::string::npos) << code << ": " << shown;
                if (k != RefusalKind::Other || work == app::FailedWork::Install) {
                    EXPECT_NE(shown, english) << code;
                }
                // A program's or the system's own words stand beside the
                // sentence (a failed copy names its cause instead).
                const auto names = ipc::refusal_value_names(k);
                if (k != RefusalKind::CopyFailed && std::find(names.begin(), names.end(), "detail") != names.end()) {
                    EXPECT_NE(shown.find("<detail>"), std::string::npos) << code << ": " << shown;
                }
            }
        }
    }
    i18n::set_locale("en");
}

// A failure met inside another (what holds a partition the kernel keeps,
// why a grown partition was not put back) is worded as itself beside the
// outer one's words, in every language; its English never shows.
TEST(RefusalWords, AnInnerFailureIsWordedAsItself) {
    const ipc::Refusal held = ipc::make_refusal(RefusalKind::HeldOpen, {"/dev/sdb2", "812 (sleep)"});
    for (RefusalKind k : {RefusalKind::KernelKeeps, RefusalKind::KernelMissing, RefusalKind::GrowNotPutBack}) {
        SCOPED_TRACE(std::string(ipc::refusal_word(k)));
        ipc::Refusal r = sample(k);
        r.inner = {held};
        for (std::string_view code : kCodes) {
            i18n::set_locale(std::string(code));
            const std::string shown = app::daemon_error_text(app::DaemonError(ipc::refusal_text(r), {r}));
            const std::string inner = app::daemon_error_text(app::DaemonError(ipc::refusal_text(held), {held}));
            EXPECT_NE(shown.find(inner), std::string::npos) << code << ": " << shown;
            EXPECT_EQ(shown.find(ipc::refusal_text(held)), std::string::npos) << code << ": " << shown;
        }
    }
    i18n::set_locale("de");
    const auto kept = ipc::Failure(RefusalKind::KernelKeeps, {"/dev/sdb2"})
                          .with_inner(ipc::Failure(RefusalKind::HeldOpen, {"/dev/sdb2", "812 (sleep)"}))
                          .in("update the kernel's partitions of /dev/sdb");
    EXPECT_EQ(app::daemon_error_text(app::DaemonError(kept)),
              "/dev/sdb2 wurde aus der Partitionstabelle entfernt, aber das laufende System hält es weiter. Gib es "
              "frei und lass die Datenträger erneut auflisten. Ursache: /dev/sdb2 wird vom Prozess 812 (sleep) offen "
              "gehalten. Beende ihn zuerst; es wurde nichts geändert.");
    i18n::set_locale("en");
}

// Several failures of one batch are worded one a line, in the list's order;
// a failure that came as text alone is shown as it came.
TEST(RefusalWords, ABatchIsWordedFailureByFailure) {
    i18n::set_locale("de");
    const std::vector<ipc::Failure> batch = {
        ipc::Failure(RefusalKind::HeldOpen, {"/dev/sdb2", "812 (sleep)"}).in("delete partitions"),
        ipc::Failure(RefusalKind::LoopBacking, {"/dev/sdb1", "/dev/loop4"}).in("wipe disk")};
    const auto failed = ipc::Event::Failed::of(batch);
    EXPECT_EQ(app::daemon_error_text(app::DaemonError(failed.message, failed.reasons)),
              "/dev/sdb2 wird vom Prozess 812 (sleep) offen gehalten. Beende ihn zuerst; es wurde nichts geändert.\n"
              "/dev/sdb1 liegt unter dem Loop-Gerät /dev/loop4. Löse es zuerst; es wurde nichts geändert.");
    // Text alone, even one that reads like a refusal, is never read back.
    const std::string text = "/dev/sdb1 is mounted at /m; unmount it first";
    EXPECT_EQ(app::daemon_error_text(app::DaemonError(text)), text);
    EXPECT_EQ(app::daemon_error_text(app::DaemonError("busy")), "busy");
    i18n::set_locale("en");
}

// A refused account is worded from the rule it broke, in every language:
// never the account checks' own English, which only the log keeps.
TEST(RefusalWords, EveryAccountFaultIsWordedInEveryLanguage) {
    using F = install::AccountFault;
    for (auto fault :
         {F::UsernameLineBreak, F::UsernameColon, F::HostnameLineBreak, F::PasswordLineBreak, F::UsernameInvalid,
          F::HostnameInvalid, F::PasswordEmpty, F::PasswordControl, F::UsernameTaken}) {
        const std::string code(install::account_fault_code(fault));
        SCOPED_TRACE(code);
        ASSERT_EQ(install::account_fault_from_code(code), fault);
        const std::string english = "<the checks' English>";
        const ipc::Refusal r = ipc::make_refusal(RefusalKind::AccountRefused, {code, english});
        for (std::string_view language : kCodes) {
            i18n::set_locale(std::string(language));
            const std::string shown = app::daemon_error_text(app::DaemonError(english, {r}));
            EXPECT_EQ(shown.find(english), std::string::npos) << language << ": " << shown;
            EXPECT_EQ(shown.find("%{"), std::string::npos) << language << ": " << shown;
        }
    }
    i18n::set_locale("de");
    const auto words = [](std::string code, std::string detail) {
        return app::daemon_error_text(
            app::DaemonError(detail, {ipc::make_refusal(RefusalKind::AccountRefused, {code, detail})}));
    };
    EXPECT_EQ(words("host-invalid", "the host name \"-x\" is not allowed"),
              "Das Konto kann so nicht angelegt werden. Gerätename: Nur Buchstaben, Ziffern und Bindestriche, "
              "höchstens 63, nicht am Anfang oder Ende.");
    // A fault this side does not know (a newer daemon's), or the account
    // file that could not be read, keeps the system's words as the detail.
    EXPECT_EQ(words("", "read /etc/passwd: No such file"),
              "Das Konto kann so nicht angelegt werden.\nEinzelheiten: read /etc/passwd: No such file");
    EXPECT_EQ(words("unreadable", "read /etc/passwd: No such file"),
              "Das Konto kann so nicht angelegt werden.\nEinzelheiten: read /etc/passwd: No such file");
    i18n::set_locale("en");
}

// The layout judges the root's size before it writes; the root made is
// judged again once the table is written (and a container formatted). Only
// the second leaves the disk changed, and says so.
TEST(RefusalWords, ARootTooSmallSaysWhetherTheDiskWasWritten) {
    const ipc::Refusal small = ipc::make_refusal(RefusalKind::RootTooSmall, {"/dev/sdb2", "0.5", "9.1"});
    const ipc::Refusal untouched = ipc::make_refusal(RefusalKind::Untouched, {});
    struct Case {
        const char* name;
        std::vector<ipc::Refusal> reasons;
        app::FailedWork work;
        std::string shown;
    };
    const std::string sentence = "/dev/sdb2 hat 0,5\u00a0GB, aber das System braucht mindestens 9,1\u00a0GB.";
    const std::vector<Case> cases = {
        {"before the table is written",
         {small, untouched},
         app::FailedWork::Install,
         sentence + "\nAuf den Datenträger wurde nichts geschrieben."},
        {"after the table is written",
         {small},
         app::FailedWork::Install,
         sentence + " Der Datenträger ist unvollständig, und eine erneute Installation auf dasselbe Ziel hilft "
                    "nicht: Wähle ein anderes Ziel oder prüfe den Datenträger."},
        {"not an install", {small}, app::FailedWork::Other, sentence},
    };
    i18n::set_locale("de");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::daemon_error_text(app::DaemonError("", c.reasons), c.work), c.shown);
    }
    i18n::set_locale("en");
}

// The sentences of a failure as shown: every line but the details, which
// alone may hold the system's own English.
std::string sentences_of(const std::string& shown) {
    const std::string detail = i18n::translate_with("refusal.detail", {{"detail", ""}});
    std::istringstream lines(shown);
    std::string out;
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with(detail)) out += line + "\n";
    return out;
}

// The words of the failure's English sentence (of four letters or more)
// that stand whole in `text`, once the values it names are taken out. Names
// are the same in every language: a word joined by hyphens (a program's)
// or in capitals (PARTUUID) is no English.
std::vector<std::string> english_left(std::string text, const ipc::Refusal& r) {
    for (const auto& [name, value] : r.values)
        for (auto at = text.find(value); !value.empty() && at != std::string::npos; at = text.find(value))
            text.erase(at, value.size());
    auto words = [](const std::string& t) {
        std::vector<std::string> out;
        std::string word;
        for (char c : t + " ") {
            if (std::isalpha(static_cast<unsigned char>(c)) || c == '-') word += c;
            else if (!word.empty()) out.push_back(std::exchange(word, {}));
        }
        return out;
    };
    std::vector<std::string> left;
    const auto said = words(text);
    for (const std::string& w : words(ipc::refusal_text(r)))
        if (w.size() >= 4 && w.find('-') == std::string::npos && !std::isupper(static_cast<unsigned char>(w[1])) &&
            std::find(said.begin(), said.end(), w) != said.end())
            left.push_back(w);
    return left;
}

// A request the daemon took and then stayed silent on, past its deadline,
// through the client's own exchange.
ipc::Event::Failed silent_request() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {"socketpair"};
    base::Fd peer(pair[1]);
    const client::Deadlines saved = client::deadlines();
    client::Deadlines brief = saved;
    brief.finish = std::chrono::milliseconds(50);
    client::set_deadlines(brief);
    auto r = client::request_failure(base::Fd(pair[0]), ipc::Request{ipc::Request::FinishConfigure{}});
    client::set_deadlines(saved);
    return r ? ipc::Event::Failed{} : r.error();
}

// Every failure the wizard's side makes or hears, through the functions
// that make it, in German: each has a kind (none reaches a page as an
// Other), its sentences are the catalogue's, and no word of the system's
// English stands in them.
TEST(RefusalWords, NoFailureReachesAPageInEnglishOrWithoutAKind) {
    using K = RefusalKind;
    struct Route {
        std::string name;
        ipc::Event::Failed failed;
        app::FailedWork work;
        std::string says; // a German sentence the words must hold
    };
    // As the daemon sends it to a caller who did not start the install.
    const auto told =
        ipc::Event::deserialize(*ipc::encode(ipc::Event{ipc::Event::Failed::of(ipc::Failure(K::InstallFailed))}));
    ASSERT_TRUE(told && told->get<ipc::Event::Failed>());
    const ipc::Event::Failed follower = *told->get<ipc::Event::Failed>();
    i18n::set_locale("de");
    const std::vector<Route> routes = {
        {"a daemon silent past the install's deadline", client::silent_daemon(std::chrono::minutes(1)),
         app::FailedWork::Install, i18n::translate("error.install_incomplete")},
        {"a daemon silent on a request", silent_request(), app::FailedWork::Other, "50 ms"},
        {"a daemon that takes no connection", ipc::Event::Failed::of(client::ConnectError{"", true, "10 s"}.failure()),
         app::FailedWork::Other, "innerhalb von 10 Sek."},
        {"no daemon", ipc::Event::Failed::of(client::ConnectError{"No such file or directory"}.failure()),
         app::FailedWork::Other, i18n::translate("error.no_daemon")},
        {"a batch failed on the wizard's side",
         ipc::Event::Failed::of(ipc::Failure(K::BatchFailed, {"no thread to apply them on"})), app::FailedWork::Other,
         i18n::translate("refusal.batch_failed")},
        {"a copy rsync ended",
         ipc::Event::Failed::of(ipc::Failure(
             K::CopyFailed,
             {"rsync failed (Some(12)): rsync error: error in rsync protocol data stream (code 12)", "Broken pipe"})),
         app::FailedWork::Install, i18n::translate("refusal.copy_failed")},
        {"another user's failed install", follower, app::FailedWork::Install, i18n::translate("error.install_failed")},
        {"a refused restart", ipc::Event::Failed::of(ipc::Failure(K::RestartFailed, {"exit status: 1"})),
         app::FailedWork::Other, i18n::translate("refusal.restart_failed")},
    };
    for (const Route& r : routes) {
        SCOPED_TRACE(r.name);
        ASSERT_FALSE(r.failed.reasons.empty()) << r.failed.message;
        for (const ipc::Refusal& reason : r.failed.reasons) EXPECT_NE(reason.kind, K::Other) << r.failed.message;
        const std::string shown = app::daemon_error_text(app::DaemonError(r.failed.message, r.failed.reasons), r.work);
        EXPECT_NE(shown.find(r.says), std::string::npos) << shown;
        const std::string sentences = sentences_of(shown);
        for (const ipc::Refusal& reason : r.failed.reasons)
            EXPECT_EQ(english_left(sentences, reason), std::vector<std::string>{}) << shown;
    }
    // Every kind but Other, which no route above makes.
    for (K k : ipc::all_refusal_kinds()) {
        if (k == K::Other) continue;
        SCOPED_TRACE(std::string(ipc::refusal_word(k)));
        const ipc::Refusal r = sample(k);
        for (auto work : {app::FailedWork::Other, app::FailedWork::Install}) {
            const std::string shown = app::daemon_error_text(app::DaemonError(ipc::refusal_text(r), {r}), work);
            EXPECT_EQ(english_left(sentences_of(shown), r), std::vector<std::string>{}) << shown;
        }
    }
    i18n::set_locale("en");
}

// The span a silent daemon was given is read back from its value, and
// said in the user's units; what is not a span the client made is shown
// as it came.
TEST(RefusalWords, ASpanIsSaidInTheUsersUnits) {
    using std::chrono::milliseconds;
    using U = client::SpanUnit;
    const std::vector<std::pair<milliseconds, client::SpanParts>> spans = {
        {milliseconds(500), {500, U::Milliseconds}},  {std::chrono::seconds(10), {10, U::Seconds}},
        {std::chrono::seconds(90), {90, U::Seconds}}, {std::chrono::minutes(1), {1, U::Minutes}},
        {std::chrono::hours(12), {12, U::Hours}},
    };
    for (const auto& [span, parts] : spans)
        EXPECT_EQ(client::span_parts(client::span_text(span)), parts) << span.count();
    for (std::string_view junk : {"", "10", " s", "x s", "-1 s", "10 sec", "10 s ", "10  s"})
        EXPECT_EQ(client::span_parts(junk), std::nullopt) << junk;

    struct Case {
        const char* language;
        ipc::Event::Failed failed;
        std::string says;
    };
    const auto not_taken = [](const char* span) {
        return ipc::Event::Failed::of(client::ConnectError{"", true, span}.failure());
    };
    const std::vector<Case> cases = {
        {"de", client::silent_daemon(std::chrono::minutes(1)), "seit 1 Min. nicht"},
        {"de", not_taken("10 s"), "innerhalb von 10 Sek. angenommen"},
        {"ja", not_taken("10 s"), "10 秒 以内"},
        {"hi", not_taken("10 s"), "10 सेकंड के भीतर"},
        {"ru", client::silent_daemon(std::chrono::hours(12)), "уже 12 ч."},
        {"en", not_taken("10 s"), "within 10 s."},
        {"de", not_taken("eine Weile"), "innerhalb von eine Weile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.says);
        i18n::set_locale(c.language);
        const std::string shown =
            app::daemon_error_text(app::DaemonError(c.failed.message, c.failed.reasons), app::FailedWork::Other);
        EXPECT_NE(shown.find(c.says), std::string::npos) << shown;
    }
    i18n::set_locale("en");
}

} // namespace refusal_words_test
