// A tap to the next page committed: the wizard in this process, tapped
// through the compositor with a virtual pointer, beside the bare client
// redrawing its whole surface on each release.

#include "app/bench/wizard_bench.hpp"
#include "app/bench/wizard_harness.hpp"

#include "support/compositors.hpp"
#include "support/virtual_pointer.hpp"

#include <zem/shell/app.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include <sys/wait.h>

using namespace std::chrono_literals;
using bench::Clock;
using bench::ms;

namespace wizard_bench {

namespace {

// The larger sets the taps and wheel steps run over again, each against
// the sixty: the page's frames follow what they show, not the list's
// length. A loop disk takes at most 256 partitions.
struct RowSet {
    int disks, per_disk;
    double time_goal, memory_goal;
    // Under this on a quiet machine (0: no such goal).
    double frame_goal_ms;
};
constexpr RowSet ROW_SETS[] = {
    {6, 50, 1.5, 1.2, 16.0},
    {6, 167, 1.2, 1.2, 0.0},
    {12, 250, 1.2, 1.2, 0.0},
};

// Waits until nothing was committed for 150 ms (a hover or press frame
// done), as a user's finger rests before it lifts.
void settle(const std::function<std::optional<Clock::time_point>()>& last_commit) {
    const auto since = Clock::now();
    const bool quiet = zem::test::wait_until(
        [&] {
            auto last = std::max(since, last_commit().value_or(since));
            return Clock::now() - last >= 150ms;
        },
        10s);
    if (!quiet) die("the surface never stopped committing frames");
}

// A tap at (x, y): move there and settle, press and settle, then release;
// the release's time.
Clock::time_point tap(zem::test::VirtualPointer& vp, double x, double y,
                      const std::function<std::optional<Clock::time_point>()>& last_commit) {
    if (!vp.move_to(x, y)) die(vp.error().c_str());
    settle(last_commit);
    if (!vp.button(LEFT_BUTTON, true)) die(vp.error().c_str());
    settle(last_commit);
    const auto t0 = Clock::now();
    if (!vp.button(LEFT_BUTTON, false)) die(vp.error().c_str());
    return t0;
}

std::vector<double> bare_taps(const std::string& display, zem::test::VirtualPointer& vp) {
    auto c = bench::BareClient::start(display);
    if (!c) die(c.error().c_str());
    bench::BareClient& bare = **c;
    bare.run_in_background();
    // Taps on the full screen, as the wizard gets them, once the pointer
    // is over it.
    if (!zem::test::wait_until([&] { return bare.drawn_size() == std::pair<std::int32_t, std::int32_t>(W, H); }, 10s))
        die("the bare client never went full screen");
    if (!vp.move_to(W / 2.0, H / 2.0)) die(vp.error().c_str());
    if (!zem::test::wait_until([&] { return bare.pointer_inside(); }, 10s))
        die("the pointer never entered the bare client");
    auto last = [&]() -> std::optional<Clock::time_point> {
        auto v = bare.commits();
        return v.empty() ? std::nullopt : std::optional(v.back());
    };
    std::vector<double> out;
    for (int i = 0; i < TAP_ROUNDS; ++i) {
        const auto t0 = tap(vp, W / 2.0 + i, H / 2.0, last);
        std::optional<Clock::time_point> at;
        if (!zem::test::wait_until(
                [&] {
                    for (auto c : bare.commits())
                        if (c > t0) at = c;
                    return at.has_value();
                },
                10s))
            die("the bare client did not redraw after a tap");
        out.push_back(ms(*at - t0));
    }
    return out;
}

struct Transition {
    const char* name;
    app::Page from, to;
    std::function<bool(const app::Msg&)> pick;
    std::pair<double, double> at{};
    std::vector<double> times{};
};

template <class K>
bool is(const app::Msg& m) {
    return std::holds_alternative<K>(m.kind);
}

} // namespace

int tap_figures(const std::string& sys, const std::string& label) {
    use_sys(sys);
    const char* display_env = std::getenv("WAYLAND_DISPLAY");
    const std::string display = display_env ? display_env : "";
    auto vp = zem::test::VirtualPointer::connect(display);
    if (!vp) die(vp.error().c_str());

    const std::vector<double> bare_tap = bare_taps(display, **vp);
    const double bt = bench::median(bare_tap);
    std::printf("[wizard][bench] bare client, tap to whole redraw committed: %.2f ms (median of %d)\n", bt, TAP_ROUNDS);

    // Where each page's control is, laid out before the loop runs (the
    // toolkit's drawing is not shared between threads).
    if (!bench::prepare_wizard()) return 1;
    auto fx = app::real_effects();
    std::vector<Transition> cycle = {
        {"language -> welcome (a language picked)",
         app::Page::Language,
         app::Page::Welcome,
         [](const app::Msg& m) {
             auto* p = std::get_if<app::Msg::PickLanguage>(&m.kind);
             return p && p->code == "en";
         },
         {},
         {}},
        {"welcome -> disk (Continue)", app::Page::Welcome, app::Page::Disk, is<app::Msg::Next>, {}, {}},
        {"disk -> welcome (Back)", app::Page::Disk, app::Page::Welcome, is<app::Msg::Back>, {}, {}},
        {"welcome -> language (Back)", app::Page::Welcome, app::Page::Language, is<app::Msg::Back>, {}, {}},
    };
    {
        app::InstallerApp replica(std::nullopt, true, false, fx);
        // Laid out at the output's size, as the live wizard is once full
        // screen: its own default size would put the controls elsewhere.
        replica.surface_resized(W, H);
        for (Transition& t : cycle) {
            replica.set_page(t.from);
            auto at = bench::locate(replica, W, H, t.pick);
            if (!at) die((std::string("no control found for ") + t.name).c_str());
            t.at = *at;
        }
    }

    // Picking a language lists the disks again, on a worker: what that
    // costs alone, to read the language tap's figure against.
    constexpr int LISTING_ROUNDS = 8;
    std::vector<double> listing;
    for (int i = 0; i < LISTING_ROUNDS; ++i) {
        const auto t0 = Clock::now();
        (void)fx->list_disks();
        listing.push_back(ms(Clock::now() - t0));
    }

    bench::record_commits();
    auto last = []() -> std::optional<Clock::time_point> {
        auto v = bench::commits();
        return v.empty() ? std::nullopt : std::optional(v.back().at);
    };
    auto committed_on = [](app::Page page, Clock::time_point after) -> std::optional<Clock::time_point> {
        for (const auto& c : bench::commits())
            if (c.at > after && c.page == page) return c.at;
        return std::nullopt;
    };
    std::atomic<bool> failed{false};
    std::string failure;
    std::vector<double> wheel;
    std::thread driver([&] {
        // The splash turns to the language list on its own.
        if (!zem::test::wait_until([&] { return committed_on(app::Page::Language, Clock::time_point{}).has_value(); },
                                   30s)) {
            failure = "the language page never came";
            failed = true;
        }
        for (int round = 0; round < TAP_ROUNDS && !failed; ++round) {
            for (Transition& t : cycle) {
                // Picking a language lists the disks again: the tap to the
                // disk page is timed once that listing was taken and its
                // rows made, as a user who reads the welcome page finds it
                // (three hundred partitions take seconds to list here).
                if (t.to == app::Page::Disk && !zem::test::wait_until([] { return !bench::listing_pending(); }, 120s)) {
                    failure = "the disks were not listed within two minutes";
                    failed = true;
                    break;
                }
                const auto t0 = tap(**vp, t.at.first, t.at.second, last);
                std::optional<Clock::time_point> at;
                if (!zem::test::wait_until([&] { return (at = committed_on(t.to, t0)).has_value(); }, 10s)) {
                    failure = std::string("the tap did not turn the page: ") + t.name;
                    failed = true;
                    break;
                }
                t.times.push_back(ms(*at - t0));
            }
        }
        // Wheel steps down the disk page's list, each timed from the step
        // to the commit of the frame that shows it.
        for (std::size_t k = 0; k < 2 && !failed; ++k) {
            const auto t0 = tap(**vp, cycle[k].at.first, cycle[k].at.second, last);
            if (!zem::test::wait_until([&] { return committed_on(cycle[k].to, t0).has_value(); }, 10s)) {
                failure = std::string("the tap did not turn the page: ") + cycle[k].name;
                failed = true;
            }
        }
        if (!failed && !(*vp)->move_to(W / 2.0, H / 2.0)) {
            failure = (*vp)->error();
            failed = true;
        }
        for (int step = 0; step < TAP_ROUNDS && !failed; ++step) {
            settle(last);
            const auto t0 = Clock::now();
            if (!(*vp)->scroll(0.0, WHEEL_STEP, zem::test::VirtualPointer::AxisSource::Wheel)) {
                failure = (*vp)->error();
                failed = true;
                break;
            }
            std::optional<Clock::time_point> at;
            if (!zem::test::wait_until([&] { return (at = committed_on(app::Page::Disk, t0)).has_value(); }, 10s)) {
                failure = "a wheel step drew no frame";
                failed = true;
                break;
            }
            wheel.push_back(ms(*at - t0));
        }
        std::raise(SIGTERM);
    });
    auto r = zem::run_handle(std::make_unique<zem::AppAdapter<bench::BenchWizard>>(
        bench::BenchWizard(app::InstallerApp(std::nullopt, true, false, fx), nullptr)));
    driver.join();
    if (!r) die(r.error().text().c_str());
    if (failed) die(failure.c_str());
    std::printf("[wizard][bench] disk listing alone, %s (made again on a worker when a language is picked): "
                "%.2f ms (median of %d)\n",
                label.c_str(), bench::median(listing), LISTING_ROUNDS);
    for (const Transition& t : cycle) {
        const double m = bench::median(t.times);
        std::printf("[wizard][bench] wizard, tap to next page committed, %s, %s: %.2f ms (%.1f× baseline)", t.name,
                    label.c_str(), m, m / bt);
        if (t.to == app::Page::Disk) std::printf(", goal under %.0f ms", DISK_TAP_GOAL_MS);
        std::printf("\n");
        // For the run that started this one, which holds the goals.
        if (t.to == app::Page::Disk) std::printf("disk-tap-ms %.3f\n", m);
    }
    const double step = bench::median(wheel);
    std::printf("[wizard][bench] wizard, wheel step on the disk page to its frame committed, %s: %.2f ms (median of "
                "%d); peak memory %.1f MiB\n",
                label.c_str(), step, TAP_ROUNDS, double(peak_kib()) / 1024.0);
    std::printf("wheel-step-ms %.3f\npeak-kib %ld\n", step, peak_kib());
    // Workers of the wizard may still run: end without static destructors.
    std::fflush(stdout);
    std::_Exit(0);
}

// Taps and wheel steps, each set of disks in a child of its own; the tap to
// the disk page's median, the wheel step's and the child's peak memory come
// back for the goals.
void disk_page_figures(std::optional<BenchDisks>& bench_disks, const std::string& sys, const std::string& state,
                       std::vector<std::string>& missed) {
    std::string no_disks;
    struct Rows {
        double tap = 0, wheel = 0, kib = 0;
    };
    auto taps = [&](const std::string& disks_sys, const std::string& label) {
        std::string why;
        auto run = bench::run_self({"--taps", disks_sys, label}, {}, std::chrono::seconds(600), why);
        if (!run) die(why.c_str());
        std::istringstream lines(run->out);
        std::optional<double> disk_tap, wheel, kib;
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("disk-tap-ms ")) disk_tap = std::strtod(line.c_str() + 12, nullptr);
            else if (line.starts_with("wheel-step-ms ")) wheel = std::strtod(line.c_str() + 14, nullptr);
            else if (line.starts_with("peak-kib ")) kib = std::strtod(line.c_str() + 9, nullptr);
            else std::printf("%s\n", line.c_str());
        }
        if (!WIFEXITED(run->status) || WEXITSTATUS(run->status) != 0 || !disk_tap || !wheel || !kib)
            die(("the taps over " + label + " failed").c_str());
        std::fflush(stdout);
        return Rows{*disk_tap, *wheel, *kib};
    };
    const std::string few_label =
        bench_disks ? std::to_string(bench_disks->partitions) + " partitions" : "the machine's disks";
    const Rows few = taps(sys, few_label);
    if (few.tap >= DISK_TAP_GOAL_MS) missed.push_back("the tap to the disk page over " + few_label);
    if (bench_disks) {
        keep_loops(nullptr);
        bench_disks->disks.clear();
        for (const RowSet& set : ROW_SETS) {
            std::optional<BenchDisks> many = make_disks(state + "/rows" + std::to_string(set.disks * set.per_disk),
                                                        set.disks, set.per_disk, no_disks);
            if (!many) die(("the disks of the larger sets: " + no_disks).c_str());
            keep_loops(&many->disks);
            const std::string label = std::to_string(many->partitions) + " partitions";
            const Rows got = taps(many->sys, label);
            const double tap_ratio = got.tap / few.tap, wheel_ratio = got.wheel / few.wheel,
                         kib_ratio = got.kib / few.kib;
            std::printf("[wizard][bench] over %s against %d partitions: tap to the disk page %.2f× (goal at most "
                        "%.1f×), wheel step %.2f× (goal at most %.1f×), peak memory %.2f× (goal at most %.1f×)\n",
                        label.c_str(), bench_disks->partitions, tap_ratio, set.time_goal, wheel_ratio, set.time_goal,
                        kib_ratio, set.memory_goal);
            if (set.frame_goal_ms > 0) {
                std::printf("[wizard][bench] over %s: tap to the disk page %.2f ms, wheel step %.2f ms (goal under "
                            "%.0f ms each, on a quiet machine)\n",
                            label.c_str(), got.tap, got.wheel, set.frame_goal_ms);
                if (got.tap >= set.frame_goal_ms) missed.push_back("the tap to the disk page over " + label);
                if (got.wheel >= set.frame_goal_ms) missed.push_back("the wheel step over " + label);
            }
            if (tap_ratio > set.time_goal) missed.push_back("the disk page's tap over " + label);
            if (wheel_ratio > set.time_goal) missed.push_back("the disk page's wheel step over " + label);
            if (kib_ratio > set.memory_goal) missed.push_back("the peak memory over " + label);
            keep_loops(nullptr);
            many.reset();
        }
    }
}

} // namespace wizard_bench
