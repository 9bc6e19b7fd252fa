// The gallery's every-kind page under headless sway, driven as a person
// would drive it: motion, buttons and scrolling through a virtual pointer of
// ours, keys through wtype, and grim for what the screen shows. Where each
// control sits comes from the same page laid out offscreen; what the page
// did comes from the pixels and from the messages the gallery prints.
// (sway has no virtual touch device: touch is covered by the scripted
// compositor.)
#include "gallery_sway_fixture.hpp"

namespace input_sway_test {

using namespace zem::test;
using gallery_sway::differing_box;
using gallery_sway::GalleryUnderSway;
using gallery_sway::kH;
using gallery_sway::kW;

namespace {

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

} // namespace input_sway_test
