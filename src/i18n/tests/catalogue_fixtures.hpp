#pragma once
// What the catalogue tests share: the ten language codes, the texts that are
// the same in each, the compiled catalogue as plain maps, and a text's
// placeholders and code points.

#include "i18n/translate.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace i18n::catalogue_fixtures {

inline constexpr std::array<std::string_view, 10> kCodes = {"de", "en", "es", "fr", "hi", "ja", "ko", "pt", "ru", "zh"};

// Keys whose text is the same in every language.
inline const std::map<std::string_view, std::string_view> kSameEverywhere = {
    {"account.hostname_ph", "tavix"}, {"disk.resize_pending", "→ %{size}"}, {"security.pin_title", "PIN"},
    {"storage.dropbox", "Dropbox"},   {"storage.proton", "Proton"},
};

using Texts = std::map<std::string, std::map<std::string, std::string>>;

inline Texts walk(const Catalogue& table) {
    Texts texts;
    table.for_each([&](std::string_view code, std::string_view key, std::string_view text) {
        texts[std::string(code)][std::string(key)] = std::string(text);
    });
    return texts;
}

inline const Texts& compiled() {
    static const Texts texts = walk(build_catalogue());
    return texts;
}

inline const std::string& text_of(std::string_view code, std::string_view key) {
    return compiled().at(std::string(code)).at(std::string(key));
}

// The placeholder names of a text, sorted, repeats kept.
inline std::vector<std::string> placeholders(std::string_view text) {
    std::vector<std::string> names;
    for (std::size_t at = text.find("%{"); at != std::string_view::npos; at = text.find("%{", at + 2)) {
        const std::size_t end = text.find('}', at + 2);
        if (end == std::string_view::npos) {
            break;
        }
        names.emplace_back(text.substr(at + 2, end - at - 2));
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
        for (int k = 1; k < len && i + k < text.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

} // namespace i18n::catalogue_fixtures
