// What every translation keeps of the English: the size unit of the
// too-small refusal, the placeholders and only where expected, its own
// script, a text of its own, and the names that are never translated.
#include "catalogue_fixtures.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace i18n {
namespace catalogue_translations_test {

using namespace catalogue_fixtures;

TEST(I18nContents, SizeUnitOfTheTooSmallRefusal) {
    const std::map<std::string_view, std::string_view> unit = {{"fr", "Go"}, {"ru", "ГБ"}};
    for (auto code : kCodes) {
        const std::string& text = text_of(code, "error.target_too_small");
        const std::string want = std::string(unit.contains(code) ? unit.at(code) : "GB");
        for (std::string_view name : {"%{have}\u00a0", "%{need}\u00a0"}) {
            EXPECT_NE(text.find(std::string(name) + want), std::string::npos) << code << ": " << text;
        }
        if (unit.contains(code)) {
            EXPECT_EQ(text.find("GB"), std::string::npos) << code << ": " << text;
        }
    }
}

TEST(I18nContents, PlaceholdersMatchEnglishAndOnlyWhereExpected) {
    const std::map<std::string, std::vector<std::string>> expected = {
        {"disk.add_summary", {"max", "min", "size"}},
        {"disk.error_no_table", {"disk"}},
        {"disk.batch_partition_changed", {"disk", "number"}},
        {"disk.batch_free_space_changed", {"disk", "start"}},
        {"disk.batch_disk_gone", {"disk"}},
        {"disk.install_confirm_title", {"target"}},
        {"disk.install_confirm_free_title", {"target"}},
        {"disk.op_create", {"disk", "size"}},
        {"disk.op_delete", {"disk", "num"}},
        {"disk.op_resize", {"disk", "num", "size"}},
        {"disk.op_wipe", {"disk"}},
        {"disk.partition", {"num"}},
        {"disk.add_named", {"disk"}},
        {"disk.resize_added", {"size"}},
        {"disk.unidentified", {"found"}},
        {"disk.resize_freed", {"size"}},
        {"disk.resize_named", {"disk", "num"}},
        {"disk.resize_pending", {"size"}},
        {"disk.resize_summary", {"max", "min", "size"}},
        {"disk.too_small", {"need", "size"}},
        {"disk.too_small_disk", {"boot", "need", "size"}},
        {"disk.in_use_mounted", {"part", "point"}},
        {"error.install_read_only", {"disk"}},
        {"error.mbr_full", {"disk"}},
        {"error.target_is_live", {"disk"}},
        {"error.target_too_small", {"have", "need"}},
        {"refusal.disk_changed", {"disk"}},
        {"refusal.held_by", {"holder", "node"}},
        {"refusal.held_open", {"node", "process"}},
        {"refusal.loop_backing", {"loop", "node"}},
        {"refusal.disk_locked", {"disk"}},
        {"refusal.in_use", {"node"}},
        {"refusal.unidentified", {"found", "part"}},
        {"refusal.resize_interrupted", {"part"}},
        {"refusal.mounted", {"node", "point"}},
        {"refusal.partition_changed", {"disk", "number"}},
        {"refusal.partition_moved", {"disk", "number", "part"}},
        {"refusal.signal", {"program", "signal"}},
        {"refusal.size_changed", {"part"}},
        {"refusal.still_mounted", {"node", "point"}},
        {"refusal.mount_failed", {"node", "point"}},
        {"refusal.fs_unsupported", {"node", "type"}},
        {"refusal.daemon_silent", {"span"}},
        {"refusal.connection_not_taken", {"span"}},
        {"time.hours", {"count"}},
        {"time.minutes", {"count"}},
        {"time.seconds", {"count"}},
        {"time.milliseconds", {"count"}},
        {"refusal.format_failed", {"node"}},
        {"refusal.program_failed", {"program", "status"}},
        {"refusal.programs_left", {"programs"}},
        {"refusal.kernel_keeps", {"node"}},
        {"refusal.kernel_missing", {"start"}},
        {"refusal.grow_put_back", {"bytes", "detail", "number", "part"}},
        {"refusal.grow_not_put_back", {"bytes", "detail", "number", "part"}},
        {"refusal.inner", {"inner"}},
        {"refusal.detail", {"detail"}},
        {"refusal.running_system", {"node"}},
        {"refusal.running_boot", {"node", "point"}},
        {"refusal.swap", {"node"}},
        {"refusal.swap_file", {"file", "node"}},
        {"refusal.root_too_small", {"have", "need", "node"}},
        {"refusal.root_size_unread", {"node"}},
        {"refusal.kernel_unread", {"detail", "disk"}},
        {"refusal.use_unknown", {"detail", "node"}},
        {"refusal.mount_point_failed", {"point"}},
        {"refusal.writeback_failed", {"disk"}},
        {"refusal.unmount_failed", {"point"}},
        {"refusal.prepare_failed", {"disk"}},
        {"refusal.account_fault", {"fault", "field"}},
        {"refusal.change_failed", {"detail", "disk"}},
        {"refusal.change_refused", {"detail", "disk"}},
        {"refusal.no_partuuid", {"node"}},
        {"refusal.stage_write_failed", {"detail"}},
        {"refusal.initramfs_failed", {"detail"}},
        {"refusal.finish_configure_failed", {"detail"}},
        {"refusal.unknown_language", {"language"}},
        {"refusal.locale_failed", {"detail"}},
        {"refusal.bad_request", {"detail"}},
        {"refusal.no_esp", {"disk"}},
        {"error.no_esp", {"disk"}},
        {"error.cancelled_disk", {"disk"}},
        {"error.cancelled_partition", {"disk", "number"}},
        {"error.cancelled_free_space", {"disk"}},
        {"disk.op_platform_required", {"disk", "num"}},
        {"disk.op_platform_read_only", {"disk", "num"}},
        {"refusal.table_overlap", {"disk", "first", "second"}},
        {"refusal.table_past_end", {"disk", "number"}},
        {"refusal.table_inverted", {"disk", "number"}},
        {"refusal.table_sector_size", {"disk", "kernel", "table"}},
        {"refusal.table_backup_past_end", {"disk"}},
        {"refusal.loop_unknown", {"detail", "loop"}},
        {"refusal.kernel_stale", {"node", "size", "start", "table_size", "table_start"}},
        {"refusal.table_rewritten", {"disk"}},
        {"refusal.disk_wiped", {"disk"}},
        {"refusal.partitions_deleted", {"disk", "numbers"}},
        {"refusal.partition_added", {"bytes", "disk", "number"}},
        {"refusal.partition_resized", {"bytes", "disk", "number"}},
        {"refusal.fs_resized_alone", {"bytes", "disk", "number", "table"}},
        {"refusal.table_resized_alone", {"bytes", "disk", "number"}},
        {"refusal.target_held", {"programs"}},
        {"refusal.area_taken", {"disk", "end", "start", "what"}},
        {"disk.grown_fs_kept", {"disk", "fs", "num"}},
        {"wireless.connecting", {"ssid"}},
        {"wireless.password_title", {"ssid"}},
    };
    ASSERT_EQ(expected.size(), 105u);
    for (auto code : kCodes) {
        for (const auto& [key, text] : compiled().at(std::string(code))) {
            const auto want = expected.contains(key) ? expected.at(key) : std::vector<std::string>{};
            EXPECT_EQ(placeholders(text), want) << code << " " << key << ": " << text;
        }
    }
}

TEST(I18nContents, NonLatinLanguagesAreWrittenInTheirScript) {
    struct Script {
        std::string_view code;
        std::vector<std::pair<char32_t, char32_t>> ranges;
    };
    const std::vector<Script> scripts = {
        {"hi", {{0x0900, 0x097F}}},                                     // Devanagari
        {"ru", {{0x0400, 0x04FF}}},                                     // Cyrillic
        {"ja", {{0x3040, 0x309F}, {0x30A0, 0x30FF}, {0x4E00, 0x9FFF}}}, // kana, kanji
        {"ko", {{0xAC00, 0xD7AF}}},                                     // Hangul
        {"zh", {{0x4E00, 0x9FFF}}},                                     // Han
    };
    for (const auto& script : scripts) {
        for (const auto& [key, text] : compiled().at(std::string(script.code))) {
            if (kSameEverywhere.contains(key) || key == "proton.email_ph") {
                continue;
            }
            const auto cps = code_points(text);
            const bool found = std::any_of(cps.begin(), cps.end(), [&](char32_t c) {
                return std::any_of(script.ranges.begin(), script.ranges.end(),
                                   [c](auto r) { return c >= r.first && c <= r.second; });
            });
            EXPECT_TRUE(found) << script.code << " " << key << ": " << text;
        }
    }
}

TEST(I18nContents, TranslationsDifferFromEnglish) {
    // Where another language's text may equal the English one: the texts that
    // are the same everywhere, the summaries that read the same in German and
    // French, and one word French shares with English.
    std::set<std::pair<std::string_view, std::string_view>> allowed = {
        {"de", "disk.add_summary"},
        {"fr", "disk.add_summary"},
        {"de", "disk.resize_summary"},
        {"fr", "disk.resize_summary"},
        {"fr", "permissions.notifications_title"},
        {"de", "time.milliseconds"},
    };
    // Spanish, French and Portuguese write the units of time as English does.
    for (std::string_view code : {"es", "fr", "pt"})
        for (std::string_view key : {"time.hours", "time.minutes", "time.seconds", "time.milliseconds"})
            allowed.insert({code, key});
    for (auto code : kCodes) {
        if (code == "en") {
            continue;
        }
        for (const auto& [key, text] : compiled().at(std::string(code))) {
            if (kSameEverywhere.contains(key) || allowed.contains({code, key})) {
                continue;
            }
            EXPECT_NE(text, text_of("en", key)) << code << " " << key;
        }
    }
}

TEST(I18nContents, NamesStayUntranslated) {
    for (std::string_view name : {"Tavix OS", "Tavix", "Dualvane", "Proton", "Dropbox", "TPM"}) {
        for (const auto& [key, english] : compiled().at("en")) {
            if (english.find(name) == std::string::npos) {
                continue;
            }
            for (auto code : kCodes) {
                EXPECT_NE(text_of(code, key).find(name), std::string::npos)
                    << code << " " << key << " lacks " << name << ": " << text_of(code, key);
            }
        }
    }
}

} // namespace catalogue_translations_test
} // namespace i18n
