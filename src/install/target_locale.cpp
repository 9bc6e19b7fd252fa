// The target's (or the running system's) locale, keyboard and time zone for
// a language code.

#include "install/target_config.hpp"

#include <base/error.hpp>
#include <base/fd.hpp>
#include <base/files.hpp>
#include <base/utf8.hpp>

#include "install/scratch.hpp"
#include "install/text_files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// The name a locale is compiled under: its code set lowercased, with only
// letters and digits kept ("de_DE.UTF-8" -> "de_DE.utf8"), as glibc
// normalises it.
std::string archive_name(std::string_view locale) {
    const auto dot = locale.find('.');
    if (dot == std::string_view::npos) return std::string(locale);
    const auto at = locale.find('@', dot);
    const std::string_view codeset = locale.substr(dot + 1, at == std::string_view::npos ? at : at - dot - 1);
    std::string norm;
    bool only_digits = true;
    for (char c : codeset) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            only_digits = only_digits && std::isdigit(static_cast<unsigned char>(c));
            norm += char(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    if (only_digits && !norm.empty()) norm = "iso" + norm;
    std::string out(locale.substr(0, dot + 1));
    out += norm;
    if (at != std::string_view::npos) out += locale.substr(at);
    return out;
}

// The names in a locale archive (glibc's locale-archive: a header, a hash
// table of names, each entry pointing at its name and its record). Nothing
// for a file that is missing or not an archive of this machine's byte order.
std::vector<std::string> archive_locales(const std::string& path) {
    constexpr std::uint32_t MAGIC = 0xde020109;
    struct Head {
        std::uint32_t magic, serial, namehash_offset, namehash_used, namehash_size;
    };
    struct Slot {
        std::uint32_t hashval, name_offset, locrec_offset;
    };
    base::Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!f) return {};
    struct stat st {};
    if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const std::uint64_t size = std::uint64_t(st.st_size);
    Head head{};
    if (::pread(f.get(), &head, sizeof head, 0) != ssize_t(sizeof head) || head.magic != MAGIC) return {};
    const std::uint64_t table_end =
        std::uint64_t(head.namehash_offset) + std::uint64_t(head.namehash_size) * sizeof(Slot);
    if (table_end > size) return {};
    std::vector<Slot> slots(head.namehash_size);
    const ssize_t want = ssize_t(slots.size() * sizeof(Slot));
    if (::pread(f.get(), slots.data(), std::size_t(want), head.namehash_offset) != want) return {};
    std::vector<std::string> names;
    for (const Slot& s : slots) {
        if (s.name_offset == 0 || s.locrec_offset == 0 || s.name_offset >= size) continue;
        char buf[256];
        const ssize_t n = ::pread(f.get(), buf, sizeof buf, s.name_offset);
        if (n <= 0) continue;
        const std::string_view text(buf, std::size_t(n));
        const auto nul = text.find('\0');
        if (nul != std::string_view::npos) names.emplace_back(text.substr(0, nul));
    }
    return names;
}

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
    if (locales_generated(root)) {
        // The copied system (or an earlier run here) compiled them: a
        // locale-gen would spend seconds making the same archive again.
    } else if (ahead && background) {
        // Made while the system was copied, from this very locale.gen; a
        // compile still running on a busy machine is waited for beside the
        // steps after this one, which touch none of its files.
        background->run([root, ahead] {
            if (!ahead->put_locale(root)) (void)run({"chroot", root, "locale-gen"}, locale_gen_env());
        });
    } else if (ahead && ahead->put_locale(root)) {
        // Made while the system was copied, from this very locale.gen.
    } else if (background) {
        background->run({"chroot", root, "locale-gen"}, locale_gen_env());
    } else if (auto r = run({"chroot", root, "locale-gen"}, locale_gen_env()); !r && !first_failure) {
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

const std::vector<std::string>& locale_gen_env() {
    static const std::vector<std::string> env = {"GLIBC_TUNABLES=glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864"};
    return env;
}

std::optional<std::string> system_locale(const std::string& code) {
    const Language* l = language(code);
    if (!l) return std::nullopt;
    return std::string(l->locale);
}

bool locales_generated(const std::string& root) {
    const auto gen = base::read_file(join(root, "etc/locale.gen"));
    if (!gen) return false;
    std::vector<std::string> wanted;
    for (const auto& line : split_lines(*gen)) {
        const std::string_view entry = base::utf8::trim(line);
        if (entry.empty() || entry.front() == '#') continue;
        wanted.push_back(archive_name(entry.substr(0, entry.find_first_of(" \t"))));
    }
    if (wanted.empty()) return false;
    const std::string dir = join(root, "usr/lib/locale");
    const std::vector<std::string> archived = archive_locales(dir + "/locale-archive");
    for (const auto& name : wanted) {
        if (std::find(archived.begin(), archived.end(), name) != archived.end()) continue;
        struct stat st {};
        if (::stat((dir + "/" + name + "/LC_CTYPE").c_str(), &st) == 0 && S_ISREG(st.st_mode)) continue;
        return false;
    }
    return true;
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
