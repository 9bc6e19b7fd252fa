// Software canvas speed at phone size (1080 x 2340), beside the same
// primitives drawn with bare Cairo calls: clear plus 200 anti-aliased rounded
// rectangles, 60 shaped text runs of mixed scripts, 20 icon images; warm
// caches (the steady state of a redrawn frame) and cold caches (first frame).

#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sched.h>
#include <string>
#include <string_view>
#include <vector>

#include "support/allocation_count.hpp"
#include <zem/canvas/canvas.hpp>
#include <zem/canvas/egl.hpp>
#include <zem/text/system_fonts.hpp>
#include <zem/text/shaping.hpp>

namespace {

// Allocations per iteration of a benchmark's timed loop: every allocation
// of the process is counted, so each benchmark can report what one warm
// frame allocates.
struct AllocationCount {
    benchmark::State& state;
    std::uint64_t start = zem::test::allocations();
    ~AllocationCount() {
        const auto n = static_cast<double>(zem::test::allocations() - start);
        state.counters["allocs/frame"] = state.iterations() > 0 ? n / static_cast<double>(state.iterations()) : 0;
    }
};

using namespace zem;

constexpr std::uint32_t kW = 1080;
constexpr std::uint32_t kH = 2340;

struct RectOp {
    Rect r;
    Color c;
    float radius;
};

// Generated once: neither side of the comparison pays for the list.
const std::vector<RectOp>& rect_ops() {
    static const std::vector<RectOp> cached = [] {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> x(-40, kW), y(-40, kH), w(20, 500), h(20, 240), col(0, 1);
        std::vector<RectOp> ops;
        for (int i = 0; i < 200; ++i) {
            ops.push_back({{x(rng), y(rng), w(rng), h(rng)},
                           {col(rng), col(rng), col(rng), 0.5F + col(rng) / 2},
                           4 + 20 * col(rng)});
        }
        return ops;
    }();
    return cached;
}

const std::vector<std::string>& texts() {
    static const std::vector<std::string> t = [] {
        const std::vector<std::string> samples = {
            "Install Tavix on this device",
            "Choose the disk where Tavix will be installed",
            "\u0627\u062E\u062A\u0631 \u0627\u0644\u0642\u0631\u0635 \u0644\u0644\u062A\u062B\u0628\u064A\u062A",
            "\u0921\u093F\u0938\u094D\u0915 \u091A\u0941\u0928\u0947\u0902 \u2014 Tavix",
            "\u5B89\u88C5 Tavix \u5230\u6B64\u8BBE\u5907",
            "\u05D1\u05D7\u05E8 \u05D3\u05D9\u05E1\u05E7 \u2014 64 GB",
            "Encryption: enabled (LUKS2), 128 GB free",
            "\u0E15\u0E34\u0E14\u0E15\u0E31\u0E49\u0E07 Tavix",
        };
        std::vector<std::string> out;
        for (int i = 0; i < 60; ++i) out.push_back(samples[static_cast<std::size_t>(i) % samples.size()]);
        return out;
    }();
    return t;
}

struct Icon {
    std::vector<std::uint8_t> straight;       // RGBA, straight alpha
    std::vector<std::uint32_t> premultiplied; // Cairo's ARGB32
};

const std::vector<Icon>& icons() {
    static const std::vector<Icon> set = [] {
        std::vector<Icon> out;
        for (int k = 0; k < 20; ++k) {
            Icon ic;
            ic.straight.resize(48 * 48 * 4);
            ic.premultiplied.resize(48 * 48);
            for (int y = 0; y < 48; ++y) {
                for (int x = 0; x < 48; ++x) {
                    float d = std::hypot(x - 23.5F, y - 23.5F);
                    auto a = static_cast<std::uint8_t>(std::clamp(24.0F - d, 0.0F, 1.0F) * 255);
                    auto r = static_cast<std::uint8_t>(40 + k * 10), g = static_cast<std::uint8_t>(x * 5),
                         b = static_cast<std::uint8_t>(y * 5);
                    std::size_t i = static_cast<std::size_t>(y) * 48 + x;
                    ic.straight[4 * i] = r;
                    ic.straight[4 * i + 1] = g;
                    ic.straight[4 * i + 2] = b;
                    ic.straight[4 * i + 3] = a;
                    auto pm = [a](std::uint8_t v) { return static_cast<std::uint32_t>(v * a / 255); };
                    ic.premultiplied[i] = (std::uint32_t(a) << 24) | (pm(r) << 16) | (pm(g) << 8) | pm(b);
                }
            }
            out.push_back(std::move(ic));
        }
        return out;
    }();
    return set;
}

Rect icon_rect(int k) { return {40.0F + 100.0F * float(k % 10), 2000.0F + 120.0F * float(k / 10), 96, 96}; }

// ---- ours ----

constexpr int kRects = 1, kText = 2, kImages = 4, kAll = 7;

void draw_ours(Canvas& c, int what) {
    if (what & 1) {
        c.clear();
        for (const RectOp& op : rect_ops()) c.fill_rect_radius(op.r, op.c, op.radius);
    }
    if (what & 2) {
        const auto& t = texts();
        for (std::size_t i = 0; i < t.size(); ++i) {
            c.draw_text(t[i], 20, 60.0F + 30.0F * float(i), 16, {0.1F, 0.1F, 0.1F, 1});
        }
    }
    if (what & 4) {
        const auto& ic = icons();
        for (int k = 0; k < 20; ++k) c.draw_image_data(ic[std::size_t(k)].straight, 48, 48, icon_rect(k), 1);
    }
}

void BM_Ours(benchmark::State& state, int what, bool warm) {
    Canvas c = Canvas::new_software(kW, kH);
    c.set_scale(1.75F);
    draw_ours(c, what);
    AllocationCount count{state};
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            c = Canvas::new_software(kW, kH);
            c.set_scale(1.75F);
            clear_shape_cache();
            state.ResumeTiming();
        }
        draw_ours(c, what);
        benchmark::DoNotOptimize(c.software()->pixel(0, 0));
    }
}

