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
#include <unordered_map>
#include <vector>

#include <zem/widgets/kind.hpp>

namespace zem {

struct Element;

// What a row stands for while it is not built: a focusable row is one stop
// for the keyboard (its first widget, which is the one its built form
// numbers first), and its name is one accessible text.
struct RowStub {
    std::optional<std::string> name;
    // The row has a name that `LazyRows::name` makes when it is read,
    // rather than `name` made with the stub.
    bool named_later = false;
    bool focusable = false;
    std::optional<std::uint32_t> focus_group;
    // Whether it is the chosen row of its group, where Tab comes in.
    std::optional<bool> selected;
    // As `GestureArea::take_focus`: a row asked to take the focus gets it,
    // and is scrolled to, before it was ever built.
    std::optional<std::uint32_t> take_focus;
};

// The names of a list's rows not built, made when something reads one (a
// screen reader's tree, a focus sought by its name) and kept. The records a
// frame makes for its far rows point here, so a long list's frame writes no
// texts for the rows it does not show.
class RowNames {
public:
    explicit RowNames(std::function<std::optional<std::string>(std::size_t)> make) : make_(std::move(make)) {}
    const std::optional<std::string>& of(std::size_t i) const {
        auto [at, made] = kept_.try_emplace(i);
        if (made) at->second = make_(i);
        return at->second;
    }

private:
    std::function<std::optional<std::string>(std::size_t)> make_;
    // By row, as they are read: the chosen row's name alone costs no room
    // for the rows before it.
    mutable std::unordered_map<std::size_t, std::optional<std::string>> kept_;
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
    // The name of a row whose stub is `named_later`.
    std::function<std::optional<std::string>(std::size_t)> name;
    // The rows whose stubs are chosen or ask for the focus, in order. When
    // given, a frame makes no other far row's stub: the focus request and
    // Tab's way into the list are found without them, and the rest are
    // made only when read.
    std::function<std::vector<std::size_t>()> marked;

    // A row's stub, made the first time a frame asks for it and kept while
    // these rows are drawn: a long list's far rows cost each frame a look
    // here, not their stubs made again. A view built anew has rows of its
    // own, so nothing kept outlives what it was made from.
    const RowStub& stub_of(std::size_t i) const {
        auto [at, made] = kept().stubs.try_emplace(i);
        if (made) at->second = stub(i);
        return at->second;
    }
    // The names of the rows whose stubs are named later, shared by the
    // records that name them.
    const std::shared_ptr<const RowNames>& names() const {
        Kept& k = kept();
        if (!k.names) k.names = std::make_shared<const RowNames>(name);
        return k.names;
    }
    // Row i's name, whichever way it is made.
    std::optional<std::string> name_of(std::size_t i) const {
        const RowStub& s = stub_of(i);
        if (s.named_later && name) return names()->of(i);
        return s.name;
    }

private:
    struct Kept {
        // By row, as they are made: a frame that makes only the marked
        // rows' stubs makes no room for the others.
        std::unordered_map<std::size_t, RowStub> stubs;
        std::shared_ptr<const RowNames> names;
    };
    Kept& kept() const {
        if (!kept_) kept_ = std::make_shared<Kept>();
        return *kept_;
    }
    // Shared by the copies of these rows, which make the same stubs.
    mutable std::shared_ptr<Kept> kept_;
};

} // namespace zem
