#include "atspi_bridge_impl.hpp"

#include <base/i18n.hpp>
#include <base/utf8.hpp>

#include <algorithm>
#include <cstring>

namespace zem::access {
namespace {

// The catalogue's current language as a locale name ("pt-BR" as "pt_BR"):
// a screen reader picks the voice that reads the application's texts by it.
std::string locale_name() {
    std::string code = *base::i18n::current_locale();
    std::replace(code.begin(), code.end(), '-', '_');
    return code;
}

// --- Accessible ---

int p_name(sd_bus*, const char* path, const char*, const char*, sd_bus_message* r, void* ud, sd_bus_error*) {
    Impl& b = I(ud);
    auto id = I(ud).node_of(path);
    if (id && *id == app_node) return sd().message_append(r, "s", b.app_id.c_str());
    if (id && *id == announcer_node) return sd().message_append(r, "s", b.announced.c_str());
    const Node* n = node_or_gone_window(b, path);
    return sd().message_append(r, "s", n && n->label ? n->label->c_str() : "");
}
int p_description(sd_bus*, const char* path, const char*, const char*, sd_bus_message* r, void* ud, sd_bus_error*) {
    const Node* n = node_or_gone_window(I(ud), path);
    return sd().message_append(r, "s", n && n->description ? n->description->c_str() : "");
}
int p_empty(sd_bus*, const char*, const char*, const char*, sd_bus_message* r, void*, sd_bus_error*) {
    return sd().message_append(r, "s", "");
}
int p_locale(sd_bus*, const char*, const char*, const char*, sd_bus_message* r, void*, sd_bus_error*) {
    return sd().message_append(r, "s", locale_name().c_str());
}
int p_parent(sd_bus*, const char* path, const char*, const char*, sd_bus_message* r, void* ud, sd_bus_error*) {
    auto [name, p] = I(ud).parent_ref(I(ud).node_of(path).value_or(app_node));
    return sd().message_append(r, "(so)", name.c_str(), p.c_str());
}
std::vector<NodeId> children_of(Impl& b, NodeId id) {
    if (id == app_node) return {window_node_id};
    return b.index.children(id);
}
int p_child_count(sd_bus*, const char* path, const char*, const char*, sd_bus_message* r, void* ud, sd_bus_error*) {
    return sd().message_append(r, "i", std::int32_t(children_of(I(ud), I(ud).node_of(path).value_or(app_node)).size()));
}
int m_child_at(sd_bus_message* m, void* ud, sd_bus_error* e) {
    Impl& b = I(ud);
    std::int32_t i = 0;
    if (int r = sd().message_read(m, "i", &i); r < 0) return r;
    auto id = target(m, ud);
    if (!id) return unknown(e);
    auto c = children_of(b, *id);
    if (i < 0 || std::size_t(i) >= c.size())
        return sd().reply_method_return(m, "(so)", b.unique_name.c_str(), null_path);
    auto [name, p] = b.ref(c[i]);
    return sd().reply_method_return(m, "(so)", name.c_str(), p.c_str());
}
int m_children(sd_bus_message* m, void* ud, sd_bus_error* e) {
    Impl& b = I(ud);
    auto id = target(m, ud);
    if (!id) return unknown(e);
    sd_bus_message* r = nullptr;
    if (int k = sd().message_new_method_return(m, &r); k < 0) return k;
    sd().message_open_container(r, 'a', "(so)");
    for (NodeId c : children_of(b, *id)) {
        auto [name, p] = b.ref(c);
        sd().message_append(r, "(so)", name.c_str(), p.c_str());
    }
    sd().message_close_container(r);
    int k = sd().send(nullptr, r, nullptr);
    sd().message_unref(r);
    return k;
}
int m_index_in_parent(sd_bus_message* m, void* ud, sd_bus_error*) {
    Impl& b = I(ud);
    auto id = target(m, ud).value_or(app_node);
    if (id == app_node || id == window_node_id) return sd().reply_method_return(m, "i", id == app_node ? -1 : 0);
    auto p = b.index.parent.find(id);
    if (p == b.index.parent.end()) return sd().reply_method_return(m, "i", -1);
    auto c = b.index.children(p->second);
    auto at = std::find(c.begin(), c.end(), id);
    return sd().reply_method_return(m, "i", at == c.end() ? -1 : std::int32_t(at - c.begin()));
}
int m_relations(sd_bus_message* m, void* ud, sd_bus_error*) {
    Impl& b = I(ud);
    sd_bus_message* r = nullptr;
    if (int k = sd().message_new_method_return(m, &r); k < 0) return k;
    sd().message_open_container(r, 'a', "(ua(so))");
    for (const auto& [type, targets] : atspi::relations(b.index, target(m, ud).value_or(app_node))) {
        sd().message_open_container(r, 'r', "ua(so)");
        sd().message_append(r, "u", type);
        sd().message_open_container(r, 'a', "(so)");
        for (NodeId t : targets) {
            auto [name, p] = b.ref(t);
            sd().message_append(r, "(so)", name.c_str(), p.c_str());
        }
        sd().message_close_container(r);
        sd().message_close_container(r);
    }
    sd().message_close_container(r);
    int k = sd().send(nullptr, r, nullptr);
    sd().message_unref(r);
    return k;
}
// A node that drew text says where, as "text-bounds" = "x,y,width,height"
// in window pixels, and how large, as "text-size" = the smallest size of
// its text in the same pixels: a client can tell a label cut off, running
// out of its control or too small to read without reading pixels. A live
// node says it is a polite live region, as a web page's would.
int m_attributes(sd_bus_message* m, void* ud, sd_bus_error*) {
    const Node* n = I(ud).index.node(target(m, ud).value_or(app_node));
    sd_bus_message* r = nullptr;
    if (int k = sd().message_new_method_return(m, &r); k < 0) return k;
    sd().message_open_container(r, 'a', "{ss}");
    if (n && n->text_bounds) {
        const Bounds& b = *n->text_bounds;
        char text[96];
        std::snprintf(text, sizeof text, "%.1f,%.1f,%.1f,%.1f", b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
        sd().message_append(r, "{ss}", "text-bounds", text);
    }
    if (n && n->text_size) {
        char size[32];
        std::snprintf(size, sizeof size, "%.1f", *n->text_size);
        sd().message_append(r, "{ss}", "text-size", size);
    }
    // A value read as the screen shows it: readers take "valuetext" over
    // the bare number, as they do from a web page's slider.
    if (n && n->value_text) sd().message_append(r, "{ss}", "valuetext", n->value_text->c_str());
    if (n && n->live) {
        sd().message_append(r, "{ss}", "live", "polite");
        sd().message_append(r, "{ss}", "container-live", "polite");
    }
    sd().message_close_container(r);
    int k = sd().send(nullptr, r, nullptr);
    sd().message_unref(r);
    return k;
}
int m_role(sd_bus_message* m, void* ud, sd_bus_error*) {
    auto id = target(m, ud).value_or(app_node);
    if (id == app_node) return sd().reply_method_return(m, "u", 75u);
    if (id == announcer_node) return sd().reply_method_return(m, "u", role_notification);
    const Node* n = node_or_gone_window(I(ud), sd().message_get_path(m));
    return sd().reply_method_return(m, "u", n ? atspi::role_number(*n) : 0u);
}
int m_role_name(sd_bus_message* m, void* ud, sd_bus_error*) {
    auto id = target(m, ud).value_or(app_node);
    if (id == app_node) return sd().reply_method_return(m, "s", "application");
    if (id == announcer_node) return sd().reply_method_return(m, "s", "notification");
    const Node* n = node_or_gone_window(I(ud), sd().message_get_path(m));
    return sd().reply_method_return(m, "s", n ? std::string(atspi::role_name(*n)).c_str() : "unknown");
}
int m_state(sd_bus_message* m, void* ud, sd_bus_error*) {
    auto id = target(m, ud).value_or(app_node);
    if (id == app_node) return sd().reply_method_return(m, "au", 2, 0u, 0u);
    // The announcer shows only while it holds the status of the page shown.
    if (id == announcer_node)
        return sd().reply_method_return(
            m, "au", 2, I(ud).announced.empty() ? 0u : (1u << atspi::Showing) | (1u << atspi::Visible), 0u);
    auto w = I(ud).index.states(id);
    return sd().reply_method_return(m, "au", 2, w[0], w[1]);
}
int m_application(sd_bus_message* m, void* ud, sd_bus_error*) {
    auto [name, p] = I(ud).ref(app_node);
    return sd().reply_method_return(m, "(so)", name.c_str(), p.c_str());
}
int m_interfaces(sd_bus_message* m, void* ud, sd_bus_error*) {
    auto id = target(m, ud).value_or(app_node);
    std::vector<std::string> list =
        id == app_node ? std::vector<std::string>{"org.a11y.atspi.Accessible", "org.a11y.atspi.Application"}
                       : I(ud).index.interfaces(id);
    sd_bus_message* r = nullptr;
    if (int k = sd().message_new_method_return(m, &r); k < 0) return k;
    sd().message_open_container(r, 'a', "s");
    for (const std::string& s : list) sd().message_append(r, "s", s.c_str());
    sd().message_close_container(r);
    int k = sd().send(nullptr, r, nullptr);
    sd().message_unref(r);
    return k;
}

const sd_bus_vtable* accessible_vtable() {
    static const sd_bus_vtable v[] = {vtable_start(0),
                                      SD_BUS_PROPERTY("Name", "s", p_name, 0, 0),
                                      SD_BUS_PROPERTY("Description", "s", p_description, 0, 0),
                                      SD_BUS_PROPERTY("Parent", "(so)", p_parent, 0, 0),
                                      SD_BUS_PROPERTY("ChildCount", "i", p_child_count, 0, 0),
                                      SD_BUS_PROPERTY("Locale", "s", p_locale, 0, 0),
                                      SD_BUS_PROPERTY("AccessibleId", "s", p_empty, 0, 0),
                                      SD_BUS_METHOD("GetChildAtIndex", "i", "(so)", m_child_at, 0),
                                      SD_BUS_METHOD("GetChildren", "", "a(so)", m_children, 0),
                                      SD_BUS_METHOD("GetIndexInParent", "", "i", m_index_in_parent, 0),
                                      SD_BUS_METHOD("GetRelationSet", "", "a(ua(so))", m_relations, 0),
                                      SD_BUS_METHOD("GetRole", "", "u", m_role, 0),
                                      SD_BUS_METHOD("GetRoleName", "", "s", m_role_name, 0),
                                      SD_BUS_METHOD("GetLocalizedRoleName", "", "s", m_role_name, 0),
                                      SD_BUS_METHOD("GetState", "", "au", m_state, 0),
                                      SD_BUS_METHOD("GetAttributes", "", "a{ss}", m_attributes, 0),
                                      SD_BUS_METHOD("GetApplication", "", "(so)", m_application, 0),
                                      SD_BUS_METHOD("GetInterfaces", "", "as", m_interfaces, 0),
                                      SD_BUS_VTABLE_END};
    return v;
}

// --- Application ---

int p_app_string(sd_bus*, const char*, const char*, const char* prop, sd_bus_message* r, void* ud, sd_bus_error*) {
    std::string_view p = prop;
    return sd().message_append(r, "s",
                               p == "ToolkitName"    ? "zem"
                               : p == "AtspiVersion" ? "2.1"
                                                     : I(ud).version.c_str());
}
int p_app_id(sd_bus*, const char*, const char*, const char*, sd_bus_message* r, void* ud, sd_bus_error*) {
    return sd().message_append(r, "i", I(ud).application_id);
}
int set_app_id(sd_bus*, const char*, const char*, const char*, sd_bus_message* v, void* ud, sd_bus_error*) {
    return sd().message_read(v, "i", &I(ud).application_id);
}
int m_locale(sd_bus_message* m, void*, sd_bus_error*) {
    return sd().reply_method_return(m, "s", locale_name().c_str());
}

const sd_bus_vtable* application_vtable() {
    static const sd_bus_vtable v[] = {vtable_start(0),
                                      SD_BUS_PROPERTY("ToolkitName", "s", p_app_string, 0, 0),
                                      SD_BUS_PROPERTY("Version", "s", p_app_string, 0, 0),
                                      SD_BUS_PROPERTY("AtspiVersion", "s", p_app_string, 0, 0),
                                      SD_BUS_WRITABLE_PROPERTY("Id", "i", p_app_id, set_app_id, 0, 0),
                                      SD_BUS_METHOD("GetLocale", "u", "s", m_locale, 0),
                                      SD_BUS_VTABLE_END};
    return v;
}

// --- Component ---

// Screen and window coordinates are both window-relative: Wayland tells no
// client where its window is.
Bounds extents(Impl& b, NodeId id, std::uint32_t coord) {
    const Node* n = b.index.node(id);
    if (!n) return {};
    Bounds r = n->bounds;
    if (coord == 2) {
        auto p = b.index.parent.find(id);
        const Node* parent = p == b.index.parent.end() ? nullptr : b.index.node(p->second);
        if (parent) {
            r.x0 -= parent->bounds.x0;
            r.x1 -= parent->bounds.x0;
            r.y0 -= parent->bounds.y0;
            r.y1 -= parent->bounds.y0;
        }
    }
    return r;
}
bool contains(const Bounds& r, std::int32_t x, std::int32_t y) {
    return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
}

int m_contains(sd_bus_message* m, void* ud, sd_bus_error*) {
    std::int32_t x = 0, y = 0;
    std::uint32_t coord = 0;
    if (int r = sd().message_read(m, "iiu", &x, &y, &coord); r < 0) return r;
    return sd().reply_method_return(m, "b", contains(extents(I(ud), target(m, ud).value_or(0), coord), x, y));
}
int m_at_point(sd_bus_message* m, void* ud, sd_bus_error*) {
    Impl& b = I(ud);
    std::int32_t x = 0, y = 0;
    std::uint32_t coord = 0;
    if (int r = sd().message_read(m, "iiu", &x, &y, &coord); r < 0) return r;
    NodeId at = target(m, ud).value_or(0);
    bool found = false;
    for (bool deeper = true; deeper;) {
        deeper = false;
        for (NodeId c : b.index.children(at))
            if (const Node* n = b.index.node(c); n && contains(n->bounds, x, y)) {
                at = c;
                found = deeper = true;
                break;
            }
    }
    if (!found) return sd().reply_method_return(m, "(so)", b.unique_name.c_str(), null_path);
    auto [name, p] = b.ref(at);
    return sd().reply_method_return(m, "(so)", name.c_str(), p.c_str());
}
int m_extents(sd_bus_message* m, void* ud, sd_bus_error*) {
    std::uint32_t coord = 0;
    if (int r = sd().message_read(m, "u", &coord); r < 0) return r;
    Bounds r = extents(I(ud), target(m, ud).value_or(0), coord);
    return sd().reply_method_return(m, "(iiii)", std::int32_t(r.x0), std::int32_t(r.y0), std::int32_t(r.x1 - r.x0),
                                    std::int32_t(r.y1 - r.y0));
}
int m_position(sd_bus_message* m, void* ud, sd_bus_error*) {
    std::uint32_t coord = 0;
    if (int r = sd().message_read(m, "u", &coord); r < 0) return r;
    Bounds r = extents(I(ud), target(m, ud).value_or(0), coord);
    return sd().reply_method_return(m, "ii", std::int32_t(r.x0), std::int32_t(r.y0));
}
int m_size(sd_bus_message* m, void* ud, sd_bus_error*) {
    Bounds r = extents(I(ud), target(m, ud).value_or(0), 1);
    return sd().reply_method_return(m, "ii", std::int32_t(r.x1 - r.x0), std::int32_t(r.y1 - r.y0));
}
int m_layer(sd_bus_message* m, void* ud, sd_bus_error*) {
    return sd().reply_method_return(m, "u", target(m, ud).value_or(0) == window_node_id ? 7u : 3u);
}
int m_zorder(sd_bus_message* m, void*, sd_bus_error*) { return sd().reply_method_return(m, "n", std::int16_t(0)); }
int m_grab_focus(sd_bus_message* m, void* ud, sd_bus_error*) {
    I(ud).queue(A11yAction::Focus, target(m, ud).value_or(0));
    return sd().reply_method_return(m, "b", 1);
}
int m_alpha(sd_bus_message* m, void*, sd_bus_error*) { return sd().reply_method_return(m, "d", 1.0); }
int m_false(sd_bus_message* m, void*, sd_bus_error*) { return sd().reply_method_return(m, "b", 0); }
int m_nothing(sd_bus_message* m, void*, sd_bus_error*) { return sd().reply_method_return(m, ""); }
int m_scroll_to(sd_bus_message* m, void* ud, sd_bus_error*) {
    I(ud).queue(A11yAction::ScrollIntoView, target(m, ud).value_or(0));
    return sd().reply_method_return(m, "b", 1);
}

const sd_bus_vtable* component_vtable() {
    static const sd_bus_vtable v[] = {vtable_start(0),
                                      SD_BUS_METHOD("Contains", "iiu", "b", m_contains, 0),
                                      SD_BUS_METHOD("GetAccessibleAtPoint", "iiu", "(so)", m_at_point, 0),
                                      SD_BUS_METHOD("GetExtents", "u", "(iiii)", m_extents, 0),
                                      SD_BUS_METHOD("GetPosition", "u", "ii", m_position, 0),
                                      SD_BUS_METHOD("GetSize", "", "ii", m_size, 0),
                                      SD_BUS_METHOD("GetLayer", "", "u", m_layer, 0),
                                      SD_BUS_METHOD("GetMDIZOrder", "", "n", m_zorder, 0),
                                      SD_BUS_METHOD("GrabFocus", "", "b", m_grab_focus, 0),
                                      SD_BUS_METHOD("GetAlpha", "", "d", m_alpha, 0),
                                      SD_BUS_METHOD("SetExtents", "iiiiu", "b", m_false, 0),
                                      SD_BUS_METHOD("SetPosition", "iiu", "b", m_false, 0),
                                      SD_BUS_METHOD("SetSize", "ii", "b", m_false, 0),
                                      SD_BUS_METHOD("ScrollTo", "u", "b", m_scroll_to, 0),
                                      SD_BUS_METHOD("ScrollToPoint", "uii", "b", m_scroll_to, 0),
                                      SD_BUS_VTABLE_END};
    return v;
}

// --- Action ---

std::vector<Action> actions_at(Impl& b, sd_bus_message* m) {
    const Node* n = b.index.node(b.node_of(sd().message_get_path(m)).value_or(0));
    return n ? atspi::listed_actions(*n) : std::vector<Action>{};
}
int p_nactions(sd_bus*, const char* path, const char*, const char*, sd_bus_message* r, void* ud, sd_bus_error*) {
    const Node* n = node_for(I(ud), path);
    return sd().message_append(r, "i", n ? std::int32_t(atspi::listed_actions(*n).size()) : 0);
}
int m_action_name(sd_bus_message* m, void* ud, sd_bus_error*) {
    std::int32_t i = 0;
    if (int r = sd().message_read(m, "i", &i); r < 0) return r;
    auto list = actions_at(I(ud), m);
    std::string name = i >= 0 && std::size_t(i) < list.size() ? std::string(atspi::action_name(list[i])) : "";
    return sd().reply_method_return(m, "s", name.c_str());
}
int m_action_empty(sd_bus_message* m, void*, sd_bus_error*) { return sd().reply_method_return(m, "s", ""); }
int m_actions(sd_bus_message* m, void* ud, sd_bus_error*) {
    sd_bus_message* r = nullptr;
    if (int k = sd().message_new_method_return(m, &r); k < 0) return k;
    sd().message_open_container(r, 'a', "(sss)");
    for (Action a : actions_at(I(ud), m))
        sd().message_append(r, "(sss)", std::string(atspi::action_name(a)).c_str(), "", "");
    sd().message_close_container(r);
    int k = sd().send(nullptr, r, nullptr);
    sd().message_unref(r);
    return k;
}
int m_do_action(sd_bus_message* m, void* ud, sd_bus_error*) {
    std::int32_t i = 0;
    if (int r = sd().message_read(m, "i", &i); r < 0) return r;
    auto list = actions_at(I(ud), m);
    if (i < 0 || std::size_t(i) >= list.size()) return sd().reply_method_return(m, "b", 0);
    A11yAction a = list[i] == Action::Click       ? A11yAction::Click
                   : list[i] == Action::Focus     ? A11yAction::Focus
                   : list[i] == Action::Decrement ? A11yAction::Decrement
                                                  : A11yAction::Increment;
    I(ud).queue(a, target(m, ud).value_or(0));
    return sd().reply_method_return(m, "b", 1);
}

const sd_bus_vtable* action_vtable() {
    static const sd_bus_vtable v[] = {vtable_start(0),
                                      SD_BUS_PROPERTY("NActions", "i", p_nactions, 0, 0),
                                      SD_BUS_METHOD("GetDescription", "i", "s", m_action_empty, 0),
                                      SD_BUS_METHOD("GetName", "i", "s", m_action_name, 0),
                                      SD_BUS_METHOD("GetLocalizedName", "i", "s", m_action_name, 0),
                                      SD_BUS_METHOD("GetKeyBinding", "i", "s", m_action_empty, 0),
                                      SD_BUS_METHOD("GetActions", "", "a(sss)", m_actions, 0),
                                      SD_BUS_METHOD("DoAction", "i", "b", m_do_action, 0),
                                      SD_BUS_VTABLE_END};
    return v;
}

// --- Value ---

int p_value(sd_bus*, const char* path, const char*, const char* prop, sd_bus_message* r, void* ud, sd_bus_error*) {
    const Node* n = node_for(I(ud), path);
    std::string_view p = prop;
    double v = 0;
    if (n) {
        if (p == "MinimumValue") v = n->min_value.value_or(0);
        else if (p == "MaximumValue") v = n->max_value.value_or(0);
        else if (p == "MinimumIncrement") v = n->step.value_or(0);
        else v = n->numeric_value.value_or(0);
    }
    return sd().message_append(r, "d", v);
}
int set_value(sd_bus*, const char* path, const char*, const char*, sd_bus_message* v, void* ud, sd_bus_error* e) {
    double x = 0;
    if (int r = sd().message_read(v, "d", &x); r < 0) return r;
    const Node* n = node_for(I(ud), path);
    if (!n || n->role != Role::Slider)
        return sd().error_set(e, "org.freedesktop.DBus.Error.PropertyReadOnly", "the value cannot be set");
    I(ud).queue(A11yAction::SetValue, I(ud).node_of(path).value_or(0), std::nullopt, x);
    return 0;
}

int p_value_text(sd_bus*, const char* path, const char*, const char*, sd_bus_message* r, void* ud, sd_bus_error*) {
    const Node* n = node_for(I(ud), path);
    return sd().message_append(r, "s", n && n->value_text ? n->value_text->c_str() : "");
}

const sd_bus_vtable* value_vtable() {
    static const sd_bus_vtable v[] = {vtable_start(0),
                                      SD_BUS_PROPERTY("MinimumValue", "d", p_value, 0, 0),
                                      SD_BUS_PROPERTY("MaximumValue", "d", p_value, 0, 0),
                                      SD_BUS_PROPERTY("MinimumIncrement", "d", p_value, 0, 0),
                                      SD_BUS_WRITABLE_PROPERTY("CurrentValue", "d", p_value, set_value, 0, 0),
                                      SD_BUS_PROPERTY("Text", "s", p_value_text, 0, 0),
                                      SD_BUS_VTABLE_END};
    return v;
}

// --- Text and EditableText ---

int p_char_count(sd_bus*, const char* path, const char*, const char*, sd_bus_message* r, void* ud, sd_bus_error*) {
    const Node* n = node_for(I(ud), path);
    return sd().message_append(r, "i", n ? std::int32_t(n->character_lengths.size()) : 0);
}
int p_caret(sd_bus*, const char* path, const char*, const char*, sd_bus_message* r, void* ud, sd_bus_error*) {
    const Node* n = node_for(I(ud), path);
    return sd().message_append(r, "i", n && n->caret ? std::int32_t(*n->caret) : 0);
}
int m_get_text(sd_bus_message* m, void* ud, sd_bus_error* e) {
    std::int32_t start = 0, end = 0;
    if (int r = sd().message_read(m, "ii", &start, &end); r < 0) return r;
    const Node* n = I(ud).index.node(target(m, ud).value_or(0));
    if (!n) return unknown(e);
    return sd().reply_method_return(m, "s", atspi::text_between(*n, start, end).c_str());
}
// Word, sentence and line boundaries all answer the whole text: fields
// hold short single texts, and a reader gets all of it either way.
int m_text_at(sd_bus_message* m, void* ud, sd_bus_error* e) {
    std::int32_t offset = 0;
    std::uint32_t type = 0;
    if (int r = sd().message_read(m, "iu", &offset, &type); r < 0) return r;
    const Node* n = I(ud).index.node(target(m, ud).value_or(0));
    if (!n) return unknown(e);
    std::int32_t count = std::int32_t(n->character_lengths.size());
    std::string_view member = sd().message_get_member(m);
    std::int32_t from = 0, to = count;
    if (type == 0) {
        std::int32_t at = member == "GetTextBeforeOffset"  ? offset - 1
                          : member == "GetTextAfterOffset" ? offset + 1
                                                           : offset;
        if (at < 0 || at >= count) from = to = std::clamp(at, 0, count);
        else from = at, to = at + 1;
    }
    return sd().reply_method_return(m, "sii", atspi::text_between(*n, from, to).c_str(), from, to);
}
int m_char_at(sd_bus_message* m, void* ud, sd_bus_error*) {
    std::int32_t offset = 0;
    if (int r = sd().message_read(m, "i", &offset); r < 0) return r;
    const Node* n = I(ud).index.node(target(m, ud).value_or(0));
    std::string c = n ? atspi::text_between(*n, offset, offset + 1) : "";
    const std::int32_t cp = c.empty() ? 0 : std::int32_t(base::utf8::decode(c).code_point);
    return sd().reply_method_return(m, "i", cp);
}
// Texts carry one attribute, their language, over the whole text.
std::int32_t char_count(void* ud, sd_bus_message* m) {
    const Node* n = I(ud).index.node(target(m, ud).value_or(0));
    return n ? std::int32_t(n->character_lengths.size()) : 0;
}
int m_attribute_value(sd_bus_message* m, void* ud, sd_bus_error*) {
    std::int32_t offset = 0;
    const char* name = nullptr;
    if (int r = sd().message_read(m, "is", &offset, &name); r < 0) return r;
    if (!name || std::strcmp(name, "language") != 0) return sd().reply_method_return(m, "siib", "", 0, 0, 0);
    return sd().reply_method_return(m, "siib", locale_name().c_str(), 0, char_count(ud, m), 1);
}
int m_text_attributes(sd_bus_message* m, void* ud, sd_bus_error*) {
    return sd().reply_method_return(m, "a{ss}ii", 1, "language", locale_name().c_str(), 0, char_count(ud, m));
}
// Characters are not measured one by one: every range answers the field.
int m_char_extents(sd_bus_message* m, void* ud, sd_bus_error*) {
    Bounds r = extents(I(ud), target(m, ud).value_or(0), 1);
    return sd().reply_method_return(m, "iiii", std::int32_t(r.x0), std::int32_t(r.y0), std::int32_t(r.x1 - r.x0),
                                    std::int32_t(r.y1 - r.y0));
}
int m_minus_one(sd_bus_message* m, void*, sd_bus_error*) { return sd().reply_method_return(m, "i", -1); }
int m_zero(sd_bus_message* m, void*, sd_bus_error*) { return sd().reply_method_return(m, "i", 0); }
int m_selection(sd_bus_message* m, void* ud, sd_bus_error*) {
    const Node* n = I(ud).index.node(target(m, ud).value_or(0));
    std::int32_t c = n && n->caret ? std::int32_t(*n->caret) : 0;
    return sd().reply_method_return(m, "ii", c, c);
}
int m_bounded(sd_bus_message* m, void*, sd_bus_error*) { return sd().reply_method_return(m, "a(iisv)", 0); }
int m_default_attributes(sd_bus_message* m, void*, sd_bus_error*) {
    return sd().reply_method_return(m, "a{ss}", 1, "language", locale_name().c_str());
}

const sd_bus_vtable* text_vtable() {
    static const sd_bus_vtable v[] = {vtable_start(0),
                                      SD_BUS_PROPERTY("CharacterCount", "i", p_char_count, 0, 0),
                                      SD_BUS_PROPERTY("CaretOffset", "i", p_caret, 0, 0),
                                      SD_BUS_METHOD("GetText", "ii", "s", m_get_text, 0),
                                      SD_BUS_METHOD("SetCaretOffset", "i", "b", m_false, 0),
                                      SD_BUS_METHOD("GetTextBeforeOffset", "iu", "sii", m_text_at, 0),
                                      SD_BUS_METHOD("GetTextAtOffset", "iu", "sii", m_text_at, 0),
                                      SD_BUS_METHOD("GetTextAfterOffset", "iu", "sii", m_text_at, 0),
                                      SD_BUS_METHOD("GetCharacterAtOffset", "i", "i", m_char_at, 0),
                                      SD_BUS_METHOD("GetAttributeValue", "is", "siib", m_attribute_value, 0),
                                      SD_BUS_METHOD("GetAttributes", "i", "a{ss}ii", m_text_attributes, 0),
                                      SD_BUS_METHOD("GetDefaultAttributes", "", "a{ss}", m_default_attributes, 0),
                                      SD_BUS_METHOD("GetCharacterExtents", "iu", "iiii", m_char_extents, 0),
                                      SD_BUS_METHOD("GetOffsetAtPoint", "iiu", "i", m_minus_one, 0),
                                      SD_BUS_METHOD("GetNSelections", "", "i", m_zero, 0),
                                      SD_BUS_METHOD("GetSelection", "i", "ii", m_selection, 0),
                                      SD_BUS_METHOD("AddSelection", "ii", "b", m_false, 0),
                                      SD_BUS_METHOD("RemoveSelection", "i", "b", m_false, 0),
                                      SD_BUS_METHOD("SetSelection", "iii", "b", m_false, 0),
                                      SD_BUS_METHOD("GetRangeExtents", "iiu", "iiii", m_char_extents, 0),
                                      SD_BUS_METHOD("GetBoundedRanges", "iiiiuuu", "a(iisv)", m_bounded, 0),
                                      SD_BUS_METHOD("GetAttributeRun", "ib", "a{ss}ii", m_text_attributes, 0),
                                      SD_BUS_METHOD("GetDefaultAttributeSet", "", "a{ss}", m_default_attributes, 0),
                                      SD_BUS_VTABLE_END};
    return v;
}

int m_set_contents(sd_bus_message* m, void* ud, sd_bus_error*) {
    const char* text = nullptr;
    if (int r = sd().message_read(m, "s", &text); r < 0) return r;
    I(ud).queue(A11yAction::SetValue, target(m, ud).value_or(0), std::string(text ? text : ""));
    return sd().reply_method_return(m, "b", 1);
}
// Inserting and deleting work on the text the tree shows; a password
// field shows none, so it only takes whole new contents.
int m_insert(sd_bus_message* m, void* ud, sd_bus_error*) {
    std::int32_t pos = 0, length = 0;
    const char* text = nullptr;
    if (int r = sd().message_read(m, "isi", &pos, &text, &length); r < 0) return r;
    const Node* n = I(ud).index.node(target(m, ud).value_or(0));
    if (!n || n->password || !text) return sd().reply_method_return(m, "b", 0);
    std::string now = atspi::text_between(*n, 0, pos) + text + atspi::text_between(*n, pos, -1);
    I(ud).queue(A11yAction::SetValue, target(m, ud).value_or(0), now);
    return sd().reply_method_return(m, "b", 1);
}
int m_delete(sd_bus_message* m, void* ud, sd_bus_error*) {
    std::int32_t start = 0, end = 0;
    if (int r = sd().message_read(m, "ii", &start, &end); r < 0) return r;
    const Node* n = I(ud).index.node(target(m, ud).value_or(0));
    if (!n || n->password) return sd().reply_method_return(m, "b", 0);
    std::string now = atspi::text_between(*n, 0, start) + atspi::text_between(*n, end, -1);
    I(ud).queue(A11yAction::SetValue, target(m, ud).value_or(0), now);
    return sd().reply_method_return(m, "b", 1);
}

const sd_bus_vtable* editable_vtable() {
    static const sd_bus_vtable v[] = {vtable_start(0),
                                      SD_BUS_METHOD("SetTextContents", "s", "b", m_set_contents, 0),
                                      SD_BUS_METHOD("InsertText", "isi", "b", m_insert, 0),
                                      SD_BUS_METHOD("CopyText", "ii", "", m_nothing, 0),
                                      SD_BUS_METHOD("CutText", "ii", "b", m_false, 0),
                                      SD_BUS_METHOD("DeleteText", "ii", "b", m_delete, 0),
                                      SD_BUS_METHOD("PasteText", "i", "b", m_false, 0),
                                      SD_BUS_VTABLE_END};
    return v;
}

} // namespace

const std::array<InterfaceTable, 7>& interface_tables() {
    static const std::array<InterfaceTable, 7> tables = {{{"org.a11y.atspi.Accessible", accessible_vtable()},
                                                          {"org.a11y.atspi.Application", application_vtable()},
                                                          {"org.a11y.atspi.Component", component_vtable()},
                                                          {"org.a11y.atspi.Action", action_vtable()},
                                                          {"org.a11y.atspi.Value", value_vtable()},
                                                          {"org.a11y.atspi.Text", text_vtable()},
                                                          {"org.a11y.atspi.EditableText", editable_vtable()}}};
    return tables;
}

} // namespace zem::access