// A hover frame: the whole list again, but under the clip of two
// button-sized rects, as a partial frame draws it.
const std::vector<Rect>& hover_clip() {
    static const std::vector<Rect> clip = {{40, 600, 400, 96}, {40, 720, 400, 96}};
    return clip;
}

void BM_OursHover(benchmark::State& state) {
    Canvas c = Canvas::new_software(kW, kH);
    c.set_scale(1.75F);
    draw_ours(c, kAll);
    AllocationCount count{state};
    for (auto _ : state) {
        c.set_clip_rects(hover_clip());
        draw_ours(c, kAll);
        c.reset_clip();
        benchmark::DoNotOptimize(c.software()->pixel(0, 0));
    }
}

// ---- ours, GLES on llvmpipe (surfaceless) ----

std::shared_ptr<EglContext> bench_context() {
    static std::shared_ptr<EglContext> ctx = [] {
        // llvmpipe is what is measured: a software rasteriser is taken only
        // when asked for.
        setenv("ZEM_FORCE_GLES", "1", 1);
        auto c = EglContext::create(EglOptions{.surfaceless = true, .announce = false});
        if (!c || !(*c)->make_current(EGL_NO_SURFACE)) return std::shared_ptr<EglContext>();
        return *c;
    }();
    return ctx;
}

void BM_Gles(benchmark::State& state, int what, bool hover) {
    auto ctx = bench_context();
    if (!ctx) {
        state.SkipWithError("no surfaceless EGL context");
        return;
    }
    Canvas c = Canvas::new_gles(ctx->gl(), kW, kH, ctx->gles3());
    c.set_scale(1.75F);
    draw_ours(c, what);
    ctx->gl()->fn().glFinish();
    AllocationCount count{state};
    for (auto _ : state) {
        if (hover) c.set_clip_rects(hover_clip());
        draw_ours(c, what);
        if (hover) c.reset_clip();
        // The GPU's work counts: wait for it inside the timing.
        ctx->gl()->fn().glFinish();
    }
}

