#pragma once
// What a scroll's row is, as far as its size goes: a hash of everything in
// the row's subtree that measuring reads, so a row whose key is unchanged
// keeps the size it was measured at in an earlier frame.

#include <cstdint>

#include <zem/widgets/element.hpp>

namespace zem {

struct RowKey {
    std::uint64_t key = 0;
    // The row's widget numbers follow from the tree alone, so it can be
    // passed over unmeasured: false when it holds a rich text with links
    // (one number per wrapped link rectangle) or an anchored popup (drawn
    // where another widget was, maybe inside the viewport).
    bool can_pass_over = true;
};

RowKey row_key(const Element& row);
// `row_key(row).can_pass_over` without the hash.
bool row_can_be_passed_over(const Element& row);

} // namespace zem
