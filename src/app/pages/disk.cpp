// The disk page: every disk as a card of its partitions and free gaps, the
// target chosen by a tap, partition edits staged from small row buttons.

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
#include <mutex>
#include <string_view>
#include <base/files.hpp>

namespace app {

namespace {

constexpr zem::Color NEW_PARTITION_GREEN{0.18f, 0.62f, 0.3f, 1.0f};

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

zem::Element text_button(const std::string& label, std::optional<Msg> m, zem::ButtonStyle style) {
    zem::Button b;
    b.focusable = true;
    b.content = label;
    if (m) b.on_press = send(std::move(*m));
    b.font_size = control_font();
    b.height = control_height();
    b.style = style;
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

const std::string* target_path(const TargetSelection& t) {
    if (auto* w = std::get_if<TargetSelection::WholeDisk>(&t.kind)) return &w->disk;
    if (auto* p = std::get_if<TargetSelection::Partition>(&t.kind)) return &p->disk;
    if (auto* f = std::get_if<TargetSelection::FreeSpace>(&t.kind)) return &f->disk;
    return nullptr;
}

bool row_selected(const TargetSelection& t, const DiskRow& disk, const PartitionRow& p) {
    const std::string* path = target_path(t);
    if (path == nullptr || !base::same_path(*path, disk.path)) return false;
    if (auto* part = std::get_if<TargetSelection::Partition>(&t.kind)) return !p.free && part->number == p.number;
    if (auto* gap = std::get_if<TargetSelection::FreeSpace>(&t.kind)) return p.free && gap->start == p.start;
    return false;
}

std::optional<std::uint64_t> staged_resize(const std::vector<StagedDiskOp>& ops, const DiskRow& disk,
                                           const PartitionRow& p) {
    std::optional<std::uint64_t> size;
    for (const StagedDiskOp& op : ops)
        if (auto* r = std::get_if<StagedDiskOp::Resize>(&op.kind);
            r && r->number == p.number && r->start == p.start && base::same_path(r->disk, disk.path))
            size = r->new_size;
    return size;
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
// following as its description.
zem::Element choosable(zem::Element row, Msg choose, bool highlighted, const std::optional<std::string>& unfit,
                       std::string name, FocusAsk ask, std::optional<std::string> description = std::nullopt) {
    // A change staged on a row that cannot be chosen comes before the
    // reason: said alone, the reason would hide the change.
    if (unfit)
        return selection_highlight(unavailable(std::move(row), std::move(name),
                                               description ? *description + " \u2014 " + *unfit : *unfit, ask),
                                   highlighted);
    return selection_highlight(pressable(std::move(row), std::move(choose), highlighted, ask, std::move(description)),
                               highlighted);
}

// A disk's partitions and free space, with their buttons, are one focus
// group, as a list is: Tab passes them in one step (on the chosen row, else
// the first), the arrows go through them.
void join_focus_group(zem::Element& e, std::uint32_t group) {
    if (auto* g = e.as<zem::GestureArea>()) {
        g->focus_group = group;
        join_focus_group(*g->child, group);
    } else if (auto* b = e.as<zem::Button>()) {
        b->focus_group = group;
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

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// A staged wipe only dims the disk on the screen: a screen reader says it
// after the disk's name.
std::optional<std::string> wipe_text(bool wiped, const DiskRow& disk) {
    if (!wiped) return std::nullopt;
    return i18n::translate_with("disk.op_wipe", {{"disk", disk.label}});
}

zem::Element disk_card(const InstallerApp& app, std::size_t i, const RowMetrics& m) {
    const zem::Palette pal = zem::theme::palette();
    const DiskRow& disk = app.disk.rows[i];
    const auto* whole = std::get_if<TargetSelection::WholeDisk>(&app.disk.target.kind);
    const bool disk_selected = whole != nullptr && base::same_path(whole->disk, disk.path);
    const bool wiped = disk_editor::wipe_staged(app.disk.staged_ops, disk.path);
    const std::optional<std::string> disk_unfit = unfit_reason(app, disk, nullptr);
    // A reason that is not about the size leaves the size in view.
    const bool disk_locked = disk.read_only || std::any_of(disk.partitions.begin(), disk.partitions.end(),
                                                           [](const PartitionRow& p) { return p.in_use.has_value(); });

    zem::Column card;
    card.spacing = zem::Length::px(0);
    card.padding = zem::Length::px(16);

    {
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
                                    parts::text(with_reason(format_size(disk.size), disk_unfit, disk_locked), m.size,
                                                wiped ? dimmed(pal.text_secondary) : pal.text_secondary)));
        card.children.push_back(choosable(row_of_children(std::move(cells)), Msg::SelectDisk{i}, disk_selected,
                                          disk_unfit, disk.label + ", " + format_size(disk.size),
                                          focus_ask(app, disk, std::nullopt), wipe_text(wiped, disk)));
    }
    if (!disk.partitions.empty() || disk.contents) {
        zem::Divider div = zem::theme::divider_paint();
        div.margin = zem::Length::px(0);
        card.children.push_back(std::move(div));
    }

    if (disk.contents) {
        // What the whole device holds: chosen only with the disk, never
        // offered as room to add to.
        std::vector<zem::Element> cells;
        cells.push_back(
            texts_block(parts::text(*disk.contents, m.label, wiped ? dimmed(pal.text_primary) : pal.text_primary),
                        parts::text(with_reason(format_size(disk.size), disk_unfit, disk_locked), m.size,
                                    wiped ? dimmed(pal.text_secondary) : pal.text_secondary)));
        card.children.push_back(choosable(row_of_children(std::move(cells)), Msg::SelectDisk{i}, disk_selected,
                                          disk_unfit, *disk.contents + ", " + format_size(disk.size), std::nullopt));
    }

    const std::size_t first_part = card.children.size();
    for (std::size_t j = 0; j < disk.partitions.size(); ++j) {
        const PartitionRow& p = disk.partitions[j];
        const bool highlighted = disk_selected || row_selected(app.disk.target, disk, p);
        const std::optional<std::string> unfit = unfit_reason(app, disk, &p);
        if (!p.free) {
            const bool deleting = disk_editor::delete_staged(app.disk.staged_ops, disk.path, p.number);
            const bool dim = wiped || deleting;
            std::string size = format_size(p.size);
            const auto to = staged_resize(app.disk.staged_ops, disk, p);
            if (to) size += " \u2192 " + format_size(*to);
            const std::string name = p.label + ", " + size;
            // Nothing is staged on what cannot be written.
            const bool locked = disk.read_only || p.in_use;
            size = with_reason(std::move(size), unfit, to.has_value() || locked);
            const std::string num = std::to_string(p.number);
            // A staged delete only dims the row on the screen: a screen
            // reader says it after the row's name.
            std::optional<std::string> staged;
            if (deleting) staged = i18n::translate_with("disk.op_delete", {{"num", num}, {"disk", disk.label}});
            // Why it has no Resize, where that is not already its reason.
            if (p.hold && unfit != p.hold) {
                size += " \u2014 " + *p.hold;
                staged = staged ? *staged + " \u2014 " + *p.hold : *p.hold;
            }
            std::vector<zem::Element> cells;
            cells.push_back(
                texts_block(parts::text(p.label, m.label, dim ? dimmed(pal.text_primary) : pal.text_primary),
                            parts::text(size, m.size, dim ? dimmed(pal.text_secondary) : pal.text_secondary)));
            // Nothing is left to resize of a partition staged for deletion.
            if (resize_offered(p) && !deleting && !locked)
                cells.push_back(
                    icon_button("navigation/full-screen-expand", m.button, Msg::OpenResize{i, j},
                                i18n::translate_with("disk.resize_named", {{"num", num}, {"disk", disk.label}})));
            if (!locked)
                cells.push_back(
                    icon_button("actions/delete", m.button, Msg::StageDelete{i, j},
                                i18n::translate_with("disk.op_delete", {{"num", num}, {"disk", disk.label}})));
            card.children.push_back(choosable(row_of_children(std::move(cells)), Msg::SelectPartition{i, j},
                                              highlighted, unfit, name, focus_ask(app, disk, p.start), staged));
            continue;
        }
        if (p.no_slot) {
            // Shown with the reason it cannot be used, neither chosen nor added to.
            const std::string why = i18n::translate(disk.table == "gpt" ? "disk.no_gpt_slot" : "disk.no_slot");
            std::vector<zem::Element> cells;
            // Set apart in the secondary colour, which still reads: a dimmed
            // title would fall below what a text needs against the card.
            cells.push_back(
                texts_block(parts::text(p.label, m.label, pal.text_secondary),
                            parts::text(format_size(p.size) + " \u2014 " + why, m.size, pal.text_secondary)));
            card.children.push_back(
                unavailable(row_of_children(std::move(cells)), p.label + ", " + format_size(p.size), why));
            continue;
        }
        const std::uint64_t end = sat_add(p.start, p.size);
        auto creates = staged_creates_in(app.disk.staged_ops, disk.path, p.start, end);
        if (creates.empty()) {
            std::vector<zem::Element> cells;
            cells.push_back(texts_block(
                parts::text(p.label, m.label, pal.text_primary),
                parts::text(with_reason(format_size(p.size), unfit, disk.read_only), m.size, pal.text_secondary)));
            if (!disk.read_only)
                cells.push_back(icon_button("actions/add", m.button, Msg::OpenCreate{i, p.start, p.size},
                                            i18n::translate_with("disk.add_named", {{"disk", disk.label}})));
            card.children.push_back(choosable(row_of_children(std::move(cells)), Msg::SelectPartition{i, j},
                                              highlighted, unfit, p.label + ", " + format_size(p.size),
                                              focus_ask(app, disk, p.start, p.size)));
            continue;
        }
        std::stable_sort(creates.begin(), creates.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::uint64_t cursor = p.start;
        // What the staged partitions leave of the gap is measured like any
        // gap: a rest too small for the system says so and is not offered.
        auto rest = [&](std::uint64_t upto) {
            if (upto <= cursor || upto - cursor < MIN_PARTITION_BYTES) return;
            const std::uint64_t size = upto - cursor;
            if (auto small = too_small_text(size, false, app.disk.system_size)) {
                std::vector<zem::Element> cells;
                cells.push_back(texts_block(parts::text(p.label, m.label, pal.text_primary),
                                            parts::text(*small, m.size, pal.text_secondary)));
                cells.push_back(icon_button("actions/add", m.button, Msg::OpenCreate{i, cursor, size},
                                            i18n::translate_with("disk.add_named", {{"disk", disk.label}})));
                card.children.push_back(choosable(row_of_children(std::move(cells)), Msg::SelectPartition{i, j},
                                                  highlighted, small, p.label + ", " + format_size(size),
                                                  std::nullopt));
                return;
            }
            card.children.push_back(
                selection_highlight(free_space_row(i, j, cursor, size, m, highlighted, disk.label), highlighted));
        };
        for (auto [start, size] : creates) {
            rest(start);
            zem::Text label = parts::text(i18n::translate("disk.partition_new"), m.label, NEW_PARTITION_GREEN);
            label.font_weight(700);
            std::vector<zem::Element> cells;
            cells.push_back(texts_block(std::move(label), parts::text(format_size(size), m.size, NEW_PARTITION_GREEN)));
            // Not chosen before it is made, yet reached by the keyboard: the
            // staged partition is read as the page shows it, and why it is
            // unavailable (a screen reader's "where am I" says no "grayed").
            card.children.push_back(unavailable(
                row_of_children(std::move(cells)), i18n::translate("disk.partition_new") + ", " + format_size(size),
                i18n::translate("disk.partition_new_unapplied"), focus_ask(app, disk, start)));
            cursor = std::max(cursor, sat_add(start, size));
        }
        rest(end);
    }
    for (std::size_t k = first_part; k < card.children.size(); ++k)
        join_focus_group(card.children[k], static_cast<std::uint32_t>(i + 1));

    zem::Container c{zem::Element(std::move(card))};
    c.fill = zem::Paint{pal.surface};
    c.radii = {16, 16, 16, 16};
    c.insets(zem::Length::px(0));
    c.border = card_edge();
    return c;
}

} // namespace

// The rows grow with the window's height, which suits tall windows; on
// phones and short windows they would be too small to read or hit, so the
// texts keep a readable least size (the label above its size line) and the
// icon buttons a finger's target around their icon (icon_button).
RowMetrics row_metrics(WindowSize layout_size) {
    const float h = std::max(static_cast<float>(layout_size.second), 320.0f);
    RowMetrics m;
    m.icon = static_cast<std::uint32_t>(std::max(0.03f * h, 14.0f));
    m.button = static_cast<std::uint32_t>(std::max(0.02f * h, 10.0f));
    m.label = std::max(0.55f * static_cast<float>(m.icon), MIN_TEXT + 2.0f);
    m.size = std::max(0.35f * static_cast<float>(m.icon), MIN_TEXT);
    return m;
}

std::string format_size(std::uint64_t bytes) {
    const double x = static_cast<double>(bytes);
    if (x / 1e9 >= 1.0) return fmt::format("{:.1f} GB", x / 1e9);
    return fmt::format("{:.0f} MB", x / 1e6);
}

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

zem::Element selection_highlight(zem::Element element, bool highlighted) {
    if (!highlighted) return element;
    zem::Color accent = zem::theme::palette().accent;
    accent.a = 0.18f;
    zem::Container c{std::move(element)};
    c.fill = zem::Paint{accent};
    c.radii = {};
    c.insets(zem::Length::px(0));
    c.opacity = 1.0f;
    return c;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> staged_creates_in(const std::vector<StagedDiskOp>& ops,
                                                                       const std::string& disk, std::uint64_t start,
                                                                       std::uint64_t end) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const StagedDiskOp& op : ops)
        if (auto* c = std::get_if<StagedDiskOp::Create>(&op.kind);
            c && base::same_path(c->disk, disk) && c->start >= start && sat_add(c->start, c->size) <= end)
            out.emplace_back(c->start, c->size);
    return out;
}

namespace {

enum class TitleRoom { Both, TitleOnly, None };

// The list is what the page is for: on a short window (a phone turned) the
// title and its subtitle above it would leave it a slot smaller than one
// row, so the subtitle, then the title, give way until two rows fit.
TitleRoom title_room(WindowSize size, const RowMetrics& m, const std::string& title, const std::string& subtitle) {
    const float w = static_cast<float>(size.first);
    const float h = static_cast<float>(size.second);
    const float control = std::clamp(0.05f * h, MIN_TOUCH_TARGET, 48.0f);
    // Page padding, header, actions and the spacing between them and the list.
    const float fixed = 2.0f * 24.0f + 2.0f * control + 2.0f * 24.0f;
    // Two rows (the label over its size line, each in 16 px of padding) in
    // the list's own padding and spacing.
    const float row = 2.0f * 16.0f + 1.0f + 1.2f * (m.label + m.size);
    const float list = 2.0f * row + 3.0f * 16.0f;
    const float text_width = w - 2.0f * 24.0f - 2.0f * 16.0f;
    // The title block's padding and its spacing below.
    const float title_h = 2.0f * 16.0f + 24.0f + wrapped_height_guess(title, 26.0f, text_width);
    const float subtitle_h = 8.0f + wrapped_height_guess(subtitle, 14.0f, text_width);
    if (fixed + title_h + subtitle_h + list <= h) return TitleRoom::Both;
    if (fixed + title_h + list <= h) return TitleRoom::TitleOnly;
    return TitleRoom::None;
}

} // namespace

zem::Element disk_page(const InstallerApp& app) {
    const RowMetrics m = row_metrics(app.layout_size);
    zem::Column page;
    page.spacing = zem::Length::px(24);
    page.padding = zem::Length::px(24);
    page.children.push_back(page_header(Page::Disk, 0, app.configure));
    const std::string title = i18n::translate("disk.title");
    const std::string subtitle = i18n::translate("disk.subtitle");
    const TitleRoom room = title_room(app.layout_size, m, title, subtitle);
    // A window wider than tall by half again (a phone turned) that has no
    // room for the title above the list sets it beside the list instead:
    // the page keeps its title and what to do, and the list its height.
    const bool beside = room != TitleRoom::Both && app.layout_size.first * 2 >= app.layout_size.second * 3;
    if (!beside) {
        switch (room) {
        case TitleRoom::Both: page.children.push_back(page_title(title, subtitle)); break;
        case TitleRoom::TitleOnly: page.children.push_back(page_title(title, std::nullopt)); break;
        case TitleRoom::None: break;
        }
    }

    zem::Column list;
    list.spacing = zem::Length::px(16);
    list.padding = zem::Length::px(16);
    for (std::size_t i = 0; i < app.disk.rows.size(); ++i) list.children.push_back(disk_card(app, i, m));
    if (beside) {
        zem::Column texts;
        texts.spacing = zem::Length::px(0);
        texts.padding = zem::Length::px(0);
        texts.children.push_back(page_title(title, subtitle));
        zem::Expanded left;
        left.weight = 2;
        left.child = parts::scroll(std::move(texts));
        zem::Expanded right;
        right.weight = 3;
        right.child = parts::scroll(std::move(list));
        zem::Row row;
        row.spacing = zem::Length::px(16);
        row.padding = zem::Length::px(0);
        row.stretch = true;
        row.children.push_back(std::move(left));
        row.children.push_back(std::move(right));
        zem::Expanded rest;
        rest.weight = 1;
        rest.child = zem::Element(std::move(row));
        page.children.push_back(std::move(rest));
    } else {
        page.children.push_back(parts::scroll(std::move(list)));
    }
    if (app.disk.applied && app.disk.staged_ops.empty()) {
        // The batch's result appears without the user's doing: live, so a
        // screen reader says it (a failure opens a dialog instead).
        zem::Text done =
            parts::text(i18n::translate("disk.applied"), MIN_TEXT, zem::theme::palette().text_secondary, true);
        done.live = true;
        page.children.push_back(std::move(done));
    }

    zem::Row actions;
    actions.spacing = zem::Length::px(16);
    actions.padding = zem::Length::px(0);
    // A Continue that does not answer says why, beside it and to a screen
    // reader as its description.
    const bool chosen = !is_none(app.disk.target);
    const std::string why = i18n::translate("error.no_target");
    if (app.disk.staged_ops.empty() && !chosen) actions.children.push_back(reason_beside(why));
    else actions.children.push_back(zem::Spacer{});
    if (!app.disk.staged_ops.empty()) {
        actions.children.push_back(
            text_button(i18n::translate("disk.discard"), Msg::DiscardOps{}, zem::ButtonStyle::Plain));
        actions.children.push_back(
            text_button(i18n::translate("disk.apply"), Msg::AskApply{}, zem::ButtonStyle::Filled));
    } else {
        std::optional<Msg> next;
        if (chosen) next = Msg::AskInstall{};
        actions.children.push_back(primary_button(i18n::translate("common.continue"), std::move(next), why));
    }
    page.children.push_back(std::move(actions));

    zem::Element root = page_background(std::move(page));
    auto overlay = disk_overlay(app);
    if (!overlay) return root;
    zem::Stack stack;
    stack.push(std::move(root), zem::Align::Stretch, zem::Align::Stretch, 0.0f);
    stack.push(std::move(*overlay), zem::Align::Stretch, zem::Align::Stretch, 0.0f);
    return stack;
}

} // namespace app
