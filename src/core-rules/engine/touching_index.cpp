#include "core-rules/engine/touching_index.h"

#include <algorithm>
#include <limits>

namespace tervane {

std::span<const TouchEntry> TouchingIndex::base_of(NodeId node) const {
    if (std::size_t{node} + 1 >= base_first_.size()) return {};
    const std::uint32_t first = base_first_[node];
    return std::span<const TouchEntry>(base_entries_).subspan(first, base_first_[node + 1] - first);
}

std::span<const TouchEntry> TouchingIndex::of(NodeId node) const {
    if (!changed_.empty()) {
        if (auto it = changed_.find(node); it != changed_.end()) return it->second;
    }
    return base_of(node);
}

bool TouchingIndex::has_edge(NodeId node, const EdgeKey& edge) const {
    const std::span<const TouchEntry> list = of(node);
    // Sorted by rule id first: one search per rule that has entries here.
    for (auto from = list.begin(); from != list.end();) {
        const std::uint32_t rule_id = from->rule_id;
        const TouchEntry probe{rule_id, edge.etype, edge.src, edge.dst};
        const auto at = std::lower_bound(from, list.end(), probe);
        if (at != list.end() && *at == probe) return true;
        from = std::upper_bound(at, list.end(), rule_id, [](std::uint32_t id, const TouchEntry& e) {
            return id < e.rule_id;
        });
    }
    return false;
}

bool TouchingIndex::empty() const { return node_count() == 0; }

std::size_t TouchingIndex::node_count() const {
    std::size_t count = 0;
    for (const auto& [node, list] : changed_) count += !list.empty();
    for (std::size_t node = 0; node + 1 < base_first_.size(); ++node) {
        if (base_first_[node] != base_first_[node + 1] &&
            !changed_.contains(static_cast<NodeId>(node))) {
            ++count;
        }
    }
    return count;
}

TouchList& TouchingIndex::changed(NodeId node) {
    auto [it, fresh] = changed_.try_emplace(node);
    if (fresh) {
        const std::span<const TouchEntry> base = base_of(node);
        it->second.assign(base.begin(), base.end());
    }
    return it->second;
}

void TouchingIndex::touch(NodeId node, const TouchEntry& entry) {
    TouchList& list = changed(node);
    const auto at = std::lower_bound(list.begin(), list.end(), entry);
    if (at == list.end() || *at != entry) list.insert(at, entry);
}

void TouchingIndex::untouch(NodeId node, const TouchEntry& entry) {
    if (of(node).empty()) return;
    TouchList& list = changed(node);
    const auto at = std::lower_bound(list.begin(), list.end(), entry);
    if (at == list.end() || *at != entry) return;
    list.erase(at);
    // An empty override is kept only where it hides a base list.
    if (list.empty() && base_of(node).empty()) changed_.erase(node);
}

void TouchingIndex::clear() {
    base_first_.clear();
    base_entries_.clear();
    changed_.clear();
}

void TouchingIndex::assign_by_node(std::span<const TouchEntry> entries) {
    clear();
    std::uint32_t top = 0;
    for (const TouchEntry& entry : entries) top = std::max({top, entry.src, entry.dst});
    const std::size_t node_end = entries.empty() ? 0 : std::size_t{top} + 1;
    // Ids far above the entries' number (a sparse graph of rules, or a damaged file) are filed
    // one entry at a time: the offsets are sized by the largest id. So are more entries than
    // the offsets can count.
    const bool sparse = node_end > 8 * entries.size() + 4096;
    if (sparse || 2 * entries.size() > std::numeric_limits<std::uint32_t>::max()) {
        for (const TouchEntry& entry : entries) {
            touch(entry.src, entry);
            if (entry.dst != entry.src) touch(entry.dst, entry);
        }
        return;
    }
    // The entries come in ascending order, and so does every node's share of them. Counting
    // each node's entries first lets them be placed in one array, node by node, keeping that
    // order: no search, no growth, no allocation per node.
    base_first_.assign(node_end + 1, 0);
    for (const TouchEntry& entry : entries) {
        ++base_first_[std::size_t{entry.src} + 1];
        if (entry.dst != entry.src) ++base_first_[std::size_t{entry.dst} + 1];
    }
    for (std::size_t node = 1; node < base_first_.size(); ++node) {
        base_first_[node] += base_first_[node - 1];
    }
    base_entries_.resize(base_first_.back());
    std::vector<std::uint32_t> next(base_first_.begin(), base_first_.end() - 1);
    for (const TouchEntry& entry : entries) {
        base_entries_[next[entry.src]++] = entry;
        if (entry.dst != entry.src) base_entries_[next[entry.dst]++] = entry;
    }
}

bool TouchingIndex::operator==(const TouchingIndex& other) const {
    if (node_count() != other.node_count()) return false;
    // Equal counts: every listed node of this one reading the same in the other suffices.
    const auto same = [&](NodeId node) { return std::ranges::equal(of(node), other.of(node)); };
    for (const auto& [node, list] : changed_) {
        if (!same(node)) return false;
    }
    for (std::size_t node = 0; node + 1 < base_first_.size(); ++node) {
        if (!same(static_cast<NodeId>(node))) return false;
    }
    return true;
}

}  // namespace tervane
