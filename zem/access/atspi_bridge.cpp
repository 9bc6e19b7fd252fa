#include "atspi_bridge_impl.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace zem::access {
namespace {

// Calls of our own (address, embedding) wait this long at most, so that a
// stuck bus cannot hold up the application's exit for long.
constexpr std::uint64_t call_timeout_usec = 5'000'000;
constexpr std::uint64_t announce_every_usec = 5'000'000;
// Pages gone whose windows still answer a reader reading late.
constexpr std::size_t kept_gone_windows = 4;

std::uint64_t now_usec() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000u + std::uint64_t(ts.tv_nsec) / 1000u;
}

// Looks the node up in the tree at hand; the application object is found
// only for the interfaces it answers.
int find(sd_bus*, const char* path, const char* iface, void* ud, void** found, sd_bus_error*) {
    Impl& b = I(ud);
    auto id = b.node_of(path);
    if (!id) return 0;
    std::string_view i = iface;
    if (*id == app_node) {
        if (i != "org.a11y.atspi.Accessible" && i != "org.a11y.atspi.Application") return 0;
    } else {
        if (i == "org.a11y.atspi.Application") return 0;
        if (i != "org.a11y.atspi.Accessible") {
            auto list = b.index.interfaces(*id);
            if (!b.index.node(*id) || std::find(list.begin(), list.end(), iface) == list.end()) return 0;
        }
    }
    *found = ud;
    return 1;
}

int m_cache_items(sd_bus_message* m, void*, sd_bus_error*) {
    return sd().reply_method_return(m, "a((so)(so)(so)iiassusau)", 0);
}
const sd_bus_vtable* cache_vtable() {
    static const sd_bus_vtable v[] = {vtable_start(0),
                                      SD_BUS_METHOD("GetItems", "", "a((so)(so)(so)iiassusau)", m_cache_items, 0),
                                      SD_BUS_VTABLE_END};
    return v;
}

// Either status property turning true means an assistive technology listens.
int status_changed(sd_bus_message* m, void* ud, sd_bus_error*) {
    Impl& b = I(ud);
    const char* iface = nullptr;
    if (sd().message_read(m, "s", &iface) < 0 || !iface || std::strcmp(iface, "org.a11y.Status") != 0) return 0;
    if (sd().message_enter_container(m, 'a', "{sv}") <= 0) return 0;
    while (sd().message_enter_container(m, 'e', "sv") > 0) {
        const char* name = nullptr;
        int value = 0;
        if (sd().message_read(m, "s", &name) >= 0 && sd().message_enter_container(m, 'v', "b") > 0) {
            if (sd().message_read(m, "b", &value) >= 0) {
                if (std::strcmp(name, "IsEnabled") == 0) b.enabled = value != 0;
                else if (std::strcmp(name, "ScreenReaderEnabled") == 0) b.screen_reader = value != 0;
            }
            sd().message_exit_container(m);
        } else {
            sd().message_skip(m, "v");
        }
        sd().message_exit_container(m);
    }
    b.update_status();
    return 0;
}

} // namespace

void AtspiBridge::Impl::update_status() {
    bool want = enabled || screen_reader;
    if (want && !a11y) {
        if (!connect()) disconnect();
    } else if (!want && a11y) {
        disconnect();
    }
}

