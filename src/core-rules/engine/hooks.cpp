// The node hooks of RuleEngine: index maintenance and re-derivation around a changed,
// renamed or removed node.
#include <set>
#include <utility>

#include "absl/container/btree_set.h"
#include "common/overloaded.h"
#include "core-rules/engine/graph_node.h"
#include "core-rules/engine/rule_engine.h"

namespace tervane {
namespace {

// A property change on a field no index spec reads leaves that rule alone; the field is converted
// only because the set is keyed by absl::string_view.
bool reads_field(const RuleIndex& index, std::string_view field) {
    return index.fields.contains(absl::string_view(field.data(), field.size()));
}

}  // namespace

// Only approximate rules queue a rebuild, and only once the destination side's drift exceeds the
// configured threshold.
void RuleEngine::check_drift(const RuleDef& rule, const RuleIndex& index) {
    if (rule.approximate && index.destination.drift() > options_.drift_threshold) {
        queue_rebuild_needed(rule.name);
    }
}

void RuleEngine::on_node_changed(NodeId node, const NodeChange& change, const RuleGraph& graph) {
    std::visit(Overloaded{
                   [&](const node_change::WholeNode&) { node_changed(node, InsertOnly{}, graph); },
                   [&](const node_change::Property& property) {
                       // A property that did not exist before is passed as null, which
                       // PreviousValueNode reads as absent.
                       const Value* previous = property.previous ? &*property.previous : nullptr;
                       node_changed(node, PropertyReplaced{property.field, previous}, graph);
                   },
               },
               change);
}

void RuleEngine::on_node_renamed(NodeId node, std::string_view old_key, const RuleGraph& graph) {
    node_changed(node, KeyReplaced{old_key}, graph);
}

void RuleEngine::node_changed(NodeId node, const IndexUpdate& update, const RuleGraph& graph) {
    // Retained indexes and provenance are made live first, so the entries edited below are the
    // live ones rather than bytes still waiting to load.
    lazy_load(graph);
    const std::optional<SymbolId> label = graph.label_of(node);
    // A node without a label plays no role in any rule.
    if (!label) return;
    const auto* property = std::get_if<PropertyReplaced>(&update);
    const GraphNode current(graph, node);

    for (const auto& [name, rule] : rules_) {
        const RuleSymbols symbols = resolve_symbols(rule, graph.interner);
        const bool is_source = symbols.is_source(*label);
        const bool is_destination = symbols.is_destination(*label);
        const bool is_via = rule.is_via_hop() && symbols.is_via(*label);
        if (!is_source && !is_destination && !is_via) continue;
        auto index_it = indexes_.find(name);
        if (index_it == indexes_.end()) continue;
        RuleIndex& index = index_it->second;
        // Whole-node changes and renames reach every rule the node's label takes part in; a
        // property change reaches only rules whose index reads that field.
        if (property != nullptr && !reads_field(index, property->field)) continue;
        // Fires are counted only for rules that go on to process the change.
        bump_fires(name, 1);

        if (rule.is_via_hop()) {
            via_rule_changed(rule, symbols, node, *label, graph);
            continue;
        }
        // A new key changes only the key entries; other entries stay as they are filed.
        const bool reindex = !std::holds_alternative<KeyReplaced>(update) || index.key_spec;
        for (const Side side : {Side::Source, Side::Destination}) {
            if (!reindex || !(side == Side::Source ? is_source : is_destination)) continue;
            SideIndex& side_index = index.side(side);
            // Each side the node plays is refiled: the entry filed under its old state is removed,
            // then the current node is inserted.
            std::visit(Overloaded{
                           [](const InsertOnly&) {},
                           [&](const PropertyReplaced& changed) {
                               // PreviousValueNode shows the old value so that the entry filed
                               // under it is found; removing with the current value would miss it
                               // and leave a stale entry.
                               side_index.remove(
                                   index.spec, node,
                                   PreviousValueNode(current, changed.field, changed.previous));
                           },
                           [&](const KeyReplaced& changed) {
                               // Key entries were filed under the old key, so they are removed by
                               // key_spec through a node that still shows that key.
                               side_index.remove(*index.key_spec, node,
                                                 RekeyedNode(current, changed.old_key));
                           },
                       },
                       update);
            side_index.insert(index.spec, node, current);
        }
        // Ranked destinations are refiled as well, since their rank may depend on the changed
        // node.
        if (index.ranked && is_destination) index.ranked->refile(node, current);
        check_drift(rule, index);
        // Derivation runs after the indexes are current, because it queries them for candidates.
        plain_rule_changed(rule, index, node, is_source, is_destination, graph);
    }
}

void RuleEngine::plain_rule_changed(const RuleDef& rule, RuleIndex& index, NodeId node,
                                    bool is_source, bool is_destination,
                                    const RuleGraph& graph) {
    // An unbudgeted rule gathers every pair the node joins from either side into one map; Touching
    // scope lets apply_desired retract the node's edges that are no longer desired.
    if (!rule.max_edges) {
        DesiredMap desired;
        if (is_source) {
            collect_desired(rule, index, node, Side::Source, graph, std::nullopt, desired);
        }
        if (is_destination) {
            collect_desired(rule, index, node, Side::Destination, graph, std::nullopt, desired);
        }
        ProvSets prov = prov_sets(rule.name);
        apply_desired(rule, desired, node, RetractScope::Touching, prov,
                      ApplyLimits{options_.trip_cap, latch(rule.name)}, graph);
        return;
    }
    std::vector<Entering> entering;
    bool entering_known = false;
    // The combined pass needs the kept cache, because the entering check relies on its floors.
    if (is_source && is_destination && index.best_current && index.kept) {
        // Both roles from one pass over the other nodes: the node's own best k, and the
        // sources it may enter, gathered before its own pairs are applied (they do not
        // change what any other source keeps).
        SourceBest best(*rule.max_edges, graph);
        const std::uint64_t k = *rule.max_edges;
        entering_known = collect_desired_both_roles(
            rule, index, node, graph, k, *index.kept,
            [&](const NodePair& pair, double score) { best.offer(pair, score); },
            [&](const NodePair& pair, double score) {
                // With k of zero nothing can enter; shuts_out drops a source that already keeps k
                // pairs all scoring above this one.
                if (k > 0 && !index.kept->shuts_out(pair.first, score)) {
                    entering.push_back({pair.first, score});
                }
            });
        if (entering_known) apply_best(rule, node, best.take(), graph);
    }
    // When the combined pass did not run or could not settle the sources, the node's own best k is
    // found alone.
    if (is_source && !entering_known) {
        apply_best(rule, node, best_of_source(rule, node, graph, std::nullopt), graph);
    }
    // The ranked path takes precedence over the kept path and handles the destination role
    // entirely.
    if (is_destination && index.best_current && index.ranked) {
        ranked_destination_changed(rule, index, node, graph);
        return;
    }
    if (is_destination && index.best_current && index.kept) {
        // Entering sources are gathered here only when the combined pass did not already produce
        // them.
        if (!entering_known) gather_entering(rule, index, node, graph, entering);
        kept_destination_changed(rule, index, node, entering, graph);
        return;
    }
    // Without a usable ranked or kept cache, every source that owns an edge into the node or now
    // desires it is recomputed whole; the btree_set removes duplicates and orders them.
    if (is_destination) {
        // A change on the destination side can push another destination out of a source's
        // top k, or let this one in.
        absl::btree_set<NodeId> affected;
        for (const NodeId owner : owners_into(rule.name, node)) affected.insert(owner);
        for (const auto& [pair, score] :
             compute_desired(rule, index, node, Side::Destination, graph)) {
            affected.insert(pair.first);
        }
        for (const NodeId source : affected) {
            // The node's own best k, as a source, was already applied above.
            if (source != node) recompute_source(rule, source, graph, std::nullopt);
        }
    }
}

void RuleEngine::recompute_source(const RuleDef& rule, NodeId source, const RuleGraph& graph,
                                  std::optional<NodeId> excluded) {
    // Budgeted rules re-derive through best_of_source and apply_best; the rest go through the
    // desired map.
    if (rule.max_edges) {
        apply_best(rule, source, best_of_source(rule, source, graph, excluded), graph);
        return;
    }
    const DesiredMap desired =
        desired_of_source(rule, rule_index(rule.name), source, graph, excluded);
    ProvSets prov = prov_sets(rule.name);
    bool& tripped = latch(rule.name);
    // A via-hop rule whose trip latch is set is not applied again here.
    if (rule.is_via_hop() && tripped) return;
    // The map holds only the source's outgoing pairs: edges other sources derived into it
    // are not this call's to retract.
    apply_desired(rule, desired, source, RetractScope::FromSource, prov,
                  ApplyLimits{options_.trip_cap, tripped}, graph);
}

void RuleEngine::on_node_removed(NodeId node, const RuleGraph& graph) {
    lazy_load(graph);
    const std::optional<SymbolId> label = graph.label_of(node);
    // (rule name, source) pairs to re-derive once the node is gone, in that order.
    std::set<std::pair<std::string, NodeId>> refill;

    // A node without a label has no index entries, but its provenance edges are still retracted
    // below.
    if (label) {
        const GraphNode current(graph, node);
        for (const auto& [name, rule] : rules_) {
            const RuleSymbols symbols = resolve_symbols(rule, graph.interner);
            if (rule.is_via_hop()) {
                // The node's via edges vanish with it: its sources lose it as a via node.
                if (!symbols.is_via(*label)) continue;
                // The removed node is passed as excluded, so it is not counted as a via node for
                // the sources found.
                for (const NodeId source : sources_via(rule, symbols, node, graph, node)) {
                    refill.emplace(name, source);
                }
                continue;
            }
            auto index_it = indexes_.find(name);
            if (index_it == indexes_.end()) continue;
            RuleIndex& index = index_it->second;
            if (symbols.is_source(*label)) {
                index.source.remove(index.spec, node, current);
                // The source's kept pairs are forgotten, so its id starts unknown if reused.
                if (index.kept) index.kept->erase(node);
            }
            if (symbols.is_destination(*label)) {
                index.destination.remove(index.spec, node, current);
                if (index.ranked) index.ranked->remove(node);
            }
            check_drift(rule, index);
        }
    }

    if (const std::span<const TouchEntry> touching = prov_.touching.of(node); !touching.empty()) {
        // The entries are copied first: retracting edges may change the touching entries the span
        // points into.
        const std::vector<TouchEntry> entries(touching.begin(), touching.end());
        for (const TouchEntry& entry : entries) {
            const std::string& name = prov_.rule_ids.name_of(entry.rule_id);
            ProvSets prov = prov_sets(name);
            retract_edge(entry.edge(), prov, graph);
            // Only an edge into the node from another source frees a slot in that source's budget,
            // so only then is the source refilled, and only for budgeted rules.
            if (entry.dst != node || entry.src == node) continue;
            auto rule_it = rules_.find(name);
            if (rule_it != rules_.end() && rule_it->second.max_edges) {
                refill.emplace(name, entry.src);
            }
        }
    }

    // Each pass consumes one rule's run: run_end stops at the first entry with another name.
    for (auto run = refill.begin(); run != refill.end();) {
        const std::string& name = run->first;
        auto run_end = run;
        std::vector<NodeId> sources;
        for (; run_end != refill.end() && run_end->first == name; ++run_end) {
            // The removed node itself is never re-derived, even when it was listed as a source.
            if (run_end->second != node) sources.push_back(run_end->second);
        }
        run = run_end;
        auto rule_it = rules_.find(name);
        if (rule_it == rules_.end()) continue;
        const RuleDef& rule = rule_it->second;
        if (!rule.max_edges) {
            // The node is passed as excluded so that it is never chosen while it may still be in
            // the graph.
            for (const NodeId source : sources) recompute_source(rule, source, graph, node);
            continue;
        }
        // Each source's best k does not depend on what another was given, so they are
        // found together and applied in order.
        const std::vector<DesiredMap> best = best_of_sources(rule, sources, graph, node);
        for (std::size_t slot = 0; slot < sources.size(); ++slot) {
            // best holds one map per source, in the order of `sources`.
            apply_best(rule, sources[slot], best[slot], graph);
        }
    }
}

}  // namespace tervane