// ---- bare Cairo ----

struct CairoText {
    struct Run {
        std::vector<std::pair<const Font*, std::vector<cairo_glyph_t>>> pieces; // per font, positioned
    };
    FT_Library lib = nullptr;
    std::map<const Font*, cairo_font_face_t*> faces;
    std::vector<Run> runs;

    CairoText() {
        FT_Init_FreeType(&lib);
        const float px = 16 * 1.75F;
        const auto& t = texts();
        FontFace primary = primary_font();
        for (std::size_t i = 0; i < t.size(); ++i) {
            ShapedRun sr = shape_text(t[i], primary.identity(), primary, primary, px);
            Run run;
            float pen = 20;
            const float baseline = 60.0F + 30.0F * float(i);
            for (const ShapedGlyph& g : *sr) {
                const Font* f = g.font.get();
                if (!faces.count(f)) faces[f] = face_for(f);
                if (run.pieces.empty() || run.pieces.back().first != f) run.pieces.push_back({f, {}});
                run.pieces.back().second.push_back({g.glyph, pen + g.x_offset, baseline - g.y_offset});
                pen += g.x_advance;
            }
            runs.push_back(std::move(run));
        }
    }

    // A Cairo font face over the same file as `f`.
    cairo_font_face_t* face_for(const Font* f) {
        static const std::vector<std::pair<std::string, int>> files = {
            {"/usr/share/fonts/opentype/sora/Sora-Regular.otf", 0},
            {"/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", 0},
            {"/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf", 0},
            {"/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf", 0},
            {"/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf", 0},
            {"/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf", 0},
            {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 2},
        };
        for (const auto& [path, index] : files) {
            FT_Face ft = nullptr;
            if (FT_New_Face(lib, path.c_str(), index, &ft) != 0) continue;
            if (f->family_name() == ft->family_name) {
                return cairo_ft_font_face_create_for_ft_face(ft, FT_LOAD_NO_HINTING);
            }
            FT_Done_Face(ft);
        }
        return nullptr;
    }

    void draw(cairo_t* cr) const {
        const double px = 16 * 1.75;
        cairo_set_source_rgba(cr, 0.1, 0.1, 0.1, 1);
        for (const Run& run : runs) {
            for (const auto& [f, glyphs] : run.pieces) {
                cairo_font_face_t* face = faces.at(f);
                if (face == nullptr) continue;
                cairo_set_font_face(cr, face);
                cairo_set_font_size(cr, px);
                cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
            }
        }
    }
};

void cairo_rounded(cairo_t* cr, const Rect& r, float radius) {
    const double k = 0.5523;
    const double m = std::max(std::min(r.w, r.h) * 0.5, 0.0);
    const double q = std::min<double>(radius, m);
    const double l = r.x, t = r.y, rt = r.x + r.w, b = r.y + r.h;
    cairo_move_to(cr, l + q, t);
    cairo_line_to(cr, rt - q, t);
    cairo_curve_to(cr, rt - q + k * q, t, rt, t + q - k * q, rt, t + q);
    cairo_line_to(cr, rt, b - q);
    cairo_curve_to(cr, rt, b - q + k * q, rt - q + k * q, b, rt - q, b);
    cairo_line_to(cr, l + q, b);
    cairo_curve_to(cr, l + q - k * q, b, l, b - q + k * q, l, b - q);
    cairo_line_to(cr, l, t + q);
    cairo_curve_to(cr, l, t + q - k * q, l + q - k * q, t, l + q, t);
    cairo_close_path(cr);
}

