// RuleEngine: keeps, for every rule, exactly the derived edges its predicate calls for, and
// remembers why each exists. The database calls the hooks while it applies a logged
// mutation; each hook recomputes the derived edges around the node concerned through the
// rule's candidate indexes, changes the live topology and edge properties lent in the
// RuleGraph, keeps the provenance (per-rule edge sets, the owned set, the touching index),
// counts rule firings, latches unbudgeted rules that grow past the trip cap, and records an
// EngineEdgeDelta per change while delta recording is on.
//
// Everything is ordered: rules are visited in byte order of their names, nodes and pairs in
// ascending id order, so the same mutations always give the same edges, deltas and ties.
// The engine never logs and hooks never fail; rule management checks everything before it
// changes anything and reports RuleInvalid or RuleNotFound.
//
// Single-threaded: the database's mutex serialises every call. A RuleGraph is borrowed for
// the duration of one call only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core-rules/engine/apply_desired.h"
#include "core-rules/engine/desired.h"
#include "core-rules/engine/edge_delta.h"
#include "core-rules/engine/node_change.h"
#include "core-rules/engine/prov_sets.h"
#include "core-rules/engine/rule_graph.h"
#include "core-rules/engine/rule_index.h"
#include "core-rules/rule_def.h"
#include "core-storage/graph_error.h"

namespace tervane {

// Vector removals on an approximate rule's destination side past which it is rebuilt.
inline constexpr std::uint64_t kDriftRebuildThreshold = 256;

struct EngineOptions {
    std::uint64_t trip_cap = kTripCap;
    std::uint64_t drift_threshold = kDriftRebuildThreshold;
};

// `rule "name" already exists` / `rule "name" not found`.
std::string rule_exists_message(std::string_view name);
std::string rule_not_found_message(std::string_view name);

class RuleEngine {
public:
    using RuleMap = std::map<std::string, RuleDef, std::less<>>;
    using IndexMap = std::map<std::string, RuleIndex, std::less<>>;
    using TripMap = std::map<std::string, bool, std::less<>>;
    using FireMap = std::map<std::string, std::uint64_t, std::less<>>;

    explicit RuleEngine(EngineOptions options = {}) : options_(options) {}

    // Validates, indexes every live node, backfills the rule's edges (tripping at the cap)
    // and sets its fire count to the number of nodes of its labels. Fails with RuleInvalid
    // carrying the validation message or "rule {name:?} already exists", changing nothing.
    [[nodiscard]] Status create_rule(RuleDef rule, const RuleGraph& graph);
    // Retracts the rule's edges and forgets it, then rebuilds the remaining rules of the
    // same edge type, whose shared edges just left the topology. RuleNotFound(name) when
    // there is no such rule.
    [[nodiscard]] Status delete_rule(std::string_view name, const RuleGraph& graph);
    // Re-indexes the rule and brings its edges to exactly the desired set, setting or
    // clearing the latch for unbudgeted rules. RuleNotFound(name) when there is no such rule.
    [[nodiscard]] Status rebuild(std::string_view name, const RuleGraph& graph);

    // After a node insert (WholeNode), a property set or a property removal.
    void on_node_changed(NodeId node, const NodeChange& change, const RuleGraph& graph);
    // After a node's key changed from `old_key`: re-derives around it as after an insert.
    void on_node_renamed(NodeId node, std::string_view old_key, const RuleGraph& graph);
    // After a user edge was added or removed: re-derives the source of via-hop rules that
    // follow this edge type.
    void on_edge_changed(std::string_view edge_type, NodeId src, NodeId dst,
                         const RuleGraph& graph);
    // Before a node's slot is freed, while its properties and edges are still readable:
    // retracts every derived edge touching it and lets budgeted sources and the sources of
    // via-hop rules it was a via node for re-derive without it.
    void on_node_removed(NodeId node, const RuleGraph& graph);

    [[nodiscard]] bool is_owned(SymbolId etype, NodeId src, NodeId dst) const {
        return prov_.owned.contains(EdgeKey{etype, src, dst});
    }
    // False for a name that is not a rule.
    [[nodiscard]] bool is_tripped(std::string_view name) const;
    [[nodiscard]] std::optional<std::uint64_t> fire_count(std::string_view name) const;
    [[nodiscard]] const ProvenanceMap& provenance() const { return prov_.provenance; }
    // Empty when nothing derived touches the node.
    // Valid until the next change of the engine.
    [[nodiscard]] std::span<const TouchEntry> provenance_touching(NodeId node) const;
    [[nodiscard]] std::size_t provenance_touching_len(NodeId node) const {
        return provenance_touching(node).size();
    }
    [[nodiscard]] const RuleIds& rule_ids() const { return prov_.rule_ids; }

