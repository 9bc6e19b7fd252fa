#include "row_key.hpp"

#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

#include <base/siphash.hpp>

namespace zem {

namespace {

// Writes what a kind's measuring reads: texts, lengths, sizes, flags and
// the shape of the subtree. Colours, paints, values of bars and sliders
// and messages are left out: they change a row's pixels, not its size.
// Every kind has its own overload, so a new kind does not compile until
// it says what it is measured by.
class KeyWriter {
public:
    void element(const Element& e) {
        u(e.node.index());
        std::visit([this](const auto& k) { kind(k); }, e.node);
    }
    RowKey finish() { return RowKey{hash_.finish(), can_pass_over_}; }

private:
    base::SipHash13 hash_;
    bool can_pass_over_ = true;

    void u(std::uint64_t v) { hash_.write_u64(v); }
    void b(bool v) { u(v ? 1 : 0); }
    void f(float v) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        u(bits);
    }
    void s(std::string_view t) {
        u(t.size());
        hash_.write(std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
    }
    void s(const std::string& t) { s(std::string_view(t)); }
    void s(const std::optional<std::string>& t) {
        b(t.has_value());
        if (t) s(std::string_view(*t));
    }
    void len(const Length& l) {
        u(static_cast<std::uint64_t>(l.unit));
        f(l.value);
        f(l.value2);
        f(l.min.value_or(-1.0f));
        f(l.max.value_or(-1.0f));
        b(l.min.has_value());
        b(l.max.has_value());
    }
    void len(const std::optional<Length>& l) {
        b(l.has_value());
        if (l) len(*l);
    }
    void image(const ImageData& d) {
        u(d.width);
        u(d.height);
    }
    void image(const std::optional<ImageData>& d) {
        b(d.has_value());
        if (d) image(*d);
    }
    void children(const std::vector<Element>& list) {
        u(list.size());
        for (const Element& c : list) element(c);
    }

    void kind(const Button& k) {
        u(k.content.index());
        if (const std::string* label = k.label()) s(*label);
        if (const ImageData* icon = k.icon()) image(*icon);
        s(k.tooltip);
        len(k.icon_size);
        len(k.font_size);
        len(k.height);
        len(k.width);
        b(k.focusable);
        u(static_cast<std::uint64_t>(k.style));
    }
    void kind(const Container& k) {
        s(k.surface);
        b(k.border.has_value());
        if (k.border) f(k.border->second);
        f(k.max_width.value_or(-1.0f));
        b(k.max_width.has_value());
        for (const Length* l : {&k.top, &k.right, &k.bottom, &k.left}) len(*l);
        b(k.modal);
        element(*k.child);
    }
    void kind(const TextEdit& k) {
        // A field's size never follows its value, which may be a secret.
        s(k.placeholder);
        s(k.label);
        b(k.reveal.has_value());
        if (k.reveal) {
            b(k.reveal->revealed);
            s(k.reveal->show_label);
            s(k.reveal->hide_label);
        }
        len(k.width);
        len(k.font_size);
        len(k.height);
        u(k.rows);
        b(k.password);
        b(k.multiline);
        b(k.bare);
        b(k.disabled);
        u(static_cast<std::uint64_t>(k.align));
    }
    void kind(const Image& k) {
        len(k.width);
        len(k.height);
        len(k.size);
        image(k.image);
    }
    void kind(const Column& k) {
        len(k.spacing);
        len(k.padding);
        len(k.max_width);
        b(k.center_x);
        b(k.center_y);
        b(k.hug);
        if (k.lazy) children(built_in_full(k).children);
        else children(k.children);
    }
    void kind(const Row& k) {
        len(k.spacing);
        len(k.padding);
        b(k.align_end);
        b(k.align_top);
        b(k.stretch);
        b(k.shrink);
        b(k.column_when_narrow);
        children(k.children);
    }
    void kind(const Stack& k) {
        b(k.hug);
        u(k.children.size());
        for (const StackChild& c : k.children) {
            element(c.element);
            b(c.placement.has_value());
            if (c.placement)
                for (float v : {c.placement->x, c.placement->y, c.placement->w, c.placement->h}) f(v);
            f(c.margin);
            f(c.offset_x);
            f(c.offset_y);
            u(static_cast<std::uint64_t>(c.h_align));
            u(static_cast<std::uint64_t>(c.v_align));
        }
    }
    void kind(const Text& k) {
        s(k.text);
        b(k.font.has_value());
        if (k.font) {
            s(k.font->family);
            u(k.font->weight);
            u(static_cast<std::uint64_t>(k.font->style));
        }
        len(k.size);
        f(k.line_height);
        b(k.wrap);
        b(k.truncate);
        b(k.heading);
        b(k.describes_page);
    }
    void kind(const RichText& k) {
        s(k.text);
        u(k.links.size());
        for (const RichTextLink& l : k.links) {
            u(l.start);
            u(l.end);
        }
        if (!k.links.empty()) can_pass_over_ = false;
        s(k.family);
        u(k.weight);
        u(static_cast<std::uint64_t>(k.style));
        len(k.size);
    }
    void kind(const Spacer& k) {
        len(k.height);
        len(k.width);
        u(k.weight);
    }
    void kind(const Scroll& k) {
        u(static_cast<std::uint64_t>(k.axis));
        element(*k.child);
    }
    void kind(const Layer& k) {
        f(k.width.value_or(-1.0f));
        b(k.width.has_value());
        f(k.height.value_or(-1.0f));
        b(k.height.has_value());
        b(k.own_viewport);
        element(*k.child);
    }
    void kind(const WrapGrid& k) {
        b(k.max_columns.has_value());
        u(k.max_columns.value_or(0));
        u(k.columns);
        len(k.column_gap);
        len(k.row_gap);
        len(k.padding);
        len(k.min_cell_width);
        b(k.center_last_row);
        children(k.children);
    }
    void kind(const Slider& k) {
        b(k.large_knob);
        s(k.label);
        if (k.scale) s(k.scale->text);
    }
    void kind(const VerticalSlider&) {}
    void kind(const Switch& k) {
        s(k.label);
        len(k.height);
    }
    void kind(const Divider& k) {
        len(k.thickness);
        len(k.margin);
    }
    void kind(const ProgressBar& k) { s(k.label); }
    void kind(const Checkbox& k) { s(k.label); }
    void kind(const RadioButton& k) {
        s(k.label);
        len(k.height);
    }
    void kind(const ListItem& k) {
        s(k.title);
        s(k.subtitle);
        s(k.trailing_text);
        image(k.trailing_image);
        image(k.leading_image);
        len(k.padding);
        len(k.height);
        len(k.font_size);
        b(k.selected);
    }
    void kind(const WindowButton& k) {
        f(k.size);
        u(static_cast<std::uint64_t>(k.control));
    }
    void kind(const GestureArea& k) {
        b(k.focusable);
        element(*k.child);
    }
    void kind(const Expanded& k) {
        u(k.weight);
        element(*k.child);
    }
    void kind(const Anchored& k) {
        can_pass_over_ = false;
        s(k.anchor);
        f(k.gap);
        element(*k.child);
    }
    void kind(const Spinner& k) {
        f(k.size);
        f(k.stroke);
    }
    void kind(const CustomPaint& k) {
        f(k.width);
        f(k.height);
    }
    void kind(const Carousel& k) {
        f(k.item_fraction);
        f(k.gap);
        f(k.offset);
        children(k.children);
    }
};

} // namespace

RowKey row_key(const Element& row) {
    KeyWriter w;
    w.element(row);
    return w.finish();
}

bool row_can_be_passed_over(const Element& row) {
    return std::visit(
        [](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, RichText>) return k.links.empty();
            else if constexpr (std::is_same_v<K, Anchored>) return false;
            // Its rows' numbers are known only once built.
            else if constexpr (std::is_same_v<K, Column>) {
                if (k.lazy) return false;
                for (const Element& c : k.children)
                    if (!row_can_be_passed_over(c)) return false;
                return true;
            } else if constexpr (std::is_same_v<K, Stack>) {
                for (const StackChild& c : k.children)
                    if (!row_can_be_passed_over(c.element)) return false;
                return true;
            } else if constexpr (requires { k.children; }) {
                for (const Element& c : k.children)
                    if (!row_can_be_passed_over(c)) return false;
                return true;
            } else if constexpr (requires { k.child; }) return row_can_be_passed_over(*k.child);
            else return true;
        },
        row.node);
}

} // namespace zem
