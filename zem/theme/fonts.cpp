#include <zem/theme/fonts.hpp>

#include <zem/theme/active.hpp>
#include <zem/theme/theme.hpp>

#include <mutex>

namespace zem {

std::optional<FontRegistry> theme_fonts() {
    theme::ActiveTheme current = theme::active();
    if (current.theme->fonts.empty()) return std::nullopt;
    return FontRegistry::build(theme::font_family_sources(current.theme->fonts));
}

std::shared_ptr<const FontRegistry> shared_theme_fonts() {
    static std::mutex mutex;
    // The theme the registry was read for is kept alive with it, so a later
    // theme can never be mistaken for it by its address.
    static theme::ThemePtr read_for;
    static std::shared_ptr<const FontRegistry> registry;
    theme::ActiveTheme current = theme::active();
    std::lock_guard lock(mutex);
    if (read_for != current.theme) {
        registry.reset();
        if (!current.theme->fonts.empty())
            registry = std::make_shared<const FontRegistry>(
                FontRegistry::build(theme::font_family_sources(current.theme->fonts)));
        read_for = current.theme;
    }
    return registry;
}

} // namespace zem
