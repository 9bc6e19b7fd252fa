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

namespace {

// A far row's stop for the keyboard: out of view in the scroll at
// `scroll`, named only when it is the chosen row or bears the name the
// shell seeks (the other rows' names stay with their text nodes alone).
void stub_stop(std::vector<HitRegion>& out, const LazyRows& lazy, const RowStub& stub, std::size_t i, const Rect& row,
               LayoutId n, LayoutId scroll, bool in_modal, const std::string* sought) {
    HitRegion& region = out.emplace_back();
    region.rect = row;
    region.painted_rect = row;
    region.id = n;
    region.focusable = true;
    region.in_modal = in_modal;
    region.scroll = scroll;
    region.take_focus = stub.take_focus;
    region.focus_group = stub.focus_group;
    region.selected = stub.selected;
    if (stub.selected.value_or(false)) {
        region.text = lazy.name_of(i);
    } else if (sought) {
        const bool later = stub.named_later && lazy.name;
        const std::optional<std::string>& name = later ? lazy.names()->of(i) : stub.name;
        if (name == *sought) region.text = name;
    }
}

// A far row's name as a text node for a reader, where a row it passes over
// would have its texts; a name made later points at the rows' names. It
// lies beyond the viewport's band, drawn nowhere: nothing of it in sight.
void stub_node(std::vector<AccessNode>& out, std::vector<std::string>* spare, const LazyRows& lazy, const RowStub& stub,
               std::size_t i, const Rect& row, LayoutId n, bool in_modal) {
    const LayoutId id = n + (stub.focusable ? 1 : 0);
    if (stub.named_later && lazy.name) {
        AccessNode& node = out.emplace_back();
        node.kind = AccessNodeKind::Text;
        node.rect = row;
        node.in_modal = in_modal;
        node.id = id;
        node.row_names = lazy.names();
        node.row = i;
        node.in_sight = Rect{row.x, row.y, 0.0f, 0.0f};
    } else if (stub.name) {
        // In a string an earlier frame's node left, as a text node's is.
        std::optional<std::string> name;
        if (spare && !spare->empty()) {
            name = std::move(spare->back());
            spare->pop_back();
            name->assign(*stub.name);
        } else {
            name = stub.name;
        }
        out.push_back(AccessNode{std::move(name), AccessNodeKind::Text, 0.0f, row, in_modal, id, false, std::nullopt,
                                 std::nullopt, false, false, nullptr, 0, Rect{row.x, row.y, 0.0f, 0.0f}});
    }
}

} // namespace

// A lazy row away from the viewport, not built: its stub's stop at the
// row's first number, straight in the regions out of view, and (unless
// `with_node` is false, the node being left to a far-rows record) its
// name's node. The stub is the one the rows kept: a far row costs a frame
// two records, not its texts made and its region sorted out again.
void Pass::stub_row(const LazyRows& lazy, std::size_t i, const Rect& row, LayoutId n, LayoutId scroll, bool with_node) {
    if (!lazy.stub) return;
    const RowStub& stub = lazy.stub_of(i);
    if (stub.focusable) stub_stop(layout_.out_of_view, lazy, stub, i, row, n, scroll, in_modal(), layout_.sought_name);
    if (with_node) stub_node(layout_.access_nodes, &layout_.spare_texts, lazy, stub, i, row, n, in_modal());
}

} // namespace zem::frame_pass

namespace zem {

void open_far_rows(std::vector<FarRows>& far, std::vector<HitRegion>& out_of_view, std::vector<AccessNode>& nodes) {
    // Each record's nodes go in two runs at places counted without any
    // record's nodes: the later places first keep the earlier ones true,
    // and of two runs at one place the one recorded first goes first.
    struct Run {
        std::size_t at, order;
        const FarRows* rows;
        std::size_t begin, end;
    };
    std::vector<Run> runs;
    for (const FarRows& f : far) {
        runs.push_back(Run{f.nodes_before, runs.size(), &f, 0, f.near_begin});
        runs.push_back(Run{f.nodes_after, runs.size(), &f, f.near_end, f.y.size()});
    }
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.at != b.at ? a.at > b.at : a.order > b.order; });
    std::vector<AccessNode> made;
    for (const Run& run : runs) {
        const FarRows& f = *run.rows;
        const LayoutId per = f.rows.ids_per_row;
        made.clear();
        for (std::size_t i = run.begin; i < run.end; ++i) {
            const RowStub& stub = f.rows.stub_of(i);
            const Rect row{f.dx, f.y[i] + f.dy, f.w[i], f.h[i]};
            const LayoutId n = f.first + static_cast<LayoutId>(i) * per;
            if (stub.focusable && !f.own[i])
                frame_pass::stub_stop(out_of_view, f.rows, stub, i, row, n, f.scroll, f.in_modal, nullptr);
            frame_pass::stub_node(made, nullptr, f.rows, stub, i, row, n, f.in_modal);
        }
        nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(std::min(run.at, nodes.size())),
                     std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
    }
    far.clear();
}

namespace frame_pass {

// Records what a row away from the viewport would: its widgets' numbers,
// the accessibility nodes of its texts and pictures (at the row's place,
// since it is not laid out), the spans of its list items and its focusable
// controls, so that a reader and the keyboard reach it; nothing is measured
// or painted.
LayoutId Pass::pass_over(const Element& e, const Rect& row, LayoutId n) {
    // A control of a row passed over: its stop, as it would be laid out.
    auto stop = [&](HitAction action, const Traits& traits, bool focusable) {
        HitRegion region;
        region.action = std::move(action);
        region.rect = row;
        region.painted_rect = row;
        region.id = n;
        region.key = traits.key;
        region.focusable = focusable;
        region.in_modal = in_modal();
        region.take_focus = traits.take_focus;
        region.focus_group = traits.focus_group;
        return region;
    };
    return std::visit(
        Overloaded{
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
                    HitRegion region = stop(x.hit_action(), traits, true);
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
                    layout_.regions.push_back(stop(e.hit_action(), traits, traits.focusable));
                } else if (!traits.region && traits.node) {
                    std::optional<std::string> text = *traits.node == AccessNodeKind::Text ? node_text(e) : e.text();
                    layout_.access_nodes.push_back(AccessNode{
                        std::move(text), *traits.node, traits.node_value, row, in_modal(), n, traits.live, std::nullopt,
                        std::nullopt, traits.heading, traits.describes_page, nullptr, 0, std::nullopt});
                }
                return n + 1;
            },
        },
        e.node);
}

} // namespace frame_pass

} // namespace zem
