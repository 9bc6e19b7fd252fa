// How a failed install is said to its user: the cause in the user's words,
// what to do about it, and the system's own text only after them.

#include "install_tracking_fixture.hpp"
#include "support/view_probe.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace install_tracking_test {

namespace {

// A failed step is said in the user's words first, with what to do that
// fits where its cause lies; the system's own text comes only after every
// sentence, as a detail, never inside one. Whole in German; in Hindi and
// Japanese the sentences hold no letter of the system's English.
TEST_F(Tracking, AFailedStepIsSaidInTheUsersWordsItsTextOnlyAfterAsADetail) {
    using ipc::RefusalKind;
    const std::string efi = "/run/tavix-install/root/boot/efi";
    const std::string vfat = "mount exited with exit status: 32: mount: " + efi +
                             ": unknown filesystem type 'vfat'. |        dmesg(1) may have more information after "
                             "failed mount system call.";
    const std::string eio = "writing /run/tavix-install/root to /dev/sda failed: Input/output error";
    const std::string busy = "mount exited with exit status: 32: mount: /run/tavix-install/root: /dev/sda2 is busy";
    const std::string copy = "rsync failed (Some(11)): rsync error: error in file IO (code 11)";
    const std::string root = "/run/tavix-install/root";
    const std::string silent = "rsync failed (Some(10)): rsync: [sender] write error: Broken pipe (32)";
    enum class Advice { System, Target, Again };
    struct Row {
        const char* name;
        ipc::Refusal reason;
        std::string detail; // the system's text shown after the sentences
        Advice advice;
        std::string german;
    };
    const std::vector<Row> rows = {
        {"a file system the running kernel lacks",
         ipc::make_refusal(RefusalKind::FsUnsupported, {"/dev/sda1", efi, "vfat", vfat}), vfat, Advice::System,
         "Das System, auf dem das Installationsprogramm läuft, kann das vfat-Dateisystem auf /dev/sda1 nicht "
         "verwenden. Der Datenträger ist unvollständig, und eine erneute Installation von diesem System aus hilft "
         "nicht: Starte den Computer von einem anderen Installationsmedium.\nEinzelheiten: " +
             vfat},
        {"a disk that failed its writes", ipc::make_refusal(RefusalKind::WritebackFailed, {"/dev/sda", eio}), eio,
         Advice::Target,
         "Die kopierten Daten konnten nicht auf /dev/sda geschrieben werden. Der Datenträger ist unvollständig, und "
         "eine erneute Installation auf dasselbe Ziel hilft nicht: Wähle ein anderes Ziel oder prüfe den "
         "Datenträger.\nEinzelheiten: " +
             eio},
        // Told by the errno: rsync's words are in the language it ran in.
        {"a full target", ipc::make_refusal(RefusalKind::CopyFailed, {copy, "Kein Platz mehr", "11", "28"}), "",
         Advice::Target,
         "Das Kopieren des Systems ist fehlgeschlagen: das Ziel ist voll (kein Platz mehr auf dem Gerät). Der "
         "Datenträger ist unvollständig, und eine erneute Installation auf dasselbe Ziel hilft nicht: Wähle ein "
         "anderes Ziel oder prüfe den Datenträger."},
        {"a copy that failed otherwise",
         ipc::make_refusal(RefusalKind::CopyFailed, {copy, "Input/output error", "11", "5"}), "Input/output error",
         Advice::Again,
         "Das Kopieren des Systems ist fehlgeschlagen. Der Datenträger ist unvollständig; installiere erneut, bevor "
         "du neu startest.\nEinzelheiten: Input/output error"},
        // An older daemon's cause without its errno is never read for
        // words: it is the detail.
        {"a cause in English alone", ipc::make_refusal(RefusalKind::CopyFailed, {copy, "No space left on device"}),
         "No space left on device", Advice::Again,
         "Das Kopieren des Systems ist fehlgeschlagen. Der Datenträger ist unvollständig; installiere erneut, bevor "
         "du neu startest.\nEinzelheiten: No space left on device"},
        // rsync said nothing of why; the target showed it.
        {"a target found full", ipc::make_refusal(RefusalKind::TargetFull, {root, "10", "28", silent}), silent,
         Advice::Target,
         "Das Kopieren des Systems ist fehlgeschlagen: das Ziel ist voll (kein Platz mehr auf dem Gerät). Der "
         "Datenträger ist unvollständig, und eine erneute Installation auf dasselbe Ziel hilft nicht: Wähle ein "
         "anderes Ziel oder prüfe den Datenträger.\nEinzelheiten: " +
             silent},
        {"a target found read-only", ipc::make_refusal(RefusalKind::TargetReadOnly, {root, "10", "30", silent}), silent,
         Advice::Target,
         "Das Kopieren des Systems ist fehlgeschlagen: das Dateisystem des Ziels ist schreibgeschützt geworden (das "
         "geschieht, wenn der Datenträger einen Schreibvorgang nicht ausführen kann). Der Datenträger ist "
         "unvollständig, und eine erneute Installation auf dasselbe Ziel hilft nicht: Wähle ein anderes Ziel oder "
         "prüfe den Datenträger.\nEinzelheiten: " +
             silent},
        {"a target found gone", ipc::make_refusal(RefusalKind::TargetGone, {root, "10", "19", silent}), silent,
         Advice::Target,
         "Das Kopieren des Systems ist fehlgeschlagen: der Zieldatenträger ist nicht mehr da (er wurde entfernt oder "
         "antwortet nicht mehr). Der Datenträger ist unvollständig, und eine erneute Installation auf dasselbe Ziel "
         "hilft nicht: Wähle ein anderes Ziel oder prüfe den Datenträger.\nEinzelheiten: " +
             silent},
        {"a mount that may pass again",
         ipc::make_refusal(RefusalKind::MountFailed, {"/dev/sda2", "/run/tavix-install/root", busy}), busy,
         Advice::Again,
         "/dev/sda2 konnte nicht unter /run/tavix-install/root eingehängt werden. Der Datenträger ist "
         "unvollständig; installiere erneut, bevor du neu startest.\nEinzelheiten: " +
             busy},
    };
    auto advice_key = [](Advice a) -> std::string {
        switch (a) {
        case Advice::System: return "error.install_incomplete_system";
        case Advice::Target: return "error.install_incomplete_target";
        case Advice::Again: return "error.install_incomplete";
        }
        return {};
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        for (const char* lang : {"hi", "ja", "de"}) {
            SCOPED_TRACE(lang);
            i18n::set_locale(lang);
            auto a = on_progress();
            write([&](install::InstallSnapshot& s) {
                s.error = ipc::refusal_text(r.reason);
                s.reasons = {r.reason};
            });
            testing::internal::CaptureStderr();
            fx->deliver(a);
            (void)testing::internal::GetCapturedStderr();
            ASSERT_EQ(a.page, Page::Disk);
            const std::optional<std::string> shown = a.shown_error();
            ASSERT_TRUE(shown);
            EXPECT_TRUE(support::shows(a.view(), *shown));
            if (std::string(lang) == "de") {
                EXPECT_EQ(*shown, r.german);
            }
            // The sentences, then the detail on the last line alone.
            std::string sentences = *shown;
            if (!r.detail.empty()) {
                const std::string tail = "\n" + i18n::translate_with("refusal.detail", {{"detail", r.detail}});
                ASSERT_TRUE(shown->ends_with(tail)) << *shown;
                sentences.resize(shown->size() - tail.size());
            }
            EXPECT_EQ(sentences.find('\n'), std::string::npos) << *shown;
            for (Advice other : {Advice::System, Advice::Target, Advice::Again}) {
                EXPECT_EQ(sentences.ends_with(" " + i18n::translate(advice_key(other))), other == r.advice)
                    << advice_key(other) << ": " << *shown;
            }
            if (std::string(lang) == "de") continue;
            // Only the names the sentence gives (a node, a type) are Latin.
            for (const auto& [name, value] : r.reason.values)
                if (name != "detail")
                    for (auto at = sentences.find(value); !value.empty() && at != std::string::npos;
                         at = sentences.find(value))
                        sentences.erase(at, value.size());
            EXPECT_EQ(std::count_if(sentences.begin(), sentences.end(),
                                    [](unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }),
                      0)
                << *shown;
        }
    }
    i18n::set_locale("en");
}

// A root the daemon found too small for the system is said with its sizes
// as the user's language writes numbers, and names the target as the user
// chose it: a whole-disk install's root is a partition the install made
// itself, which no row lists (nor did the user ever see it), and a
// partition chosen is named by its disk's row and its own.
TEST_F(Tracking, ARootTooSmallNamesTheTargetChosenInTheUsersNumbers) {
    using ipc::RefusalKind;
    using ipc::TargetMode;
    struct Row {
        const char* name;
        const char* lang;
        TargetMode mode;
        std::string node;
        std::string sentence;
    };
    const std::string sda = apptest::SDA_ROW;
    const std::vector<Row> rows = {
        {"a whole disk, in German", "de", TargetMode::WholeDisk{}, "/dev/sda1",
         sda + " hat 9,6\u00a0GB, aber das System braucht mindestens 24,9\u00a0GB."},
        {"a whole disk, in French", "fr", TargetMode::WholeDisk{}, "/dev/sda1",
         sda + " fait 9,6\u00a0Go, mais le système a besoin d'au moins 24,9\u00a0Go."},
        {"a whole disk, in English", "en", TargetMode::WholeDisk{}, "/dev/sda1",
         sda + " has 9.6\u00a0GB, but the system needs at least 24.9\u00a0GB."},
        {"a partition chosen, in German", "de", TargetMode::Partition{1}, "/dev/sda1",
         sda + " \u2014 Partition Nr. 1 (ext4) hat 9,6\u00a0GB, aber das System braucht mindestens 24,9\u00a0GB."},
        {"an encrypted root, in French", "fr", TargetMode::Partition{1}, "/dev/mapper/tavix-root",
         sda + " \u2014 Partition n° 1 (ext4) fait 9,6\u00a0Go, mais le système a besoin d'au moins 24,9\u00a0Go."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        i18n::set_locale(r.lang);
        auto a = on_progress();
        const ipc::Refusal small = ipc::make_refusal(RefusalKind::RootTooSmall, {r.node, "9.6", "24.9"});
        EXPECT_EQ(app::install_error_text(app::DaemonError(ipc::refusal_text(small), {small}), {"/dev/sda", r.mode},
                                          a.disk.rows),
                  r.sentence + " " + i18n::translate("error.install_incomplete_target"));
    }
    // Through the wizard, which names the target its own plan wrote to.
    i18n::set_locale("de");
    auto a = on_progress();
    const ipc::Refusal small = ipc::make_refusal(RefusalKind::RootTooSmall, {"/dev/sda1", "9.6", "24.9"});
    write([&](install::InstallSnapshot& s) {
        s.error = ipc::refusal_text(small);
        s.reasons = {small};
    });
    testing::internal::CaptureStderr();
    fx->deliver(a);
    (void)testing::internal::GetCapturedStderr();
    ASSERT_EQ(a.page, Page::Disk);
    EXPECT_EQ(a.shown_error(), sda + " hat 9,6\u00a0GB, aber das System braucht mindestens 24,9\u00a0GB. " +
                                   i18n::translate("error.install_incomplete_target"));
    i18n::set_locale("en");
}

} // namespace

} // namespace install_tracking_test
