// The gallery's dialog page under headless sway: a dialog that takes the
// focus while it is open, by keys alone and opened by a tap (a click).
#include "gallery_sway_fixture.hpp"

namespace dialog_focus_sway_test {

using namespace zem::test;
using gallery_sway::differing_box;
using gallery_sway::GalleryUnderSway;
using gallery_sway::kH;
using gallery_sway::kW;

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

} // namespace dialog_focus_sway_test
