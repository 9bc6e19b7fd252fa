#include <zem/canvas/canvas_state.hpp>

#include <base/utf8.hpp>
#include <zem/text/shaping.hpp>
#include <zem/text/system_fonts.hpp>

namespace zem {

FontFace CanvasState::font_for_char(char32_t ch) const {
    if (primary_font.face && primary_font.face->has_glyph(ch)) return primary_font;
    if (auto fb = fallback_font_for_char(ch)) return *fb;
    return primary_font;
}

float CanvasState::measure_text(std::string_view text, float size, const FontFace* font) const {
    if (text.empty()) return 0;
    const float px = size * scale;
    const FontFace& used = font != nullptr && font->face ? *font : primary_font;
    ShapedRun run = shape_text(text, used.identity(), used, primary_font, px);
    if (run && !run->empty()) return run_width(run);
    // Nothing shaped: add up the characters' own advances.
    float total = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const base::utf8::Decoded d = base::utf8::decode(text, i);
        const char32_t cp = d.code_point;
        i += d.length;
        FontFace f = font != nullptr && font->face ? *font : font_for_char(cp);
        if (!f.face) continue;
        total += f.face->advance_width(f.face->glyph_index(cp), px);
    }
    return total;
}

} // namespace zem
