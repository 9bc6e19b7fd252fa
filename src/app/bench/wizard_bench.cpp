// The wizard's own figures under sway headless on the software renderer,
// each beside a bare baseline measured in the same run:
//
//  - start to the first page committed: this executable started again as a
//    child that brings up the wizard (test mode, as the session's own start
//    does it, kiosk switch aside) and reports the moment its first frame was
//    committed; the baseline is a bare Wayland client built for the bench
//    alone (bare_client.c: libwayland-client, an xdg toplevel, one
//    shared-memory buffer filled with one colour, nothing of the toolkit)
//    reporting its first commit. Both include the process start.
//  - a tap to the next page committed: the wizard in this process, tapped
//    with a virtual pointer through the compositor on the control that turns
//    the page (a language, Continue, Back), timed from the button's release
//    to the commit of the first frame that shows the new page; the baseline
//    is the bare client redrawing its whole surface on each release.
//
// Commits are seen from inside through the shell's commit observer: no
// client outside the process can see when a frame leaves for the compositor.
//
// The start is also timed with the wizard through GLES (ZEM_FORCE_GLES: the
// GL here is Mesa's software rasteriser, which the toolkit otherwise leaves
// for its software canvas), and as it starts by default, with the GL found
// here; and, where GTK 4's development files were found at build time, a
// minimal GTK 4 window's start and peak memory stand beside the wizard's;
// the wizard's first frame through EGL stands beside the GTK 4 window's on
// GL again with every core but one spinning, and on one core
// (wizard_load.cpp).
// The wizard's start in an 800x600 window, in software and through GLES,
// stands beside the bare client's in the same window.
// With the output then at scale 3 (360x780 logical), the wizard's start to
// its first sharp full-screen frame stands beside the GTK 4 window's, each
// start interleaved with the other's as above.
// The taps, and wheel steps down the disk page's list, run over sixty
// partitions and again over three hundred, a thousand and three thousand,
// each set with the peak memory of the child that drew it (`--disk-page`:
// these alone, without the starts).
//
// The starts of every kind run once a round in a shuffled order, each once
// the compositor holds no window and after the same rest, so that none
// inherits a state another is spared (a client's start right after a GTK
// window's was ten times its start alone). The baselines start twice a
// round and are held to their own repeat. The run fails, after printing
// every figure, when a baseline is not steady or a goal is missed.
//
// The wizard lists the disks at start and again when a language is picked.
// So that both figures carry a machine's worth of disks, and never depend on
// what else is attached here, the run makes its own loop disks (six with ten
// partitions each, every one holding a file system, the kinds mixed) and
// shows the wizards only those, through a sysfs block directory of its own.

#include "app/bench/wizard_bench.hpp"
#include "app/bench/wizard_harness.hpp"

#include "platform/system_paths.hpp"
#include "support/command.hpp"
#include "support/compositors.hpp"
#include "support/loop_disk.hpp"
#include "support/process.hpp"
#include "support/virtual_pointer.hpp"

#include <zem/canvas/canvas.hpp>
#include <zem/shell/app.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
#include <sstream>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace std::chrono_literals;
using bench::Clock;
using bench::ms;

namespace {

using namespace wizard_bench;

// The goals of the wizard's start in a window against the bare client's, in
// software and through GLES.
constexpr double WINDOW_START_GOAL = 2.5;
// Through GLES the window's first frame is the same software frame (EGL is
// set up after it), so it is held to the same goal. 1.5x was set against
// the old baseline, this executable's own bare window (19.6 ms), which is
// looser than 2.5x of the bare client's (7-11 ms here).
constexpr double GLES_WINDOW_START_GOAL = WINDOW_START_GOAL;
// Nine: with five, the window start through GLES, a software frame like
// the software start's, came out 1.74x in one full run and 2.52x in the
// next, the starts' own spread from one run to the next.
constexpr int START_ROUNDS = 9;
// Sixty partitions in all for the starts and the first taps.
constexpr int PARTITIONS_PER_DISK = 10;
// The wizard's start through GLES against the bare client.
constexpr double GLES_START_GOAL = 1.5;
// How far a baseline's two series may lie apart (slower median over the
// faster) before its figures are taken for the compositor's, not the
// client's.
constexpr double BASELINE_REPEAT_LIMIT = 1.5;
// The output's scale for the sharp start, and the goal: the wizard's first
// sharp full-screen frame ahead of the GTK 4 window's.
constexpr std::uint32_t SHARP_SCALE = 3;
constexpr double SHARP_START_GOAL = 1.0;
// The rest every start gets once the compositor holds no window: the
// compositor's work after a client left (its last frame, the output's
// repaint) is over by then.
constexpr auto COMPOSITOR_REST = 250ms;

// The compositor this run started, if any: a failure anywhere (the loop's
// thread, the driver's) ends the process at once, and takes it along.
zem::test::Sway* g_sway = nullptr;
// The throwaway state directory the wizards of this run write to.
std::string g_state;
// The loop disks this run made, detached on the way out.
std::vector<support::LoopDisk>* g_loops = nullptr;

} // namespace

