#include "atspi_model.hpp"

#include <algorithm>

namespace zem::access::atspi {

bool announce_due(std::unordered_map<NodeId, std::uint64_t>& last, NodeId node, std::uint64_t now,
                  std::uint64_t every) {
    auto [at, first] = last.try_emplace(node, now);
    if (!first && now - at->second < every) return false;
    at->second = now;
    return true;
}

bool AnnounceQueue::offer(NodeId node, std::string text, std::uint64_t now, std::uint64_t every) {
    if (announce_due(last, node, now, every)) {
        waiting.erase(node);
        return true;
    }
    waiting[node] = std::move(text);
    return false;
}

std::vector<std::pair<NodeId, std::string>> AnnounceQueue::due(std::uint64_t now, std::uint64_t every) {
    std::vector<std::pair<NodeId, std::string>> out;
    for (auto it = waiting.begin(); it != waiting.end();) {
        auto said = last.find(it->first);
        if (said == last.end() || now - said->second >= every) {
            last[it->first] = now;
            out.emplace_back(it->first, std::move(it->second));
            it = waiting.erase(it);
        } else {
            ++it;
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::uint64_t> AnnounceQueue::next_due(std::uint64_t every) const {
    std::optional<std::uint64_t> out;
    for (const auto& [node, text] : waiting) {
        auto said = last.find(node);
        const std::uint64_t at = said == last.end() ? 0 : said->second + every;
        if (!out || at < *out) out = at;
    }
    return out;
}

bool bar_move_held(const std::unordered_map<NodeId, std::uint64_t>& told, NodeId bar, std::uint64_t now,
                   std::uint64_t every) {
    auto at = told.find(bar);
    return at != told.end() && now - at->second < every;
}

} // namespace zem::access::atspi
