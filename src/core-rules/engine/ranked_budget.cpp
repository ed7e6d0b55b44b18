// The budgeted side of RuleEngine: each source's best k, read off the ranked groups where
// the rule has them, and the destination hook that visits only the sources whose best k
// actually moves.
#include <algorithm>
#include <bit>
#include <compare>
#include <span>
#include <vector>

#include "absl/container/btree_map.h"
#include "absl/container/btree_set.h"
#include "core-rules/engine/rule_engine.h"

namespace tervane {

DesiredMap RuleEngine::best_of_source(const RuleDef& rule, NodeId source, const RuleGraph& graph,
                                      std::optional<NodeId> excluded) const {
    const RuleIndex* index = rule_index(rule.name);
    if (index != nullptr && index->ranked) {
        return ranked_best_of_source(rule, *index, source, graph, excluded);
    }
    const std::uint64_t k = rule.max_edges.value_or(kTripCap);
    if (rule.is_via_hop() || index == nullptr) {
        return filter_src_top_k(desired_of_source(rule, index, source, graph, excluded), k,
                                graph);
    }
    // Only the k best are kept while the pairs stream in; the whole map is never built.
    SourceBest best(k, graph);
    const auto offer = [&](const NodePair& pair, double score) { best.offer(pair, score); };
    if (!collect_vector_pairs_pruned(rule, *index, source, Side::Source, graph, excluded, k,
                                     nullptr, offer)) {
        collect_desired_into(rule, *index, source, Side::Source, graph, excluded, offer);
    }
    return best.take();
}

void RuleEngine::apply_best(const RuleDef& rule, NodeId source, const DesiredMap& best,
                            const RuleGraph& graph) {
    ProvSets prov = prov_sets(rule.name);
    apply_per_src_top_k(rule, source, best, prov, graph);
    auto found = indexes_.find(rule.name);
    if (found == indexes_.end()) return;
    RuleIndex& index = found->second;
    if (index.kept) index.kept->set(source, best);
    if (!index.best_current || best.empty()) return;
    const std::optional<SymbolId> etype = graph.interner.get(rule.edge_type);
    for (const auto& [pair, score] : best) {
        if (!etype || !prov.rule_set().contains(EdgeKey{*etype, pair.first, pair.second})) {
            index.best_current = false;
            return;
        }
    }
}

std::vector<DesiredMap> RuleEngine::best_of_sources(const RuleDef& rule,
                                                    std::span<const NodeId> sources,
                                                    const RuleGraph& graph,
                                                    std::optional<NodeId> excluded) const {
    std::vector<DesiredMap> out;
    out.reserve(sources.size());
    const RuleIndex* index = rule_index(rule.name);
    std::vector<std::optional<DesiredMap>> found(sources.size());
    // Many sources share one pass over the stored vectors; a few are cheaper apart, each
    // scoring exactly only what its sketches cannot settle.
    constexpr std::size_t kSharedPass = 64;
    if (index != nullptr && !index->ranked && rule.max_edges && sources.size() >= kSharedPass) {
        found = exact_vector_best_of_sources(rule, *index, sources, *rule.max_edges, graph,
                                             excluded);
    }
    for (std::size_t slot = 0; slot < sources.size(); ++slot) {
        out.push_back(found[slot] ? std::move(*found[slot])
                                  : best_of_source(rule, sources[slot], graph, excluded));
    }
    return out;
}

void RuleEngine::gather_entering(const RuleDef& rule, const RuleIndex& index, NodeId node,
                                 const RuleGraph& graph, std::vector<Entering>& out) const {
    if (*rule.max_edges == 0) return;
    const auto sink = [&](const NodePair& pair, double score) {
        if (!index.kept->shuts_out(pair.first, score)) out.push_back({pair.first, score});
    };
    if (!collect_vector_pairs_pruned(rule, index, node, Side::Destination, graph, std::nullopt,
                                     0, &*index.kept, sink)) {
        collect_desired_into(rule, index, node, Side::Destination, graph, std::nullopt, sink);
    }
}

void RuleEngine::kept_destination_changed(const RuleDef& rule, const RuleIndex& index,
                                          NodeId node, std::span<const Entering> entering,
                                          const RuleGraph& graph) {
    const std::uint64_t k = *rule.max_edges;
    // Per source to re-derive: its new best k when it follows from what it kept, or
    // nothing when it must be scored in full.
    absl::btree_map<NodeId, std::optional<DesiredMap>> plan;
    for (const NodeId owner : owners_into(rule.name, node)) plan.emplace(owner, std::nullopt);
    for (const auto& [source, score] : k > 0 ? entering : std::span<const Entering>{}) {
        if (plan.contains(source)) continue;
        if (!index.kept->knows(source)) {
            plan.emplace(source, std::nullopt);
            continue;
        }
        // The node was not among this source's best k (it owned no edge to it), and
        // nothing else changed: the new best k is the old one with the node offered. One
        // that keeps k pairs all scoring above it was already left out.
        const NodePair pair{source, node};
        const KeptPairs& kept = index.kept->of(source);
        std::optional<std::size_t> worst;
        if (kept.size() >= k) {
            for (std::size_t idx = 0; idx < kept.size(); ++idx) {
                if (!worst || ranks_before({source, kept[*worst].first}, kept[*worst].second,
                                           {source, kept[idx].first}, kept[idx].second,
                                           graph)) {
                    worst = idx;
                }
            }
            if (!ranks_before(pair, score, {source, kept[*worst].first}, kept[*worst].second,
                              graph)) {
                continue;
            }
        }
        DesiredMap best;
        for (std::size_t idx = 0; idx < kept.size(); ++idx) {
            if (idx == worst) continue;
            best.emplace(NodePair{source, kept[idx].first}, kept[idx].second);
        }
        best.emplace(pair, score);
        plan.emplace(source, std::move(best));
    }
    // The sources scored in full share one pass over the other side.
    std::vector<NodeId> in_full;
    for (const auto& [source, best] : plan) {
        if (!best && source != node) in_full.push_back(source);
    }
    std::vector<DesiredMap> full = best_of_sources(rule, in_full, graph, std::nullopt);
    std::size_t next_full = 0;
    for (auto& [source, best] : plan) {
        if (source == node) continue;
        apply_best(rule, source, best ? *best : full[next_full++], graph);
    }
}

void RuleEngine::ranked_destination_changed(const RuleDef& rule, RuleIndex& index,
                                            NodeId node, const RuleGraph& graph) {
    const std::uint64_t k = *rule.max_edges;
    const RuleSymbols symbols = resolve_symbols(rule, graph.interner);
    absl::btree_set<NodeId> affected;
    for (const NodeId owner : owners_into(rule.name, node)) affected.insert(owner);

    // Of the sources that desire the node now, those it does not rank among the best k of
    // keep their best k: it was not there before either, and nothing else moved.
    const ValueKey* group_key = nullptr;
    const RankedGroups::Group* group = index.ranked->group_of_node(node, &group_key);
    const NodeIdSet* group_sources = nullptr;
    if (group != nullptr) {
        auto sources = index.source.postings().find(*group_key);
        if (sources != index.source.postings().end()) group_sources = &sources->second;
    }
    if (group != nullptr && k > 0 && symbols.src_label) {
        const std::uint64_t position = index.ranked->position_below(node, k + 1);
        if (position < k) {
            // Even a source ranked before it in the group leaves it among the first k.
            if (group_sources != nullptr) affected.insert(group_sources->begin(), group_sources->end());
        } else if (position == k) {
            // Only a source that is itself one of the k members ahead makes room for it.
            std::uint64_t seen = 0;
            for (auto it = group->begin(); it != group->end() && seen < k; ++it, ++seen) {
                if (graph.label_of(it->id) == symbols.src_label) affected.insert(it->id);
            }
        }
    }
    if (group_sources != nullptr && index.ranked_restored &&
        !index.ranked_checked.contains(*group_key)) {
        // The sources left alone above must own exactly their best k without the node.
        if (!ranked_group_holds(rule, *group, *group_sources, affected, node, graph)) {
            affected.insert(group_sources->begin(), group_sources->end());
        }
        index.ranked_checked.insert(*group_key);
    }
    for (const NodeId source : affected) {
        if (source == node) continue;
        apply_best(rule, source, ranked_best_of_source(rule, index, source, graph), graph);
    }
}

bool RuleEngine::ranked_group_holds(const RuleDef& rule, const RankedGroups::Group& group,
                                    const NodeIdSet& sources,
                                    const absl::btree_set<NodeId>& rederived, NodeId changed,
                                    const RuleGraph& graph) const {
    // Every source here ranks the same group: its best k are the first k of the group's
    // destinations other than itself and `changed`, so the first k + 1 serve them all.
    const std::uint64_t k = *rule.max_edges;
    const RuleSymbols symbols = resolve_symbols(rule, graph.interner);
    std::vector<NodeId> ahead;
    for (auto it = group.begin(); it != group.end() && ahead.size() <= k; ++it) {
        if (it->id == changed || graph.label_of(it->id) != symbols.dst_label) continue;
        ahead.push_back(it->id);
    }
    std::vector<NodeId> best;
    best.reserve(ahead.size());
    for (const NodeId source : sources) {
        if (source == changed || rederived.contains(source)) continue;
        best.clear();
        for (const NodeId destination : ahead) {
            if (best.size() == k) break;
            if (destination != source) best.push_back(destination);
        }
        std::ranges::sort(best);
        if (!owns_exactly(rule, source, best, 1.0, graph)) return false;
    }
    return true;
}

bool RuleEngine::derives_type_alone(const RuleDef& rule) const {
    for (const auto& [name, other] : rules_) {
        if (name != rule.name && other.edge_type == rule.edge_type) return false;
    }
    return true;
}

bool RuleEngine::owns_exactly(const RuleDef& rule, NodeId source,
                              std::span<const NodeId> destinations, double score,
                              const RuleGraph& graph) const {
    auto want = destinations.begin();
    if (const std::optional<std::uint32_t> rule_id = prov_.rule_ids.find(rule.name)) {
        for (const TouchEntry& entry : prov_.touching_of_rule(source, *rule_id)) {
            if (entry.src != source) continue;
            if (want == destinations.end() || *want != entry.dst) return false;
            if (rule.weight_prop) {
                const Value* weight =
                    graph.edge_props.get(entry.etype, entry.src, entry.dst, *rule.weight_prop);
                if (weight == nullptr || !weight->is_float() ||
                    std::bit_cast<std::uint64_t>(weight->as_float()) !=
                        std::bit_cast<std::uint64_t>(score)) {
                    return false;
                }
            }
            ++want;
        }
    }
    return want == destinations.end() &&
           (destinations.empty() || graph.interner.get(rule.edge_type));
}

bool RuleEngine::claim_edge_type(const RuleDef& rule) {
    bool alone = true;
    for (const auto& [name, other] : rules_) {
        if (name != rule.name && other.edge_type == rule.edge_type) alone = false;
    }
    if (alone) return true;
    for (const auto& [name, other] : rules_) {
        if (other.edge_type != rule.edge_type) continue;
        if (auto index = indexes_.find(name); index != indexes_.end()) {
            index->second.best_current = false;
        }
    }
    return false;
}

}  // namespace tervane
