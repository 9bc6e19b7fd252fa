// Pixel checks of the control and leaf painters in their states, on the
// software canvas with a theme whose palette colours all differ.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zem/widgets/controls.hpp>
#include <zem/theme/active.hpp>
#include <zem/widgets/element.hpp>
#include <zem/widgets/image.hpp>

#include "fixture.hpp"

namespace zem {
namespace painters_test {

using testing::phone_canvas;

struct Probe {
    float x;
    float y;
    std::function<Color()> colour; // read after the theme is installed; alpha 0 means transparent
};

struct Case {
    std::string name;
    Element element;
    Rect rect;
    bool focused = false;
    bool hovered = false;
    bool pressed = false;
    std::vector<Probe> probes;
};

Color accent() { return theme::palette_accent(); }
Color divider() { return theme::palette_divider(); }
Color page() { return theme::palette_bg_page(); }
Color primary() { return theme::palette_text_primary(); }
Color secondary() { return theme::palette_text_secondary(); }
Color surface_alt() { return theme::palette_surface_alt(); }
Color none() { return Color{0, 0, 0, 0}; }
Color tinted(float a) {
    Color c = theme::palette_text_primary();
    c.a = a;
    return c;
}

Element label_button(ButtonStyle style, bool enabled) {
    Button b;
    b.content = std::string("Go");
    b.style = style;
    if (enabled) b.on_press = Message(1);
    return b;
}

Element switch_of(bool on) {
    Switch s;
    s.on = on;
    return s;
}

Element slider_at(float v) {
    Slider s;
    s.value = v;
    return s;
}

TEST(Painters, ControlsInTheirStates) {
    testing::use_test_theme();
    Checkbox checked;
    checked.checked = true;
    RadioButton selected;
    selected.selected = true;
    ListItem item;
    item.title = "Row";
    ListItem selected_item = item;
    selected_item.selected = true;
    WindowButton close;
    close.control = WindowControl::Close;
    close.on_press = Message(1);
    WindowButton dead_close = close;
    dead_close.on_press.reset();
    Button icon;
    icon.content = ImageData::from(std::vector<std::uint8_t>(4 * 4 * 4, 0), 4, 4);
    TextEdit field;
    field.value = "abc";
    VerticalSlider vslider;
    vslider.value = 0.5f;
    vslider.width = Length::px(20);
    vslider.height = Length::px(100);

    std::vector<Case> cases;
    cases.push_back({"progress half",
                     ProgressBar{Color{0, 0, 1, 1}, 0.5f, std::nullopt},
                     {0, 0, 400, 20},
                     false,
                     false,
                     false,
                     {{100, 10,
                       [] {
                           return Color{0, 0, 1, 1};
                       }},
                      {300, 10, divider},
                      {100, 2, none}}});
    cases.push_back({"progress zero",
                     ProgressBar{Color{0, 0, 1, 1}, 0.0f, std::nullopt},
                     {0, 0, 400, 20},
                     false,
                     false,
                     false,
                     {{2, 10, divider}, {100, 10, divider}}});
    // A 100 x 48 switch: its 52 x 30 track starts at x 24, y 9; the 24 px knob is 3 px in.
    cases.push_back({"switch on",
                     switch_of(true),
                     {0, 0, 100, 48},
                     false,
                     false,
                     false,
                     {{28, 24, accent}, {61, 24, page}, {10, 24, none}}});
    cases.push_back(
        {"switch off", switch_of(false), {0, 0, 100, 48}, false, false, false, {{72, 24, divider}, {39, 24, page}}});
    cases.push_back({"switch focused", switch_of(false), {0, 0, 100, 48}, true, false, false, {{19, 24, accent}}});
    cases.push_back({"checkbox checked", checked, {0, 0, 100, 48}, false, false, false, {{3, 16, accent}}});
    cases.push_back(
        {"checkbox unchecked", Checkbox{}, {0, 0, 100, 48}, false, false, false, {{0, 24, secondary}, {12, 24, none}}});
    cases.push_back(
        {"radio selected", selected, {0, 0, 100, 48}, false, false, false, {{3, 24, accent}, {12, 24, page}}});
    cases.push_back({"radio unselected",
                     RadioButton{},
                     {0, 0, 100, 48},
                     false,
                     false,
                     false,
                     {{0, 24, secondary}, {12, 24, none}}});
    cases.push_back({"filled button",
                     label_button(ButtonStyle::Filled, true),
                     {20, 20, 200, 48},
                     false,
                     false,
                     false,
                     {{40, 44, accent}}});
    cases.push_back({"filled button disabled",
                     label_button(ButtonStyle::Filled, false),
                     {20, 20, 200, 48},
                     false,
                     false,
                     false,
                     {{40, 44, divider}}});
    cases.push_back({"filled button focused",
                     label_button(ButtonStyle::Filled, true),
                     {20, 20, 200, 48},
                     true,
                     false,
                     false,
                     {{15, 44, accent}}});
    cases.push_back({"outlined button",
                     label_button(ButtonStyle::Outlined, true),
                     {20, 20, 200, 48},
                     false,
                     false,
                     false,
                     {{40, 44, surface_alt}, {120, 20, primary}}});
    cases.push_back({"outlined button disabled",
                     label_button(ButtonStyle::Outlined, false),
                     {20, 20, 200, 48},
                     false,
                     false,
                     false,
                     {{40, 44, surface_alt}, {120, 20, divider}}});
    cases.push_back({"plain button",
                     label_button(ButtonStyle::Plain, true),
                     {20, 20, 200, 48},
                     false,
                     false,
                     false,
                     {{40, 44, none}}});
    cases.push_back({"icon button pressed and hovered", icon, {20, 20, 24, 24}, false, true, true, {{15, 32, [] {
                                                                                                         return tinted(
                                                                                                             0.18f);
                                                                                                     }}}});
    cases.push_back(
        {"icon button hovered", icon, {20, 20, 24, 24}, false, true, false, {{15, 32, [] { return tinted(0.10f); }}}});
    cases.push_back({"divider",
                     Divider{std::nullopt, std::nullopt, Color{1, 0, 0, 1}},
                     {0, 0, 100, 17},
                     false,
                     false,
                     false,
                     {{50, 8,
                       [] {
                           return Color{1, 0, 0, 1};
                       }},
                      {50, 2, none}}});
    cases.push_back({"list item selected", selected_item, {0, 0, 300, 56}, false, false, false, {{5, 28, primary}}});
    cases.push_back(
        {"list item pressed", item, {0, 0, 300, 56}, false, true, true, {{5, 28, [] { return tinted(0.12f); }}}});
    cases.push_back(
        {"list item hovered", item, {0, 0, 300, 56}, false, true, false, {{5, 28, [] { return tinted(0.06f); }}}});
    cases.push_back(
        {"list item focused", item, {0, 0, 300, 56}, true, false, false, {{150, 0, accent}, {150, 28, none}}});
    cases.push_back({"close hovered", close, {0, 0, 36, 36}, false, true, false, {{3, 18, [] {
                                                                                       return theme::window_controls()
                                                                                           .close_hover_bg;
                                                                                   }}}});
    cases.push_back(
        {"close pressed", close, {0, 0, 36, 36}, false, true, true, {{3, 18, [] {
                                                                          return theme::window_controls().pressed_bg;
                                                                      }}}});
    cases.push_back({"close without a message", dead_close, {0, 0, 36, 36}, false, true, true, {{3, 18, none}}});
    // Track from x 12 to 188, 10 px high around y 18; half filled to x 100.
    cases.push_back({"slider half",
                     slider_at(0.5f),
                     {0, 0, 200, 36},
                     false,
                     false,
                     false,
                     {{20, 18, accent}, {170, 18, divider}, {100, 18, page}, {100, 1, none}}});
    // The knob (centre 100, 18; radius 12) gets the ring the other controls
    // get: 3 px of accent, 5 px out.
    cases.push_back({"slider focused",
                     slider_at(0.5f),
                     {0, 0, 200, 36},
                     true,
                     false,
                     false,
                     {{100, 1, accent}, {117, 18, accent}, {100, 18, page}}});
    cases.push_back(
        {"slider zero", slider_at(0.0f), {0, 0, 200, 36}, false, false, false, {{40, 18, divider}, {12, 18, page}}});
    cases.push_back(
        {"slider one", slider_at(1.0f), {0, 0, 200, 36}, false, false, false, {{160, 18, accent}, {188, 18, page}}});
    cases.push_back(
        {"text field",
         field,
         {0, 0, 300, 48},
         false,
         false,
         false,
         {{150, 5, surface_alt},
          {150, 0, [] {
               // A 1.5 px outline centred on the edge covers 0.75 of
               // the top row, over the field's fill.
               const Color d = theme::palette_text_secondary();
               const Color f = theme::palette_surface_alt();
               return Color{0.75f * d.r + 0.25f * f.r, 0.75f * d.g + 0.25f * f.g, 0.75f * d.b + 0.25f * f.b, 1.0f};
           }}}});
    cases.push_back({"text field focused", field, {0, 0, 300, 48}, true, false, false, {{150, 0, primary}}});
    cases.push_back({"vertical slider half",
                     vslider,
                     {0, 0, 20, 100},
                     false,
                     false,
                     false,
                     {{10, 80, accent}, {10, 20, surface_alt}}});

    for (const Case& c : cases) {
        Canvas canvas = phone_canvas();
        c.element.paint(canvas, c.rect, PaintState{c.focused, c.hovered, c.pressed, 0, 0});
        for (const Probe& p : c.probes) {
            const Color want = p.colour();
            if (want.a == 0.0f) {
                EXPECT_TRUE(testing::is_transparent(canvas, p.x, p.y)) << c.name << " at " << p.x << "," << p.y;
            } else {
                EXPECT_TRUE(testing::is_colour(canvas, p.x, p.y, want)) << c.name;
            }
        }
    }
}

// WCAG's contrast ratio of two opaque colours.
double contrast(Color a, Color b) {
    auto lum = [](Color c) {
        auto lin = [](float v) { return v <= 0.04045f ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
    };
    const double x = lum(a), y = lum(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The parts of a control a user must see to find and use it stand out by at
// least 3:1 from what lies behind it, in the project's theme, light and dark,
// on the page and on a card: an unselected radio and an unchecked box by
// their outline, an empty field by its outline, a switch that is off by its
// track, a slider by its unfilled track. Each is measured where that part
// alone is drawn (not the knob, nor a text).
TEST(Painters, ControlPartsStandOutFromWhatIsBehindThemInTheProjectsTheme) {
    setenv("ZEM_THEMES_DIR", TAVIX_SOURCE_DIR "/themes", 1);
    auto loaded = theme::load_theme("default");
    ASSERT_TRUE(loaded.has_value());
    theme::set_active(std::move(*loaded));
    Switch off;
    off.on = false;
    struct Part {
        const char* name;
        Element element;
        Rect rect;  // where the control is painted on a 300x48 canvas
        Rect probe; // where only the part is drawn
    };
    const std::vector<Part> parts = {
        {"radio", RadioButton{}, {0, 0, 100, 48}, {0, 12, 24, 24}},
        {"checkbox", Checkbox{}, {0, 0, 100, 48}, {0, 12, 24, 24}},
        {"empty field's outline", TextEdit{}, {10, 4, 280, 40}, {100, 0, 100, 48}},
        {"switch off, its track's far end", off, {0, 0, 100, 48}, {64, 0, 36, 48}},
        {"slider's unfilled track", slider_at(0.2f), {0, 0, 300, 48}, {150, 0, 100, 48}},
    };
    for (bool dark : {false, true}) {
        theme::set_dark_mode(dark);
        for (const auto& [behind, bg] : {std::pair<const char*, Color>{"page", theme::palette_bg_page()},
                                         std::pair<const char*, Color>{"card", theme::palette().surface}}) {
            for (const Part& part : parts) {
                SCOPED_TRACE(std::string(part.name) + " on the " + behind + (dark ? ", dark" : ", light"));
                Canvas canvas = phone_canvas(300, 48);
                canvas.clear_color(bg);
                part.element.paint(canvas, part.rect, PaintState{});
                double best = 1.0;
                for (float x = part.probe.x; x < part.probe.x + part.probe.w; ++x)
                    for (float y = part.probe.y; y < part.probe.y + part.probe.h; ++y) {
                        const auto p = testing::pixel(canvas, x, y);
                        best = std::max(best, contrast(Color{p.r / 255.0f, p.g / 255.0f, p.b / 255.0f, 1.0f}, bg));
                    }
                EXPECT_GE(best, 3.0);
            }
        }
    }
    testing::use_test_theme();
}

// A field's placeholder keeps the field's inner padding on the right as on
// the left: one too long for the field is cut where the field's own text
// area ends, and none of its ink lies in the 20 px before the field's end
// (nor under the eye of a password field). Each field is painted with and
// without its placeholder; the two must not differ there.
TEST(Painters, PlaceholderKeepsTheFieldsRightPadding) {
    testing::use_test_theme();
    struct Row {
        const char* placeholder;
        float width; // logical
        bool eye;
        bool multiline = false;
    };
    const std::vector<Row> rows = {
        {"Lowercase, no spaces", 200, false},
        {"Kleinbuchstaben ohne Leerzeichen", 280, false},
        {"Kleinbuchstaben ohne Leerzeichen", 200, false},
        {"Kleinbuchstaben ohne Leerzeichen", 360, false},
        {"Mindestens acht Zeichen, davon eine Ziffer und ein Sonderzeichen", 280, false},
        {"Mindestens acht Zeichen, davon eine Ziffer", 280, true},
        {"Kleinbuchstaben ohne Leerzeichen", 280, false, true},
    };
    for (const Row& row : rows) {
        for (float scale : {1.0f, 2.0f, 3.0f}) {
            SCOPED_TRACE(std::string(row.placeholder) + " in " + std::to_string(int(row.width)) + " px at scale " +
                         std::to_string(int(scale)) + (row.multiline ? ", multi-line" : ""));
            const Rect rect{10 * scale, 4 * scale, row.width * scale, 40 * scale};
            auto painted = [&](const std::string& placeholder) {
                Canvas canvas = phone_canvas(std::uint32_t((row.width + 20) * scale), std::uint32_t(48 * scale));
                canvas.set_scale(scale);
                TextEdit field;
                field.placeholder = placeholder;
                field.font_size = Length::px(14);
                if (row.eye) field.reveal = Reveal(false, Message(1));
                field.multiline = row.multiline;
                Element(field).paint(canvas, rect, PaintState{});
                return canvas;
            };
            const Canvas with = painted(row.placeholder);
            const Canvas without = painted("");
            const float padding = (20.0f + (row.eye ? 28.0f : 0.0f)) * scale;
            const int edge = int(std::ceil(rect.x + rect.w - padding));
            int shown = 0, in_padding = 0;
            for (int y = 0; y < int(48 * scale); ++y)
                for (int x = 0; x < int((row.width + 20) * scale); ++x) {
                    const auto a = testing::pixel(with, float(x), float(y));
                    const auto b = testing::pixel(without, float(x), float(y));
                    if (a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a) continue;
                    ++(x < edge ? shown : in_padding);
                }
            EXPECT_GT(shown, 0) << "the placeholder is drawn";
            EXPECT_EQ(in_padding, 0) << "pixels of the placeholder at or right of x " << edge;
        }
    }
}

TEST(Painters, SwitchScalesWithItsHeight) {
    // 24 px high where the responsive height is 48: k = 0.5, a 26 x 15
    // track (x 37 to 63, y 4.5 to 19.5) and a 12 px knob.
    testing::use_test_theme();
    Canvas canvas = phone_canvas();
    Switch s;
    s.on = true;
    s.paint(canvas, Rect{0, 0, 100, 24}, {});
    EXPECT_TRUE(testing::is_colour(canvas, 39, 12, accent()));
    EXPECT_TRUE(testing::is_transparent(canvas, 35, 12));
    EXPECT_TRUE(testing::is_transparent(canvas, 65, 12));
    EXPECT_TRUE(testing::is_transparent(canvas, 50, 3));
}

TEST(Painters, SwitchWithALabelHugsTheRightEdge) {
    testing::use_test_theme();
    Canvas canvas = phone_canvas();
    Switch s;
    s.on = true;
    s.label = "Wi-Fi";
    s.paint(canvas, Rect{0, 0, 300, 48}, {});
    EXPECT_TRUE(testing::is_colour(canvas, 252, 24, accent())); // track from 248 to 300
    EXPECT_TRUE(testing::is_transparent(canvas, 245, 24));
}

TEST(Truncation, NeverSplitsACharacter) {
    testing::use_test_theme();
    Canvas canvas = phone_canvas();
    const std::vector<std::string> texts = {"Installation complete", "नमस्ते दुनिया, यह एक लंबा वाक्य है",
                                            "インストールが完了しました。再起動してください", "Ünïcödé ëvërÿwhérë"};
    for (const std::string& text : texts) {
        const float full = canvas.measure_text(text, 16.0f);
        for (float width = 1.0f; width < full; width += 7.0f) {
            const std::string cut = truncate_to_width(canvas, text, 16.0f, width);
            ASSERT_GE(cut.size(), 3u) << text;
            ASSERT_EQ(cut.substr(cut.size() - 3), "...") << text;
            const std::string kept = cut.substr(0, cut.size() - 3);
            EXPECT_EQ(text.compare(0, kept.size(), kept), 0) << text << " at " << width;
            if (kept.size() < text.size()) {
                // The cut lands on a character boundary (never a continuation byte).
                EXPECT_NE(static_cast<unsigned char>(text[kept.size()]) & 0xC0, 0x80) << text << " at " << width;
            }
        }
    }
    EXPECT_EQ(truncate_to_width(canvas, "anything", 16.0f, 0.0f), "");
    EXPECT_EQ(truncate_to_width(canvas, "anything", 16.0f, 2.0f), "...");
    EXPECT_EQ(truncate_to_width(canvas, "fits", 16.0f, 500.0f), "fits");
}

TEST(Truncation, LabelWiderThanItsButtonEndsInDots) {
    testing::use_test_theme();
    Canvas canvas = phone_canvas();
    const std::string label = "A label far too long for its button";
    const float width = 120.0f;
    const std::string shown = truncate_to_width(canvas, label, 16.0f, width - 48.0f);
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
    EXPECT_LE(canvas.measure_text(shown.substr(0, shown.size() - 3), 16.0f) + canvas.measure_text("...", 16.0f),
              width - 48.0f + 0.01f);
}

// A picture from SVG drawn at buffer scale 2 or 3 is rendered at that size,
// not its logical pixels stretched: a black square whose edges fall on whole
// pixels of the 8 x 8 document keeps hard edges, every pixel of a row across
// it fully covered or empty, and the square where the scale puts it.
TEST(Pictures, SvgIsRenderedAtTheBufferScale) {
    testing::use_test_theme();
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\">"
                            "<rect x=\"2\" y=\"2\" width=\"4\" height=\"4\" fill=\"#000000\"/></svg>";
    struct Case {
        const char* what;
        int scale;
        bool button;
    };
    for (const Case& k : {Case{"image at 2", 2, false}, Case{"image at 3", 3, false}, Case{"icon button at 2", 2, true},
                          Case{"icon button at 3", 3, true}}) {
        SCOPED_TRACE(k.what);
        const ImageData picture = svg_image_data(svg, 8);
        ASSERT_EQ(picture.width, 8u);
        Canvas canvas = phone_canvas(64, 64);
        canvas.set_scale(static_cast<float>(k.scale));
        const float side = 8.0f * static_cast<float>(k.scale);
        Element e = [&]() -> Element {
            if (k.button) {
                Button b;
                b.content = picture;
                return b;
            }
            Image img;
            img.image = picture;
            return img;
        }();
        e.paint(canvas, Rect{0, 0, side, side}, PaintState{});
        const int y = 4 * k.scale; // through the middle of the square
        for (int x = 0; x < static_cast<int>(side); ++x) {
            const bool inside = x >= 2 * k.scale && x < 6 * k.scale;
            EXPECT_EQ(testing::pixel(canvas, static_cast<float>(x), static_cast<float>(y)).a, inside ? 255 : 0)
                << "x " << x;
        }
    }
}

} // namespace
} // namespace zem