bool AtspiBridge::Impl::connect() {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const char* address = nullptr;
    int r = sd().call_method(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", &err, &reply, "");
    sd().error_free(&err);
    if (r < 0 || sd().message_read(reply, "s", &address) < 0) {
        sd().message_unref(reply);
        return false;
    }
    std::string addr = address;
    sd().message_unref(reply);
    if (sd().new_bus(&a11y) < 0) return false;
    sd().set_method_call_timeout(a11y, call_timeout_usec);
    if (sd().set_address(a11y, addr.c_str()) < 0 || sd().set_bus_client(a11y, 1) < 0 || sd().start(a11y) < 0)
        return false;
    const char* unique = nullptr;
    if (sd().get_unique_name(a11y, &unique) < 0) return false;
    unique_name = unique;
    for (const InterfaceTable& t : interface_tables()) {
        sd_bus_slot* slot = nullptr;
        if (sd().add_fallback_vtable(a11y, &slot, accessible_prefix, t.iface, t.vtable, find, this) < 0) return false;
        slots.push_back(slot);
    }
    sd_bus_slot* slot = nullptr;
    if (sd().add_object_vtable(a11y, &slot, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", cache_vtable(), this) < 0)
        return false;
    slots.push_back(slot);
    // The adapter starts over from the frame the loop kept (else the
    // initial tree) and asks the loop for a fresh one. The bus side holds
    // the initial tree until the registry knows the application: the first
    // real one then comes as a window activated with its focus, as every
    // later page does, so that a reader presents it whatever it shows (a
    // dialog that is there from the first frame).
    adapter.activate();
    index = atspi::Index::of(adapter.initial(), 0, 0, false);
    generation = ~std::uint64_t{0};
    r = sd().call_method(a11y, "org.a11y.atspi.Registry", root_path, "org.a11y.atspi.Socket", "Embed", &err, &reply,
                         "(so)", unique_name.c_str(), root_path);
    sd().error_free(&err);
    if (r < 0) return false;
    const char* pn = nullptr;
    const char* pp = nullptr;
    if (sd().message_read(reply, "(so)", &pn, &pp) >= 0) {
        parent_name = pn;
        parent_path = pp;
    }
    sd().message_unref(reply);
    refresh_index();
    return true;
}

void AtspiBridge::Impl::disconnect() {
    adapter.deactivate();
    for (sd_bus_slot* s : slots) sd().slot_unref(s);
    slots.clear();
    if (a11y) a11y = sd().flush_close_unref(a11y);
    // Keys the closed bus never answered act as nobody consumed them.
    for (const KeyCall& c : key_calls) answer_key(c.serial, false);
    key_calls.clear();
    for (sd_bus_message* m : held) sd().message_unref(m);
    held.clear();
}

void AtspiBridge::Impl::refresh_index() {
    Adapter::Published p = adapter.published();
    forward_keys();
    if (p.generation == generation) return;
    generation = p.generation;
    atspi::Index next = atspi::Index::of(p.tree, p.width, p.height, p.window_focused, &index);
    std::vector<atspi::Event> events;
    std::vector<NodeId> told;
    if (a11y) {
        events = atspi::diff(index, next);
        told = atspi::bars_told(index, next);
    }
    const std::uint64_t now = now_usec();
    if (next.tree->page != index.tree->page) bars_told.clear();
    for (NodeId bar : told) bars_told[bar] = now;
    // The last status of a page that is gone is no news on the next one: a
    // reader that comes back to the announcer must not hear it.
    if (a11y && next.tree->page != index.tree->page) announcements.waiting.clear();
    if (a11y && next.tree->page != index.tree->page && !announced.empty()) {
        announced.clear();
        emit({announcer_node, "StateChanged", "showing", 0, 0, 0});
        emit({announcer_node, "PropertyChange", "accessible-name", 0, 0, announced});
    }
    if (const Node* window = index.node(window_node_id);
        window && index.ref(window_node_id) != next.ref(window_node_id)) {
        gone_windows.emplace_back(index.ref(window_node_id), *window);
        if (gone_windows.size() > kept_gone_windows) gone_windows.pop_front();
    }
    index = std::move(next);
    for (const atspi::Event& e : events) {
        // A bar's value a reader just heard with the focus or the window
        // ("Copying the system… 42%"): a reader says a bar's next move at
        // once when it has not said the bar itself for a while, and reads
        // the value as it stands by then, so the percentage was heard
        // twice in a breath. Its moves are news again at the pace of the
        // page's other changing texts.
        const bool moved =
            e.member == "ValueChanged" || (e.member == "PropertyChange" && e.detail == "accessible-value");
        if (moved && atspi::bar_move_held(bars_told, e.node, now, announce_every_usec)) continue;
        emit(e);
        if (e.member != "Announcement") continue;
        // A text that keeps changing (a percentage) is said at most every
        // few seconds, so that it never buries what the user does; what
        // was held back is said when its turn comes (say_waiting).
        if (!announcements.offer(e.node, std::get<std::string>(e.value), now, announce_every_usec)) continue;
        announce(std::get<std::string>(e.value));
    }
}

void AtspiBridge::Impl::announce(std::string text) {
    announced = std::move(text);
    emit({announcer_node, "PropertyChange", "accessible-name", 0, 0, announced});
    emit({announcer_node, "StateChanged", "showing", 1, 0, 0});
}

// A live text held back by the spacing, said once its node may speak again
// while it still shows that text.
void AtspiBridge::Impl::say_waiting() {
    for (auto& [node, text] : announcements.due(now_usec(), announce_every_usec))
        if (const Node* n = index.node(node); n && n->label == text) announce(std::move(text));
}

// Key presses and releases go to the registry as a toolkit's bridge sends
// them, so that a screen reader echoes what is typed and takes the keys of
// its own commands. The window holds each key back until the answer says
// whether a listener consumed it (a screen reader's "where am I" must not
// also press the focused button); an error or a timeout counts as not
// consumed.
int AtspiBridge::Impl::key_answered(sd_bus_message* reply, void* data, sd_bus_error*) {
    auto* call = static_cast<KeyCall*>(data);
    Impl* self = call->self;
    int consumed = 0;
    if (sd().message_is_method_error(reply, nullptr) || sd().message_read(reply, "b", &consumed) < 0) consumed = 0;
    self->answer_key(call->serial, consumed != 0);
    self->key_calls.remove_if([call](const KeyCall& c) { return &c == call; });
    if (self->key_calls.empty()) self->release_held();
    return 0;
}

void AtspiBridge::Impl::answer_key(std::uint64_t serial, bool consumed) {
    adapter.request(ActionRequest{A11yAction::KeyAnswer, serial, {}, consumed ? 1.0 : 0.0});
}

void AtspiBridge::Impl::release_held() {
    for (sd_bus_message* m : held) {
        if (a11y) sd().send(a11y, m, nullptr);
        sd().message_unref(m);
    }
    held.clear();
}

void AtspiBridge::Impl::forward_keys() {
    std::vector<KeyEvent> keys = adapter.take_keys();
    for (const KeyEvent& k : keys) {
        sd_bus_message* m = nullptr;
        bool sent = false;
        // The registry reads the key code and the modifiers as signed
        // 32-bit numbers (its introspection says unsigned; it refuses them).
        if (a11y &&
            sd().message_new_method_call(a11y, &m, "org.a11y.atspi.Registry",
                                         "/org/a11y/atspi/registry/deviceeventcontroller",
                                         "org.a11y.atspi.DeviceEventController", "NotifyListenersSync") >= 0 &&
            sd().message_append(m, "(uiiiisb)", k.pressed ? 0u : 1u, std::int32_t(k.keysym), std::int32_t(k.keycode),
                                std::int32_t(k.modifiers), std::int32_t(k.time), k.text.c_str(),
                                k.is_text ? 1 : 0) >= 0) {
            KeyCall& call = key_calls.emplace_back(KeyCall{this, k.serial});
            constexpr std::uint64_t deadline_usec =
                std::chrono::duration_cast<std::chrono::microseconds>(key_answer_deadline).count();
            sent = sd().call_async(a11y, nullptr, m, key_answered, &call, deadline_usec) >= 0;
            if (!sent) key_calls.pop_back();
        }
        sd().message_unref(m);
        if (!sent) answer_key(k.serial, false);
    }
}

// A screen reader takes keys from the registry, which passes them on in
// calls of its own, and events straight from here: an event sent before the
// key that caused it was passed on would overtake it. Orca then echoes a
// password's characters with its focus already on the next control, or
// misses the space that chose a row. So while a key is on its way the
// events wait, in order.
void AtspiBridge::Impl::emit(const atspi::Event& e) {
    const std::string where = path(e.node);
    const char* iface = atspi::is_window_event(e) ? "org.a11y.atspi.Event.Window" : "org.a11y.atspi.Event.Object";
    const char* detail = e.detail.c_str();
    sd_bus_message* m = nullptr;
    if (sd().message_new_signal(a11y, &m, where.c_str(), iface, e.member.c_str()) < 0) return;
    const int r = std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::int32_t>)
                return sd().message_append(m, "siiva{sv}", detail, e.detail1, e.detail2, "i", v, 0);
            else if constexpr (std::is_same_v<V, std::uint32_t>)
                return sd().message_append(m, "siiva{sv}", detail, e.detail1, e.detail2, "u", v, 0);
            else if constexpr (std::is_same_v<V, double>)
                return sd().message_append(m, "siiva{sv}", detail, e.detail1, e.detail2, "d", v, 0);
            else if constexpr (std::is_same_v<V, std::string>)
                return sd().message_append(m, "siiva{sv}", detail, e.detail1, e.detail2, "s", v.c_str(), 0);
            else {
                const std::string name = unique_name, p = path(v);
                return sd().message_append(m, "siiva{sv}", detail, e.detail1, e.detail2, "(so)", name.c_str(),
                                           p.c_str(), 0);
            }
        },
        e.value);
    if (r >= 0 && !key_calls.empty()) {
        held.push_back(m);
        return;
    }
    if (r >= 0) sd().send(a11y, m, nullptr);
    sd().message_unref(m);
}

