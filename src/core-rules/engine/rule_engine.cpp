/*
 * Manages the rule set and rebuilds each rule's derived edges from its candidate indexes.
 * create_rule and rebuild replace a rule's index, file the live nodes into it, and then bring the
 * edges to the desired set. Budgeted rules go source by source through for_each_source_best, which
 * batches sources for the exact-vector and GeoRadius fast paths. Unbudgeted rules check their
 * total against the trip cap. Small helpers create the provenance set, latch and fire count for a
 * rule name on first use, and answer the read-only queries.
 */
#include "core-rules/engine/rule_engine.h"

#include <utility>
#include <variant>
#include <vector>

#include "common/text_format.h"
#include "core-rules/engine/desired.h"
#include "core-rules/engine/geo_best.h"
#include "core-rules/engine/graph_node.h"

namespace tervane {

namespace {

// Calls apply(source, best) for every live source of the budgeted rule, in id order, with
// the source's best k. An exact single-vector rule (exact_vector_best_of_sources) or a
// single-GeoRadius rule (geo_best_of_sources) finds them a block of sources at a time;
// `best_of` answers the others, and the sources of a block left to the general path.
template <typename BestOf, typename Apply>
void for_each_source_best(const RuleDef& rule, const RuleIndex* index, SymbolId src_label,
                          const RuleGraph& graph, BestOf&& best_of, Apply&& apply) {
    // Batched sources are flushed every 64: for 130 sources, blocks run at 64 and 128, and the
    // last 2 run after the walk.
    constexpr std::size_t kBlock = 64;
    // The batched paths need an index without ranked groups on a rule that does not hop through
    // via nodes.
    const bool plain = index != nullptr && !index->ranked && !rule.is_via_hop();
    const bool vector = plain && !rule.approximate &&
                        std::holds_alternative<pred::VectorSimilar>(rule.predicate.node);
    const pred::GeoRadius* geo = plain ? geo_rule_predicate(rule) : nullptr;
    std::optional<GeoPoints> points;
    // The point set is built once per call and shared by every block.
    if (geo != nullptr) points.emplace(graph, geo->field);
    std::vector<NodeId> block;
    const auto run_block = [&] {
        // A block only fills when `vector` or `geo` is set, so the GeoRadius branch always has
        // `points`. Callers reach this only with max_edges set.
        std::vector<std::optional<DesiredMap>> found =
            vector ? exact_vector_best_of_sources(rule, *index, block, *rule.max_edges, graph)
                   : geo_best_of_sources(rule, *index, block, *rule.max_edges, graph, *points);
        for (std::size_t slot = 0; slot < block.size(); ++slot) {
            // A slot the batched pass left empty falls back to `best_of`, so every source is
            // applied exactly once and in id order.
            apply(block[slot], found[slot] ? std::move(*found[slot]) : best_of(block[slot]));
        }
        block.clear();
    };
    for_each_live_with_label(graph, src_label, [&](NodeId source) {
        // Without a batched path each source is answered and applied at once.
        if (!vector && geo == nullptr) {
            apply(source, best_of(source));
            return;
        }
        block.push_back(source);
        if (block.size() == kBlock) run_block();
    });
    // Flushes the final partial block.
    if (!block.empty()) run_block();
}

}  // namespace

std::string rule_exists_message(std::string_view name) {
    return "rule " + quoted(name) + " already exists";
}

std::string rule_not_found_message(std::string_view name) {
    return "rule " + quoted(name) + " not found";
}

Status RuleEngine::create_rule(RuleDef rule, const RuleGraph& graph) {
    // Validation and the duplicate check come before any change, so a failure leaves the engine as
    // it was.
    if (std::optional<std::string> problem = validate(rule)) {
        return std::unexpected(GraphError::rule_invalid(std::move(*problem)));
    }
    if (rules_.contains(rule.name)) {
        return std::unexpected(GraphError::rule_invalid(rule_exists_message(rule.name)));
    }
    // Restored rules get their indexes and retained state first: the new rule's own
    // indexes mark them all loaded.
    consume_retained_state_eager(graph);

    // `name` refers to the key inside the map node, which stays valid while the rule is stored.
    const auto rule_it = rules_.emplace(rule.name, std::move(rule)).first;
    const std::string& name = rule_it->first;
    const RuleDef& def = rule_it->second;
    // try_emplace never overwrites, so a leftover index under this name is erased first to make
    // room for a fresh one.
    indexes_.erase(name);
    RuleIndex& index = indexes_.try_emplace(name, make_rule_index(def)).first->second;
    // An existing provenance set for the name is kept; the latch and fire count are reset.
    prov_.provenance.try_emplace(name);
    trips_.insert_or_assign(name, false);
    fires_.insert_or_assign(name, 0);

    // Via-hop rules file no nodes here.
    if (!def.is_via_hop()) index_all_nodes(def, index, graph);
    fit_clusters(def, index);
    // Best-k state counts as current only for ranked or kept rules that are the sole deriver of
    // their edge type.
    index.best_current = (index.ranked || index.kept) && claim_edge_type(def);
    backfill(def, index, graph);
    // Replaces the count rather than adding to it, unlike rebuild.
    fires_[name] = count_role_nodes(def, graph);
    indexes_loaded_ = true;
    return {};
}

Status RuleEngine::delete_rule(std::string_view name, const RuleGraph& graph) {
    const auto rule_it = rules_.find(name);
    if (rule_it == rules_.end()) {
        return std::unexpected(GraphError::rule_not_found(std::string(name)));
    }
    // The rule's edges may still sit in retained provenance.
    lazy_load(graph);
    // The name and edge type are copied before the erase destroys the stored rule.
    const std::string deleted(name);
    const std::string edge_type = rule_it->second.edge_type;
    rules_.erase(rule_it);
    if (auto it = indexes_.find(deleted); it != indexes_.end()) indexes_.erase(it);
    if (auto it = trips_.find(deleted); it != trips_.end()) trips_.erase(it);
    if (auto it = fires_.find(deleted); it != fires_.end()) fires_.erase(it);
    if (auto it = rebuild_queue_.find(deleted); it != rebuild_queue_.end()) {
        rebuild_queue_.erase(it);
    }

    if (auto prov_it = prov_.provenance.find(deleted); prov_it != prov_.provenance.end()) {
        // The edge list is copied first, so retraction can change the rule's set while the loop
        // walks a fixed list.
        const std::vector<EdgeKey> edges(prov_it->second.begin(), prov_it->second.end());
        ProvSets prov(prov_it->first, prov_it->second, prov_, pending_, record_deltas_);
        for (const EdgeKey& edge : edges) retract_edge(edge, prov, graph);
        prov_.provenance.erase(prov_it);
    }

    // Collected first, then rebuilt in name order. Each rebuild re-adds edges of the shared type
    // that were just retracted.
    std::vector<std::string> same_type;
    for (const auto& [other, def] : rules_) {
        if (def.edge_type == edge_type) same_type.push_back(other);
    }
    for (const std::string& other : same_type) {
        // Cannot fail: the name was just read from the rule map.
        (void)rebuild(other, graph);
    }
    return {};
}

Status RuleEngine::rebuild(std::string_view name, const RuleGraph& graph) {
    const auto rule_it = rules_.find(name);
    if (rule_it == rules_.end()) {
        return std::unexpected(GraphError::rule_not_found(std::string(name)));
    }
    lazy_load(graph);
    // A rule rebuilt now no longer needs its queued rebuild.
    if (auto it = rebuild_queue_.find(name); it != rebuild_queue_.end()) rebuild_queue_.erase(it);
    const RuleDef& rule = rule_it->second;

    indexes_.erase(rule_it->first);
    RuleIndex& index = indexes_.try_emplace(rule_it->first, make_rule_index(rule)).first->second;
    if (!rule.is_via_hop()) index_all_nodes(rule, index, graph);
    fit_clusters(rule, index);
    index.best_current = (index.ranked || index.kept) && claim_edge_type(rule);
    // Unlike backfill, this also retracts owned edges that are no longer desired.
    rebuild_edges(rule, index, graph);
    // Adds the role-node count to the existing fire count.
    bump_fires(rule.name, count_role_nodes(rule, graph));
    return {};
}

void RuleEngine::index_all_nodes(const RuleDef& rule, RuleIndex& index, const RuleGraph& graph,
                                 bool build_graphs) const {
    const RuleSymbols symbols = resolve_symbols(rule, graph.interner);
    // When neither label has a symbol, no node can carry it, so nothing is filed.
    if (!symbols.src_label && !symbols.dst_label) return;
    // With one label on both sides the two graphs see the same inserts in the same order:
    // the source side takes a copy instead of building the same graph again.
    const bool one_graph =
        build_graphs && rule.approximate && symbols.src_label == symbols.dst_label;
    // While deferred, a side records members without building its graph. The source side defers
    // when it will copy the destination's graph, and both sides defer when graphs are not wanted.
    index.source.defer_hnsw(one_graph || !build_graphs);
    index.destination.defer_hnsw(!build_graphs);
    const std::uint64_t end = graph.scan_end();
    // Every slot below scan_end is checked; slots without a label are skipped.
    for (std::uint64_t id = 0; id < end; ++id) {
        const auto node = static_cast<NodeId>(id);
        const std::optional<SymbolId> label = graph.label_of(node);
        if (!label) continue;
        const GraphNode current(graph, node);
        // A node whose label is on both sides is filed on both.
        if (symbols.is_source(*label)) index.source.insert(index.spec, node, current);
        if (symbols.is_destination(*label)) {
            index.destination.insert(index.spec, node, current);
            // Only destination nodes go into ranked groups.
            if (index.ranked) index.ranked->refile(node, current);
        }
    }
    index.source.defer_hnsw(false);
    index.destination.defer_hnsw(false);
    // The copy comes after deferral ends, so the destination graph is complete when it is shared.
    if (one_graph) index.source.share_hnsw_from(index.destination);
}

void RuleEngine::fit_clusters(const RuleDef& rule, RuleIndex& index) const {
    if (!rule.approximate) return;
    index.source.fit_ivf_clusters(rule.name);
    index.destination.fit_ivf_clusters(rule.name);
}

void RuleEngine::backfill(const RuleDef& rule, const RuleIndex& index, const RuleGraph& graph) {
    const RuleSymbols symbols = resolve_symbols(rule, graph.interner);
    if (!symbols.src_label) return;
    ProvSets prov = prov_sets(rule.name);
    bool& tripped = latch(rule.name);
    bool stopped = false;
    // Budgeted rules keep at most max_edges per source and take no trip-cap check here.
    if (rule.max_edges) {
        for_each_source_best(
            rule, &index, *symbols.src_label, graph,
            [&](NodeId source) { return best_of_source(rule, source, graph, std::nullopt); },
            [&](NodeId source, const DesiredMap& best) { apply_best(rule, source, best, graph); });
        return;
    }
    // Once `stopped` is set, the remaining sources are skipped.
    for_each_live_with_label(graph, *symbols.src_label, [&](NodeId source) {
        if (stopped) return;
        const DesiredMap desired = desired_of_source(rule, &index, source, graph);
        if (desired.empty()) return;
        const SymbolId etype = graph.interner.intern(rule.edge_type);
        for (const auto& [pair, score] : desired) {
            const EdgeKey edge{etype, pair.first, pair.second};
            // Edges the rule already owns do not count against the cap and only get their weight
            // refreshed.
            if (!prov.rule_set().contains(edge)) {
                // The set can reach the cap but not pass it: with a cap of 3 and 3 owned edges,
                // the next new edge trips the latch and ends the backfill.
                if (prov.rule_set().size() >= options_.trip_cap) {
                    tripped = true;
                    stopped = true;
                    return;
                }
                add_desired_edge(edge, prov, graph);
            }
            refresh_weight(rule, edge, score, graph);
        }
    });
}

void RuleEngine::rebuild_edges(const RuleDef& rule, const RuleIndex& index,
                               const RuleGraph& graph) {
    const RuleSymbols symbols = resolve_symbols(rule, graph.interner);
    if (rule.max_edges) {
        // Source by source, as a change of each would: retractions and additions of one
        // source are recorded together.
        if (!symbols.src_label) return;
        for_each_source_best(
            rule, &index, *symbols.src_label, graph,
            [&](NodeId source) { return best_of_source(rule, source, graph, std::nullopt); },
            [&](NodeId source, const DesiredMap& best) { apply_best(rule, source, best, graph); });
        return;
    }
    ProvSets prov = prov_sets(rule.name);
    bool& tripped = latch(rule.name);

    // All desired pairs are gathered before any change, so the cap check sees the rule's full
    // total.
    DesiredMap all;
    if (symbols.src_label) {
        for_each_live_with_label(graph, *symbols.src_label, [&](NodeId source) {
            const DesiredMap desired = desired_of_source(rule, &index, source, graph);
            all.insert(desired.begin(), desired.end());
        });
    }
    // Over the cap, the latch is set and the owned edges are left untouched. Exactly at the cap,
    // the rebuild goes ahead.
    if (all.size() > options_.trip_cap) {
        tripped = true;
        return;
    }
    tripped = false;

    // The owned edges are copied because retracting changes the set being read.
    const std::vector<EdgeKey> owned(prov.rule_set().begin(), prov.rule_set().end());
    for (const EdgeKey& edge : owned) {
        if (!all.contains(NodePair{edge.src, edge.dst})) retract_edge(edge, prov, graph);
    }
    if (all.empty()) return;
    const SymbolId etype = graph.interner.intern(rule.edge_type);
    for (const auto& [pair, score] : all) {
        const EdgeKey edge{etype, pair.first, pair.second};
        // Every desired pair is passed through add_desired_edge, including pairs the rule already
        // owns.
        add_desired_edge(edge, prov, graph);
        refresh_weight(rule, edge, score, graph);
    }
}

std::uint64_t RuleEngine::count_role_nodes(const RuleDef& rule, const RuleGraph& graph) const {
    const RuleSymbols symbols = resolve_symbols(rule, graph.interner);
    std::uint64_t count = 0;
    const std::uint64_t end = graph.scan_end();
    for (std::uint64_t id = 0; id < end; ++id) {
        const std::optional<SymbolId> label = graph.label_of(static_cast<NodeId>(id));
        // A node matching both sides is counted once.
        if (label && (symbols.is_source(*label) || symbols.is_destination(*label))) ++count;
    }
    return count;
}

ProvSets RuleEngine::prov_sets(std::string_view rule) {
    auto it = prov_.provenance.find(rule);
    // The set is created empty on first use, so a ProvSets always has a set to wrap.
    if (it == prov_.provenance.end()) it = prov_.provenance.try_emplace(std::string(rule)).first;
    return ProvSets(it->first, it->second, prov_, pending_, record_deltas_);
}

bool& RuleEngine::latch(std::string_view rule) {
    auto it = trips_.find(rule);
    // A missing latch starts cleared; bump_fires likewise starts a missing count at 0.
    if (it == trips_.end()) it = trips_.try_emplace(std::string(rule), false).first;
    return it->second;
}

void RuleEngine::bump_fires(std::string_view rule, std::uint64_t by) {
    auto it = fires_.find(rule);
    if (it == fires_.end()) it = fires_.try_emplace(std::string(rule), 0).first;
    it->second += by;
}

std::vector<NodeId> RuleEngine::owners_into(std::string_view rule, NodeId node) const {
    std::vector<NodeId> owners;
    const std::optional<std::uint32_t> rule_id = prov_.rule_ids.find(rule);
    if (!rule_id) return owners;
    for (const TouchEntry& entry : prov_.touching_of_rule(node, *rule_id)) {
        // Only edges that end at `node` are kept, and self-edges are left out.
        if (entry.dst == node && entry.src != node) owners.push_back(entry.src);
    }
    return owners;
}

bool RuleEngine::is_tripped(std::string_view name) const {
    // Latches kept for names that are not rules read as false.
    if (!rules_.contains(name)) return false;
    auto it = trips_.find(name);
    return it != trips_.end() && it->second;
}

std::optional<std::uint64_t> RuleEngine::fire_count(std::string_view name) const {
    auto it = fires_.find(name);
    if (it == fires_.end()) return std::nullopt;
    return it->second;
}

std::span<const TouchEntry> RuleEngine::provenance_touching(NodeId node) const {
    return readable_provenance().touching.of(node);
}

std::span<const EngineEdgeDelta> RuleEngine::pending_deltas_since(std::size_t mark) const {
    // A mark equal to pending_len() gives an empty span.
    if (mark >= pending_.size()) return {};
    return std::span<const EngineEdgeDelta>(pending_).subspan(mark);
}

std::vector<EngineEdgeDelta> RuleEngine::drain_pending_deltas() {
    std::vector<EngineEdgeDelta> out;
    // Swapping hands over the buffer and leaves pending_ empty.
    out.swap(pending_);
    return out;
}

void RuleEngine::queue_rebuild_needed(std::string_view name) {
    if (!rebuild_queue_.contains(name)) rebuild_queue_.emplace(name);
}

std::vector<std::string> RuleEngine::take_rebuild_needed() {
    // The names come out in name order because the queue is an ordered set.
    std::vector<std::string> out(rebuild_queue_.begin(), rebuild_queue_.end());
    rebuild_queue_.clear();
    return out;
}

const RuleIndex* RuleEngine::rule_index(std::string_view name) const {
    auto it = indexes_.find(name);
    return it == indexes_.end() ? nullptr : &it->second;
}

const HnswIndex* RuleEngine::vector_graph(std::string_view label,
                                          std::string_view field) const {
    // A waiting engine answers null before any rule is checked.
    if (!indexes_loaded_) return nullptr;
    for (const auto& [name, rule] : rules_) {
        if (!rule.approximate || rule.is_via_hop()) continue;
        const RuleIndex* index = rule_index(name);
        if (index == nullptr) continue;
        const std::string* graph_field = approx_graph_field(index->spec);
        if (graph_field == nullptr || *graph_field != field) continue;
        for (const SideIndex* side : {&index->destination, &index->source}) {
            const std::string& side_label =
                side->side() == Side::Destination ? rule.dst_label : rule.src_label;
            // An empty or missing graph is passed over, and the next side or rule is tried.
            if (side_label == label && side->hnsw() && side->hnsw()->size() > 0) {
                return &*side->hnsw();
            }
        }
    }
    return nullptr;
}

}  // namespace tervane
