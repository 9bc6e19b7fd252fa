// The target's (or the running system's) locale, keyboard and time zone for
// a language code.

#include "install/target_config.hpp"

#include <base/error.hpp>
#include <base/files.hpp>
#include <base/utf8.hpp>

#include "install/scratch.hpp"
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

const Language* language(const std::string& code) {
    auto it = std::find_if(LANGUAGES.begin(), LANGUAGES.end(), [&](const Language& l) { return l.code == code; });
    return it == LANGUAGES.end() ? nullptr : &*it;
}

std::expected<void, std::string> set_locale(const std::string& root, const std::string& code, Background* background,
                                            Scratch* ahead) {
    const Language* it = language(code);
    if (!it) return {};
    const std::string locale(it->locale), layout(it->layout), zone(it->zone);
    // Every step is tried; the first one that fails is what the caller hears.
    std::optional<std::string> first_failure;
    auto write = [&](const std::string& path, const std::string& text) {
        if (auto r = replace_text(path, text); !r && !first_failure) first_failure = "write " + path + ": " + r.error();
    };
    write(join(root, "etc/default/locale"), "LANG=" + locale + "\n");
    if (auto r = add_locale_gen_entry(root, locale); !r && !first_failure) first_failure = r.error();
    if (ahead && ahead->put_locale(root)) {
        // Made while the system was copied, from this very locale.gen.
    } else if (background) {
        background->run({"chroot", root, "locale-gen"});
    } else if (auto r = run({"chroot", root, "locale-gen"}); !r && !first_failure) {
        // Without its archive the system would be left on a locale that
        // was never generated.
        first_failure = "locale-gen: " + r.error();
    }

    write(join(root, "etc/default/keyboard"),
          "XKBMODEL=\"pc105\"\nXKBLAYOUT=\"" + layout + "\"\nXKBVARIANT=\"\"\nXKBOPTIONS=\"\"\nBACKSPACE=\"guess\"\n");
    write(join(root, "etc/timezone"), zone + "\n");
    // The link is made beside the old one and renamed over it: whoever
    // reads the time zone meanwhile finds the old one or the new.
    const std::string localtime = join(root, "etc/localtime");
    const std::string fresh = localtime + ".tmp";
    ::unlink(fresh.c_str());
    if (::symlink(("/usr/share/zoneinfo/" + zone).c_str(), fresh.c_str()) != 0 ||
        ::rename(fresh.c_str(), localtime.c_str()) != 0) {
        const int err = errno;
        ::unlink(fresh.c_str());
        if (!first_failure) first_failure = "link " + localtime + ": " + base::errno_text(err);
    }
    if (first_failure) return std::unexpected(*first_failure);
    return {};
}

} // namespace

std::optional<std::string> system_locale(const std::string& code) {
    const Language* l = language(code);
    if (!l) return std::nullopt;
    return std::string(l->locale);
}

std::expected<void, std::string> add_locale_gen_entry(const std::string& root, const std::string& locale) {
    const std::string gen_path = join(root, "etc/locale.gen");
    const std::string wanted = locale + " UTF-8";
    const std::string gen = base::read_file(gen_path).value_or("");
    for (const auto& line : split_lines(gen))
        if (std::string(base::utf8::trim(line)) == wanted) return {};
    // A last line without its newline must not swallow the new entry.
    const std::string sep = (!gen.empty() && !gen.ends_with('\n')) ? "\n" : "";
    if (auto r = replace_text(gen_path, gen + sep + wanted + "\n"); !r)
        return std::unexpected("write " + gen_path + ": " + r.error());
    return {};
}

std::expected<void, std::string> apply_locale(const std::string& root, const std::string& code) {
    return set_locale(root, code, nullptr, nullptr);
}

std::expected<void, std::string> apply_locale(const std::string& root, const std::string& code, Background& background,
                                              Scratch* ahead) {
    return set_locale(root, code, &background, ahead);
}

} // namespace install
