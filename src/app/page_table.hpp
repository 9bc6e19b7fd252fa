#pragma once
// Every page in one table: how it is drawn, which progress dot its header
// lights, how often the loop polls it and what for, and the pages after and
// before it. A new page is its file in pages/ and one row in page_table.cpp.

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

// A page and the tutorial step on it.
using Step = std::pair<Page, std::uint8_t>;

// Which dot of how many a header lights.
struct Dots {
    std::size_t index = 0;
    std::size_t count = 0;
};

struct PageRow {
    Page page;
    zem::Element (*view)(const InstallerApp&);
    // Nothing: the header shows no dots.
    std::optional<Dots> (*dots)(std::uint8_t step, bool configure);
    // How often the loop polls while the page shows; nothing: only while
    // work started elsewhere is in flight.
    std::optional<std::chrono::milliseconds> poll_interval;
    // What a poll sends while the page shows; null: nothing.
    std::vector<Msg> (*poll)(InstallerApp&);
    Step (*next)(std::uint8_t step, const InstallerApp&);
    Step (*previous)(std::uint8_t step, const InstallerApp&);
};

const PageRow& page_row(Page p);

} // namespace app
