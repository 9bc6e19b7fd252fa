// The small trees the AT-SPI model's tests index.

#pragma once

#include "atspi_model.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace zem::access::atspi::model_fixture {

inline bool has_state(const std::array<std::uint32_t, 2>& w, std::uint32_t s) { return (w[s / 32] >> (s % 32)) & 1u; }

inline Node node(Role role, Bounds b = {10, 10, 50, 30}) {
    Node n;
    n.role = role;
    n.bounds = b;
    return n;
}

// A window with a switch, a text field (with its text run) and a progress
// bar; `edit` changes the tree before it is indexed.
inline Index tree(std::function<void(TreeUpdate&)> edit = {}, bool focused = true, const Index* previous = nullptr) {
    TreeUpdate t;
    Node root = node(Role::Window, {0, 0, 800, 600});
    root.children = {10, 20, 40};
    t.nodes.emplace_back(window_node_id, root);
    Node sw = node(Role::Switch);
    sw.toggled = true;
    sw.actions = {Action::Click, Action::Focus};
    t.nodes.emplace_back(10, sw);
    Node field = node(Role::TextInput);
    field.actions = {Action::Focus, Action::SetValue};
    field.value = "a\xC3\xA9z";
    field.character_lengths = {1, 2, 1};
    field.caret = 3;
    field.children = {30};
    t.nodes.emplace_back(20, field);
    t.nodes.emplace_back(30, node(Role::TextRun));
    Node bar = node(Role::ProgressIndicator, {0, 700, 100, 720});
    bar.numeric_value = 0.25;
    t.nodes.emplace_back(40, bar);
    t.focus = 10;
    if (edit) edit(t);
    return Index::of(std::make_shared<const TreeUpdate>(std::move(t)), 800, 600, focused, previous);
}

} // namespace zem::access::atspi::model_fixture