    // Deltas from `mark` (an earlier pending_len()) to the end; empty past the end.
    // Valid until the next change of the engine.
    [[nodiscard]] std::span<const EngineEdgeDelta> pending_deltas_since(std::size_t mark) const;
    [[nodiscard]] std::size_t pending_len() const { return pending_.size(); }
    std::vector<EngineEdgeDelta> drain_pending_deltas();
    void set_record_deltas(bool on) { record_deltas_ = on; }
    [[nodiscard]] bool record_deltas() const { return record_deltas_; }

    void queue_rebuild_needed(std::string_view name);
    // The queued names in name order; the queue is left empty.
    std::vector<std::string> take_rebuild_needed();

    // Derives the owned set, the touching index and the rule ids from the per-rule
    // provenance sets.
    void rebuild_by_node() { prov_.rebuild_by_node(); }

    [[nodiscard]] const RuleMap& rules() const { return rules_; }
    [[nodiscard]] const TripMap& trips() const { return trips_; }
    [[nodiscard]] const FireMap& fires() const { return fires_; }
    [[nodiscard]] const RuleIndex* rule_index(std::string_view name) const;
    [[nodiscard]] bool indexes_loaded() const { return indexes_loaded_; }
    [[nodiscard]] const EngineOptions& options() const { return options_; }

private:
    // How a node's side-index entries change before it is filed again.
    struct InsertOnly {};
    struct PropertyReplaced {
        std::string_view field;
        const Value* previous;
    };
    struct KeyReplaced {
        std::string_view old_key;
    };
    using IndexUpdate = std::variant<InsertOnly, PropertyReplaced, KeyReplaced>;

    // Builds every rule's indexes from the live nodes when they are not built yet.
    void ensure_loaded(const RuleGraph& graph);
    void reindex_all(const RuleGraph& graph);
    void index_all_nodes(const RuleDef& rule, RuleIndex& index, const RuleGraph& graph) const;
    void fit_clusters(const RuleDef& rule, RuleIndex& index) const;
    void check_drift(const RuleDef& rule, const RuleIndex& index);

    void node_changed(NodeId node, const IndexUpdate& update, const RuleGraph& graph);
    void plain_rule_changed(const RuleDef& rule, RuleIndex& index, NodeId node, bool is_source,
                            bool is_destination, const RuleGraph& graph);
    void via_rule_changed(const RuleDef& rule, const RuleSymbols& symbols, NodeId node,
                          SymbolId label, const RuleGraph& graph);
    // Recomputes source s's whole desired map and applies it: limited to max_edges when
    // set, else around s under the latch (changing nothing while latched for via-hop rules).
    void recompute_source(const RuleDef& rule, NodeId source, const RuleGraph& graph,
                          std::optional<NodeId> excluded);
    // Sources whose via nodes include `via`: its neighbours over via_edge against via_dir.
    std::vector<NodeId> sources_via(const RuleDef& rule, const RuleSymbols& symbols, NodeId via,
                                    const RuleGraph& graph, std::optional<NodeId> excluded) const;
    // Sources that own an edge of the rule into `node`.
    std::vector<NodeId> owners_into(std::string_view rule, NodeId node) const;

    void backfill(const RuleDef& rule, const RuleIndex& index, const RuleGraph& graph);
    void rebuild_edges(const RuleDef& rule, const RuleIndex& index, const RuleGraph& graph);
    std::uint64_t count_role_nodes(const RuleDef& rule, const RuleGraph& graph) const;

    ProvSets prov_sets(std::string_view rule);
    bool& latch(std::string_view rule);
    void bump_fires(std::string_view rule, std::uint64_t by);

    EngineOptions options_;
    RuleMap rules_;
    IndexMap indexes_;
    ProvenanceState prov_;
    TripMap trips_;
    FireMap fires_;
    std::set<std::string, std::less<>> rebuild_queue_;
    std::vector<EngineEdgeDelta> pending_;
    bool record_deltas_ = false;
    bool indexes_loaded_ = false;
};

}  // namespace tervane