void AtspiBridge::Impl::run() {
    // The bus's library is opened here, on this thread, not at start.
    if (open_sd_bus() == nullptr || sd().open_user(&session) < 0) return;
    sd().set_method_call_timeout(session, call_timeout_usec);
    sd_bus_slot* watch = nullptr;
    if (sd().match_signal(session, &watch, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                          "PropertiesChanged", status_changed, this) < 0) {
        session = sd().flush_close_unref(session);
        return;
    }
    sd_bus_error err = SD_BUS_ERROR_NULL;
    int value = 0;
    if (sd().get_property_trivial(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", "IsEnabled", &err, 'b',
                                  &value) >= 0)
        enabled = value != 0;
    sd().error_free(&err);
    if (sd().get_property_trivial(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", "ScreenReaderEnabled",
                                  &err, 'b', &value) >= 0)
        screen_reader = value != 0;
    sd().error_free(&err);
    update_status();

    while (!stop) {
        while (sd().process(session, nullptr) > 0) {}
        if (a11y) {
            refresh_index();
            say_waiting();
            int r = 0;
            while ((r = sd().process(a11y, nullptr)) > 0) {}
            if (r < 0) disconnect();
        }
        pollfd fds[3] = {
            {wake_fd.get(), POLLIN, 0}, {sd().get_fd(session), short(sd().get_events(session)), 0}, {-1, 0, 0}};
        std::uint64_t deadline = UINT64_MAX, t = 0;
        if (sd().get_timeout(session, &t) >= 0) deadline = std::min(deadline, t);
        if (a11y) {
            fds[2] = {sd().get_fd(a11y), short(sd().get_events(a11y)), 0};
            if (sd().get_timeout(a11y, &t) >= 0) deadline = std::min(deadline, t);
            if (auto due = announcements.next_due(announce_every_usec)) deadline = std::min(deadline, *due);
        }
        int timeout = -1;
        if (deadline != UINT64_MAX) {
            std::uint64_t now = now_usec();
            timeout = deadline <= now ? 0 : int(std::min<std::uint64_t>((deadline - now + 999) / 1000, 60000));
        }
        if (poll(fds, a11y ? 3 : 2, timeout) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            std::uint64_t n = 0;
            (void)!read(wake_fd.get(), &n, sizeof n);
        }
    }
    disconnect();
    sd().slot_unref(watch);
    session = sd().flush_close_unref(session);
}

AtspiBridge::AtspiBridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AtspiBridge::~AtspiBridge() {
    impl_->adapter.set_change_listener({});
    impl_->stop = true;
    std::uint64_t one = 1;
    (void)!write(impl_->wake_fd.get(), &one, sizeof one);
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::unique_ptr<AtspiBridge> AtspiBridge::start(Adapter& adapter, std::string app_id, std::string version) {
    auto impl = std::make_unique<Impl>(adapter, std::move(app_id), std::move(version));
    impl->wake_fd.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!impl->wake_fd) return nullptr;
    int fd = impl->wake_fd.get();
    adapter.set_change_listener([fd] {
        std::uint64_t one = 1;
        (void)!write(fd, &one, sizeof one);
    });
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<AtspiBridge>(new AtspiBridge(std::move(impl)));
}

} // namespace zem::access
