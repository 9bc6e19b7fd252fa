// The gallery's every-kind page under headless sway, driven as a person
// would drive it: motion, buttons and scrolling through a virtual pointer of
// ours, keys through wtype, and grim for what the screen shows. Where each
// control sits comes from the same page laid out offscreen; what the page
// did comes from the pixels and from the messages the gallery prints.
// (sway has no virtual touch device: touch is covered by the scripted
// compositor.)
#include "gallery_page.hpp"
#include "support/compositors.hpp"
#include "support/process.hpp"
#include "support/screen.hpp"
#include "support/virtual_pointer.hpp"

#include <zem/shell/draw_frame.hpp>
#include <zem/shell/hooks.hpp>
#include <zem/widgets/text.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace input_sway_test {

using namespace zem::test;

namespace {

// Portrait, as the installer runs on phones: the page's controls at the top
// and a list below them that scrolls far past the bottom of the screen.
constexpr uint32_t kW = 720, kH = 1280;

// Where two same-sized images differ: "x,y wxh" of the smallest rectangle
// holding every differing pixel.
std::string differing_box(const Image& a, const Image& b) {
    uint32_t x0 = a.width, y0 = a.height, x1 = 0, y1 = 0;
    for (uint32_t y = 0; y < a.height && y < b.height; ++y)
        for (uint32_t x = 0; x < a.width && x < b.width; ++x) {
            size_t i = (size_t(y) * a.width + x) * 4, j = (size_t(y) * b.width + x) * 4;
            for (int k = 0; k < 3; ++k)
                if (std::abs(int(a.rgba[i + k]) - int(b.rgba[j + k])) > 2) {
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                    break;
                }
        }
    if (x1 < x0) return "nothing";
    return std::to_string(x0) + "," + std::to_string(y0) + " " + std::to_string(x1 - x0 + 1) + "x" +
           std::to_string(y1 - y0 + 1);
}

// One gallery page under headless sway: the page laid out offscreen (its
// pixels and where each control is), one idle wtype holding a keyboard, the
// gallery started and waited for until the screen shows the page, and,
// where the test drives a pointer, a virtual pointer of ours.
class GalleryUnderSway : public ::testing::Test {
protected:
    struct Page {
        const char* flag; // the gallery's option that shows it
        std::function<zem::Element()> build;
        const char* tag; // of the test's directory
        bool pointer;
    };
    explicit GalleryUnderSway(Page page) : page_(std::move(page)) {}

