#pragma once
// What the scripted input tests share: an application that records what
// reaches it, and a session that runs it against the scripted compositor
// and drives its seat.

#include "support/process.hpp"
#include "support/scripted_compositor.hpp"

#include <wayland-client-protocol.h>

#include <zem/input/cursor.hpp>
#include <zem/shell/app.hpp>
#include <zem/widgets/button.hpp>
#include <zem/widgets/column.hpp>
#include <zem/widgets/scroll.hpp>
#include <zem/widgets/text_edit.hpp>
#include <zem/widgets/wiping_string.hpp>

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace input_scripted_fixtures {

using namespace std::chrono_literals;
using zem::test::ScriptedCompositor;

using zem::test::ScriptedOptions;

// What the application saw, read by the driving thread.
struct Seen {
    std::mutex mutex;
    std::vector<int> updates;
    std::atomic<int> views{0};
    std::atomic<bool> closed{false};
    bool windowed = false; // a window with our own title bar
    // The size the application fixes its window at (none: full screen asked).
    std::optional<std::pair<uint32_t, uint32_t>> fixed_size;
    bool auto_repeat = false;       // the button repeats while held
    bool popup = false;             // a popup hangs from the button
    bool password = false;          // the field is a password field with an eye
    bool revealed = false;          // ... showing its text
    bool caret_to_end = false;      // the field keeps its caret at the end, selecting all when focused
    bool tab_selects_all = false;   // Tab into the field selects its text
    std::vector<std::string> texts; // the field's text after each change
    // The button turns to a second page, which has the field where the
    // button was; the view says which page it shows.
    bool paged = false;
    int page = 0;
    // The application animates for as long as it runs.
    bool animating = false;
    // A page of staged changes: Discard and Apply while changes are staged,
    // then Continue alone, drawn where Discard was.
    bool staging = false;
    bool staged = true;
    // A list of buttons 100 × 40, one under the other, in a vertical
    // scroll filling the window; row i sends kFirstRow + i.
    bool scrolling = false;
};

// Messages besides the button's 1.
constexpr int kFieldChanged = 2, kRevealToggled = 3;

constexpr int kDiscard = 4, kApply = 5, kContinue = 6;

constexpr int kFirstRow = 100;

// A button at (0, 0, 100, 40) and a field below it at (0, 40, 200, 40).
struct InputApp {
    using Msg = int;
    std::shared_ptr<Seen> seen;

    ~InputApp() {
        if (seen) seen->closed = true;
    }
    InputApp(std::shared_ptr<Seen> s) : seen(std::move(s)) {}
    InputApp(InputApp&& o) noexcept : seen(std::move(o.seen)) {}

    std::string app_id() { return "org.example.Input"; }
    std::optional<zem::WindowConfig> window_config() {
        if (!seen->windowed) return std::nullopt;
        return zem::WindowConfig{"Input", "org.example.Input"};
    }
    std::optional<std::pair<uint32_t, uint32_t>> window_size() { return seen->fixed_size; }
    std::vector<int> poll() { return {}; }
    void update(int m) {
        std::lock_guard lock(seen->mutex);
        seen->updates.push_back(m);
        if (m == kRevealToggled) seen->revealed = !seen->revealed;
        if (m == 1 && seen->paged) seen->page = 1;
        if (m == kDiscard) seen->staged = false;
    }
    std::uint64_t view_identity() {
        std::lock_guard lock(seen->mutex);
        return static_cast<std::uint64_t>(seen->page);
    }
    std::vector<zem::OverlayDecl> overlays() {
        if (!seen->popup) return {};
        zem::OverlayDecl d;
        d.id = 9;
        d.width = zem::Length::px(0); // the button's width
        d.height = zem::Length::px(50);
        d.anchor = "button";
        return {std::move(d)};
    }
    zem::Element view() {
        ++seen->views;
        if (seen->staging) return staging_view();
        if (seen->scrolling) return list_view();
        zem::Button b;
        b.content = std::string("A");
        b.on_press = zem::Message(1);
        b.width = zem::Length::px(100);
        b.height = zem::Length::px(40);
        b.focusable = true;
        b.auto_repeat = seen->auto_repeat;
        b.key = "button";
        zem::TextEdit t;
        t.width = zem::Length::px(200);
        t.height = zem::Length::px(40);
        {
            std::lock_guard lock(seen->mutex);
            if (!seen->texts.empty()) t.value = zem::WipingString(seen->texts.back());
            t.caret_to_end = seen->caret_to_end;
            t.tab_selects_all = seen->tab_selects_all;
            if (seen->password) {
                t.password = true;
                t.reveal = zem::Reveal{seen->revealed, zem::Message(kRevealToggled)};
            }
        }
        t.on_change = std::make_shared<const std::function<std::optional<zem::Message>(const std::string&)>>(
            [seen = seen](const std::string& text) -> std::optional<zem::Message> {
                std::lock_guard lock(seen->mutex);
                seen->texts.push_back(text);
                return zem::Message(kFieldChanged);
            });
        zem::Column c;
        c.center_x = false;
        bool second_page = false;
        {
            std::lock_guard lock(seen->mutex);
            second_page = seen->page == 1;
        }
        c.children.push_back(second_page ? zem::Element(std::move(t)) : zem::Element(std::move(b)));
        c.children.push_back(second_page ? zem::Element(std::move(b)) : zem::Element(std::move(t)));
        return c;
    }
    bool is_animating() { return seen->animating; }

    zem::Element list_view() {
        zem::Column rows;
        rows.center_x = false;
        for (int i = 0; i < 12; ++i) {
            zem::Button b;
            b.content = "Row " + std::to_string(i);
            b.on_press = zem::Message(kFirstRow + i);
            b.width = zem::Length::px(100);
            b.height = zem::Length::px(40);
            rows.children.push_back(std::move(b));
        }
        zem::Scroll list;
        list.axis = zem::ScrollAxis::Vertical;
        list.child = zem::Element(std::move(rows));
        return list;
    }

    // Each button 100 × 40, one under the other from the top.
    zem::Element staging_view() {
        auto button = [](const char* label, int message) {
            zem::Button b;
            b.content = std::string(label);
            b.on_press = zem::Message(message);
            b.width = zem::Length::px(100);
            b.height = zem::Length::px(40);
            b.focusable = true;
            return b;
        };
        bool staged = false;
        {
            std::lock_guard lock(seen->mutex);
            staged = seen->staged;
        }
        zem::Column c;
        c.center_x = false;
        if (staged) {
            c.children.push_back(button("Discard", kDiscard));
            c.children.push_back(button("Apply", kApply));
        } else {
            c.children.push_back(button("Continue", kContinue));
        }
        return c;
    }
};

struct Session {
    std::unique_ptr<ScriptedCompositor> c;
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    // Session files of this run only, not the user's: the same app run by
    // a test beside this one would otherwise hold them and switch this
    // run's persistence off.
    std::string state = zem::test::make_temp_dir("zem-input-state");
    std::thread app;
    std::atomic<bool> done{false};
    std::string err;

    explicit Session(ScriptedOptions o, bool windowed = false, bool auto_repeat = false,
                     const std::function<void(Seen&)>& setup = {}) {
        seen->windowed = windowed;
        seen->auto_repeat = auto_repeat;
        if (setup) setup(*seen);
        o.seat = true;
        auto made = ScriptedCompositor::start(o);
        if (!made) {
            ADD_FAILURE() << made.error();
            return;
        }
        c = std::move(*made);
        setenv("WAYLAND_DISPLAY", c->socket().c_str(), 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("ZEM_THEMES_DIR", TAVIX_SOURCE_DIR "/themes", 1);
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        app = std::thread([this] {
            (void)zem::run_handle(std::make_unique<zem::AppAdapter<InputApp>>(InputApp(seen)));
            done = true;
        });
    }
    ~Session() {
        if (c && !done) c->close_toplevel();
        if (app.joinable()) app.join();
        zem::test::remove_tree(state);
    }
    // The first frame is on screen (so the regions exist).
    bool shown() {
        return zem::test::wait_until([&] { return !c->matching("wl_surface.attach(wl_buffer").empty(); });
    }
    size_t count(const std::string& prefix) { return c->matching(prefix).size(); }
    std::vector<int> updates() {
        std::lock_guard lock(seen->mutex);
        return seen->updates;
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(seen->mutex);
        return seen->texts;
    }
    bool pressed_button() {
        auto u = updates();
        return std::find(u.begin(), u.end(), 1) != u.end();
    }
    void tap(int32_t id, double x, double y) {
        c->touch_down(id, x, y);
        c->touch_up(id);
    }
    // Everything sent so far has been handled, and what the loop drew in
    // answer has reached the compositor: the second ping is answered in the
    // loop iteration after the one that drew.
    bool settled() { return c->roundtrip() && c->roundtrip(); }
    // Settled, and a whole settled round drew nothing more: a frame held
    // back for the callback of the one before it has reached the compositor
    // too, so whatever is drawn next answers what comes next.
    bool quiet() {
        return zem::test::wait_until([&] {
            const size_t drawn = count("wl_surface.attach(wl_buffer");
            return settled() && count("wl_surface.attach(wl_buffer") == drawn;
        });
    }
};

} // namespace input_scripted_fixtures
