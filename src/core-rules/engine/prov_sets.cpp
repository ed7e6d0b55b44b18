#include "core-rules/engine/prov_sets.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tervane {
namespace {

void touch(TouchingIndex& touching, NodeId node, const TouchEntry& entry) {
    TouchList& list = touching[node];
    auto at = std::lower_bound(list.begin(), list.end(), entry);
    if (at == list.end() || *at != entry) list.insert(at, entry);
}

void untouch(TouchingIndex& touching, NodeId node, const TouchEntry& entry) {
    auto it = touching.find(node);
    if (it == touching.end()) return;
    TouchList& list = it->second;
    auto at = std::lower_bound(list.begin(), list.end(), entry);
    if (at != list.end() && *at == entry) list.erase(at);
    if (list.empty()) touching.erase(it);
}

void file_edge(ProvenanceState& state, std::uint32_t rule_id, const EdgeKey& edge) {
    const TouchEntry entry{rule_id, edge.etype, edge.src, edge.dst};
    touch(state.touching, edge.src, entry);
    if (edge.dst != edge.src) touch(state.touching, edge.dst, entry);
}

}  // namespace

std::optional<std::uint32_t> RuleIds::find(std::string_view name) const {
    auto it = by_name_.find(name);
    if (it == by_name_.end()) return std::nullopt;
    return it->second;
}

std::uint32_t RuleIds::assign(std::string_view name) {
    if (auto id = find(name)) return *id;
    const auto id = static_cast<std::uint32_t>(names_.size());
    names_.emplace_back(name);
    by_name_.emplace(std::string(name), id);
    return id;
}

std::span<const TouchEntry> ProvenanceState::touching_of_rule(NodeId node,
                                                              std::uint32_t rule_id) const {
    auto it = touching.find(node);
    if (it == touching.end()) return {};
    const TouchList& list = it->second;
    const auto by_rule = [](const TouchEntry& entry, std::uint32_t id) {
        return entry.rule_id < id;
    };
    const auto first = std::lower_bound(list.begin(), list.end(), rule_id, by_rule);
    const auto last = std::upper_bound(
        first, list.end(), rule_id,
        [](std::uint32_t id, const TouchEntry& entry) { return id < entry.rule_id; });
    return {first, last};
}

void ProvenanceState::rebuild_by_node() {
    owned.clear();
    touching.clear();
    rule_ids = RuleIds();
    std::size_t edge_count = 0;
    std::size_t node_end = 0;
    for (const auto& [name, edges] : provenance) {
        edge_count += edges.size();
        for (const EdgeKey& edge : edges) {
            node_end = std::max({node_end, std::size_t{edge.src} + 1, std::size_t{edge.dst} + 1});
        }
    }
    owned.reserve(edge_count);
    // Ids far above the edges' number (a sparse graph of rules, or a damaged file) are filed
    // one edge at a time: the counts below are sized by the largest id.
    if (node_end > 8 * edge_count + 4096) {
        for (const auto& [name, edges] : provenance) {
            if (edges.empty()) continue;
            const std::uint32_t id = rule_ids.assign(name);
            for (const EdgeKey& edge : edges) {
                owned.insert(edge);
                file_edge(*this, id, edge);
            }
        }
        return;
    }
    // The rules come in name order (ascending ids) and each set in order, so the entries come
    // in ascending order as a whole, and so does every node's share of them. Counting each
    // node's entries first lets them be placed in one array, node by node, keeping that order,
    // and each list be made at its size with one insert into the index: no search, no growth.
    std::vector<std::size_t> first(node_end + 1, 0);
    for (const auto& [name, edges] : provenance) {
        for (const EdgeKey& edge : edges) {
            ++first[std::size_t{edge.src} + 1];
            if (edge.dst != edge.src) ++first[std::size_t{edge.dst} + 1];
        }
    }
    std::size_t filed_nodes = 0;
    for (std::size_t node = 1; node < first.size(); ++node) {
        filed_nodes += first[node] != 0;
        first[node] += first[node - 1];
    }
    std::vector<TouchEntry> entries(first.back());
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    for (const auto& [name, edges] : provenance) {
        if (edges.empty()) continue;
        const std::uint32_t id = rule_ids.assign(name);
        for (const EdgeKey& edge : edges) {
            owned.insert(edge);
            const TouchEntry entry{id, edge.etype, edge.src, edge.dst};
            entries[next[edge.src]++] = entry;
            if (edge.dst != edge.src) entries[next[edge.dst]++] = entry;
        }
    }
    touching.reserve(filed_nodes);
    for (std::size_t node = 0; node < node_end; ++node) {
        if (first[node] == first[node + 1]) continue;
        const auto from = entries.begin() + static_cast<std::ptrdiff_t>(first[node]);
        const auto to = entries.begin() + static_cast<std::ptrdiff_t>(first[node + 1]);
        touching.emplace(static_cast<NodeId>(node), TouchList(from, to));
    }
}

bool ProvSets::insert(const EdgeKey& edge, const RuleGraph& graph) {
    if (!rule_set_.insert(edge).second) return false;
    state_.owned.insert(edge);
    file_edge(state_, state_.rule_ids.assign(rule_), edge);
    push_delta(edge, true, graph);
    return true;
}

bool ProvSets::remove(const EdgeKey& edge, const RuleGraph& graph) {
    if (rule_set_.erase(edge) == 0) return false;
    state_.owned.erase(edge);
    if (const auto id = state_.rule_ids.find(rule_)) {
        const TouchEntry entry{*id, edge.etype, edge.src, edge.dst};
        untouch(state_.touching, edge.src, entry);
        untouch(state_.touching, edge.dst, entry);
    }
    push_delta(edge, false, graph);
    return true;
}

void ProvSets::push_delta(const EdgeKey& edge, bool added, const RuleGraph& graph) {
    if (!record_deltas_) return;
    const auto& names = graph.interner.names();
    EngineEdgeDelta delta;
    delta.rule = std::string(rule_);
    delta.src_key = std::string(graph.key_of(edge.src));
    delta.dst_key = std::string(graph.key_of(edge.dst));
    delta.edge_type = edge.etype < names.size() ? names[edge.etype] : std::string();
    delta.etype = edge.etype;
    delta.source = edge.src;
    delta.destination = edge.dst;
    delta.added = added;
    deltas_.push_back(std::move(delta));
}

}  // namespace tervane
