// Container: size, placing, painting and what the frame records for it.

#include <zem/widgets/container.hpp>

#include <algorithm>
#include <vector>

#include <zem/canvas/canvas.hpp>
#include <zem/theme/active.hpp>
#include <zem/widgets/element.hpp>

namespace zem {

Container::Container() = default;

Container::Container(Element child_element) : child(std::move(child_element)) {}

Container& Container::insets(Length all) & {
    top = right = bottom = left = all;
    return *this;
}

Container Container::insets(Length all) && {
    insets(all);
    return std::move(*this);
}

std::pair<float, float> Container::measure(Canvas& canvas, float available) const {
    const float l = canvas.resolve_length(left);
    const float r = canvas.resolve_length(right);
    const float t = canvas.resolve_length(top);
    const float b = canvas.resolve_length(bottom);
    const float outer = max_width ? std::min(available, *max_width) : available;
    const auto [cw, ch] = child->measure(canvas, std::max(outer - l - r, 0.0f));
    return {l + r + cw, t + b + ch};
}

Rect Container::box(const Rect& rect) const {
    return Rect{rect.x, rect.y, max_width ? std::min(rect.w, *max_width) : rect.w, rect.h};
}

Rect Container::content_rect(const Rect& rect, Canvas& canvas) const {
    const Rect outer = box(rect);
    const float l = canvas.resolve_length(left);
    const float r = canvas.resolve_length(right);
    const float t = canvas.resolve_length(top);
    const float b = canvas.resolve_length(bottom);
    return Rect{outer.x + l, outer.y + t, std::max(outer.w - l - r, 0.0f), std::max(outer.h - t - b, 0.0f)};
}

// The theme surface (with its shadows where the canvas draws them), else the
// fill; then the border.
void Container::paint(Canvas& canvas, const Rect& rect, const PaintState&) const {
    const Rect outer = box(rect);
    // Radii and the border width are logical, like every length.
    const Radii radii{canvas.px(this->radii.tl), canvas.px(this->radii.tr), canvas.px(this->radii.br),
                      canvas.px(this->radii.bl)};
    std::optional<Surface> themed;
    if (surface) themed = theme::surface(*surface);
    if (themed) {
        GlesCanvas* gl = canvas.gles();
        if (gl != nullptr) {
            for (const Shadow& s : themed->shadows) gl->drop_shadow(outer, s, radii);
        }
        canvas.fill_paint(outer, themed->fill, radii);
        if (gl != nullptr) {
            for (const Shadow& s : themed->inset_shadows) gl->inset_shadow(outer, s, radii);
        }
    } else if (fill) {
        canvas.fill_paint(outer, *fill, radii);
    }
    if (!border) return;
    const float width = canvas.px(border->second);
    if (!open_top && !open_bottom) {
        canvas.stroke_rounded_rect(outer, border->first, radii, width);
        return;
    }
    // The outline of a box that runs past each open edge, cut at it.
    const float past = 2.0f * width + radii.tl + radii.tr + radii.bl + radii.br;
    const float top = outer.y - (open_top ? past : 0.0f);
    const float bottom = outer.y + outer.h + (open_bottom ? past : 0.0f);
    const Rect cut{outer.x - width, open_top ? outer.y : outer.y - width, outer.w + 2.0f * width,
                   (open_bottom ? outer.y + outer.h : outer.y + outer.h + width) -
                       (open_top ? outer.y : outer.y - width)};
    const std::vector<Rect> saved = canvas.clip_rects();
    std::vector<Rect> clip;
    if (saved.empty()) clip.push_back(cut);
    for (const Rect& r : saved)
        if (const Rect both = rect_clip(r, cut); both.w > 0.0f && both.h > 0.0f) clip.push_back(both);
    if (!clip.empty()) {
        canvas.set_clip_rects(clip);
        canvas.stroke_rounded_rect(Rect{outer.x, top, outer.w, bottom - top}, border->first, radii, width);
    }
    if (saved.empty()) canvas.reset_clip();
    else canvas.set_clip_rects(saved);
}

} // namespace zem
