#pragma once
// The frame every page is built in: background, header with back control and
// progress dots, title, buttons, cards and choice rows. Builders read the
// active theme and the current language when they run.

#include "app/msg.hpp"
#include "app/toolkit.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app {

class InstallerApp;

inline constexpr zem::Color PAGE_GREY{0.9333f, 0.9333f, 0.9333f, 1.0f};
// Windows less tall than this many logical pixels (a phone turned, a small
// laptop window) are short: pages lay out their fixed parts more tightly.
inline constexpr std::uint32_t SHORT_WINDOW = 560;

// The size of text and height of controls, following the window's height.
zem::Length control_font();
zem::Length control_height();

// A message for an element: the toolkit hands back exactly this box, which
// `update` opens as a Msg.
inline std::optional<zem::Message> send(Msg m) { return zem::Message(std::move(m)); }

// The callback of a text field: the whole new text, as typed.
template <class V>
zem::TextCallback text_to() {
    return zem::text_callback([](const std::string& t) { return std::optional<zem::Message>(Msg{V{t}}); });
}

// Generous guesses, for choosing a layout before the frame measures it, of
// the width of `text` on one line at `px` (a Latin letter's advance a little
// over half the size, a CJK ideograph's, three bytes, the whole size) and of
// its height wrapped in `width`.
float text_width_guess(std::string_view text, float px);
float wrapped_height_guess(std::string_view text, float px, float width);
// The edge of a white card or row on the page's grey: the two alone are
// too close for an eye to find where a card (and what it holds) ends.
std::pair<zem::Color, float> card_edge();
zem::Element page_background(zem::Column content);
// The page's header: Back where its row has one, and its progress dots.
zem::Element page_header(Page page, std::uint8_t step, bool configure);
zem::Element progress_dots(std::size_t index, std::size_t count);
// `live`: the title (or the card's lines) tell a change the user did not
// make, such as an install that has finished; screen readers announce it.
zem::Element page_title(const std::string& title, const std::optional<std::string>& subtitle, bool live = false);
// The same in less height, for a page whose own content needs what the
// window has: smaller type (never under 12 px) and tighter spacing.
zem::Element compact_page_title(const std::string& title, const std::optional<std::string>& subtitle,
                                bool live = false);
// The height of the title block, full (`page_title`) or compact, with its
// texts wrapped in `width`, by the generous guess above.
float title_height_guess(const std::string& title, const std::optional<std::string>& subtitle, float width,
                         bool compact);
// Whether the title block (`page_title`) would take more than `share` of a
// window of `size` logical pixels, by the generous guess above, in the page's
// usual margins and the title block's own padding (`inset`, each side).
bool title_too_tall(std::pair<std::uint32_t, std::uint32_t> size, const std::string& title,
                    const std::optional<std::string>& subtitle, float share, float inset);
// `why`: for a button given no message, why it cannot be pressed now, which
// a screen reader says after its name.
zem::Element primary_button(const std::string& label, std::optional<Msg> msg,
                            std::optional<std::string> why = std::nullopt);
// Why a page's Continue does not answer, drawn beside it in the room its
// row leaves (wrapping there), so it costs the page no height of its own.
zem::Element reason_beside(const std::string& why);
// A page's Continue (`msg` none: disabled, saying `why`) in a window of
// `window` logical pixels: centred, with the reason on its left where the
// row leaves it a few words' width on each side, else under it. The button
// stands where it stands whether or not it answers.
zem::Element continue_saying_why(const std::string& label, std::optional<Msg> msg, const std::string& why,
                                 std::pair<std::uint32_t, std::uint32_t> window);
// A plain and a filled button ending a page's row of actions, in a window
// of `window` logical pixels: side by side where both labels fit whole,
// else the filled one under the other, each as wide as its label.
zem::Element action_pair(const std::string& plain, Msg plain_msg, const std::string& filled, Msg filled_msg,
                         std::pair<std::uint32_t, std::uint32_t> window);
// Whether `action_pair` sets the two side by side (else one under the other).
bool pair_fits_beside(const std::string& plain, const std::string& filled,
                      std::pair<std::uint32_t, std::uint32_t> window);
// Whether that reason goes beside Continue (else under it, where it takes
// the page's height).
bool reason_fits_beside(const std::string& label, std::pair<std::uint32_t, std::uint32_t> window);
// A card whose lines sum the page up (`describes_page`) is said after the
// page's title as it arrives.
zem::Element info_card(const std::optional<std::string>& heading, const std::vector<std::string>& lines,
                       bool live = false, bool describes_page = false);
// `on_space`: what space sends instead of `msg`, where pressing the row also
// goes on and space is to choose it alone.
zem::Element choice_row(const std::string& label, std::optional<std::span<const std::uint8_t>> svg, bool selected,
                        Msg msg, std::optional<Msg> on_space = std::nullopt);
// A line of text in the theme's danger colour, for failures shown on a page;
// live, as it appears in answer to the user.
zem::Element error_text(const std::string& text);

// What a page not built in full shows: header, title, its errors and its
// forward control, in the frame above.
struct Scaffold {
    bool header = true;
    std::string title_key{};
    std::optional<std::string> subtitle_key{};
    std::vector<zem::Element> body{};
    std::optional<zem::Element> forward{};
};
zem::Element scaffold_page(const InstallerApp& app, Scaffold s);

} // namespace app