    void SetUp() override {
        // The offscreen pages of this process use the theme the gallery uses.
        ASSERT_TRUE(use_source_theme());
        if (access("/usr/bin/wtype", X_OK) != 0) GTEST_SKIP() << "wtype is not installed";
        auto s = Sway::start(kW, kH, /*blank_cursor=*/true);
        if (!s) GTEST_SKIP() << "no headless sway: " << s.error();
        sway = std::move(*s);
        dir = make_temp_dir(page_.tag);

        zem::Canvas canvas = zem::Canvas::new_software(kW, kH);
        zem::render_offscreen(canvas, page_.build(), zem::page_background(), {}, 0, 1, &regions);
        const Image first = render_scene(page_.build(), kW, kH, 1, zem::page_background());

        // The devices exist before the gallery does. sway's seat has no
        // keyboard or pointer of its own here, so a device that came later
        // would add the capability while the page is up, and what it sends
        // before the gallery has made its wl_keyboard or wl_pointer would be
        // lost. One idle wtype holds a keyboard for the whole test; each
        // wtype that types is then a second keyboard on a seat that has one.
        keeper = spawn({"wtype", "-s", "3600000"},
                       {{"WAYLAND_DISPLAY", sway->display()}, {"XDG_RUNTIME_DIR", sway->runtime_dir()}}, dir, "keeper");
        ASSERT_TRUE(keeper.has_value());
        ASSERT_TRUE(wait_until([&] {
            auto [st, out] = sway->msg({"-t", "get_inputs"});
            return st == 0 && out.find("\"keyboard\"") != std::string::npos;
        })) << "wtype's keyboard never showed up";
        if (page_.pointer) {
            auto p = VirtualPointer::connect(sway->display());
            ASSERT_TRUE(p.has_value()) << p.error();
            pointer = std::move(*p);
            ASSERT_EQ(pointer->extent(), (std::pair<uint32_t, uint32_t>{kW, kH}));
            // Where it hovers nothing.
            ASSERT_TRUE(pointer->move_to(kW - 4, 4)) << pointer->error();
        }

        app = spawn({ZEM_GALLERY_EXE, page_.flag, "--print-messages"},
                    {{"WAYLAND_DISPLAY", sway->display()},
                     {"XDG_RUNTIME_DIR", sway->runtime_dir()},
                     {"GSETTINGS_BACKEND", "memory"},
                     {"ZEM_THEMES_DIR", TAVIX_SOURCE_DIR "/themes"}},
                    dir, "gallery");
        ASSERT_TRUE(app.has_value());
        size_t diff = 0;
        std::string where;
        ASSERT_TRUE(wait_until([&] {
            auto img = shot();
            diff = img ? differing_pixels(*img, first) : size_t(-1);
            if (img) where = differing_box(*img, first);
            if (img && diff == 0) base = std::move(*img);
            return diff == 0;
        })) << diff
            << " pixels differ from the page, within " << where << "; stderr: " << read_file(app->err_path);
        if (pointer) {
            // Two moves inside the window: the first may be what enters it
            // (an enter carries the position, and a move to the same spot is
            // no motion), so every move of a test after these is a motion.
            ASSERT_TRUE(pointer->move_to(kW - 4, 6) && pointer->move_to(kW - 6, 8)) << pointer->error();
        }
    }
    void TearDown() override {
        pointer.reset();
        for (auto* p : {&app, &keeper})
            if (*p && (*p)->pid > 0) {
                kill((*p)->pid, SIGKILL);
                waitpid((*p)->pid, nullptr, 0);
            }
        sway.reset();
        if (!dir.empty()) remove_tree(dir);
    }

    std::optional<Image> shot() {
        std::string png = dir + "/shot.png";
        if (!sway->screenshot(png)) return std::nullopt;
        return load_png(png);
    }
    static Image area(const Image& img, zem::Rect r) {
        return crop(img, uint32_t(r.x), uint32_t(r.y), uint32_t(r.w), uint32_t(r.h));
    }
    // The messages the gallery printed so far.
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        std::string all = read_file(app->out_path);
        for (size_t p = 0; p < all.size();) {
            size_t e = all.find('\n', p);
            if (e == std::string::npos) break;
            if (all.compare(p, 8, "message ") == 0) out.push_back(all.substr(p + 8, e - p - 8));
            p = e + 1;
        }
        return out;
    }
    // Keys through wtype's virtual keyboard, to the focused window.
    ::testing::AssertionResult type(std::vector<std::string> args) {
        args.insert(args.begin(), "wtype");
        auto [st, out] =
            run_capture(args, {{"WAYLAND_DISPLAY", sway->display()}, {"XDG_RUNTIME_DIR", sway->runtime_dir()}});
        if (st == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "wtype ended with " << st;
    }
    ::testing::AssertionResult key(const std::string& name) { return type({"-k", name}); }

    std::unique_ptr<Sway> sway;
    std::string dir;
    std::optional<Spawned> app, keeper;
    std::vector<zem::HitRegion> regions;
    Image base; // the screen as the page started
    std::unique_ptr<VirtualPointer> pointer;

private:
    Page page_;
};

// The every-kind page, driven by pointer and keys.
class GalleryInputUnderSway : public GalleryUnderSway {
protected:
    GalleryInputUnderSway()
        : GalleryUnderSway({"--every-kind", [] { return zem::gallery::every_kind_page({}); }, "zem-input", true}) {}

