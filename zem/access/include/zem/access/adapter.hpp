#pragma once
// The adapter between the loop and the bus side: the loop hands it each new
// tree and the window's size and focus; the bus side reads the latest of
// them and sends requests back through the loop's action channel.
//
// The loop thread calls update/set_window_bounds/update_focus; the bus
// thread calls activate/deactivate/request/published. One mutex guards what
// they share, and is held only to swap pointers and copy small values.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zem/access/actions.hpp>
#include <zem/access/tree.hpp>

namespace zem::access {

// A key as the registry of assistive technologies hears of it: X keysym,
// X keycode, modifier mask, time in milliseconds, and the text it types.
struct KeyEvent {
    bool pressed = true;
    std::uint32_t keysym = 0, keycode = 0, modifiers = 0, time = 0;
    std::string text;
    bool is_text = false;
    // Names the key in the registry's answer (A11yAction::KeyAnswer).
    std::uint64_t serial = 0;
};

// How long the window holds a key back for the registry's answer: past it
// the key acts as if nobody consumed it, so that a registry or screen
// reader that hangs slows typing down but never stops it. Longer than the
// registry's own wait for a listener (3 s, after which it counts the
// listener hung and answers at once): a window that gave up sooner would
// act on a key a busy screen reader then takes, and Orca's "where am I"
// on a loaded machine pressed the focused button.
inline constexpr std::chrono::milliseconds key_answer_deadline{5000};
static_assert(key_answer_deadline > std::chrono::seconds(3));

class Adapter {
public:
    using Sink = std::function<bool(ActionRequest)>;

    explicit Adapter(Sink sink);

    // Bus side.
    // An assistive technology listens: the tree starts as the one of the
    // last frame drawn (the initial one before any), and the loop is asked
    // for a fresh one even if nothing else happens.
    void activate();
    void deactivate();
    // Hands a request to the loop; dropped when the loop is gone.
    void request(ActionRequest r);

    struct Published {
        std::shared_ptr<const TreeUpdate> tree;
        std::uint32_t width = 0, height = 0;
        bool window_focused = false;
        std::uint64_t generation = 0;
    };
    Published published() const;
    // The tree before the first frame: the window under its title.
    std::shared_ptr<const TreeUpdate> initial() const;
    // The keys seen since the last call, oldest first.
    std::vector<KeyEvent> take_keys();
    // Called (on the loop thread) after each change the bus side must see.
    void set_change_listener(std::function<void()> listener);

    // Loop side.
    bool active() const { return active_.load(); }
    // True once after activation, until the loop built a tree.
    bool take_refresh() { return refresh_.exchange(false); }
    // `window_name`: what the window is called while its page names nothing.
    void update(const std::vector<A11ySurface>& surfaces, std::uint8_t focus_surface, std::string_view window_name);
    // While nothing listens: the last frame drawn, kept so that a
    // technology that comes reads it at once, however busy the loop is.
    void keep(std::vector<A11ySurface> surfaces, std::uint8_t focus_surface, std::string window_name);
    // What the window is called before the first frame (its title).
    void set_initial_name(std::string name);
    // Tells the bus side only of a change.
    void set_window_bounds(std::uint32_t width, std::uint32_t height);
    void update_focus(bool focused);
    // A key the window received; kept only while a technology listens.
    // True when the bus side will answer it with an A11yAction::KeyAnswer.
    bool key(KeyEvent k);

private:
    void changed();

    Sink sink_;
    std::mutex sink_mutex_;
    std::atomic<bool> active_{false};
    std::atomic<bool> refresh_{false};
    mutable std::mutex mutex_;
    Published published_;
    struct Kept {
        std::vector<A11ySurface> surfaces;
        std::uint8_t focus_surface = 0;
        std::string window_name;
    };
    std::optional<Kept> kept_;
    std::string initial_name_ = "zem";
    std::vector<KeyEvent> keys_;
    std::function<void()> listener_;
};

} // namespace zem::access
