#include <cstring>

#include <base/siphash.hpp>

#include <zem/theme/active.hpp>

#include "pass.hpp"
#include "row_key.hpp"

namespace zem::frame_pass {

bool rows_stand_alone(const Column& list) {
    // Lazy rows are placed one by one or not at all.
    if (list.lazy) return true;
    for (const Element& child : list.children) {
        if (child.kind() == ElementKind::Expanded) return false;
        if (const Scroll* s = child.as<Scroll>(); s && s->axis != ScrollAxis::Horizontal) return false;
        if (const Spacer* s = child.as<Spacer>(); s && !s->height) return false;
    }
    return true;
}

namespace {

std::uint64_t row_context(const Canvas& canvas, float inner) {
    base::SipHash13 h;
    auto f = [&h](float v) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        h.write_u64(bits);
    };
    f(inner);
    f(canvas.scale());
    f(canvas.unit_scale().value_or(-1.0f));
    const std::optional<SizeF> viewport = canvas.viewport();
    f(viewport ? viewport->w : -1.0f);
    f(viewport ? viewport->h : -1.0f);
    f(text_scale());
    h.write_u64(reinterpret_cast<std::uintptr_t>(canvas.theme_fonts().get()));
    h.write_u64(canvas.is_software() ? 1 : 0);
    return h.finish();
}

} // namespace

RowPlan Pass::plan_rows(ListRows& rows, Canvas& canvas, const Rect& rect, LayoutId n, float oy) {
    const Column& list = rows.column();
    const std::size_t count = rows.size();
    const float pad = canvas.resolve_length(list.padding);
    const float gap = canvas.resolve_length(list.spacing);
    float inner = rect.w - 2.0f * pad;
    if (list.max_width) inner = std::min(inner, canvas.resolve_length(*list.max_width));

    ScrollRows& known = layout_.scroll_rows[n];
    const std::uint64_t context = row_context(canvas, inner);
    if (known.context != context) {
        known.context = context;
        known.rows.clear();
    }
    known.rows.resize(count);
    RowPlan plan;
    plan.near.assign(count, 0);
    // A row that cannot be passed over is always laid out; the others have
    // their content key made only once they come near the viewport, so a
    // frame hashes as many rows as it shows.
    std::vector<char> pinned(count, 0);
    for (std::size_t i = 0; i < count; ++i) pinned[i] = rows.pinned(i);
    std::vector<char> keyed(count, 0);
    auto check = [&](std::size_t i) {
        if (keyed[i]) return;
        keyed[i] = 1;
        ++layout_.row_counts.keyed;
        const std::uint64_t key = row_key(rows.at(i)).key;
        ScrollRow& row = known.rows[i];
        if (row.key != key || !row.measured) row = ScrollRow{key, 0.0f, 0.0f, false};
    };
    auto measure = [&](std::size_t i) {
        check(i);
        ScrollRow& row = known.rows[i];
        if (row.measured) return;
        const Element& e = rows.at(i);
        if (const Spacer* s = e.as<Spacer>(); s && s->height)
            row = ScrollRow{row.key, inner, canvas.resolve_length(*s->height), true};
        else std::tie(row.w, row.h) = e.measure(canvas, inner);
        row.measured = true;
    };
    for (std::size_t i = 0; i < count; ++i)
        if (pinned[i]) measure(i);
    if (count > 0 && std::none_of(known.rows.begin(), known.rows.end(), [](const ScrollRow& r) { return r.measured; }))
        measure(0);

    plan.y.resize(count);
    plan.w.resize(count);
    plan.h.resize(count);
    auto place = [&] {
        float sum = 0.0f;
        std::size_t measured = 0;
        for (const ScrollRow& r : known.rows)
            if (r.measured) {
                sum += r.h;
                ++measured;
            }
        const float typical = measured > 0 ? sum / static_cast<float>(measured) : 0.0f;
        float y = pad;
        for (std::size_t i = 0; i < count; ++i) {
            const ScrollRow& r = known.rows[i];
            plan.y[i] = y;
            plan.w[i] = r.measured ? r.w : inner;
            plan.h[i] = r.measured ? r.h : typical;
            y += plan.h[i] + gap;
        }
        plan.content_h = 2.0f * pad + (y - pad) - (count > 0 ? gap : 0.0f);
    };
    // The first row at the viewport's top stays where it is on the screen
    // while rows above it get their real sizes: scrolling up through rows
    // never measured does not make the list jump.
    const float margin = rect.h / 4.0f;
    place();
    for (;;) {
        oy = clamp_scroll(oy, plan.content_h, rect.h);
        std::size_t anchor = 0;
        while (anchor + 1 < count && plan.y[anchor] + plan.h[anchor] + gap <= oy) ++anchor;
        const float into = count > 0 ? oy - plan.y[anchor] : 0.0f;
        bool measured_any = false;
        for (std::size_t i = 0; i < count; ++i) {
            if (plan.y[i] + plan.h[i] < oy - margin || plan.y[i] > oy + rect.h + margin) continue;
            check(i);
            if (!known.rows[i].measured) {
                measure(i);
                measured_any = true;
            }
        }
        if (!measured_any) break;
        place();
        if (count > 0) oy = plan.y[anchor] + into;
    }
    // As the column places its content when it is shorter than the viewport.
    if (list.center_y) {
        const float spare = std::max(rect.h - plan.content_h, 0.0f);
        for (float& y : plan.y) y += spare / 2.0f;
    }
    for (std::size_t i = 0; i < count; ++i)
        plan.near[i] = pinned[i] || !(plan.y[i] + plan.h[i] < oy - margin || plan.y[i] > oy + rect.h + margin);
    plan.offset = oy;
    plan.margin = margin;
    return plan;
}

