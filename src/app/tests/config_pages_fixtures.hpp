#pragma once
// What the tests of the configure scenario's pages share: finding things in
// a page's tree, and a wizard on a given page with its controls pressed and
// its fields typed into as the toolkit would.

#include "app_fixture.hpp"
#include "app/pages/pages.hpp"
#include "app/scaffolds.hpp"
#include "support/view_probe.hpp"

#include <zem/canvas/canvas.hpp>
#include <zem/frame/layout_and_draw.hpp>
#include <zem/widgets/divider_paint.hpp>

#include <functional>

namespace configtest {

using app::Msg;
using app::Page;
using i18n::translate;
using support::all;
using support::message_of;
using support::shows;
using support::walk;

// The same below a Column held by reference (not copied into an Element).
template <class K>
std::vector<const K*> all(const zem::Column& col) {
    std::vector<const K*> out;
    for (const auto& ch : col.children)
        for (auto* k : all<K>(ch)) out.push_back(k);
    return out;
}

inline const zem::Text* text_of(const zem::Element& root, const std::string& s) {
    for (auto* t : all<zem::Text>(root))
        if (t->text == s) return t;
    return nullptr;
}

inline std::optional<Msg> unbox(const std::optional<zem::Message>& m) {
    if (!m) return std::nullopt;
    if (auto* msg = m->get<Msg>()) return *msg;
    return std::nullopt;
}

// The page Column inside the background, and the Column its Scroll holds.
inline const zem::Column& page_column(const zem::Element& root) {
    return *support::page_of(root).as<zem::Container>()->child->as<zem::Column>();
}
inline const zem::Column& scrolled(const zem::Element& root) {
    for (const auto& ch : page_column(root).children)
        if (auto* s = ch.as<zem::Scroll>()) return *s->child->as<zem::Column>();
    ADD_FAILURE() << "the page has no Scroll";
    static zem::Column none;
    return none;
}

inline bool same(zem::Color a, zem::Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

class ConfigPages : public apptest::WizardTest {
protected:
    static void SetUpTestSuite() { apptest::use_default_theme(); }

    app::InstallerApp at(Page p, std::uint8_t step = 0, bool configure = true) {
        auto a = make({configure, true, true});
        a.update(Msg::GoTo{static_cast<std::uint8_t>(p), step});
        return a;
    }

    void press(app::InstallerApp& a, const std::string& label) {
        auto m = message_of(a.view(), label);
        ASSERT_TRUE(m) << "no live control \"" << label << "\" on page " << int(a.page);
        a.update(std::move(*m));
    }

    // Types `text` into the n-th text field as the toolkit would hand it over.
    void type(app::InstallerApp& a, std::size_t n, const std::string& text) {
        const auto v = a.view();
        auto fields = all<zem::TextEdit>(v);
        ASSERT_LT(n, fields.size());
        auto m = unbox((*fields[n]->on_change)(text));
        ASSERT_TRUE(m);
        a.update(std::move(*m));
    }

    zem::Palette pal() const { return zem::theme::palette(); }
};

inline constexpr const char* LANGUAGES[] = {"en", "de"};

} // namespace configtest
