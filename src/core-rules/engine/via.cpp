// The via-hop side of RuleEngine: which sources a change reaches through via nodes and
// via edges, and the edge hook.
#include "absl/container/btree_set.h"
#include "core-rules/engine/rule_engine.h"

namespace tervane {

// Walks the via edges back from `via`, against the rule's direction, and keeps neighbours labelled
// as the rule's source, except `excluded`; a nullopt `excluded` equals no id. Empty when the
// symbols lack a via edge or source label.
std::vector<NodeId> RuleEngine::sources_via(const RuleDef& rule, const RuleSymbols& symbols,
                                            NodeId via, const RuleGraph& graph,
                                            std::optional<NodeId> excluded) const {
    std::vector<NodeId> sources;
    if (!symbols.via_edge || !symbols.src_label) return sources;
    const Direction back = reverse(via_direction(rule));
    for (const NodeId source : graph.neighbors.neighbors(*symbols.via_edge, back, via)) {
        if (source != excluded && graph.label_of(source) == symbols.src_label) {
            sources.push_back(source);
        }
    }
    return sources;
}

// Gathers each source whose result a change at `node` may alter: the node itself if it carries a
// source label, the sources reaching it as a via node, and, if it is a destination, the sources
// compute_desired_via pairs it with and the owners owners_into lists for it. The btree_set drops
// duplicates, so each is recomputed once, in ascending id order.
void RuleEngine::via_rule_changed(const RuleDef& rule, const RuleSymbols& symbols, NodeId node,
                                  SymbolId label, const RuleGraph& graph) {
    absl::btree_set<NodeId> affected;
    if (symbols.is_source(label)) affected.insert(node);
    if (symbols.is_via(label)) {
        for (const NodeId source : sources_via(rule, symbols, node, graph, std::nullopt)) {
            affected.insert(source);
        }
    }
    if (symbols.is_destination(label)) {
        for (const auto& [pair, score] : compute_desired_via(rule, node, true, graph)) {
            affected.insert(pair.first);
        }
        for (const NodeId owner : owners_into(rule.name, node)) affected.insert(owner);
    }
    for (const NodeId source : affected) recompute_source(rule, source, graph, std::nullopt);
}

void RuleEngine::on_edge_changed(std::string_view edge_type, NodeId src, NodeId dst,
                                 const RuleGraph& graph) {
    lazy_load(graph);
    for (const auto& [name, rule] : rules_) {
        // A user edge of a derived type may now block, or no longer block, a ranked pair.
        if (rule.edge_type == edge_type) {
            if (auto index = indexes_.find(name); index != indexes_.end()) {
                index->second.best_current = false;
            }
        }
    }
    for (const auto& [name, rule] : rules_) {
        if (!rule.is_via_hop() || *rule.via_edge != edge_type) continue;
        // With the via edge pointing Out the edge runs from source to via, so `src` is the source;
        // otherwise the roles swap. Either way an edge whose ends lack matching source and via
        // labels leaves the rule untouched.
        const bool out = via_direction(rule) == Direction::Out;
        const NodeId source = out ? src : dst;
        const NodeId via = out ? dst : src;
        const RuleSymbols symbols = resolve_symbols(rule, graph.interner);
        const std::optional<SymbolId> source_label = graph.label_of(source);
        const std::optional<SymbolId> via_label = graph.label_of(via);
        if (!source_label || !via_label || !symbols.is_source(*source_label) ||
            !symbols.is_via(*via_label)) {
            continue;
        }
        bump_fires(name, 1);
        recompute_source(rule, source, graph, std::nullopt);
    }
}

}  // namespace tervane