void draw_cairo(cairo_t* cr, const CairoText& text, const std::vector<cairo_surface_t*>& icon_surfaces, int what) {
    if (what & 1) {
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        for (const RectOp& op : rect_ops()) {
            cairo_new_path(cr);
            cairo_rounded(cr, op.r, op.radius);
            cairo_set_source_rgba(cr, op.c.r, op.c.g, op.c.b, op.c.a);
            cairo_fill(cr);
        }
    }
    if (what & 2) text.draw(cr);
    if (what & 4) {
        for (int k = 0; k < 20; ++k) {
            Rect d = icon_rect(k);
            cairo_save(cr);
            cairo_translate(cr, d.x, d.y);
            cairo_scale(cr, d.w / 48.0, d.h / 48.0);
            cairo_set_source_surface(cr, icon_surfaces[std::size_t(k)], 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
            cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
            cairo_rectangle(cr, 0, 0, 48, 48);
            cairo_fill(cr);
            cairo_restore(cr);
        }
    }
}

void BM_Cairo(benchmark::State& state, int what, bool warm) {
    // Cold runs get fresh font faces, so Cairo starts without glyphs (the
    // faces of earlier runs are left alive: Cairo may still hold them).
    CairoText* text = new CairoText();
    std::vector<cairo_surface_t*> icon_surfaces;
    for (const Icon& ic : icons()) {
        icon_surfaces.push_back(cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(ic.premultiplied.data())), CAIRO_FORMAT_ARGB32,
            48, 48, 48 * 4));
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    cairo_t* cr = cairo_create(surface);
    draw_cairo(cr, *text, icon_surfaces, what);
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
            text = new CairoText();
            surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
            cr = cairo_create(surface);
            state.ResumeTiming();
        }
        draw_cairo(cr, *text, icon_surfaces, what);
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    for (auto* s : icon_surfaces) cairo_surface_destroy(s);
}

} // namespace

// The pairs held against their goal run several times, shuffled among
// the other runs (see main), and are compared by their medians: one run
// each on a shared machine gave ratios a fifth apart from one run to the
// next.
constexpr int kRepeats = 5;
BENCHMARK_CAPTURE(BM_Ours, rects_warm, kRects, true)->Unit(benchmark::kMillisecond)->Repetitions(kRepeats);
BENCHMARK_CAPTURE(BM_Cairo, rects_warm, kRects, true)->Unit(benchmark::kMillisecond)->Repetitions(kRepeats);
BENCHMARK_CAPTURE(BM_Ours, text_warm, kText, true)->Unit(benchmark::kMillisecond)->Repetitions(kRepeats);
BENCHMARK_CAPTURE(BM_Cairo, text_warm, kText, true)->Unit(benchmark::kMillisecond)->Repetitions(kRepeats);
BENCHMARK_CAPTURE(BM_Ours, images_warm, kImages, true)->Unit(benchmark::kMillisecond)->Repetitions(kRepeats);
BENCHMARK_CAPTURE(BM_Cairo, images_warm, kImages, true)->Unit(benchmark::kMillisecond)->Repetitions(kRepeats);
BENCHMARK_CAPTURE(BM_Ours, frame_warm, kAll, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Cairo, frame_warm, kAll, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, frame_cold, kAll, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Cairo, frame_cold, kAll, false)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_OursHover)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Gles, frame_warm, kAll, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Gles, hover_warm, kAll, true)->Unit(benchmark::kMillisecond);

namespace {

// Each benchmark's time per iteration, by its name, as the console shows
// it: the median of its repetitions where it has several.
class Collect : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations <= 0) continue;
            // Named as function/case, without the repetitions' suffix.
            const std::string name = r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
            if (r.run_type == Run::RT_Iteration && r.repetitions <= 1) ms[name] = r.GetAdjustedRealTime();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") ms[name] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// What the canvas may cost beside bare Cairo drawing the same, per kind of
// drawing, in the build users run.
constexpr double kAgainstCairoGoal = 0.8;

// A comparison holds only while both sides draw the same: each kind is
// drawn once by each on a fresh surface and the pixels compared. The two
// rasterise glyphs and round premultiplied colour each their own way, so
// a pixel may differ by a little; a drawing left out, moved or scaled
// otherwise shows as many pixels far apart.
struct SamePixels {
    std::size_t drawn = 0;  // pixels either side drew on
    std::size_t differ = 0; // of those, pixels with a channel more than kNear apart
    int worst = 0;
};
constexpr int kNear = 8;
constexpr double kDifferingAtMost = 0.01;

