// The target's (or the running system's) locale, keyboard and time zone for
// a language code.

#include "install/target_config.hpp"

#include <base/error.hpp>
#include <base/files.hpp>
#include <base/utf8.hpp>

#include "install/text_files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <unistd.h>

namespace install {

namespace {

struct Language {
    std::string_view code, locale, layout, zone;
};

constexpr std::array<Language, 10> LANGUAGES{{
    {"en", "en_US.UTF-8", "us", "Etc/UTC"},
    {"es", "es_ES.UTF-8", "es", "Europe/Madrid"},
    {"zh", "zh_CN.UTF-8", "cn", "Asia/Shanghai"},
    {"hi", "hi_IN.UTF-8", "in", "Asia/Kolkata"},
    {"fr", "fr_FR.UTF-8", "fr", "Europe/Paris"},
    {"de", "de_DE.UTF-8", "de", "Europe/Berlin"},
    {"pt", "pt_PT.UTF-8", "pt", "Europe/Lisbon"},
    {"ja", "ja_JP.UTF-8", "jp", "Asia/Tokyo"},
    {"ru", "ru_RU.UTF-8", "ru", "Europe/Moscow"},
    {"ko", "ko_KR.UTF-8", "kr", "Asia/Seoul"},
}};

std::expected<void, std::string> set_locale(const std::string& root, const std::string& code, Background* background) {
    auto it = std::find_if(LANGUAGES.begin(), LANGUAGES.end(), [&](const Language& l) { return l.code == code; });
    if (it == LANGUAGES.end()) return {};
    const std::string locale(it->locale), layout(it->layout), zone(it->zone);
    // Every step is tried; the first one that fails is what the caller hears.
    std::optional<std::string> first_failure;
    auto write = [&](const std::string& path, const std::string& text) {
        if (auto r = write_text(path, text); !r && !first_failure) first_failure = "write " + path + ": " + r.error();
    };
    write(join(root, "etc/default/locale"), "LANG=" + locale + "\n");

    const std::string gen_path = join(root, "etc/locale.gen");
    const std::string wanted = locale + " UTF-8";
    const std::string gen = base::read_file(gen_path).value_or("");
    bool present = false;
    for (const auto& line : split_lines(gen))
        if (std::string(base::utf8::trim(line)) == wanted) present = true;
    if (!present) {
        // A last line without its newline must not swallow the new entry.
        const std::string sep = (!gen.empty() && !gen.ends_with('\n')) ? "\n" : "";
        write(gen_path, gen + sep + wanted + "\n");
    }
    if (background)
        background->run({"chroot", root, "locale-gen"});
    else
        (void)run({"chroot", root, "locale-gen"});

    write(join(root, "etc/default/keyboard"),
          "XKBMODEL=\"pc105\"\nXKBLAYOUT=\"" + layout + "\"\nXKBVARIANT=\"\"\nXKBOPTIONS=\"\"\nBACKSPACE=\"guess\"\n");
    write(join(root, "etc/timezone"), zone + "\n");
    const std::string localtime = join(root, "etc/localtime");
    ::unlink(localtime.c_str());
    if (::symlink(("/usr/share/zoneinfo/" + zone).c_str(), localtime.c_str()) != 0 && !first_failure)
        first_failure = "link " + localtime + ": " + base::errno_text(errno);
    if (first_failure) return std::unexpected(*first_failure);
    return {};
}

} // namespace

std::expected<void, std::string> apply_locale(const std::string& root, const std::string& code) {
    return set_locale(root, code, nullptr);
}

std::expected<void, std::string> apply_locale(const std::string& root, const std::string& code,
                                              Background& background) {
    return set_locale(root, code, &background);
}

} // namespace install
