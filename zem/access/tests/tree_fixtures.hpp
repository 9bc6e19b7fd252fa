#pragma once
// What the access tree tests share: hit regions and static nodes made in one
// line, the main surface, and callbacks that answer with a message.

#include <zem/access/tree.hpp>

#include <functional>
#include <memory>

namespace zem::access::tree_fixtures {

inline HitRegion region(LayoutId id, HitAction action, std::optional<std::string> text = std::nullopt,
                        Rect rect = {10, 20, 30, 40}) {
    HitRegion r;
    r.id = id;
    r.action = std::move(action);
    r.text = std::move(text);
    r.rect = rect;
    return r;
}

inline AccessNode static_node(LayoutId id, AccessNodeKind kind, std::optional<std::string> text = std::nullopt) {
    AccessNode n;
    n.id = id;
    n.kind = kind;
    n.text = std::move(text);
    n.rect = {0, 0, 10, 10};
    return n;
}

inline AccessNode at(AccessNode n, Rect rect) {
    n.rect = rect;
    return n;
}

inline A11ySurface main_surface() {
    A11ySurface s;
    s.main = true;
    s.width = 800;
    s.height = 600;
    return s;
}

inline TextCallback text_callback() {
    return std::make_shared<const std::function<std::optional<Message>(const std::string&)>>(
        [](const std::string&) -> std::optional<Message> { return Message(1); });
}

inline ValueCallback value_callback() {
    return std::make_shared<const std::function<std::optional<Message>(float)>>(
        [](float) -> std::optional<Message> { return Message(1); });
}

} // namespace zem::access::tree_fixtures
