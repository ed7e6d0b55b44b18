// RuleEngine: keeps, for every rule, exactly the derived edges its predicate calls for, and
// remembers why each exists. The database calls the hooks while it applies a logged
// mutation; each hook recomputes the derived edges around the node concerned through the
// rule's candidate indexes, changes the live topology and edge properties lent in the
// RuleGraph, keeps the provenance (per-rule edge sets, the touching index),
// counts rule firings, latches unbudgeted rules that grow past the trip cap, and records an
// EngineEdgeDelta per change while delta recording is on.
//
// Everything is ordered: rules are visited in byte order of their names, nodes and pairs in
// ascending id order, so the same mutations always give the same edges, deltas and ties.
// The engine never logs and hooks never fail; rule management checks everything before it
// changes anything and reports RuleInvalid or RuleNotFound.
//
// A restored engine (from_persist) waits with empty side indexes and may hold the raw
// snapshot bytes of its HNSW graphs, IVF cells and provenance, and the candidate indexes
// stored beside the snapshot, in four retained slots, or a RetainedSource that fills them
// the first time any call needs them. Every hook and rule-management call first makes that
// provenance live and, while rules exist, makes the indexes resident (the lazy load): each
// rule restores the indexes stored for it, or else files the live nodes, and takes the
// retained HNSW and IVF state. Stored indexes file the snapshot's nodes; they stand in for
// the live ones because every change of a node reaches a hook, which loads before it files
// the change. Until the lazy load the read-only provenance calls answer from a once-filled
// LazyProvenance decoded from the retained bytes, while is_owned reads only the live
// provenance.
//
// Single-threaded: the database's mutex serialises every call. The retained slots have
// mutexes of their own, because read-only calls on a shared engine may read them; each is
// locked alone, never two together. A RuleGraph is borrowed for the duration of one call only.
// Movable, not copyable.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "absl/container/btree_set.h"
#include "common/bytes.h"
#include "core-rules/engine/apply_desired.h"
#include "core-rules/engine/desired.h"
#include "core-rules/engine/edge_delta.h"
#include "core-rules/engine/lazy_provenance.h"
#include "core-rules/engine/node_change.h"
#include "core-rules/engine/persisted_state.h"
#include "core-rules/engine/prov_sets.h"
#include "core-rules/engine/retained_slot.h"
#include "core-rules/engine/retained_source.h"
#include "core-rules/engine/rule_graph.h"
#include "core-rules/engine/rule_index.h"
#include "core-rules/engine/side_index_file.h"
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
    // Rule name -> latch, rule name -> fire count: the forms a snapshot stores them in.
    using TripMap = mapped_snapshot::TripMap;
    using FireMap = mapped_snapshot::FireMap;

    explicit RuleEngine(EngineOptions options = {}) : options_(options) {}

    // A restored engine, waiting: the rules by name (a later definition replaces an earlier
    // one of the same name), each with empty side indexes; the provenance as given, with the
    // touching index derived from it; latch false and fire count 0 for rules
    // missing from `trips` / `fires` (entries for other names stay); nothing retained.
    [[nodiscard]] static RuleEngine from_persist(std::vector<RuleDef> rules,
                                                 const mapped_snapshot::ProvenanceMap& provenance,
                                                 TripMap trips, FireMap fires,
                                                 EngineOptions options = {});
    // The rules in name order, the provenance (as provenance() answers it), trips and fires.
    [[nodiscard]] PersistedRuleState to_persist() const;

    // Validates, runs the lazy load (even without rules, so the engine is live afterwards),
    // indexes every live node, backfills the rule's edges (tripping at the cap) and sets its
    // fire count to the number of nodes of its labels. Fails with RuleInvalid carrying the
    // validation message or "rule {name:?} already exists", changing nothing.
    [[nodiscard]] Status create_rule(RuleDef rule, const RuleGraph& graph);
    // After the lazy load: retracts the rule's edges and forgets it, then rebuilds the
    // remaining rules of the same edge type, whose shared edges just left the topology.
    // RuleNotFound(name) when there is no such rule.
    [[nodiscard]] Status delete_rule(std::string_view name, const RuleGraph& graph);
    // After the lazy load: re-indexes the rule and brings its edges to exactly the desired
    // set, setting or clearing the latch for unbudgeted rules. RuleNotFound(name) when there
    // is no such rule.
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

    // Reads the live provenance alone: a snapshot's provenance counts only once it is
    // resident (ensure_provenance_loaded_mut, or any hook).
    [[nodiscard]] bool is_owned(SymbolId etype, NodeId src, NodeId dst) const {
        return prov_.owns(EdgeKey{etype, src, dst});
    }
    // False for a name that is not a rule.
    [[nodiscard]] bool is_tripped(std::string_view name) const;
    [[nodiscard]] std::optional<std::uint64_t> fire_count(std::string_view name) const;
    // The provenance calls below answer from the retained bytes while provenance_is_retained()
    // (decoding them once), else from the live provenance. References and spans are valid
    // until the next change of the engine.
    [[nodiscard]] const ProvenanceMap& provenance() const {
        return readable_provenance().provenance;
    }
    // Empty when nothing derived touches the node.
    [[nodiscard]] std::span<const TouchEntry> provenance_touching(NodeId node) const;
    [[nodiscard]] std::size_t provenance_touching_len(NodeId node) const {
        return provenance_touching(node).size();
    }
    // Names for the rule ids of provenance_touching.
    [[nodiscard]] const RuleIds& rule_ids() const { return readable_provenance().rule_ids; }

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

    // Derives the touching index and the rule ids from the per-rule
    // provenance sets.
    void rebuild_by_node() { prov_.rebuild_by_node(); }

    [[nodiscard]] const RuleMap& rules() const { return rules_; }
    [[nodiscard]] const TripMap& trips() const { return trips_; }
    [[nodiscard]] const FireMap& fires() const { return fires_; }
    [[nodiscard]] const RuleIndex* rule_index(std::string_view name) const;
    [[nodiscard]] bool indexes_loaded() const { return indexes_loaded_; }
    // An HNSW graph that an approximate rule keeps over the `field` vectors of every `label`
    // node (first rule by name; its destination side before its source side), or null. Only
    // loaded indexes are consulted: a waiting engine answers null.
    [[nodiscard]] const HnswIndex* vector_graph(std::string_view label,
                                                std::string_view field) const;
    [[nodiscard]] const EngineOptions& options() const { return options_; }

    // Retained snapshot state (persist.cpp). The stores drop the old content; empty bytes
    // store absence. retain_from defers the stores to the first call that needs the state.
    void retain_from(RetainedSource::Producer producer);
    void store_snapshot_state(HnswStateMap hnsw, Bytes ivf_bytes);
    void store_provenance_bytes(Bytes bytes);
    [[nodiscard]] bool provenance_is_retained() const;
    // Takes the retained provenance bytes (if any) and makes what they decode to live:
    // every triple joins its rule's set, and the touching index and rule
    // ids are derived anew. Bytes that do not validate count as no provenance.
    void ensure_provenance_loaded_mut();
    // The whole lazy load now, while the indexes are not loaded, even without rules.
    void consume_retained_state_eager(const RuleGraph& graph);
    // Rebuilds every rule's side indexes, from `stored` where it holds them (not for an
    // approximate rule whose graphs must be built) and else from the live nodes; approximate
    // rules then take their IVF cells from `ivf` or, without an entry there, fit them afresh.
    // Sets indexes_loaded.
    // Rules named in `whole_graphs` (both sides' blobs decode) skip building the graphs
    // that load_hnsw_state would replace anyway.
    void reindex_all_load_ivf(const RuleGraph& graph, IvfStateMap ivf,
                              const std::set<std::string, std::less<>>& whole_graphs = {},
                              const SideIndexFile* stored = nullptr);
    // Installs the non-empty blobs of approximate rules over the graphs re-indexing built;
    // other names and undecodable blobs change nothing.
    void load_hnsw_state(const HnswStateMap& hnsw);
    // Per approximate rule, in name order: both sides' graphs in the HNSW binary form
    // (an empty blob for a side without a graph).
    [[nodiscard]] HnswStateMap export_hnsw_state() const;
    // What a snapshot stores: the retained blobs unchanged while the engine still waits
    // and holds some, else export_hnsw_state().
    [[nodiscard]] HnswStateMap export_hnsw_state_passthrough() const;
    // Per approximate rule, in name order: both sides' IVF cells.
    [[nodiscard]] IvfStateMap export_ivf_state() const;
    // Absent when no IVF bytes are retained.
    [[nodiscard]] std::optional<Bytes> retained_ivf_bytes_clone() const;
    // What "snapshot.sides" holds beside a snapshot of the engine as it is, whose file begins
    // with `snapshot_head`: the indexes once loaded; while the engine waits, the retained
    // stored indexes (its nodes have not changed since); else no rule.
    [[nodiscard]] Bytes side_index_file(ByteSpan snapshot_head) const;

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

    // Makes retained provenance live and, while rules exist and the indexes are not
    // loaded, builds them with the retained HNSW and IVF state.
    void lazy_load(const RuleGraph& graph);
    // Empties the HNSW, IVF and stored-index slots (one at a time) and builds the indexes
    // from them.
    void load_retained(const RuleGraph& graph);
    // The index of an approximate rule named `name`; null for any other name.
    RuleIndex* approximate_index(std::string_view name);
    const ProvenanceState& readable_provenance() const;
    // Runs the retained source, if one is pending, into the retained slots.
    void pull_retained() const;
    // With build_graphs false the sides' HNSW graphs are left empty (members are still
    // recorded), for a caller that installs restored graphs over them.
    void index_all_nodes(const RuleDef& rule, RuleIndex& index, const RuleGraph& graph,
                         bool build_graphs = true) const;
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
    // Budgeted rules (ranked_budget.cpp). The limited map of source s: read off the ranked
    // groups when the rule has them, else filter_src_top_k of its whole desired map.
    DesiredMap best_of_source(const RuleDef& rule, NodeId source, const RuleGraph& graph,
                              std::optional<NodeId> excluded) const;
    // apply_per_src_top_k for s; a pair that could not be added clears best_current.
    void apply_best(const RuleDef& rule, NodeId source, const DesiredMap& best,
                    const RuleGraph& graph);
    // A destination change under a ranked rule whose state is current: only the sources
    // that owned an edge to `node` and those whose best k it now enters are re-derived; for
    // every other source the full recomputation would change nothing.
    // A restored rule checks the node's group first (RuleIndex::ranked_restored).
    void ranked_destination_changed(const RuleDef& rule, RuleIndex& index, NodeId node,
                                    const RuleGraph& graph);
    // Whether every one of `sources` (the sources filed under `group`'s value) but `changed`
    // and the `rederived` owns exactly its best k without `changed` (ranked rules; each pair
    // scores 1.0).
    bool ranked_group_holds(const RuleDef& rule, const RankedGroups::Group& group,
                            const NodeIdSet& sources, const absl::btree_set<NodeId>& rederived,
                            NodeId changed, const RuleGraph& graph) const;
    // A source that desires a changed destination, with the pair's score.
    struct Entering {
        NodeId source;
        double score;
    };
    // The sources that desire `node` as a destination now, less those whose kept best k
    // shuts it out by score alone.
    void gather_entering(const RuleDef& rule, const RuleIndex& index, NodeId node,
                         const RuleGraph& graph, std::vector<Entering>& out) const;
    // The same for other budgeted exact rules, from each source's kept best k: a source
    // of `entering` that does not own an edge to the node takes it in when it ranks before
    // its worst kept pair (or it keeps fewer than k); owners and sources the cache does
    // not know yet are re-derived in full.
    void kept_destination_changed(const RuleDef& rule, const RuleIndex& index, NodeId node,
                                  std::span<const Entering> entering, const RuleGraph& graph);
    // best_of_source for each of `sources`, in their order; an exact single-vector rule
    // scores them all in one pass over the stored vectors.
    std::vector<DesiredMap> best_of_sources(const RuleDef& rule, std::span<const NodeId> sources,
                                            const RuleGraph& graph,
                                            std::optional<NodeId> excluded) const;
    // No other rule derives the rule's edge type, so all it owns is its own doing.
    bool derives_type_alone(const RuleDef& rule) const;
    // Whether what `source` owns of the rule is exactly the edges to `destinations`
    // (ascending) and, when the rule sets a weight, each weighs `score` bit for bit.
    bool owns_exactly(const RuleDef& rule, NodeId source, std::span<const NodeId> destinations,
                      double score, const RuleGraph& graph) const;
    // No other rule derives the rule's edge type; when one does, clears best_current on
    // every rule of that type.
    bool claim_edge_type(const RuleDef& rule);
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

    // Filled by pull_retained from const calls too, hence mutable.
    mutable RetainedSource retained_source_;
    mutable RetainedSlot<HnswStateMap> retained_hnsw_blobs_;
    mutable RetainedSlot<std::optional<Bytes>> retained_ivf_bytes_;
    mutable RetainedSlot<std::optional<Bytes>> retained_provenance_bytes_;
    mutable RetainedSlot<std::shared_ptr<const SideIndexFile>> retained_side_indexes_;
    LazyProvenance lazy_provenance_;
};

}  // namespace tervane