SamePixels compare_with_cairo(int what) {
    Canvas c = Canvas::new_software(kW, kH);
    c.set_scale(1.75F);
    draw_ours(c, what);
    std::vector<std::uint8_t> ours(std::size_t(kW) * kH * 4);
    c.software()->copy_to_buffer(ours, false);

    CairoText text;
    std::vector<cairo_surface_t*> icon_surfaces;
    for (const Icon& ic : icons()) {
        icon_surfaces.push_back(cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(ic.premultiplied.data())), CAIRO_FORMAT_ARGB32,
            48, 48, 48 * 4));
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    cairo_t* cr = cairo_create(surface);
    draw_cairo(cr, text, icon_surfaces, what);
    cairo_surface_flush(surface);
    const auto* theirs = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface));

    SamePixels out;
    for (std::size_t i = 0; i < std::size_t(kW) * kH; ++i) {
        const std::uint32_t q = theirs[i];
        const int want[4] = {int(q >> 16 & 0xFF), int(q >> 8 & 0xFF), int(q & 0xFF), int(q >> 24)};
        int far = 0;
        bool any = false;
        for (int k = 0; k < 4; ++k) {
            const int got = ours[i * 4 + std::size_t(k)];
            any = any || got != 0 || want[k] != 0;
            far = std::max(far, std::abs(got - want[k]));
        }
        if (!any) continue;
        ++out.drawn;
        if (far > kNear) ++out.differ;
        out.worst = std::max(out.worst, far);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    for (auto* s : icon_surfaces) cairo_surface_destroy(s);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    // Both sides of a pair on one CPU, the one the bench started on: moved
    // between this machine's CPUs, a run's text frames were 0.24 ms on one
    // and 0.40 ms on another for ours and Cairo alike, so a median could
    // take ours from the slow CPU and Cairo's from the fast one.
    if (const int cpu = sched_getcpu(); cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        (void)sched_setaffinity(0, sizeof one, &one);
    }
    // Repetitions run shuffled among each other unless asked otherwise, so
    // that a stretch of load on the machine falls on both sides of a pair.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (std::none_of(args.begin(), args.end(), [](const char* a) {
            return std::string_view(a).starts_with("--benchmark_enable_random_interleaving");
        }))
        args.insert(args.begin() + 1, interleave);
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Collect collect;
    benchmark::RunSpecifiedBenchmarks(&collect);
    benchmark::Shutdown();
    bool missed = false;
    for (const auto& [kind, what] : {std::pair{"rects_warm", kRects}, {"text_warm", kText}, {"images_warm", kImages}}) {
        const SamePixels same = compare_with_cairo(what);
        std::printf(
            "[canvas][bench] %s beside bare Cairo: %zu of %zu drawn pixels more than %d apart (at most %.0f %%), "
            "worst %d\n",
            kind, same.differ, same.drawn, kNear, 100 * kDifferingAtMost, same.worst);
        if (same.drawn == 0 || static_cast<double>(same.differ) > kDifferingAtMost * static_cast<double>(same.drawn)) {
            std::printf("[canvas][bench] goal missed: %s does not draw what bare Cairo draws\n", kind);
            missed = true;
        }
    }
    for (const char* kind : {"rects_warm", "text_warm", "images_warm"}) {
        const auto ours = collect.ms.find(std::string("BM_Ours/") + kind);
        const auto cairo = collect.ms.find(std::string("BM_Cairo/") + kind);
        if (ours == collect.ms.end() || cairo == collect.ms.end() || cairo->second <= 0) continue;
        const double ratio = ours->second / cairo->second;
        std::printf("[canvas][bench] %s against bare Cairo: %.2f× (goal at most %.1f×)\n", kind, ratio,
                    kAgainstCairoGoal);
        if (ratio > kAgainstCairoGoal) {
            std::printf("[canvas][bench] goal missed: %s against bare Cairo\n", kind);
            missed = true;
        }
    }
    return missed ? 1 : 0;
}
