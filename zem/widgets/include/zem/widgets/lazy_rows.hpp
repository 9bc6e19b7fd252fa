#pragma once
// The rows of a long list, built only when the frame needs them: a column
// whose rows are these, directly inside a vertical scroll, has the rows in
// and near the viewport built, measured and drawn; the others stand as space
// of the height they had when last built (or that of the rows built), each
// with a stub the keyboard and a screen reader reach.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <zem/widgets/kind.hpp>

namespace zem {

struct Element;

// What a row stands for while it is not built: a focusable row is one stop
// for the keyboard (its first widget, which is the one its built form
// numbers first), and its name is one accessible text.
struct RowStub {
    std::optional<std::string> name;
    bool focusable = false;
    std::optional<std::uint32_t> focus_group;
    // Whether it is the chosen row of its group, where Tab comes in.
    std::optional<bool> selected;
    // As `GestureArea::take_focus`: a row asked to take the focus gets it,
    // and is scrolled to, before it was ever built.
    std::optional<std::uint32_t> take_focus;
};

struct LazyRows {
    std::size_t count = 0;
    // Widget numbers each row holds: a row's numbers do not depend on which
    // rows are built, so the focus stays on a row as it comes and goes. A
    // built row must use no more (nor an anchored popup, nor linked rich
    // text).
    LayoutId ids_per_row = 1;
    std::function<Element(std::size_t)> build;
    // None: a row not built is space alone.
    std::function<RowStub(std::size_t)> stub;

    // A row's stub, made the first time a frame asks for it and kept while
    // these rows are drawn: a long list's far rows cost each frame a look
    // here, not their texts made again. A view built anew has rows of its
    // own, so nothing kept outlives what it was made from.
    const RowStub& stub_of(std::size_t i) const {
        if (!kept_stubs_) kept_stubs_ = std::make_shared<std::vector<std::optional<RowStub>>>();
        std::vector<std::optional<RowStub>>& kept = *kept_stubs_;
        if (kept.size() < count) kept.resize(count);
        if (!kept[i]) kept[i] = stub(i);
        return *kept[i];
    }

private:
    // Shared by the copies of these rows, which make the same stubs.
    mutable std::shared_ptr<std::vector<std::optional<RowStub>>> kept_stubs_;
};

} // namespace zem