void wizard_bench::keep_loops(std::vector<support::LoopDisk>* loops) { g_loops = loops; }

[[noreturn]] void wizard_bench::die(const char* what) {
    std::fprintf(stderr, "wizard_bench: %s\n", what);
    std::fflush(stdout);
    if (g_sway) g_sway->kill_now();
    if (g_loops) g_loops->clear();
    if (!g_state.empty()) zem::test::remove_tree(g_state);
    std::_Exit(1);
}

namespace {

// Waits until the compositor shows no window (the last client's is gone
// from its tree), then rests COMPOSITOR_REST: every start finds it alike.
void settle_compositor(const zem::test::Sway& sway) {
    const bool empty = zem::test::wait_until(
        [&] {
            auto [status, tree] = sway.msg({"-t", "get_tree"});
            return status == 0 && tree.find("\"pid\"") == std::string::npos;
        },
        10s);
    if (!empty) die("a client's window stayed in the compositor");
    std::this_thread::sleep_for(COMPOSITOR_REST);
}

// The GTK 4 peer draws with Cairo, as the wizard does in software, and
// starts no accessibility bus of its own.
[[maybe_unused]] std::vector<std::pair<std::string, std::string>> gtk_peer_env(const zem::test::Sway& sway) {
    return {{"GSK_RENDERER", "cairo"},
            {"GDK_BACKEND", "wayland"},
            {"GTK_A11Y", "none"},
            {"NO_AT_BRIDGE", "1"},
            {"XDG_RUNTIME_DIR", sway.runtime_dir()}};
}

// --- the children -------------------------------------------------------------

// Every child prints two stamps: its first commit, and its first
// commit at the output's size (the compositor makes a window full screen
// only once it is mapped, so the first frame has the size the client chose).
// In a window, both stamps are its first commit at the window's size.
int bare_first_commit(bench::BareClient::Drawing drawing, bool in_window) {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const std::pair<std::int32_t, std::int32_t> want = in_window
                                                           ? std::pair<std::int32_t, std::int32_t>(WINDOW_W, WINDOW_H)
                                                           : std::pair<std::int32_t, std::int32_t>(W, H);
    auto c = bench::BareClient::start(display ? display : "", drawing, in_window ? std::optional(want) : std::nullopt);
    if (!c) die(c.error().c_str());
    bench::BareClient& bare = **c;
    bare.run_in_background();
    if (!zem::test::wait_until([&] { return bare.drawn_size() == want; }, 30s))
        die("the bare client never reached its size");
    std::printf("%s %s\n", bench::stamp(bare.commits().front()).c_str(), bench::stamp(bare.commits().back()).c_str());
    std::fflush(stdout);
    std::_Exit(0);
}

// The wizards of this run see only the run's own disks.

int wizard_first_commit(const std::string& sys, bool in_window) {
    use_sys(sys);
    if (!bench::prepare_wizard()) return 1;
    bench::record_commits();
    static bool reported = false;
    static const bool egl_wanted = std::getenv("ZEM_FORCE_GLES") && std::string(std::getenv("ZEM_FORCE_GLES")) == "1";
    static const std::pair<std::uint32_t, std::uint32_t> want =
        in_window ? std::pair<std::uint32_t, std::uint32_t>(WINDOW_W, WINDOW_H)
                  : std::pair<std::uint32_t, std::uint32_t>(W, H);
    bench::on_commit([](const bench::Commit& c) {
        static std::optional<Clock::time_point> first;
        if (!first) first = c.at;
        if (reported || c.width != want.first || c.height != want.second) return;
        // Through GLES the window starts in software while EGL is set up
        // beside it: the figure is the first frame EGL drew.
        if (egl_wanted && zem::software_renderer_active()) return;
        std::printf("%s %s %ld\n", bench::stamp(*first).c_str(), bench::stamp(c.at).c_str(), peak_kib());
        std::fflush(stdout);
        reported = true;
        // The loop ends the way a session's wizard ends, after this frame
        // reached the compositor: a child gone before its full-screen
        // buffer is flushed leaves sway waiting on it, which delays the
        // next child's first frame and skews the bare baseline.
        kill(getpid(), SIGTERM);
    });
    app::InstallerApp wizard(in_window ? std::optional<app::WindowSize>(want) : std::nullopt, true, false,
                             app::real_effects());
    auto r = zem::run_handle(
        std::make_unique<zem::AppAdapter<bench::BenchWizard>>(bench::BenchWizard(std::move(wizard), nullptr)));
    // Workers of the wizard may still run: end without static destructors.
    if (reported) std::_Exit(0);
    die(r ? "the loop ended before a full-screen frame was committed" : r.error().text().c_str());
    return 1;
}

Start parse_start(const bench::ChildRun& run, const std::string& what) {
    std::istringstream in(run.out);
    std::string a, b;
    long kib = -1;
    in >> a >> b >> kib;
    auto first = bench::parse_stamp(a);
    auto full = bench::parse_stamp(b);
    if (!first || !full || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0)
        die((what + " failed; it wrote: " + run.out).c_str());
    return {ms(*first - run.started), ms(*full - run.started), double(kib)};
}
Start first_commit_ms(const char* mode, const std::string& sys,
                      const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::string why;
    std::vector<std::string> args = {mode};
    if (!sys.empty()) args.push_back(sys);
    auto run = bench::run_self(args, env, 60s, why);
    if (!run) die(why.c_str());
    return parse_start(*run, mode);
}

// The baseline: the bench's own bare client (libwayland-client and shared
// memory, nothing of the toolkit), full screen or in a window.
Start bare_client_ms(bool in_window) {
    std::string why;
    const std::uint32_t w = in_window ? WINDOW_W : W, h = in_window ? WINDOW_H : H;
    auto run = bench::run_child(
        {WIZARD_BARE_CLIENT, in_window ? "window" : "full", std::to_string(w), std::to_string(h)}, {}, 60s, why);
    if (!run) die(why.c_str());
    return parse_start(*run, "the bare client");
}

// The start to the first sharp full-screen frame with the output at scale
// SHARP_SCALE: the wizard's child reports its first commit of W x H buffer
// pixels, which on that output is the full screen drawn at its scale (at
// any smaller scale the full screen is fewer pixels); the GTK 4 window's,
// the first paint at the logical full screen and at least that scale. Both
// kinds start once a round in a shuffled order, each after the same rest.
// The output is back at scale 1 when it returns.
void sharp_start(const zem::test::Sway& sway, const std::string& sys, std::vector<std::string>& missed) {
    const std::string scale = std::to_string(SHARP_SCALE);
    if (sway.msg({"output", "HEADLESS-1", "scale", scale}).first != 0) die("sway did not take the output's scale");
    std::vector<std::pair<std::string, std::function<Start()>>> kinds = {
        {"wizard", [&] { return first_commit_ms("--wizard-first-commit", sys); }}};
#ifdef WIZARD_GTK_PEER
    kinds.push_back({"minimal GTK 4 window", [&] {
                         std::string why;
                         auto run = bench::run_child(
                             {WIZARD_GTK_PEER, std::to_string(W / SHARP_SCALE), std::to_string(H / SHARP_SCALE), scale},
                             gtk_peer_env(sway), 60s, why);
                         if (!run) die(why.c_str());
                         return parse_start(*run, "the GTK 4 peer at scale " + scale);
                     }});
#endif
    std::vector<std::vector<double>> got(kinds.size());
    std::mt19937 shuffler(20261215);
    std::vector<std::size_t> order(kinds.size());
    for (int i = 0; i < START_ROUNDS; ++i) {
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::shuffle(order.begin(), order.end(), shuffler);
        for (std::size_t k : order) {
            settle_compositor(sway);
            got[k].push_back(kinds[k].second().full);
        }
    }
    if (sway.msg({"output", "HEADLESS-1", "scale", "1"}).first != 0) die("sway did not take the output's scale");
    const double wizard = bench::median(got[0]);
    if (kinds.size() < 2) {
        std::printf("[wizard][bench] scale %u, %ux%u: wizard (software), start to first sharp full-screen frame "
                    "%.1f ms; no GTK 4 development files at build time, so no minimal GTK 4 window to compare\n",
                    SHARP_SCALE, W, H, wizard);
        return;
    }
    const double peer = bench::median(got[1]);
    std::printf("[wizard][bench] scale %u, %ux%u, start to first sharp full-screen frame: wizard (software) %.1f ms; "
                "minimal GTK 4 window %.1f ms (wizard/GTK: %.2f×, goal under %.1f×; medians of %d)\n",
                SHARP_SCALE, W, H, wizard, peer, wizard / peer, SHARP_START_GOAL, START_ROUNDS);
    if (wizard / peer >= SHARP_START_GOAL) missed.push_back("the wizard's first sharp frame at scale " + scale);
}

} // namespace

