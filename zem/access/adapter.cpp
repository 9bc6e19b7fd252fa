#include <zem/access/adapter.hpp>

#include <utility>

namespace zem::access {

Adapter::Adapter(Sink sink) : sink_(std::move(sink)) {
    published_.tree = std::make_shared<const TreeUpdate>(initial_tree(initial_name_));
}

void Adapter::activate() {
    {
        std::lock_guard lock(mutex_);
        active_ = true;
        // Built here, on the bus's thread, from the frame the loop kept: a
        // loop busy with other work must not leave a reader an empty window.
        published_.tree = std::make_shared<const TreeUpdate>(
            kept_ ? build_accessibility_tree(kept_->surfaces, kept_->focus_surface, kept_->window_name)
                  : initial_tree(initial_name_));
        kept_.reset();
        ++published_.generation;
    }
    refresh_ = true;
    active_ = true;
    request(ActionRequest{A11yAction::Refresh, window_node_id, {}, {}});
}

void Adapter::deactivate() { active_ = false; }

void Adapter::request(ActionRequest r) {
    std::lock_guard lock(sink_mutex_);
    if (sink_) (void)sink_(std::move(r));
}

Adapter::Published Adapter::published() const {
    std::lock_guard lock(mutex_);
    return published_;
}

std::shared_ptr<const TreeUpdate> Adapter::initial() const {
    std::lock_guard lock(mutex_);
    return std::make_shared<const TreeUpdate>(initial_tree(initial_name_));
}

void Adapter::set_change_listener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void Adapter::changed() {
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        ++published_.generation;
        listener = listener_;
    }
    if (listener) listener();
}

void Adapter::update(const std::vector<A11ySurface>& surfaces, std::uint8_t focus_surface,
                     std::string_view window_name) {
    if (!active()) return;
    auto tree = std::make_shared<const TreeUpdate>(build_accessibility_tree(surfaces, focus_surface, window_name));
    {
        std::lock_guard lock(mutex_);
        published_.tree = std::move(tree);
    }
    changed();
}

void Adapter::keep(std::vector<A11ySurface> surfaces, std::uint8_t focus_surface, std::string window_name) {
    std::lock_guard lock(mutex_);
    if (active()) return;
    kept_ = Kept{std::move(surfaces), focus_surface, std::move(window_name)};
}

void Adapter::set_initial_name(std::string name) {
    std::lock_guard lock(mutex_);
    initial_name_ = std::move(name);
    if (!kept_ && !active()) published_.tree = std::make_shared<const TreeUpdate>(initial_tree(initial_name_));
}

void Adapter::set_window_bounds(std::uint32_t width, std::uint32_t height) {
    {
        std::lock_guard lock(mutex_);
        if (published_.width == width && published_.height == height) return;
        published_.width = width;
        published_.height = height;
    }
    changed();
}

std::vector<KeyEvent> Adapter::take_keys() {
    std::lock_guard lock(mutex_);
    return std::exchange(keys_, {});
}

bool Adapter::key(KeyEvent k) {
    if (!active()) return false;
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        // A bus side that stopped reading must not let keys pile up.
        if (keys_.size() >= 256) keys_.erase(keys_.begin());
        keys_.push_back(std::move(k));
        listener = listener_;
    }
    if (listener) listener();
    return true;
}

void Adapter::update_focus(bool focused) {
    {
        std::lock_guard lock(mutex_);
        published_.window_focused = focused;
    }
    changed();
}

} // namespace zem::access
