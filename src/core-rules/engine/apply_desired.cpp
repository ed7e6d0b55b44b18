/*
 * Applies one rule's desired pairs to the graph. stale_edges picks the rule's provenance entries
 * around a node that the map no longer holds, and retract_edge removes each one from topology,
 * edge properties and provenance. New pairs are then added and each pair's weight is refreshed.
 * Retraction runs first in both entry points, so the owned-edge count checked against the cap
 * already excludes dropped edges.
 */
#include "core-rules/engine/apply_desired.h"

#include <bit>
#include <vector>

namespace tervane {
namespace {

// The rule's edges around `n` that the scope allows to retract and the map does not hold.
std::vector<EdgeKey> stale_edges(const DesiredMap& desired, NodeId n, RetractScope scope,
                                 const ProvSets& prov) {
    std::vector<EdgeKey> stale;
    const std::optional<std::uint32_t> rule_id = prov.rule_id();
    // A provenance set with no rule id gives nothing to retract.
    if (!rule_id) return stale;
    for (const TouchEntry& entry : prov.state().touching_of_rule(n, *rule_id)) {
        if (scope == RetractScope::FromSource && entry.src != n) continue;
        if (!desired.contains(NodePair{entry.src, entry.dst})) stale.push_back(entry.edge());
    }
    return stale;
}

}  // namespace

void retract_edge(const EdgeKey& edge, ProvSets& prov, const RuleGraph& graph) {
    graph.topology.remove_edge(edge.etype, edge.src, edge.dst);
    graph.edge_props.remove_edge(edge.etype, edge.src, edge.dst);
    prov.remove(edge, graph);
}

void refresh_weight(const RuleDef& rule, const EdgeKey& edge, double score,
                    const RuleGraph& graph) {
    if (!rule.weight_prop) return;
    const Value* current = graph.edge_props.get(edge.etype, edge.src, edge.dst, *rule.weight_prop);
    // Bitwise equality skips the write when the stored Float already holds the score; it also
    // tells -0.0 from 0.0 and lets a NaN score match its own bits.
    if (current != nullptr && current->is_float() &&
        std::bit_cast<std::uint64_t>(current->as_float()) == std::bit_cast<std::uint64_t>(score)) {
        return;
    }
    graph.edge_props.set(edge.etype, edge.src, edge.dst, *rule.weight_prop, Value::Float(score));
}

void add_desired_edge(const EdgeKey& edge, ProvSets& prov, const RuleGraph& graph) {
    if (prov.rule_set().contains(edge)) return;
    // When add_edge returns false, the edge already existed outside this rule's ownership, so it
    // is left unrecorded.
    if (graph.topology.add_edge(edge.etype, edge.src, edge.dst)) prov.insert(edge, graph);
}

void apply_desired(const RuleDef& rule, const DesiredMap& desired, NodeId n, RetractScope scope,
                   ProvSets& prov, ApplyLimits limits, const RuleGraph& graph) {
    for (const EdgeKey& edge : stale_edges(desired, n, scope, prov)) {
        retract_edge(edge, prov, graph);
    }
    // An empty map only retracts, and the edge type is not interned.
    if (desired.empty()) return;
    const SymbolId etype = graph.interner.intern(rule.edge_type);
    for (const auto& [pair, score] : desired) {
        const EdgeKey edge{etype, pair.first, pair.second};
        if (!prov.rule_set().contains(edge)) {
            // limits is a copy, but tripped is a reference, so once it is set it stays set for the
            // caller and for every later call that shares it. Example: with cap 3 and three owned
            // edges, every new pair is skipped and the latch trips.
            if (limits.tripped || prov.rule_set().size() >= limits.cap) {
                limits.tripped = true;
                continue;  // owned edges further on still get their weights refreshed
            }
            add_desired_edge(edge, prov, graph);
        }
        refresh_weight(rule, edge, score, graph);
    }
}

void apply_per_src_top_k(const RuleDef& rule, NodeId source, const DesiredMap& desired,
                         ProvSets& prov, const RuleGraph& graph) {
    for (const EdgeKey& edge : stale_edges(desired, source, RetractScope::FromSource, prov)) {
        retract_edge(edge, prov, graph);
    }
    if (desired.empty()) return;
    const SymbolId etype = graph.interner.intern(rule.edge_type);
    for (const auto& [pair, score] : desired) {
        const EdgeKey edge{etype, pair.first, pair.second};
        add_desired_edge(edge, prov, graph);
        refresh_weight(rule, edge, score, graph);
    }
}

}  // namespace tervane