// A lazy row away from the viewport, not built: its stub's stop for the
// keyboard at the row's first number, out of view in the scroll at
// `scroll`, and its name as a text a reader finds where a row it passes
// over would have its texts. The stub is the one the rows kept, and the
// stop goes straight to the regions out of view: a far row costs a frame
// two records, not its texts made and its region sorted out again. A name
// made later is made only when read.
void Pass::stub_row(const LazyRows& lazy, std::size_t i, const Rect& row, LayoutId n, LayoutId scroll) {
    if (!lazy.stub) return;
    const RowStub& stub = lazy.stub_of(i);
    const bool later = stub.named_later && lazy.name;
    if (stub.focusable) {
        HitRegion& region = layout_.out_of_view.emplace_back();
        region.rect = row;
        region.painted_rect = row;
        region.id = n;
        region.focusable = true;
        region.in_modal = in_modal();
        region.scroll = scroll;
        region.take_focus = stub.take_focus;
        region.focus_group = stub.focus_group;
        region.selected = stub.selected;
        // The chosen row, and the row the shell seeks after a new window
        // size, are found by their names; the other rows' names stay with
        // their text nodes alone.
        if (stub.selected.value_or(false)) {
            region.text = lazy.name_of(i);
        } else if (layout_.sought_name) {
            const std::optional<std::string>& name = later ? lazy.names()->of(i) : stub.name;
            if (name == *layout_.sought_name) region.text = name;
        }
    }
    if (later) {
        AccessNode& node = layout_.access_nodes.emplace_back();
        node.kind = AccessNodeKind::Text;
        node.rect = row;
        node.in_modal = in_modal();
        node.id = n + (stub.focusable ? 1 : 0);
        node.row_names = lazy.names();
        node.row = i;
    } else if (stub.name) {
        // In a string an earlier frame's node left, as a text node's is.
        std::optional<std::string> name;
        if (!layout_.spare_texts.empty()) {
            name = std::move(layout_.spare_texts.back());
            layout_.spare_texts.pop_back();
            name->assign(*stub.name);
        } else {
            name = stub.name;
        }
        layout_.access_nodes.push_back(AccessNode{std::move(name), AccessNodeKind::Text, 0.0f, row, in_modal(),
                                                  n + (stub.focusable ? 1 : 0), false, std::nullopt, std::nullopt,
                                                  false, false, nullptr, 0});
    }
}

// Records what a row away from the viewport would: its widgets' numbers,
// the accessibility nodes of its texts and pictures (at the row's place,
// since it is not laid out), the spans of its list items and its focusable
// controls, so that a reader and the keyboard reach it; nothing is measured
// or painted.
LayoutId Pass::pass_over(const Element& e, const Rect& row, LayoutId n) {
    return std::visit(Overloaded{
                          [&](const Expanded& x) { return pass_over(*x.child, row, n); },
                          [&](const Stack& x) {
                              for (const StackChild& c : x.children) n = pass_over(c.element, row, n);
                              return n;
                          },
                          [&](const Container& x) {
                              layout_.modal_depth += x.modal ? 1 : 0;
                              n = pass_over(*x.child, row, n);
                              layout_.modal_depth -= x.modal ? 1 : 0;
                              return n;
                          },
                          [&](const Scroll& x) { return pass_over(*x.child, row, n + 1); },
                          [&](const Layer& x) { return pass_over(*x.child, row, n); },
                          [&](const Anchored& x) { return pass_over(*x.child, row, n); },
                          [&](const GestureArea& x) {
                              const Traits traits = x.traits();
                              if (traits.region && traits.focusable) {
                                  HitRegion region;
                                  region.action = x.hit_action();
                                  region.rect = row;
                                  region.painted_rect = row;
                                  region.id = n;
                                  region.key = traits.key;
                                  region.focusable = true;
                                  region.in_modal = in_modal();
                                  region.take_focus = traits.take_focus;
                                  region.focus_group = traits.focus_group;
                                  // Named and marked as when laid out: a new
                                  // window size finds the focused or chosen
                                  // row by these wherever it lies.
                                  region.text = x.access_text();
                                  region.selected = traits.selected;
                                  layout_.regions.push_back(std::move(region));
                              }
                              return pass_over(*x.child, row, n + 1);
                          },
                          [&](const RichText&) { return n + 1; },
                          [&]<Arranged K>(const K& x) {
                              for (const Element& c : x.children) n = pass_over(c, row, n);
                              return n;
                          },
                          [&]<Leaf K>(const K&) {
                              const Traits traits = e.traits();
                              if (traits.region && (e.as<ListItem>() != nullptr || traits.focusable)) {
                                  HitRegion region;
                                  region.action = e.hit_action();
                                  region.rect = row;
                                  region.painted_rect = row;
                                  region.id = n;
                                  region.key = traits.key;
                                  region.focusable = traits.focusable;
                                  region.in_modal = in_modal();
                                  region.take_focus = traits.take_focus;
                                  region.focus_group = traits.focus_group;
                                  layout_.regions.push_back(std::move(region));
                              } else if (!traits.region && traits.node) {
                                  std::optional<std::string> text =
                                      *traits.node == AccessNodeKind::Text ? node_text(e) : e.text();
                                  layout_.access_nodes.push_back(AccessNode{
                                      std::move(text), *traits.node, traits.node_value, row, in_modal(), n, traits.live,
                                      std::nullopt, std::nullopt, traits.heading, traits.describes_page, nullptr, 0});
                              }
                              return n + 1;
                          },
                      },
                      e.node);
}

} // namespace zem::frame_pass
