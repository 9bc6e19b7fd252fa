// What covers the disk page: the busy overlay while a batch is applied, or
// one modal dialog. Only the first that applies is built.

#include "app/pages/disk_page.hpp"
#include "app/pages/page_parts.hpp"

#include "app/scaffolds.hpp"
#include "i18n/translate.hpp"

#include <zem/widgets/dialog.hpp>
#include <zem/widgets/slider.hpp>
#include <zem/widgets/spinner.hpp>

#include <chrono>

namespace app {

namespace {

zem::Element dialog_button(const std::string& label, Msg m, zem::ButtonStyle style) {
    zem::Button b;
    b.focusable = true;
    b.content = label;
    b.on_press = send(std::move(m));
    b.font_size = control_font();
    b.height = control_height();
    b.style = style;
    return b;
}

zem::Column content_column(float spacing, float padding) {
    zem::Column col;
    col.spacing = zem::Length::px(spacing);
    col.padding = zem::Length::px(padding);
    return col;
}

zem::Dialog modal(std::optional<std::string> title, std::optional<std::string> subtitle, std::optional<Msg> dismiss) {
    zem::Dialog d;
    d.modal = true;
    d.max_width = zem::Length::responsive(480);
    d.title = std::move(title);
    d.subtitle = std::move(subtitle);
    if (dismiss) d.on_escape = send(std::move(*dismiss));
    return d;
}

// Cancel (plain) then accept (filled), the way every two-button dialog ends.
void two_buttons(zem::Dialog& d, const std::string& no, Msg no_msg, const std::string& yes, Msg yes_msg) {
    d.actions.push_back(dialog_button(no, std::move(no_msg), zem::ButtonStyle::Plain));
    d.actions.push_back(dialog_button(yes, std::move(yes_msg), zem::ButtonStyle::Filled));
}

Msg size_message(float fraction, bool resize) {
    if (resize) return Msg::ResizeSlider{fraction};
    return Msg::CreateSlider{fraction};
}

// A step of the size down or up, by a finger: the slider moves a track's
// pixel at a time, which on a phone is more than the size shows.
zem::Element step_button(const char* key, bool up, std::uint64_t size, std::uint64_t min, std::uint64_t max,
                         bool resize) {
    const zem::Palette pal = zem::theme::palette();
    const std::string stroke = up ? "M5 12h14M12 5v14" : "M5 12h14";
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 "
                      "24\"><path d=\"" +
                      stroke + "\" stroke=\"" + parts::hex(pal.text_primary) +
                      "\" stroke-width=\"2.5\" stroke-linecap=\"round\" fill=\"none\"/></svg>";
    zem::Button b;
    b.content = zem::svg_image_data(svg, 24);
    b.tooltip = i18n::translate(key);
    b.icon_size = zem::Length::px(24);
    b.width = b.height = zem::Length::px(MIN_TOUCH_TARGET);
    b.focusable = true;
    b.auto_repeat = true;
    b.style = zem::ButtonStyle::Plain;
    const std::uint64_t next = disk_editor::step_from(size, up, min, max);
    if (next != size && max > 0)
        b.on_press =
            send(size_message(static_cast<float>(static_cast<double>(next) / static_cast<double>(max)), resize));
    return b;
}

zem::Slider size_slider(std::uint64_t size, std::uint64_t min, std::uint64_t max, bool resize) {
    zem::Slider s;
    // Named by what it sizes, as the dialog's title says.
    s.label = i18n::translate(resize ? "disk.resize_title" : "disk.add_title");
    s.track_surface = "surface-slider-track";
    s.fill_surface = "surface-slider-fill";
    s.value =
        max == 0 ? 0.0f : std::min(static_cast<float>(static_cast<double>(size) / static_cast<double>(max)), 1.0f);
    // A screen reader hears the size as the dialog shows it, and the
    // slider's range and steps in megabytes (0 is the slider's left end;
    // nothing below the smallest size is taken).
    s.scale = zem::SliderScale{0.0, static_cast<double>(max) / 1e6, static_cast<double>(std::min(min, max)) / 1e6,
                               format_size(size)};
    if (resize)
        s.on_change =
            zem::value_callback([](float f) { return std::optional<zem::Message>(Msg{Msg::ResizeSlider{f}}); });
    else
        s.on_change =
            zem::value_callback([](float f) { return std::optional<zem::Message>(Msg{Msg::CreateSlider{f}}); });
    // An arrow key moves one of the steps the dialog stops at.
    if (max > 0)
        s.step = static_cast<float>(static_cast<double>(disk_editor::size_step(size)) / static_cast<double>(max));
    return s;
}

// The slider between a step down and a step up.
zem::Element size_control(std::uint64_t size, std::uint64_t min, std::uint64_t max, bool resize) {
    zem::Row row;
    row.spacing = zem::Length::px(4);
    row.padding = zem::Length::px(0);
    row.children.push_back(step_button("disk.size_smaller", false, size, min, max, resize));
    zem::Expanded across;
    across.weight = 1;
    across.child = zem::Element(size_slider(size, min, max, resize));
    row.children.push_back(std::move(across));
    row.children.push_back(step_button("disk.size_larger", true, size, min, max, resize));
    return row;
}

float seconds_since_first_use() {
    static const auto started = std::chrono::steady_clock::now();
    const auto d = std::chrono::steady_clock::now() - started;
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
    return static_cast<float>(s.count()) +
           static_cast<float>(std::chrono::duration_cast<std::chrono::nanoseconds>(d - s).count()) / 1e9f;
}

zem::Element busy_overlay() {
    const zem::Palette pal = zem::theme::palette();
    zem::Spinner sp;
    sp.color = zem::accent_ring_style().color;
    sp.size = 48;
    sp.stroke = 4;
    sp.phase = seconds_since_first_use();
    // The text takes the panel's whole width, and wraps where even that is
    // too narrow, rather than losing its end.
    zem::Column col = content_column(16, 0);
    col.children.push_back(sp);
    zem::Text t = parts::text(i18n::translate("disk.applying"), 15, pal.text_primary, true);
    t.align = zem::TextAlign::Center;
    col.children.push_back(std::move(t));
    zem::Dialog d = modal(std::nullopt, std::nullopt, std::nullopt);
    d.content_column(std::move(col));
    return std::move(d).into_element();
}

zem::Element error_dialog(const std::string& error, bool no_failure) {
    std::optional<std::string> title;
    if (!no_failure) title = i18n::translate("disk.error_title");
    // A screen reader presents the dialog, its title and message, as the
    // focus enters it, also where it takes a question's place (the bridge
    // gives it a new life), and then its one button: read as the questions'
    // buttons are, with no description that would say the failure again.
    zem::Dialog d = modal(std::move(title), error, Msg::DismissError{});
    d.actions.push_back(
        dialog_button(i18n::translate("disk.error_dismiss"), Msg::DismissError{}, zem::ButtonStyle::Filled));
    return std::move(d).into_element();
}

zem::Element install_confirmation(const InstallerApp& app) {
    // Free space holds no data to erase: the question says what happens there.
    const bool free = std::holds_alternative<TargetSelection::FreeSpace>(app.disk.target.kind);
    const std::string target = target_text(app.disk.target, app.disk.rows);
    zem::Dialog d =
        modal(i18n::translate_with(free ? "disk.install_confirm_free_title" : "disk.install_confirm_title",
                                   {{"target", target}}),
              i18n::translate(free ? "disk.install_confirm_free_subtitle" : "disk.install_confirm_subtitle"),
              Msg::CancelInstallConfirm{});
    two_buttons(d, i18n::translate("disk.dialog_cancel"), Msg::CancelInstallConfirm{},
                i18n::translate("disk.dialog_accept"), Msg::ConfirmInstall{});
    return std::move(d).into_element();
}

// What the platform marked on the partition a staged delete or resize
// changes, as a warning of what may follow: the device may not start.
// Nothing for other changes, or a partition no longer listed as staged.
std::optional<std::string> platform_warning(const StagedDiskOp& op, const std::vector<DiskRow>& rows) {
    std::uint32_t number = 0;
    std::uint64_t start = 0;
    if (const auto* del = std::get_if<StagedDiskOp::Delete>(&op.kind)) number = del->number, start = del->start;
    else if (const auto* r = std::get_if<StagedDiskOp::Resize>(&op.kind)) number = r->number, start = r->start;
    else return std::nullopt;
    const auto d = disk_editor::row_of(rows, op.disk());
    if (!d) return std::nullopt;
    for (const PartitionRow& p : rows[*d].partitions) {
        if (p.free || p.number != number || p.start != start) continue;
        const std::string num = std::to_string(number);
        const std::vector<i18n::Placeholder> values = {{"num", num}, {"disk", rows[*d].label}};
        if (p.platform_required) return i18n::translate_with("disk.op_platform_required", values);
        if (p.platform_read_only) return i18n::translate_with("disk.op_platform_read_only", values);
    }
    return std::nullopt;
}

zem::Element apply_confirmation(const InstallerApp& app) {
    const zem::Palette pal = zem::theme::palette();
    zem::Dialog d =
        modal(i18n::translate("disk.confirm_title"), i18n::translate("disk.confirm_subtitle"), Msg::CancelApply{});
    zem::Column col = content_column(4, 16);
    for (const StagedDiskOp& op : app.disk.staged_ops) {
        col.children.push_back(parts::text(staged_op_text(op, app.disk.rows), 12, pal.text_primary, true));
        // Asked, not refused: the user may mean to replace what the
        // platform starts from.
        if (auto warning = platform_warning(op, app.disk.rows))
            col.children.push_back(parts::text(std::move(*warning), 12, pal.danger, true));
    }
    d.content_column(std::move(col));
    two_buttons(d, i18n::translate("disk.confirm_no"), Msg::CancelApply{}, i18n::translate("disk.confirm_yes"),
                Msg::ConfirmApply{});
    return std::move(d).into_element();
}

zem::Element resize_dialog(const ResizeDialog& r) {
    const zem::Palette pal = zem::theme::palette();
    // A file system the batch can resize (ext, NTFS, FAT) moves with the
    // partition; anything else keeps its size, and for what has no name the
    // warning says why. What could not be read here is the daemon's to look
    // at.
    const char* subtitle = r.unread       ? "disk.resize_subtitle_unread"
                           : r.fs_resized ? "disk.resize_subtitle_fs"
                                          : "disk.resize_subtitle";
    zem::Dialog d = modal(i18n::translate("disk.resize_title"), i18n::translate(subtitle), Msg::CancelResize{});
    zem::Column col = content_column(16, 16);
    if (r.unknown_fs)
        col.children.push_back(parts::text(i18n::translate("disk.resize_unknown_fs_warning"), 12, pal.danger, true));
    if (r.measuring) {
        // Nothing can be chosen before the floor is known; Cancel still goes.
        col.children.push_back(parts::text(i18n::translate("disk.resize_measuring"), 15, pal.text_primary, true));
        d.content_column(std::move(col));
        d.actions.push_back(
            dialog_button(i18n::translate("disk.dialog_cancel"), Msg::CancelResize{}, zem::ButtonStyle::Plain));
        return std::move(d).into_element();
    }
    col.children.push_back(size_control(r.size, r.min, r.max, true));
    col.children.push_back(parts::text(
        i18n::translate_with("disk.resize_summary",
                             {{"size", format_size(r.size)}, {"min", format_size(r.min)}, {"max", format_size(r.max)}}),
        15, pal.text_primary, true));
    std::string change;
    if (r.size < r.current)
        change = i18n::translate_with("disk.resize_freed", {{"size", format_size(r.current - r.size)}});
    else if (r.size > r.current)
        change = i18n::translate_with("disk.resize_added", {{"size", format_size(r.size - r.current)}});
    col.children.push_back(parts::text(std::move(change), 12, pal.text_secondary, false));
    d.content_column(std::move(col));
    two_buttons(d, i18n::translate("disk.dialog_cancel"), Msg::CancelResize{}, i18n::translate("disk.dialog_accept"),
                Msg::ApplyResize{});
    return std::move(d).into_element();
}

} // namespace

zem::Element add_partition_dialog(const CreateDialog& c) {
    const zem::Palette pal = zem::theme::palette();
    zem::Dialog d = modal(i18n::translate("disk.add_title"), i18n::translate("disk.add_subtitle"), Msg::CancelCreate{});
    zem::Column col = content_column(16, 16);
    col.children.push_back(size_control(c.size, c.min, c.max, false));
    col.children.push_back(parts::text(
        i18n::translate_with("disk.add_summary",
                             {{"size", format_size(c.size)}, {"min", format_size(c.min)}, {"max", format_size(c.max)}}),
        15, pal.text_primary, false));
    d.content_column(std::move(col));
    two_buttons(d, i18n::translate("disk.dialog_cancel"), Msg::CancelCreate{}, i18n::translate("disk.dialog_accept"),
                Msg::ApplyCreate{});
    return std::move(d).into_element();
}

std::optional<zem::Element> disk_overlay(const InstallerApp& app) {
    if (app.dialog_is<Applying>()) return busy_overlay();
    if (const auto* e = app.dialog_as<ErrorDialog>()) return error_dialog(e->text, e->no_failure);
    if (app.dialog_is<InstallConfirm>()) return install_confirmation(app);
    if (app.dialog_is<ApplyConfirm>()) return apply_confirmation(app);
    if (const auto* r = app.dialog_as<ResizeDialog>()) return resize_dialog(*r);
    if (const auto* c = app.dialog_as<CreateDialog>()) return add_partition_dialog(*c);
    return std::nullopt;
}

std::string target_text(const TargetSelection& t, const std::vector<DiskRow>& rows) {
    const std::string none = "\u2014";
    const std::string* path = nullptr;
    if (auto* w = std::get_if<TargetSelection::WholeDisk>(&t.kind)) path = &w->disk;
    else if (auto* p = std::get_if<TargetSelection::Partition>(&t.kind)) path = &p->disk;
    else if (auto* f = std::get_if<TargetSelection::FreeSpace>(&t.kind)) path = &f->disk;
    if (path == nullptr) return none;
    auto d = disk_editor::row_of(rows, *path);
    if (!d) return none;
    const DiskRow& row = rows[*d];
    // Erasing the disk destroys the file system on it: name that data.
    if (std::holds_alternative<TargetSelection::WholeDisk>(t.kind))
        return row.contents ? row.label + " \u2014 " + *row.contents : row.label;
    for (const PartitionRow& p : row.partitions) {
        if (auto* part = std::get_if<TargetSelection::Partition>(&t.kind); part && !p.free && p.number == part->number)
            return row.label + " \u2014 " + p.label;
        if (auto* gap = std::get_if<TargetSelection::FreeSpace>(&t.kind); gap && p.free && p.start == gap->start)
            return row.label + " \u2014 " + p.label;
    }
    return none;
}

std::string staged_op_text(const StagedDiskOp& op, const std::vector<DiskRow>& rows) {
    // A disk that is no longer listed is named by its device path.
    auto d = disk_editor::row_of(rows, op.disk());
    const std::string disk = d ? rows[*d].label : op.disk();
    if (std::holds_alternative<StagedDiskOp::Wipe>(op.kind))
        return i18n::translate_with("disk.op_wipe", {{"disk", disk}});
    if (auto* del = std::get_if<StagedDiskOp::Delete>(&op.kind))
        return i18n::translate_with("disk.op_delete", {{"num", std::to_string(del->number)}, {"disk", disk}});
    if (auto* r = std::get_if<StagedDiskOp::Resize>(&op.kind))
        return i18n::translate_with(
            "disk.op_resize", {{"num", std::to_string(r->number)}, {"disk", disk}, {"size", format_size(r->new_size)}});
    const auto& c = std::get<StagedDiskOp::Create>(op.kind);
    return i18n::translate_with("disk.op_create", {{"disk", disk}, {"size", format_size(c.size)}});
}

} // namespace app
