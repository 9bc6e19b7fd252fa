#pragma once
// Every page in one table: how it is drawn, which progress dot its header
// lights, its own timer and what it sends, what Escape does there, what
// entering and leaving it sets going, and the pages after and before it. A
// new page is its file in pages/ and one row in page_table.cpp.

#include "app/msg.hpp"
#include "app/toolkit.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace app {

class InstallerApp;
enum class Entry : std::uint8_t;

// A page and the tutorial step on it.
using Step = std::pair<Page, std::uint8_t>;

// Which dot of how many a header lights.
struct Dots {
    std::size_t index = 0;
    std::size_t count = 0;
};

// What Escape does on a page when no dialog takes it; the page's header
// shows Back exactly where Escape is Back.
enum class OnEscape : std::uint8_t {
    Nothing,   // the page shows no Back
    Back,      // as Back
    AskCancel, // the question whether to cancel the install
};

struct PageRow {
    Page page;
    zem::Element (*view)(const InstallerApp&);
    // Nothing: the header shows no dots.
    std::optional<Dots> (*dots)(std::uint8_t step, bool configure);
    // How often the page's own timer asks `poll` while the page shows;
    // nothing: the page has none (workers answer with messages, never
    // through a poll).
    std::optional<std::chrono::milliseconds> poll_interval;
    // What the page's timer sends; null: nothing.
    std::vector<Msg> (*poll)(InstallerApp&);
    // The page moves by itself (a spinner, a bar, a changing state): the
    // toolkit keeps drawing frames while it shows.
    bool animated;
    OnEscape escape;
    // The work entering the page sets going, run before `page` changes;
    // Waiting keeps the current page until a worker's answer enters it.
    // Null: nothing.
    Entry (*enter)(InstallerApp&, std::uint8_t step);
    // The work leaving the page for another sets going; null: nothing.
    void (*leave)(InstallerApp&);
    Step (*next)(std::uint8_t step, const InstallerApp&);
    Step (*previous)(std::uint8_t step, const InstallerApp&);

    // Whether the page's header shows Back.
    constexpr bool has_back() const { return escape == OnEscape::Back; }
};

const PageRow& page_row(Page p);

} // namespace app
