#include <zem/input/keys.hpp>

#include <algorithm>

namespace zem::keys {

using std::chrono::milliseconds;

std::optional<RepeatTiming> repeat_timing(const std::optional<RepeatInfo>& info) {
    if (!info) return RepeatTiming{milliseconds(500), milliseconds(33)};
    // The protocol says a rate of 0 disables repeat; it is not "unknown".
    if (info->rate <= 0) return std::nullopt;
    milliseconds interval(std::max(1000 / info->rate, 1));
    milliseconds delay(info->delay > 0 ? info->delay : 500);
    return RepeatTiming{delay, interval};
}

milliseconds button_repeat_delay(const std::optional<RepeatInfo>& info) {
    if (!info || info->delay <= 0) return milliseconds(500);
    return milliseconds(info->delay);
}

// Keys that act once per press: a held Return or space would press again
// whatever took the focus after the first press, such as a dialog's
// confirming button.
bool never_repeats(std::uint32_t keysym) {
    return keysym == kIsoLeftTab || keysym == kTab || keysym == kEscape || keysym == kReturn || keysym == kKpEnter ||
           keysym == kSpace;
}

std::optional<FocusStop> focus_step(const std::vector<FocusStop>& stops, std::optional<FocusStop> focused,
                                    bool backward) {
    if (stops.empty()) return std::nullopt;
    auto it = focused ? std::find(stops.begin(), stops.end(), *focused) : stops.end();
    // An eye whose field lost it: Tab goes on from the field.
    if (it == stops.end() && focused && focused->reveal)
        it = std::find(stops.begin(), stops.end(), FocusStop{focused->id, false});
    if (it == stops.end()) return backward ? stops.back() : stops.front();
    std::size_t i = std::size_t(it - stops.begin()), n = stops.size();
    return stops[backward ? (i + n - 1) % n : (i + 1) % n];
}

std::optional<std::size_t> list_highlight_step(const std::vector<ListItemSpan>& items, std::optional<LayoutId> hovered,
                                               bool down) {
    if (items.empty()) return std::nullopt;
    std::size_t n = items.size();
    auto it = hovered
                  ? std::find_if(items.begin(), items.end(), [&](const ListItemSpan& s) { return s.id == *hovered; })
                  : items.end();
    if (it == items.end()) return down ? 0 : n - 1;
    std::size_t i = std::size_t(it - items.begin());
    return down ? std::min(i + 1, n - 1) : (i == 0 ? 0 : i - 1);
}

float scroll_into_view(float y, float h, float vh, float oy) {
    if (y < oy) return y;
    if (y + h > oy + vh) return std::max(y + h - vh, 0.0f);
    return oy;
}

std::optional<float> slider_key_value(std::uint32_t keysym, float value, float step) {
    // The keypad's keys with Num Lock off move a slider as the plain ones do.
    constexpr std::uint32_t kKpHome = 0xff95, kKpLeft = 0xff96, kKpUp = 0xff97, kKpRight = 0xff98, kKpDown = 0xff99,
                            kKpPageUp = 0xff9a, kKpPageDown = 0xff9b, kKpEnd = 0xff9c;
    float next = value;
    switch (keysym) {
    case kLeft:
    case kKpLeft:
    case kDown:
    case kKpDown: next = value - step; break;
    case kRight:
    case kKpRight:
    case kUp:
    case kKpUp: next = value + step; break;
    case kPageDown:
    case kKpPageDown: next = value - 0.1f; break;
    case kPageUp:
    case kKpPageUp: next = value + 0.1f; break;
    case kHome:
    case kKpHome: next = 0.0f; break;
    case kEnd:
    case kKpEnd: next = 1.0f; break;
    default: return std::nullopt;
    }
    return std::clamp(next, 0.0f, 1.0f);
}

} // namespace zem::keys