// The end of a run: the compositor goes first, then the disks and the state;
// every goal missed is said, and fails the run.
[[noreturn]] void finish(std::unique_ptr<zem::test::Sway>& sway, const std::vector<std::string>& missed) {
    g_sway = nullptr;
    sway.reset();
    // The process ends without its destructors: the disks still held (the
    // sixty, when only the starts ran) are detached here, or their loop
    // devices outlive the run.
    if (g_loops) g_loops->clear();
    g_loops = nullptr;
    zem::test::remove_tree(g_state);
    for (const std::string& m : missed) std::printf("[wizard][bench] goal missed: %s\n", m.c_str());
    std::fflush(stdout);
    std::_Exit(missed.empty() ? 0 : 1);
}

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--bare-canvas-first-commit") == 0)
        return bare_first_commit(bench::BareClient::Drawing::ThroughKeptCanvas, false);
    if (argc > 1 && std::strcmp(argv[1], "--wizard-first-commit") == 0)
        return wizard_first_commit(argc > 2 ? argv[2] : "", false);
    if (argc > 1 && std::strcmp(argv[1], "--wizard-window-first-commit") == 0)
        return wizard_first_commit(argc > 2 ? argv[2] : "", true);
    if (argc > 3 && std::strcmp(argv[1], "--taps") == 0) return tap_figures(argv[2], argv[3]);
    // Only the starts (every kind, all rounds), for a figure of them alone.
    const bool starts_only = argc > 1 && std::strcmp(argv[1], "--starts") == 0;
    const bool disk_page_only = argc > 1 && std::strcmp(argv[1], "--disk-page") == 0;

    std::signal(SIGPIPE, SIG_IGN);
    setenv("ZEM_FORCE_SOFTWARE", "1", 1);
    unsetenv("ZEM_FORCE_GLES");
    auto sway = zem::test::Sway::start(W, H);
    if (!sway) {
        std::printf("[wizard][bench] sway headless unavailable (%s): wizard figures skipped\n", sway.error().c_str());
        return 0;
    }
    g_sway = sway->get();
    const std::string display = (*sway)->display();
    setenv("WAYLAND_DISPLAY", display.c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    g_state = zem::test::make_temp_dir("wizard-bench-state");
    setenv("XDG_STATE_HOME", g_state.c_str(), 1);

    std::string no_disks;
    std::optional<BenchDisks> bench_disks = make_disks(g_state + "/sixty", BENCH_DISKS, PARTITIONS_PER_DISK, no_disks);
    const std::string sys = bench_disks ? bench_disks->sys : "";
    if (bench_disks) g_loops = &bench_disks->disks;
    if (bench_disks)
        std::printf("[wizard][bench] disks listed: %d loop disks with %d partitions, a sysfs of their own\n",
                    BENCH_DISKS, bench_disks->partitions);
    else std::printf("[wizard][bench] no loop disks (%s): the machine's own disks are listed\n", no_disks.c_str());
    use_sys(sys);
    // The disk page's taps and wheel steps alone, for work on its frames.
    if (disk_page_only) {
        std::vector<std::string> missed;
        disk_page_figures(bench_disks, sys, g_state, missed);
        finish(*sway, missed);
    }

    // Start: every kind of child once a round, in an order shuffled anew
    // each round, so that neither load on the machine nor what the client
    // before left in the compositor falls on one kind more than another;
    // each start finds the compositor without a window and rested alike.
    // The bare client and the kept canvas, the baselines, start twice a
    // round: a baseline whose two series disagree says the compositor's
    // state, not the client, made the figure, and no ratio is drawn
    // against it.
    const std::vector<std::pair<std::string, std::string>> gles_env = {{"ZEM_FORCE_SOFTWARE", "0"},
                                                                       {"ZEM_FORCE_GLES", "1"}};
    const std::vector<std::pair<std::string, std::string>> found_env = {{"ZEM_FORCE_SOFTWARE", "0"}};
    struct Kind {
        std::string name;
        std::function<Start()> run;
        std::vector<Start> got{};
        double first() const { return median_of(got, &Start::first); }
        double full() const { return median_of(got, &Start::full); }
        double kib() const { return median_of(got, &Start::kib); }
        static double median_of(const std::vector<Start>& v, double Start::*field) {
            std::vector<double> x;
            for (const Start& s : v) x.push_back(s.*field);
            return bench::median(x);
        }
    };
    std::vector<Kind> kinds;
    enum {
        BARE,
        BARE_AGAIN,
        KEPT,
        KEPT_AGAIN,
        WIZARD,
        GLES,
        FOUND,
        BARE_WINDOW,
        BARE_WINDOW_AGAIN,
        WINDOW,
        GLES_WINDOW,
        PEER,
        PEER_GL
    };
    kinds.push_back({"bare client", [] { return bare_client_ms(false); }});
    kinds.push_back({"bare client (repeat)", [] { return bare_client_ms(false); }});
    kinds.push_back({"kept canvas", [] { return first_commit_ms("--bare-canvas-first-commit", ""); }});
    kinds.push_back({"kept canvas (repeat)", [] { return first_commit_ms("--bare-canvas-first-commit", ""); }});
    kinds.push_back({"wizard", [&] { return first_commit_ms("--wizard-first-commit", sys); }});
    kinds.push_back({"wizard through GLES", [&] { return first_commit_ms("--wizard-first-commit", sys, gles_env); }});
    kinds.push_back({"wizard as found", [&] { return first_commit_ms("--wizard-first-commit", sys, found_env); }});
    kinds.push_back({"bare client in a window", [] { return bare_client_ms(true); }});
    kinds.push_back({"bare client in a window (repeat)", [] { return bare_client_ms(true); }});
    kinds.push_back({"wizard in a window", [&] { return first_commit_ms("--wizard-window-first-commit", sys); }});
    kinds.push_back({"wizard in a window through GLES",
                     [&] { return first_commit_ms("--wizard-window-first-commit", sys, gles_env); }});
#ifdef WIZARD_GTK_PEER
    const auto peer_env = gtk_peer_env(**sway);
    kinds.push_back(
        {"minimal GTK 4 window", [&] {
             std::string why;
             auto run = bench::run_child({WIZARD_GTK_PEER, std::to_string(W), std::to_string(H)}, peer_env, 60s, why);
             if (!run) die(why.c_str());
             return parse_start(*run, "the GTK 4 peer");
         }});
    // The same window drawn by GTK's GL renderer, beside the wizard's first
    // frame through EGL. "gl" names it in every GTK 4; "ngl" was unknown to
    // the 4.8 here, which warned and chose a renderer itself.
    auto peer_gl_env = peer_env;
    for (auto& [k, v] : peer_gl_env)
        if (k == "GSK_RENDERER") v = "gl";
    kinds.push_back({"minimal GTK 4 window on GL", [&] {
                         std::string why;
                         auto run = bench::run_child({WIZARD_GTK_PEER, std::to_string(W), std::to_string(H)},
                                                     peer_gl_env, 60s, why);
                         if (!run) die(why.c_str());
                         return parse_start(*run, "the GTK 4 peer on GL");
                     }});
#endif
    std::mt19937 shuffler(20261214);
    std::vector<std::size_t> order(kinds.size());
    for (int i = 0; i < START_ROUNDS; ++i) {
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::shuffle(order.begin(), order.end(), shuffler);
        for (std::size_t k : order) {
            settle_compositor(**sway);
            kinds[k].got.push_back(kinds[k].run());
        }
    }
    std::vector<std::string> missed;
    // A baseline against its repeat: the slower series' median over the
    // faster's, for the first commit and the full-screen one.
    // A start in a window has no full-screen commit: its first is the one.
    auto steady = [&](const Kind& a, const Kind& b, bool full_screen = true) {
        bool ok = true;
        std::vector<std::tuple<const char*, double, double>> series = {{"first commit", a.first(), b.first()}};
        if (full_screen) series.emplace_back("full-screen commit", a.full(), b.full());
        for (auto [what, x, y] : series) {
            const double spread = std::max(x, y) / std::max(std::min(x, y), 1e-3);
            std::printf("[wizard][bench] baseline %s, start to %s: %.1f ms, its repeat %.1f ms (%.2f×, allowed at "
                        "most %.1f×)\n",
                        a.name.c_str(), what, x, y, spread, BASELINE_REPEAT_LIMIT);
            if (spread > BASELINE_REPEAT_LIMIT) {
                missed.push_back("the " + a.name + "'s " + what + " differs from its repeat by " +
                                 std::to_string(spread) + "×");
                ok = false;
            }
        }
        return ok;
    };
    const bool bare_ok = steady(kinds[BARE], kinds[BARE_AGAIN]);
    const bool kept_ok = steady(kinds[KEPT], kinds[KEPT_AGAIN]);
    const bool window_ok = steady(kinds[BARE_WINDOW], kinds[BARE_WINDOW_AGAIN], false);
    // Both series of a steady baseline are one figure.
    auto both = [&](std::size_t a, std::size_t b) {
        Kind k{kinds[a].name, nullptr, kinds[a].got};
        k.got.insert(k.got.end(), kinds[b].got.begin(), kinds[b].got.end());
        return k;
    };
    const Kind bare = both(BARE, BARE_AGAIN), kept = both(KEPT, KEPT_AGAIN);
    const double bf = bare.first(), bu = bare.full(), ku = kept.full();
    const double wf = kinds[WIZARD].first(), wu = kinds[WIZARD].full();
    const double gf = kinds[GLES].first(), gu = kinds[GLES].full();
    const double ff = kinds[FOUND].first(), fu = kinds[FOUND].full();
    std::printf("[wizard][bench] bare client, start to first commit: %.1f ms; to first full-screen commit, sway "
                "headless %ux%u: %.1f ms (medians of %d)\n",
                bf, W, H, bu, 2 * START_ROUNDS);
    if (bare_ok) {
        std::printf("[wizard][bench] wizard, start to first page committed: %.1f ms (%.1f× baseline); to first page "
                    "committed full screen, software %ux%u: %.1f ms (%.1f× baseline)\n",
                    wf, wf / bf, W, H, wu, wu / bu);
        if (kept_ok)
            std::printf("[wizard][bench] bare client drawing through a kept canvas (background, page colour, copy into "
                        "the buffer), to first full-screen commit: %.1f ms (%.1f× baseline); the wizard against it: "
                        "%.2f×\n",
                        ku, ku / bu, wu / ku);
        std::printf("[wizard][bench] wizard through GLES (ZEM_FORCE_GLES=1, llvmpipe here), start to first page "
                    "committed (drawn in software while EGL is set up): %.1f ms (%.2f× baseline, goal at most %.1f×); "
                    "to its first full-screen frame drawn through EGL: %.1f ms (%.2f× baseline), peak memory "
                    "%.1f MiB\n",
                    gf, gf / bf, GLES_START_GOAL, gu, gu / bu, kinds[GLES].kib() / 1024.0);
        if (gf / bf > GLES_START_GOAL) missed.push_back("the wizard's start through GLES to its first page");
        std::printf("[wizard][bench] wizard as it starts by default (EGL tried; a software GL is left for the "
                    "software canvas), start to first page committed: %.1f ms (%.2f× baseline); full screen: %.1f ms "
                    "(%.2f× baseline); peak memory %.1f MiB\n",
                    ff, ff / bf, fu, fu / bu, kinds[FOUND].kib() / 1024.0);
    } else {
        std::printf("[wizard][bench] wizard, start to first page committed: %.1f ms, full screen %.1f ms; through "
                    "GLES %.1f ms, full screen %.1f ms; as it starts by default %.1f ms, full screen %.1f ms: no "
                    "ratio, the baseline is not steady\n",
                    wf, wu, gf, gu, ff, fu);
    }
    {
        const Kind bare_window = both(BARE_WINDOW, BARE_WINDOW_AGAIN);
        const double bw = bare_window.first(), ww = kinds[WINDOW].first(), gw = kinds[GLES_WINDOW].first();
        if (window_ok) {
            std::printf("[wizard][bench] in a %ux%u window, quiet, start to first page committed: bare client %.1f ms; "
                        "wizard (software) %.1f ms (%.2f× baseline, goal at most %.1f×); wizard through GLES %.1f ms "
                        "(%.2f× baseline, goal at most %.1f×)\n",
                        WINDOW_W, WINDOW_H, bw, ww, ww / bw, WINDOW_START_GOAL, gw, gw / bw, GLES_WINDOW_START_GOAL);
            if (ww / bw > WINDOW_START_GOAL) missed.push_back("the wizard's start in a window, quiet");
            if (gw / bw > GLES_WINDOW_START_GOAL) missed.push_back("the wizard's start in a window through GLES");
        } else {
            std::printf("[wizard][bench] in a %ux%u window, start to first page committed: wizard (software) %.1f ms, "
                        "through GLES %.1f ms: no ratio, the baseline is not steady\n",
                        WINDOW_W, WINDOW_H, ww, gw);
        }
        window_start_under_load(
            {kinds[WINDOW].run, kinds[BARE_WINDOW].run, [&] { settle_compositor(**sway); }, START_ROUNDS},
            WINDOW_START_GOAL, missed);
    }
    if (kinds.size() > PEER) {
        const double pu = kinds[PEER].full(), pk = kinds[PEER].kib(), wk = kinds[WIZARD].kib();
        std::printf("[wizard][bench] peers, start to first frame full screen and peak memory: wizard (software) "
                    "%.1f ms, %.1f MiB; minimal GTK 4 window (one label, Cairo renderer) %.1f ms, %.1f MiB "
                    "(wizard/GTK: %.2f× time, %.2f× memory)\n",
                    wu, wk / 1024.0, pu, pk / 1024.0, wu / pu, wk / pk);
        const double pg = kinds[PEER_GL].full(), pgk = kinds[PEER_GL].kib();
        std::printf(
            "[wizard][bench] peers on GL, quiet, start to first frame full screen and peak memory: wizard, first "
            "frame drawn through EGL %.1f ms, %.1f MiB; minimal GTK 4 window (GL renderer) %.1f ms, %.1f MiB "
            "(wizard/GTK: %.2f× time, goal under 1.0×; %.2f× memory)\n",
            gu, kinds[GLES].kib() / 1024.0, pg, pgk / 1024.0, gu / pg, kinds[GLES].kib() / pgk);
        if (gu >= pg) missed.push_back("the wizard's first frame through EGL against GTK 4 on GL, quiet");
        egl_peer_under_load({kinds[GLES].run, kinds[PEER_GL].run, [&] { settle_compositor(**sway); }, START_ROUNDS},
                            (*sway)->pid(), missed);
    } else {
        std::printf("[wizard][bench] peers: no GTK 4 development files at build time, so no minimal GTK 4 window to "
                    "compare; wizard (software) %.1f ms, %.1f MiB\n",
                    wu, kinds[WIZARD].kib() / 1024.0);
    }
    std::fflush(stdout);
    if (!starts_only) sharp_start(**sway, sys, missed);

    if (!starts_only) disk_page_figures(bench_disks, sys, g_state, missed);
    finish(*sway, missed);
}
