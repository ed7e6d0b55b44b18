/*
 * Gives rule names dense ids, answers ownership and per-rule lookups from the touching index, and
 * rebuilds that index from the per-rule sets. ProvSets::insert and remove change one rule's set
 * first and touch the shared index only when the set actually changed, so the set and the index
 * stay in step. Each accepted change also appends an EngineEdgeDelta when recording is on.
 */
#include "core-rules/engine/prov_sets.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tervane {
namespace {

void file_edge(ProvenanceState& state, std::uint32_t rule_id, const EdgeKey& edge) {
    const TouchEntry entry{rule_id, edge.etype, edge.src, edge.dst};
    state.touching.touch(edge.src, entry);
    // A self-loop is filed once, under its single endpoint.
    if (edge.dst != edge.src) state.touching.touch(edge.dst, entry);
}

}  // namespace

std::optional<std::uint32_t> RuleIds::find(std::string_view name) const {
    auto it = by_name_.find(name);
    if (it == by_name_.end()) return std::nullopt;
    return it->second;
}

std::uint32_t RuleIds::assign(std::string_view name) {
    if (auto id = find(name)) return *id;
    // Ids follow first-recorded order: the first name gets 0, the next 1; a repeated name returns
    // its existing id.
    const auto id = static_cast<std::uint32_t>(names_.size());
    names_.emplace_back(name);
    by_name_.emplace(std::string(name), id);
    return id;
}

bool ProvenanceState::owns(const EdgeKey& edge) const {
    // Searching the shorter list bounds the cost; on a tie the source's list is used.
    const bool by_source = touching.of(edge.src).size() <= touching.of(edge.dst).size();
    return touching.has_edge(by_source ? edge.src : edge.dst, edge);
}

std::span<const TouchEntry> ProvenanceState::touching_of_rule(NodeId node,
                                                              std::uint32_t rule_id) const {
    const std::span<const TouchEntry> list = touching.of(node);
    const auto by_rule = [](const TouchEntry& entry, std::uint32_t id) {
        return entry.rule_id < id;
    };
    // Relies on each node's list being sorted by rule id first; a rule with no entries gives an
    // empty span.
    const auto first = std::lower_bound(list.begin(), list.end(), rule_id, by_rule);
    const auto last = std::upper_bound(
        first, list.end(), rule_id,
        [](std::uint32_t id, const TouchEntry& entry) { return id < entry.rule_id; });
    return {first, last};
}

void ProvenanceState::rebuild_by_node() {
    // Ids are reset so they follow name order.
    rule_ids = RuleIds();
    std::size_t edge_count = 0;
    for (const auto& [name, edges] : provenance) edge_count += edges.size();
    // The rules come in name order (ascending ids) and each set in order, so the entries come
    // in ascending order as a whole.
    std::vector<TouchEntry> entries;
    entries.reserve(edge_count);
    for (const auto& [name, edges] : provenance) {
        // A rule with an empty set gets no id, as it would not under insert either.
        if (edges.empty()) continue;
        const std::uint32_t id = rule_ids.assign(name);
        edges.for_each([&](const EdgeKey& edge) {
            entries.push_back(TouchEntry{id, edge.etype, edge.src, edge.dst});
        });
    }
    touching.assign_by_node(entries);
}

bool ProvSets::insert(const EdgeKey& edge, const RuleGraph& graph) {
    if (!rule_set_.insert(edge)) return false;
    // The id is assigned only once the set has accepted the edge, so a duplicate insert leaves ids
    // unchanged.
    file_edge(state_, state_.rule_ids.assign(rule_), edge);
    push_delta(edge, true, graph);
    return true;
}

bool ProvSets::remove(const EdgeKey& edge, const RuleGraph& graph) {
    if (rule_set_.erase(edge) == 0) return false;
    // A rule without an id has filed nothing, so there is nothing to untouch.
    if (const auto id = state_.rule_ids.find(rule_)) {
        const TouchEntry entry{*id, edge.etype, edge.src, edge.dst};
        state_.touching.untouch(edge.src, entry);
        state_.touching.untouch(edge.dst, entry);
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
    // An etype the interner does not name gives an empty type name.
    delta.edge_type = edge.etype < names.size() ? names[edge.etype] : std::string();
    delta.etype = edge.etype;
    delta.source = edge.src;
    delta.destination = edge.dst;
    delta.added = added;
    deltas_.push_back(std::move(delta));
}

}  // namespace tervane
