// Provenance bookkeeping of derived edges: which rule owns which edge (per-rule sets), and
// every derived edge filed under both of its endpoints (the touching index), tagged with a
// dense rule id so that retraction around one node costs only the edges touching it and
// whether any rule owns an edge is a look at one short list.
//
// ProvSets borrows these pieces for one rule while the engine applies that rule's changes;
// insert and remove keep all of them in step and append an EngineEdgeDelta when recording.
// All containers are ordered, so every walk is reproducible.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/btree_map.h"
#include "absl/container/btree_set.h"
#include "absl/hash/hash.h"
#include "core-rules/engine/edge_delta.h"
#include "core-rules/engine/edge_set.h"
#include "core-rules/engine/rule_graph.h"
#include "core-rules/engine/touching_index.h"
#include "core-storage/edge_props.h"

namespace tervane {

struct EdgeKeyHash {
    std::size_t operator()(const EdgeKey& edge) const {
        return absl::HashOf(edge.etype, edge.src, edge.dst);
    }
};
// Rule name -> the derived edges it owns; names in byte order.
using ProvenanceMap = std::map<std::string, EdgeSet, std::less<>>;

// Dense ids for rule names in the touching index: a name gets the next id the first time an
// edge of it is recorded; ids are never reused or removed.
class RuleIds {
public:
    [[nodiscard]] std::optional<std::uint32_t> find(std::string_view name) const;
    std::uint32_t assign(std::string_view name);
    // REQUIRES: id was assigned.
    [[nodiscard]] const std::string& name_of(std::uint32_t id) const { return names_[id]; }
    [[nodiscard]] const std::vector<std::string>& names() const { return names_; }

    bool operator==(const RuleIds&) const = default;

private:
    std::map<std::string, std::uint32_t, std::less<>> by_name_;
    std::vector<std::string> names_;
};

struct ProvenanceState {
    ProvenanceMap provenance;
    TouchingIndex touching;
    RuleIds rule_ids;

    // Whether some rule owns the edge (the union of the per-rule sets), read off the touching
    // list of whichever end has fewer entries.
    [[nodiscard]] bool owns(const EdgeKey& edge) const;

    // The entries of `node`'s touching list that belong to rule id `rule_id`, ascending.
    // Valid until the next change.
    [[nodiscard]] std::span<const TouchEntry> touching_of_rule(NodeId node,
                                                               std::uint32_t rule_id) const;
    // Rebuilds the touching index and the rule ids from the per-rule sets, rule by rule in
    // name order and each set in order.
    void rebuild_by_node();

    bool operator==(const ProvenanceState&) const = default;
};

class ProvSets {
public:
    // REQUIRES: `rule_set` is state.provenance[rule] and outlives this object.
    ProvSets(std::string_view rule, EdgeSet& rule_set, ProvenanceState& state,
             std::vector<EngineEdgeDelta>& deltas, bool record_deltas)
        : rule_(rule), rule_set_(rule_set), state_(state), deltas_(deltas),
          record_deltas_(record_deltas) {}

    // Records an edge for the rule; false (changing nothing) when it already holds it.
    bool insert(const EdgeKey& edge, const RuleGraph& graph);
    // Forgets an edge of the rule; false (changing nothing) when it does not hold it.
    bool remove(const EdgeKey& edge, const RuleGraph& graph);

    [[nodiscard]] const EdgeSet& rule_set() const { return rule_set_; }
    [[nodiscard]] std::string_view rule() const { return rule_; }
    // Absent until the rule's first edge is recorded.
    [[nodiscard]] std::optional<std::uint32_t> rule_id() const {
        return state_.rule_ids.find(rule_);
    }
    [[nodiscard]] const ProvenanceState& state() const { return state_; }

private:
    void push_delta(const EdgeKey& edge, bool added, const RuleGraph& graph);

    std::string_view rule_;
    EdgeSet& rule_set_;
    ProvenanceState& state_;
    std::vector<EngineEdgeDelta>& deltas_;
    const bool record_deltas_;
};

}  // namespace tervane
