// The list of disks on the disk page: every disk as a card of its
// partitions and free gaps, split into rows that are built only near the
// list's viewport; the target chosen by a tap, partition edits staged from
// small row buttons.

#include "app/pages/disk_list_plan.hpp"
#include "app/pages/disk_page.hpp"
#include "app/pages/page_parts.hpp"
#include "app/pages/pages.hpp"

#include "app/plan_check.hpp"
#include "app/scaffolds.hpp"
#include "fs/fs.hpp"
#include "i18n/translate.hpp"

#include <zem/widgets/divider_paint.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <base/files.hpp>

namespace app {

namespace {

// Dark enough to read as text on the card's white (5.9:1).
constexpr zem::Color NEW_PARTITION_GREEN{0.1f, 0.45f, 0.2f, 1.0f};

zem::Color dimmed(zem::Color c) {
    c.a *= 0.55f;
    return c;
}

// Label over size, taking what the row leaves. Both wrap rather than lose
// their ends on a narrow screen beside the row's buttons: the size line may
// hold a reason the row cannot be chosen, which must be read whole.
zem::Element texts_block(zem::Text label, zem::Text size) {
    label.wrap = true;
    size.wrap = true;
    zem::Column col;
    col.spacing = zem::Length::px(1);
    col.padding = zem::Length::px(16);
    col.children.push_back(std::move(label));
    col.children.push_back(std::move(size));
    zem::Expanded x;
    x.child = zem::Element(std::move(col));
    x.weight = 1;
    return x;
}

zem::Row row_of_children(std::vector<zem::Element> children) {
    zem::Row row;
    row.spacing = zem::Length::px(8);
    row.padding = zem::Length::px(0);
    row.children = std::move(children);
    return row;
}

// A row's label over its size line, its buttons beside them. Where the line
// says more than the size (why the row cannot be chosen, what is staged on
// it), it goes under the whole row instead, taking the row's width: beside
// two buttons on a phone it wrapped to a word or two a line.
zem::Row row_with_buttons(zem::Text label, zem::Text line, bool says_more, std::vector<zem::Element> buttons) {
    const bool under = says_more && !buttons.empty();
    std::vector<zem::Element> cells;
    if (!under) {
        cells.push_back(texts_block(std::move(label), std::move(line)));
        for (auto& b : buttons) cells.push_back(std::move(b));
        return row_of_children(std::move(cells));
    }
    zem::Column top;
    top.padding = zem::Length::px(16);
    label.wrap = true;
    top.children.push_back(std::move(label));
    zem::Expanded x;
    x.child = zem::Element(std::move(top));
    x.weight = 1;
    cells.push_back(std::move(x));
    for (auto& b : buttons) cells.push_back(std::move(b));
    line.wrap = true;
    zem::Column both;
    both.center_x = false;
    both.children.push_back(row_of_children(std::move(cells)));
    zem::Container below = parts::inset(zem::Element(std::move(line)), zem::Length::px(0), zem::Length::px(16));
    below.bottom = zem::Length::px(16);
    both.children.push_back(std::move(below));
    // One cell, so that the row is pressed, highlighted and read as one.
    return row_of_children({zem::Element(std::move(both))});
}

// The number a row hands to the toolkit when the keyboard's focus is to
// come to it (`DiskState::focus_row`); none for every other row.
using FocusAsk = std::optional<std::uint32_t>;

FocusAsk focus_ask(const InstallerApp& app, const DiskRow& disk, std::optional<std::uint64_t> start,
                   std::uint64_t size = 1) {
    const auto& want = app.disk.focus_row;
    if (!want || !base::same_path(want->disk, disk.path) || want->start.has_value() != start.has_value())
        return std::nullopt;
    if (start && !(*want->start >= *start && *want->start - *start < std::max<std::uint64_t>(size, 1)))
        return std::nullopt;
    return app.focus_request;
}

// `chosen`: the row is the target, or on the disk that is.
zem::Element pressable(zem::Element child, Msg m, bool chosen, FocusAsk ask = std::nullopt,
                       std::optional<std::string> description = std::nullopt) {
    zem::GestureArea g;
    g.on_tap = send(std::move(m));
    g.focusable = true;
    g.selected = chosen;
    g.take_focus = ask;
    g.description = std::move(description);
    g.child = std::move(child);
    return g;
}

// A row that takes no press but that a keyboard user still reaches and a
// screen reader reads as unavailable, with what it shows as its name and
// `why` after it.
zem::Element unavailable(zem::Element child, std::string name, std::optional<std::string> why,
                         FocusAsk ask = std::nullopt) {
    zem::GestureArea g;
    g.disabled = true;
    g.focusable = true;
    g.label = std::move(name);
    g.description = std::move(why);
    g.take_focus = ask;
    g.child = std::move(child);
    return g;
}

// A plain button showing a theme icon; without the icon a flexible spacer
// keeps its place and the row still works through its tap. Its tooltip
// says what it does: it is also the name a screen reader reads for it. The
// icon is drawn at `px`, in the middle of a square a finger can hit.
zem::Element icon_button(const char* name, std::uint32_t px, Msg m, std::string tooltip) {
    zem::ImageData image = zem::icon_image_data(name, px);
    if (!image.pixels) return zem::Spacer{};
    zem::Button b;
    b.focusable = true;
    b.content = std::move(image);
    b.tooltip = std::move(tooltip);
    b.on_press = send(std::move(m));
    b.style = zem::ButtonStyle::Plain;
    const float side = std::max(static_cast<float>(px), MIN_TOUCH_TARGET);
    b.width = zem::Length::px(side);
    b.height = zem::Length::px(side);
    b.icon_size = zem::Length::px(static_cast<float>(px));
    return b;
}

// Whether a resize tool is on PATH, looked up once per program: the page is
// built again at every change, with a row per partition, and a search of
// PATH's directories for each row made building it slower with every
// partition. The answer is kept while PATH stays as it was when it was
// found; a session's PATH does not change (tests set theirs).
bool tool_present(const char* program) {
    struct Seen {
        std::mutex lock;
        std::string path;
        std::map<std::string, bool, std::less<>> found;
    };
    static Seen seen;
    const char* path = std::getenv("PATH");
    const std::string_view now = path ? path : "";
    std::lock_guard guard(seen.lock);
    if (seen.path != now) {
        seen.path = now;
        seen.found.clear();
    }
    if (auto it = seen.found.find(std::string_view(program)); it != seen.found.end()) return it->second;
    const bool present = fs::find_in_path(program);
    seen.found.emplace(program, present);
    return present;
}

bool resize_offered(const PartitionRow& p) {
    if (p.hold) return false;
    switch (static_cast<fs::FsKind::Value>(fs::FsKind::from_name(p.fs))) {
    case fs::FsKind::Ext: return tool_present("resize2fs") && tool_present("tune2fs");
    case fs::FsKind::Ntfs: return tool_present("ntfsresize");
    case fs::FsKind::Fat: return tool_present("fatresize");
    case fs::FsKind::Unknown: return true;
    default: return false;
    }
}

// A row's size line; a row that cannot be chosen says why instead, in words
// that name the size it shows. A size the row's own edit changes stays in
// front of the reason.
std::string with_reason(std::string size, const std::optional<std::string>& unfit, bool edited = false) {
    if (!unfit) return size;
    return edited ? size + " \u2014 " + *unfit : *unfit;
}

// A row that chooses the target when pressed, unless it is marked: a marked
// row shows why and takes no press, so a target that can only fail is
// never chosen; it is named by its label and size (`name`), the reason
// following as its description. `highlighted`: drawn as part of the target
// (every row of a disk chosen whole); `chosen`: the one row that is the
// target, which a screen reader hears as selected.
zem::Element choosable(zem::Element row, Msg choose, bool highlighted, bool chosen,
                       const std::optional<std::string>& unfit, std::string name, FocusAsk ask,
                       std::optional<std::string> description = std::nullopt) {
    // A change staged on a row that cannot be chosen comes before the
    // reason: said alone, the reason would hide the change.
    if (unfit)
        return selection_highlight(unavailable(std::move(row), std::move(name),
                                               description ? *description + " \u2014 " + *unfit : *unfit, ask),
                                   highlighted);
    return selection_highlight(pressable(std::move(row), std::move(choose), chosen, ask, std::move(description)),
                               highlighted);
}

// A disk's rows (its own, its partitions and free space) are one focus
// group, read as a list: Tab stops on each row and on each row's own
// buttons after it, Up and Down go from row to row however many partitions
// there are.
void join_focus_group(zem::Element& e, std::uint32_t group) {
    if (auto* g = e.as<zem::GestureArea>()) {
        g->focus_group = group;
        join_focus_group(*g->child, group);
    } else if (auto* b = e.as<zem::Button>()) {
        b->focus_group = zem::row_control(group);
    } else if (auto* c = e.as<zem::Container>()) {
        join_focus_group(*c->child, group);
    } else if (auto* x = e.as<zem::Expanded>()) {
        join_focus_group(*x->child, group);
    } else if (auto* r = e.as<zem::Row>()) {
        for (zem::Element& child : r->children) join_focus_group(child, group);
    } else if (auto* col = e.as<zem::Column>()) {
        for (zem::Element& child : col->children) join_focus_group(child, group);
    }
}

// A staged wipe only dims the disk on the screen: a screen reader says it
// after the disk's name.
std::optional<std::string> wipe_text(bool wiped, const DiskRow& disk) {
    if (!wiped) return std::nullopt;
    return i18n::translate_with("disk.op_wipe", {{"disk", disk.label}});
}

// A row's part of its disk's card: the card's fill and edge, its corners
// and insets at the card's top and bottom, and the space between cards.
zem::Element card_segment(zem::Element row, const ListRow& r, bool gap_after) {
    zem::Container c{std::move(row)};
    c.fill = zem::Paint{zem::theme::palette().surface};
    c.border = card_edge();
    const float top = r.first ? 16.0f : 0.0f, bottom = r.last ? 16.0f : 0.0f;
    c.radii = {top, top, bottom, bottom};
    c.left = c.right = zem::Length::px(16);
    c.top = zem::Length::px(top);
    c.bottom = zem::Length::px(bottom);
    c.open_top = !r.first;
    c.open_bottom = !r.last;
    if (!gap_after) return c;
    zem::Column col;
    col.spacing = zem::Length::px(0);
    col.padding = zem::Length::px(0);
    col.children.push_back(std::move(c));
    zem::Spacer gap;
    gap.height = zem::Length::px(16);
    col.children.push_back(std::move(gap));
    return col;
}

// What a partition's row names it by, and shows as its size.
struct PartitionTexts {
    std::string name, size;
    std::optional<std::uint64_t> resized_to;
};

PartitionTexts partition_texts(const InstallerApp& app, const DiskRow& disk, const PartitionRow& p) {
    PartitionTexts t;
    t.size = format_size(p.size);
    t.resized_to = staged_resize(app.disk.staged_ops, disk, p);
    if (t.resized_to) t.size += " \u2192 " + format_size(*t.resized_to);
    t.name = p.label + ", " + t.size;
    return t;
}

zem::Element disk_row(const InstallerApp& app, const ListPlan& plan, std::size_t k, const RowMetrics& m) {
    const ListRow& r = plan.rows[k];
    const zem::Palette pal = zem::theme::palette();
    const std::size_t i = r.disk, j = r.part;
    const DiskRow& disk = app.disk.rows[i];
    const DiskFacts& facts = plan.disks[i];
    const bool wiped = facts.wiped;
    using K = ListRow::Kind;
    const PartitionRow* p =
        r.kind == K::Disk || r.kind == K::Divider || r.kind == K::Contents ? nullptr : &disk.partitions[j];
    const bool chosen = p != nullptr && row_selected(app.disk.target, disk, *p);
    const bool highlighted = p != nullptr && (facts.selected || chosen);
    const std::optional<std::string> unfit = p != nullptr ? unfit_reason(app, disk, p) : std::nullopt;
    zem::Element row;
    switch (r.kind) {
    case K::Disk: {
        std::vector<zem::Element> cells;
        if (auto pic = zem::theme::icon(DISK_ICON_NAMES[static_cast<std::size_t>(disk.icon)], m.icon)) {
            zem::Image img;
            img.width = zem::Length::px(static_cast<float>(m.icon));
            img.height = zem::Length::px(static_cast<float>(m.icon));
            img.image = zem::icon_image_data(DISK_ICON_NAMES[static_cast<std::size_t>(disk.icon)], m.icon);
            img.opacity = 1.0f;
            cells.push_back(std::move(img));
        } else {
            cells.push_back(zem::Spacer{});
        }
        zem::Text label = parts::text(disk.label, m.label, wiped ? dimmed(pal.text_primary) : pal.text_primary);
        label.font_weight(700);
        cells.push_back(texts_block(std::move(label),
                                    parts::text(with_reason(format_size(disk.size), facts.unfit, facts.locked), m.size,
                                                wiped ? dimmed(pal.text_secondary) : pal.text_secondary)));
        row = choosable(row_of_children(std::move(cells)), Msg::SelectDisk{i}, facts.selected, facts.selected,
                        facts.unfit, disk.label + ", " + format_size(disk.size), focus_ask(app, disk, std::nullopt),
                        wipe_text(wiped, disk));
        break;
    }
    case K::Divider: {
        zem::Divider div = zem::theme::divider_paint();
        div.margin = zem::Length::px(0);
        row = std::move(div);
        break;
    }
    case K::Contents: {
        // What the whole device holds: chosen only with the disk, never
        // offered as room to add to.
        std::vector<zem::Element> cells;
        cells.push_back(
            texts_block(parts::text(*disk.contents, m.label, wiped ? dimmed(pal.text_primary) : pal.text_primary),
                        parts::text(with_reason(format_size(disk.size), facts.unfit, facts.locked), m.size,
                                    wiped ? dimmed(pal.text_secondary) : pal.text_secondary)));
        // The disk's own row is the one chosen.
        row = choosable(row_of_children(std::move(cells)), Msg::SelectDisk{i}, facts.selected, false, facts.unfit,
                        *disk.contents + ", " + format_size(disk.size), std::nullopt);
        break;
    }
    case K::Partition: {
        const bool deleting = disk_editor::delete_staged(app.disk.staged_ops, disk.path, p->number);
        const bool dim = wiped && !deleting;
        PartitionTexts t = partition_texts(app, disk, *p);
        // Nothing is staged on what cannot be written.
        const bool locked = disk.read_only || p->in_use || disk.table_fault;
        std::string size = with_reason(t.size, unfit, t.resized_to.has_value() || locked || fitness_pending(app));
        // A staged delete says so in words, in colours that still read: a
        // row only greyed would tell a user who cannot see grey nothing.
        if (deleting) size = t.size + " \u2014 " + i18n::translate("disk.deleting");
        const std::string num = std::to_string(p->number);
        // A screen reader hears a staged delete in the words the row shows,
        // not as the Delete button's command, which would sound as if the
        // focus were on the button still.
        std::optional<std::string> staged;
        if (deleting) staged = i18n::translate("disk.deleting");
        // Why it has no Resize, where that is not already its reason.
        else if (p->hold && unfit != p->hold) {
            size += " \u2014 " + *p->hold;
            staged = *p->hold;
        }
        std::vector<zem::Element> buttons;
        // Set apart from the rows that stay, as the unusable gap is.
        const zem::Color title = deleting ? pal.text_secondary : pal.text_primary;
        zem::Text label = parts::text(p->label, m.label, dim ? dimmed(title) : title);
        const bool says_more = size != t.size;
        zem::Text line = parts::text(size, m.size, dim ? dimmed(pal.text_secondary) : pal.text_secondary);
        // Nothing is left to resize of a partition staged for deletion.
        if (resize_offered(*p) && !deleting && !locked)
            buttons.push_back(
                icon_button("navigation/full-screen-expand", m.button, Msg::OpenResize{i, j},
                            i18n::translate_with("disk.resize_named", {{"num", num}, {"disk", disk.label}})));
        // What is staged for deletion offers nothing more to do to it: not
        // its Delete again, nor to be chosen for the system it would take.
        if (deleting) {
            // Only what the row shows: a reason it could not be chosen
            // is moot for a partition that goes.
            row = selection_highlight(
                unavailable(row_with_buttons(std::move(label), std::move(line), says_more, std::move(buttons)), t.name,
                            staged, focus_ask(app, disk, p->start)),
                highlighted);
            break;
        }
        if (!locked)
            buttons.push_back(
                icon_button("actions/delete", m.button, Msg::StageDelete{i, j},
                            i18n::translate_with("disk.op_delete", {{"num", num}, {"disk", disk.label}})));
        row = choosable(row_with_buttons(std::move(label), std::move(line), says_more, std::move(buttons)),
                        Msg::SelectPartition{i, j}, highlighted, chosen, unfit, t.name, focus_ask(app, disk, p->start),
                        staged);
        break;
    }
    case K::NoSlot: {
        // Shown with the reason it cannot be used, neither chosen nor added to.
        // A staged delete frees an entry, though only once it is applied:
        // the batch makes new partitions before it deletes.
        const std::string why = i18n::translate(slot_freed(app, disk) ? "disk.slot_once_applied"
                                                : disk.table == "gpt" ? "disk.no_gpt_slot"
                                                                      : "disk.no_slot");
        std::vector<zem::Element> cells;
        // Set apart in the secondary colour, which still reads: a dimmed
        // title would fall below what a text needs against the card.
        cells.push_back(texts_block(parts::text(p->label, m.label, pal.text_secondary),
                                    parts::text(format_size(p->size) + " \u2014 " + why, m.size, pal.text_secondary)));
        row = unavailable(row_of_children(std::move(cells)), p->label + ", " + format_size(p->size), why);
        break;
    }
    case K::Gap: {
        std::vector<zem::Element> buttons;
        if (!disk.read_only && !disk.table_fault)
            buttons.push_back(icon_button("actions/add", m.button, Msg::OpenCreate{i, p->start, p->size},
                                          i18n::translate_with("disk.add_named", {{"disk", disk.label}})));
        row = choosable(
            row_with_buttons(parts::text(p->label, m.label, pal.text_primary),
                             parts::text(with_reason(format_size(p->size), unfit,
                                                     disk.read_only || disk.table_fault || fitness_pending(app)),
                                         m.size, pal.text_secondary),
                             unfit.has_value(), std::move(buttons)),
            Msg::SelectPartition{i, j}, highlighted, chosen, unfit, p->label + ", " + format_size(p->size),
            focus_ask(app, disk, p->start, p->size));
        break;
    }
    case K::Rest: {
        // A rest too small for the system says so and is not offered.
        if (auto small = size_reason(app, r.size, false)) {
            std::vector<zem::Element> buttons;
            buttons.push_back(icon_button("actions/add", m.button, Msg::OpenCreate{i, r.start, r.size},
                                          i18n::translate_with("disk.add_named", {{"disk", disk.label}})));
            row = choosable(row_with_buttons(parts::text(p->label, m.label, pal.text_primary),
                                             parts::text(with_reason(format_size(r.size), small, fitness_pending(app)),
                                                         m.size, pal.text_secondary),
                                             true, std::move(buttons)),
                            Msg::SelectPartition{i, j}, highlighted, chosen, small,
                            p->label + ", " + format_size(r.size), std::nullopt);
        } else {
            row = selection_highlight(free_space_row(i, j, r.start, r.size, m, chosen, disk.label), highlighted);
        }
        break;
    }
    case K::Staged: {
        zem::Text label = parts::text(i18n::translate("disk.partition_new"), m.label, NEW_PARTITION_GREEN);
        label.font_weight(700);
        std::vector<zem::Element> cells;
        // Why it takes no tap is on the screen, not only said to a screen
        // reader: a tap that does nothing otherwise leaves the user guessing.
        cells.push_back(texts_block(std::move(label), parts::text(format_size(r.size) + " \u2014 " +
                                                                      i18n::translate("disk.partition_new_unapplied"),
                                                                  m.size, NEW_PARTITION_GREEN)));
        // Not chosen before it is made, yet reached by the keyboard: the
        // staged partition is read as the page shows it, and why it is
        // unavailable (a screen reader's "where am I" says no "grayed").
        row = unavailable(row_of_children(std::move(cells)),
                          i18n::translate("disk.partition_new") + ", " + format_size(r.size),
                          i18n::translate("disk.partition_new_unapplied"), focus_ask(app, disk, r.start));
        break;
    }
    }
    if (r.kind != K::Divider) join_focus_group(row, static_cast<std::uint32_t>(i + 1));
    return card_segment(std::move(row), r, r.last && i + 1 < app.disk.rows.size());
}

// A row far from the viewport: the stop the keyboard finds there, as its
// built form has it; its name is made only when read (`disk_row_name`).
zem::RowStub disk_row_stub(const InstallerApp& app, const ListPlan& plan, std::size_t k) {
    const ListRow& r = plan.rows[k];
    const DiskRow& disk = app.disk.rows[r.disk];
    const DiskFacts& facts = plan.disks[r.disk];
    using K = ListRow::Kind;
    zem::RowStub stub;
    if (r.kind == K::Divider) return stub;
    stub.named_later = true;
    stub.focusable = true;
    stub.focus_group = static_cast<std::uint32_t>(r.disk + 1);
    if (r.kind == K::Disk || r.kind == K::Contents) {
        stub.selected = r.kind == K::Disk && facts.selected;
        if (r.kind == K::Disk) stub.take_focus = focus_ask(app, disk, std::nullopt);
        return stub;
    }
    const PartitionRow& p = disk.partitions[r.part];
    const bool chosen = row_selected(app.disk.target, disk, p);
    switch (r.kind) {
    case K::Partition:
        stub.take_focus = focus_ask(app, disk, p.start);
        stub.selected = chosen;
        break;
    case K::Gap:
        stub.take_focus = focus_ask(app, disk, p.start, p.size);
        stub.selected = chosen;
        break;
    case K::Rest: stub.selected = chosen; break;
    case K::Staged: stub.take_focus = focus_ask(app, disk, r.start); break;
    default: break;
    }
    return stub;
}

// A far row's name, as its built form is named.
std::optional<std::string> disk_row_name(const InstallerApp& app, const ListPlan& plan, std::size_t k) {
    const ListRow& r = plan.rows[k];
    const DiskRow& disk = app.disk.rows[r.disk];
    using K = ListRow::Kind;
    switch (r.kind) {
    case K::Divider: return std::nullopt;
    case K::Disk: return disk.label + ", " + format_size(disk.size);
    case K::Contents: return *disk.contents + ", " + format_size(disk.size);
    default: break;
    }
    const PartitionRow& p = disk.partitions[r.part];
    switch (r.kind) {
    case K::Partition: return partition_texts(app, disk, p).name;
    case K::NoSlot:
    case K::Gap: return p.label + ", " + format_size(p.size);
    case K::Rest: return p.label + ", " + format_size(r.size);
    case K::Staged: return i18n::translate("disk.partition_new") + ", " + format_size(r.size);
    default: return std::nullopt;
    }
}

} // namespace

zem::Element free_space_row(std::size_t i, std::size_t j, std::uint64_t start, std::uint64_t size, const RowMetrics& m,
                            bool chosen, const std::string& disk) {
    const zem::Palette pal = zem::theme::palette();
    std::vector<zem::Element> cells;
    cells.push_back(texts_block(parts::text(i18n::translate("disk.free_space"), m.label, pal.text_primary),
                                parts::text(format_size(size), m.size, pal.text_secondary)));
    cells.push_back(icon_button("actions/add", m.button, Msg::OpenCreate{i, start, size},
                                // Rows of several disks hold an Add each: it says which.
                                i18n::translate_with("disk.add_named", {{"disk", disk}})));
    return pressable(row_of_children(std::move(cells)), Msg::SelectPartition{i, j}, chosen);
}

// Widget numbers a row of the list takes at most: a row's area, its two
// texts, two buttons and the space after a card; a disk's row has its icon
// instead of the buttons.
constexpr zem::LayoutId IDS_PER_LIST_ROW = 8;

zem::Column disk_list(const InstallerApp& app, const RowMetrics& m) {
    auto plan = std::make_shared<const ListPlan>(list_plan(app));
    zem::Column list;
    list.spacing = zem::Length::px(0);
    list.padding = zem::Length::px(16);
    zem::LazyRows rows;
    rows.count = plan->rows.size();
    rows.ids_per_row = IDS_PER_LIST_ROW;
    // The tree is drawn from the state it was built from: a row asked for
    // after the disks changed and before the page is built again is space.
    auto still = [&app, plan](std::size_t k) {
        if (k >= plan->rows.size() || app.disk.rows.size() != plan->disks.size()) return false;
        const ListRow& r = plan->rows[k];
        const DiskRow& disk = app.disk.rows[r.disk];
        switch (r.kind) {
        case ListRow::Kind::Disk:
        case ListRow::Kind::Divider: return true;
        case ListRow::Kind::Contents: return disk.contents.has_value();
        default: return r.part < disk.partitions.size();
        }
    };
    rows.build = [&app, plan, m, still](std::size_t k) -> zem::Element {
        if (!still(k)) return zem::Spacer{};
        return disk_row(app, *plan, k, m);
    };
    rows.stub = [&app, plan, still](std::size_t k) {
        if (!still(k)) return zem::RowStub{};
        return disk_row_stub(app, *plan, k);
    };
    rows.name = [&app, plan, still](std::size_t k) -> std::optional<std::string> {
        if (!still(k)) return std::nullopt;
        return disk_row_name(app, *plan, k);
    };
    // Only the disk the target or the focus asked for is on can hold a
    // chosen row or one that asks for the focus.
    rows.marked = [&app, plan, still]() {
        std::vector<char> may(plan->disks.size(), 0);
        const std::string* target = target_path(app.disk.target);
        const auto& want = app.disk.focus_row;
        for (std::size_t d = 0; d < may.size() && d < app.disk.rows.size(); ++d) {
            const std::string& path = app.disk.rows[d].path;
            may[d] = (target && base::same_path(*target, path)) || (want && base::same_path(want->disk, path));
        }
        std::vector<std::size_t> marked;
        for (std::size_t k = 0; k < plan->rows.size(); ++k) {
            if (!may[plan->rows[k].disk] || !still(k)) continue;
            const zem::RowStub stub = disk_row_stub(app, *plan, k);
            if (stub.selected.value_or(false) || stub.take_focus) marked.push_back(k);
        }
        return marked;
    };
    list.lazy = std::move(rows);
    return list;
}

} // namespace app