    // The first region that `pick` accepts (the page's pre-order).
    zem::Rect find(const std::function<bool(const zem::HitRegion&)>& pick) const {
        for (const auto& r : regions)
            if (pick(r)) return r.rect;
        ADD_FAILURE() << "no such control on the page";
        return {};
    }
    zem::Rect labelled(const std::string& text) const {
        return find([&](const zem::HitRegion& r) { return r.text == text; });
    }
    template <class Kind>
    zem::Rect of_kind(int nth = 0) const {
        return find([&](const zem::HitRegion& r) { return r.action.as<Kind>() && nth-- == 0; });
    }
    static std::pair<double, double> centre(zem::Rect r) { return {r.x + r.w / 2, r.y + r.h / 2}; }

    // Waits until `r` on screen no longer looks as it does in `from` (and
    // keeps the new look in `now`).
    ::testing::AssertionResult changes(zem::Rect r, const Image& from, Image* now = nullptr) {
        Image before = area(from, r);
        bool changed = wait_until([&] {
            auto img = shot();
            if (!img) return false;
            Image a = area(*img, r);
            if (differing_pixels(a, before) == 0) return false;
            if (now) *now = *img;
            return true;
        });
        if (changed) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the screen at " << r.x << "," << r.y << " " << r.w << "x" << r.h
                                             << " did not change; stderr: " << read_file(app->err_path);
    }
    // Waits until `r` on screen looks as it does in `want`.
    ::testing::AssertionResult looks_as(zem::Rect r, const Image& want) {
        Image expected = area(want, r);
        size_t diff = 0;
        if (wait_until([&] {
                auto img = shot();
                diff = img ? differing_pixels(area(*img, r), expected) : size_t(-1);
                return diff == 0;
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << diff << " pixels still differ at " << r.x << "," << r.y;
    }
    ::testing::AssertionResult says(const std::string& message) {
        if (wait_until([&] {
                for (const auto& m : messages())
                    if (m == message) return true;
                return false;
            }))
            return ::testing::AssertionSuccess();
        std::string seen;
        for (const auto& m : messages()) seen += "\n  " + m;
        return ::testing::AssertionFailure() << "no \"" << message << "\" among:" << seen;
    }
};

// A list item shows the pointer over it and the press on it; the click is
// its message. (Label buttons draw no hover or press of their own.)
TEST_F(GalleryInputUnderSway, HoverPressAndClickOnAListItem) {
    const zem::Rect item = labelled("Item 2");
    auto [x, y] = centre(item);
    Image hovered, pressed;
    ASSERT_TRUE(pointer->move_to(x, y)) << pointer->error();
    EXPECT_TRUE(changes(item, base, &hovered)) << "hover";
    ASSERT_TRUE(pointer->button(0x110, true));
    EXPECT_TRUE(changes(item, hovered, &pressed)) << "pressed";
    ASSERT_TRUE(pointer->button(0x110, false));
    EXPECT_TRUE(says("Item 2"));
    EXPECT_TRUE(changes(item, pressed)) << "released";
    // Moving on to the next item takes the hover along.
    ASSERT_TRUE(pointer->move_to(x, y + item.h));
    EXPECT_TRUE(changes(labelled("Item 3"), base)) << "hover on the next item";
    EXPECT_EQ(messages(), std::vector<std::string>{"Item 2"});
}

// A click on a label button is its message (the page's Primary flips the
// switch) and leaves the button focused.
TEST_F(GalleryInputUnderSway, ClickOnAButtonFocusesAndActivatesIt) {
    const zem::Rect primary = labelled("Primary");
    const zem::Rect wifi = find([](const zem::HitRegion& r) { return r.action.as<zem::HitAction::Switch>(); });
    auto [x, y] = centre(primary);
    ASSERT_TRUE(pointer->click(x, y)) << pointer->error();
    EXPECT_TRUE(says("Primary"));
    EXPECT_TRUE(changes(wifi, base)) << "switch";
    EXPECT_TRUE(changes(primary, base)) << "focus ring";
    EXPECT_EQ(messages(), std::vector<std::string>{"Primary"});
}

TEST_F(GalleryInputUnderSway, TabMovesTheFocusAndSpaceAndReturnActivate) {
    const zem::Rect primary = labelled("Primary"), advance = labelled("Advance");
    Image first_focus, second_focus;
    ASSERT_TRUE(type({"-k", "Tab"}));
    EXPECT_TRUE(changes(primary, base, &first_focus)) << "focus on Primary";
    ASSERT_TRUE(type({"-k", "Tab"}));
    EXPECT_TRUE(changes(advance, base, &second_focus)) << "focus on Advance";
    EXPECT_TRUE(looks_as(primary, base)) << "Primary lost the focus ring";
    ASSERT_TRUE(type({"-k", "space"}));
    EXPECT_TRUE(says("Advance"));
    // Shift+Tab arrives as ISO_Left_Tab and goes back.
    ASSERT_TRUE(type({"-M", "shift", "-k", "Tab", "-m", "shift"}));
    EXPECT_TRUE(looks_as(advance, base)) << "Advance lost the focus ring";
    EXPECT_TRUE(changes(primary, base)) << "focus back on Primary";
    ASSERT_TRUE(type({"-k", "Return"}));
    EXPECT_TRUE(says("Primary"));
    EXPECT_EQ(messages(), (std::vector<std::string>{"Advance", "Primary"}));
}

TEST_F(GalleryInputUnderSway, SwitchCheckboxAndRadioToggle) {
    const zem::Rect wifi = find([](const zem::HitRegion& r) { return r.action.as<zem::HitAction::Switch>(); });
    const zem::Rect remember = labelled("Remember me"), dark = labelled("Dark");
    for (auto [r, message] : {std::pair{wifi, "Wi-Fi"}, std::pair{remember, "Remember me"}, std::pair{dark, "Dark"}}) {
        auto [x, y] = centre(r);
        ASSERT_TRUE(pointer->click(x, y)) << pointer->error();
        EXPECT_TRUE(says(message));
        EXPECT_TRUE(changes(r, base)) << message;
    }
}

TEST_F(GalleryInputUnderSway, DraggedSlidersFollowThePointer) {
    const zem::Rect slider = of_kind<zem::HitAction::Slider>(0);
    const zem::Rect level = of_kind<zem::HitAction::Slider>(1);
    // Along the horizontal one from near its start to past its end.
    ASSERT_TRUE(
        pointer->drag(slider.x + 30, slider.y + slider.h / 2, slider.x + slider.w + 40, slider.y + slider.h / 2))
        << pointer->error();
    EXPECT_TRUE(says("slider 1.000"));
    size_t moves = 0;
    for (const auto& s : messages()) moves += s.rfind("slider ", 0) == 0;
    EXPECT_GT(moves, 2u) << "one value per move, not only at the ends";
    EXPECT_TRUE(changes(slider, base));

    // The vertical one, dragged to its top.
    ASSERT_TRUE(pointer->drag(level.x + level.w / 2, level.y + level.h - 4, level.x + level.w / 2, level.y - 30));
    EXPECT_TRUE(says("level 1.000"));
    EXPECT_TRUE(changes(level, base));
}

// The list is far longer than the screen: scrolling moves it, and a click
// at the same place afterwards lands on an item further down.
TEST_F(GalleryInputUnderSway, ScrolledListShowsAndTakesLaterItems) {
    const zem::Rect item2 = labelled("Item 2"), item1 = labelled("Item 1");
    const float pitch = item2.y - item1.y;
    ASSERT_GT(pitch, 0);
    auto [x, y] = centre(item2);
    const float scrolled = 3 * pitch;
    ASSERT_TRUE(pointer->scroll_at(x, y, scrolled)) << pointer->error();
    EXPECT_TRUE(changes(item2, base));
    ASSERT_TRUE(pointer->click(x, y));
    EXPECT_TRUE(says("Item 5"));
    // Two wheel notches (ten pixels each) on top of that.
    Image before = *shot();
    ASSERT_TRUE(pointer->scroll_at(x, y, 2, VirtualPointer::AxisSource::Wheel));
    EXPECT_TRUE(changes(item2, before));
}

// Typing into the name field, then a press-drag across its text selects it
// all, so the next key replaces it.
TEST_F(GalleryInputUnderSway, TypingAndDraggingASelectionInAField) {
    const zem::Rect name = of_kind<zem::HitAction::TextEdit>(0);
    auto [x, y] = centre(name);
    ASSERT_TRUE(pointer->click(x, y)) << pointer->error();
    Image focused;
    EXPECT_TRUE(changes(name, base, &focused)) << "focused field";
    ASSERT_TRUE(type({"hello world"}));
    EXPECT_TRUE(says("name hello world"));
    Image typed = *shot();
    ASSERT_TRUE(pointer->drag(name.x + name.w - 2, y, name.x + 1, y)) << pointer->error();
    EXPECT_TRUE(changes(name, typed)) << "selection shown";
    ASSERT_TRUE(type({"X"}));
    EXPECT_TRUE(says("name X"));
}

// zem-test-pointer, as walk-through tests drive it: one command line per
// gesture, or lines on its standard input answered one by one.
TEST_F(GalleryInputUnderSway, CommandLinePointerClicksDragsAndAnswersLines) {
    const std::string tool = ZEM_TEST_POINTER_EXE;
    auto [cx, cy] = centre(labelled("Remember me"));
    auto [st, out] =
        run_capture({tool, "--display", sway->display(), "click", std::to_string(int(cx)), std::to_string(int(cy))});
    EXPECT_EQ(st, 0);
    EXPECT_TRUE(says("Remember me"));

    const zem::Rect slider = of_kind<zem::HitAction::Slider>(0);
    const int sy = int(slider.y + slider.h / 2);
    std::tie(st, out) = run_capture({tool, "--display", sway->display(), "drag", std::to_string(int(slider.x + 40)),
                                     std::to_string(sy), "0", std::to_string(sy)});
    EXPECT_EQ(st, 0);
    EXPECT_TRUE(says("slider 0.000"));

    // Lines: each answered once the compositor has it, a bad one says why.
    const zem::Rect item1 = labelled("Item 1");
    const std::string ix = std::to_string(int(item1.x + item1.w / 2)), iy = std::to_string(int(item1.y + item1.h / 2));
    const std::string lines = "move " + ix + " " + iy + "\\nbogus 1\\nclick " + ix + " " + iy + "\\n";
    std::tie(st, out) =
        run_capture({"sh", "-c", "printf '" + lines + "' | \"$0\" --display \"$1\" -", tool, sway->display()});
    EXPECT_EQ(st, 0);
    EXPECT_EQ(out, "ok\nerror: unknown command \"bogus\"\nok\n");
    EXPECT_TRUE(says("Item 1"));

    // Scrolling by one item's height; once the list shows it, the same
    // place is the next item.
    Image before = *shot();
    std::tie(st, out) =
        run_capture({tool, "--display", sway->display(), "scroll", ix, iy, std::to_string(int(item1.h))});
    EXPECT_EQ(st, 0);
    EXPECT_TRUE(changes(item1, before));
    std::tie(st, out) = run_capture({tool, "--display", sway->display(), "click", ix, iy});
    EXPECT_TRUE(says("Item 2"));

    auto status = [](const std::vector<std::string>& argv) {
        int st = run_capture(argv).first;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    EXPECT_EQ(status({tool, "--display", sway->display(), "click", "10"}), 2);
    EXPECT_EQ(status({tool}), 2);
    EXPECT_EQ(status({tool, "--display", dir + "/no-such-socket", "move", "1", "1"}), 1);
}

// Resting the pointer on the icon-only button shows its tooltip above it,
// centred, 600 ms later; moving away to empty space takes it off again.
TEST_F(GalleryInputUnderSway, TooltipShowsAboveTheIconButton) {
    const zem::Rect remove = find([](const zem::HitRegion& r) { return r.tooltip == "Remove"; });
    // As wide as "Remove" with 12 px on each side (and the 4 px a text
    // keeps on each), as high as its line with 6 px above and below, 6 px
    // above the button.
    zem::Canvas probe = zem::Canvas::new_software(1, 1);
    zem::Text line;
    line.text = "Remove";
    line.size = zem::Length::px(13);
    const float w = std::ceil(probe.measure_text("Remove", 13) + 8 + 24),
                h = std::ceil(line.measure(probe, kW).second + 12);
    const zem::Rect bubble{std::round(remove.x + remove.w / 2 - w / 2), remove.y - 6 - h, w, h};
    auto [x, y] = centre(remove);
    ASSERT_TRUE(pointer->move_to(x, y)) << pointer->error();
    // First the button's hover (whose circle reaches beyond it), then the
    // tooltip after its delay. On a busy machine the shot that shows the
    // hover may already hold the tooltip, so the tooltip is waited for by
    // its own look: the bubble is dark on the light page, so a row of its
    // padding above the text is mostly dark.
    ASSERT_TRUE(changes(remove, base)) << "hover";
    const auto dark_in_padding_row = [&](const Image& img) {
        size_t dark = 0;
        const uint32_t row = uint32_t(bubble.y + 3);
        for (uint32_t px = uint32_t(bubble.x) + 8; px < uint32_t(bubble.x + bubble.w) - 8; ++px) {
            const size_t i = (size_t(row) * img.width + px) * 4;
            dark += img.rgba[i] < 128 && img.rgba[i + 1] < 128 && img.rgba[i + 2] < 128;
        }
        return dark;
    };
    ASSERT_LE(dark_in_padding_row(base), size_t(bubble.w - 16) / 2) << "the page is dark where the bubble goes";
    size_t dark = 0;
    EXPECT_TRUE(wait_until([&] {
        auto img = shot();
        dark = img ? dark_in_padding_row(*img) : 0;
        return dark > size_t(bubble.w - 16) / 2;
    })) << "no tooltip: "
        << dark << " dark pixels in a row of the bubble's padding";
    ASSERT_TRUE(pointer->move_to(kW - 8, 6));
    EXPECT_TRUE(looks_as(bubble, base)) << "the tooltip stayed";
}

// Copy and then Paste chosen from the text context menu with the left
// button: the clipboard text goes in where the menu was opened, and the
// menu closes.
TEST_F(GalleryInputUnderSway, PasteChosenFromTheContextMenu) {
    const zem::Rect name = of_kind<zem::HitAction::TextEdit>(0);
    auto [x, y] = centre(name);
    ASSERT_TRUE(pointer->click(x, y)) << pointer->error();
    EXPECT_TRUE(changes(name, base)) << "focused field";
    ASSERT_TRUE(type({"hello"}));
    EXPECT_TRUE(says("name hello"));
    Image typed = *shot();
    ASSERT_TRUE(pointer->drag(name.x + name.w - 2, y, name.x + 1, y)) << pointer->error();
    EXPECT_TRUE(changes(name, typed)) << "selection shown";
    // The menu opens at the press point; its rows are 44 high: Copy,
    // Cut, Paste, Delete. Below the field it covers only the page.
    const auto menu_below = [&](float left, float top) {
        const float from = name.y + name.h + 4;
        return zem::Rect{left, from, 180, top + 176 - from};
    };
    ASSERT_TRUE(pointer->move_to(x, y) && pointer->button(0x111, true) && pointer->button(0x111, false));
    Image menu;
    EXPECT_TRUE(changes(menu_below(x, y), base, &menu)) << "menu shown";
    ASSERT_TRUE(pointer->click(x + 90, y + 22)) << pointer->error(); // Copy
    EXPECT_TRUE(looks_as(menu_below(x, y), base)) << "the menu stayed after Copy";
    // Opened again at the end of the text, Paste puts the copy there.
    const float end = name.x + name.w - 30;
    ASSERT_TRUE(pointer->move_to(end, y) && pointer->button(0x111, true) && pointer->button(0x111, false));
    EXPECT_TRUE(changes(menu_below(end, y), base)) << "menu shown again";
    ASSERT_TRUE(pointer->click(end + 90, y + 110)) << pointer->error(); // Paste
    EXPECT_TRUE(says("name hellohello"));
    EXPECT_TRUE(looks_as(menu_below(end, y), base)) << "the menu stayed after Paste";
}

// A click on the eye at the end of the password field shows the password
// (the field's look changes, the gallery hears "reveal"), and typing goes
// on at the end.
TEST_F(GalleryInputUnderSway, EyeRevealsThePassword) {
    const zem::Rect password = of_kind<zem::HitAction::TextEdit>(1);
    auto [x, y] = centre(password);
    ASSERT_TRUE(pointer->click(x, y)) << pointer->error();
    ASSERT_TRUE(type({"abc"}));
    EXPECT_TRUE(says("password 3"));
    Image masked;
    EXPECT_TRUE(changes(password, base, &masked));
    ASSERT_TRUE(pointer->click(password.x + password.w - 14, y)) << pointer->error();
    EXPECT_TRUE(says("reveal"));
    EXPECT_TRUE(changes(password, masked)) << "the password is still hidden";
    ASSERT_TRUE(type({"d"}));
    EXPECT_TRUE(says("password 4"));
}

} // namespace

namespace {

// The gallery's dialog page under headless sway, by keys alone: a pressable
// row in the Tab order, and a dialog that takes the focus while it is open,
// keeps it among its own buttons and gives it back when it closes.
class DialogFocusUnderSway : public GalleryUnderSway {
protected:
    explicit DialogFocusUnderSway(bool pointer = false)
        : GalleryUnderSway({"--dialog", [] { return zem::gallery::dialog_page({}); }, "zem-dialog-focus", pointer}) {}

    // The row's rectangle with room for the ring drawn around it.
    zem::Rect row_area() const {
        for (const auto& r : regions)
            if (r.focusable && r.action.as<zem::HitAction::Press>()) return r.painted_rect;
        ADD_FAILURE() << "the page has no focusable pressable area";
        return {};
    }
    // Waits until the screen meets `want` (and keeps it in `now`).
    ::testing::AssertionResult screen(const std::function<bool(const Image&)>& want, Image* now = nullptr) {
        if (wait_until([&] {
                auto img = shot();
                if (!img || !want(*img)) return false;
                if (now) *now = *img;
                return true;
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the screen never showed it; stderr: " << read_file(app->err_path);
    }
    // Waits until the gallery has printed exactly `want`.
    ::testing::AssertionResult said(const std::vector<std::string>& want) {
        if (wait_until([&] { return messages() == want; })) return ::testing::AssertionSuccess();
        std::string seen;
        for (const auto& m : messages()) seen += " " + m;
        return ::testing::AssertionFailure() << "messages:" << seen;
    }
};

TEST_F(DialogFocusUnderSway, RowAndDialogByKeysAlone) {
    const zem::Rect row = row_area();
    const Image row_before = area(base, row);
    // The row is first in the Tab order, shows its ring and is pressed by
    // Return and by space.
    ASSERT_TRUE(key("Tab"));
    EXPECT_TRUE(screen([&](const Image& i) { return differing_pixels(area(i, row), row_before) != 0; }))
        << "no focus ring on the row";
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(said({"Row"}));
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(said({"Row", "Row"}));

    // On to the button; the row's ring goes.
    ASSERT_TRUE(key("Tab"));
    Image open_focused;
    ASSERT_TRUE(screen([&](const Image& i) { return differing_pixels(area(i, row), row_before) == 0; }, &open_focused))
        << "the row kept its ring";
    ASSERT_TRUE(screen([&](const Image& i) { return differing_pixels(i, base) != 0; }, &open_focused));
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(said({"Row", "Row", "Open"}));
    ASSERT_TRUE(screen([&](const Image& i) { return differing_pixels(i, open_focused) != 0; })) << "no dialog";

    // The open dialog holds the focus: space presses its first button
    // without a Tab, and Tab goes round its two buttons, never behind it.
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(said({"Row", "Row", "Open", "Stay"}));
    ASSERT_TRUE(key("Tab"));
    ASSERT_TRUE(key("Tab"));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(said({"Row", "Row", "Open", "Stay", "Stay"}));
    ASSERT_TRUE(key("Tab"));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(said({"Row", "Row", "Open", "Stay", "Stay", "Close"}));

    // Closed, it gives the focus back to the button that opened it.
    Image last;
    EXPECT_TRUE(screen([&](const Image& i) {
        last = i;
        return differing_pixels(i, open_focused) == 0;
    })) << "the page did not come back with the focus on Open "
        << differing_box(last, open_focused);
    ASSERT_TRUE(key("Return"));
    EXPECT_TRUE(said({"Row", "Row", "Open", "Stay", "Stay", "Close", "Open"}));
}

// The dialog page with a pointer as well as keys.
class DialogTapUnderSway : public DialogFocusUnderSway {
protected:
    DialogTapUnderSway() : DialogFocusUnderSway(true) {}
};

// A dialog a click (a tap) opened gives its first button the focus, for
// keys and a screen reader, but not the keyboard's ring, which comes with
// the first key: the ring once showed on the first button as the tap opened
// the dialog.
TEST_F(DialogTapUnderSway, ATappedDialogRingsItsFocusOnlyAfterAKey) {
    // The open dialog as drawn with nothing focused, and where its buttons
    // (with the ring's room around them) lie.
    const zem::Element open = zem::gallery::dialog_page({true});
    std::vector<zem::HitRegion> inside;
    zem::Canvas canvas = zem::Canvas::new_software(kW, kH);
    zem::render_offscreen(canvas, open, zem::page_background(), {}, 0, 1, &inside);
    const Image unfocused = render_scene(zem::gallery::dialog_page({true}), kW, kH, 1, zem::page_background());
    auto ring_room = [&](const std::string& label) {
        for (const auto& r : inside)
            if (r.in_modal && r.text == label)
                return zem::Rect{r.rect.x - 10, r.rect.y - 10, r.rect.w + 20, r.rect.h + 20};
        ADD_FAILURE() << "the dialog has no button " << label;
        return zem::Rect{};
    };
    const zem::Rect stay = ring_room("Stay"), close = ring_room("Close");
    const auto plain = [&](const Image& i, const zem::Rect& r) {
        return differing_pixels(area(i, r), area(unfocused, r)) == 0;
    };

    zem::Rect opener{};
    for (const auto& r : regions)
        if (r.text == "Open") opener = r.rect;
    ASSERT_GT(opener.w, 0);
    ASSERT_TRUE(pointer->click(opener.x + opener.w / 2, opener.y + opener.h / 2)) << pointer->error();
    ASSERT_TRUE(said({"Open"}));
    // Off the buttons, onto the scrim, which draws no hover.
    ASSERT_TRUE(pointer->move_to(kW - 6, 8)) << pointer->error();
    Image now;
    EXPECT_TRUE(screen([&](const Image& i) { return plain(i, close) && plain(i, stay); }, &now))
        << "the tapped dialog's buttons are not drawn unfocused; the first differs within "
        << differing_box(area(now, stay), area(unfocused, stay));
    // The focus is there all the same: space presses the first button.
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(said({"Open", "Stay"}));
    // Tab moves it on, drawn with its ring.
    ASSERT_TRUE(key("Tab"));
    EXPECT_TRUE(screen([&](const Image& i) { return !plain(i, close); })) << "no ring on the button Tab reached";
}

} // namespace

} // namespace input_sway_test
