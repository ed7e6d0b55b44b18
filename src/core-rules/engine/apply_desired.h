// Applying a desired map to the live graph for one rule: retract the rule's edges that are
// no longer desired, add the missing ones (recording only edges the topology reports as
// new, so a user's edge or another rule's is never taken over), and refresh the weight of
// every desired pair, owned or not: each rule that derives an edge writes its weight on it.
//
// apply_desired works around one node under the rule's edge cap and trip latch;
// apply_per_src_top_k works on one source's already limited map without cap or latch.
#pragma once

#include <cstdint>

#include "core-rules/engine/desired.h"
#include "core-rules/engine/prov_sets.h"
#include "core-rules/engine/rule_graph.h"
#include "core-rules/rule_def.h"

namespace tervane {

// The owned-edge count past which an unbudgeted rule trips.
inline constexpr std::uint64_t kTripCap = 1'000'000;

// Which of the rule's edges around the node apply_desired may retract.
enum class RetractScope : std::uint8_t {
    // Every edge touching the node (the map holds both of its roles).
    Touching = 0,
    // Only edges leaving the node (the map holds the node's outgoing pairs only).
    FromSource = 1,
};

struct ApplyLimits {
    // max_edges when set, else the trip cap.
    std::uint64_t cap = kTripCap;
    bool& tripped;
};

void apply_desired(const RuleDef& rule, const DesiredMap& desired, NodeId n, RetractScope scope,
                   ProvSets& prov, ApplyLimits limits, const RuleGraph& graph);

void apply_per_src_top_k(const RuleDef& rule, NodeId source, const DesiredMap& desired,
                         ProvSets& prov, const RuleGraph& graph);

// Removes an edge from the topology and its properties, and from the rule's provenance.
void retract_edge(const EdgeKey& edge, ProvSets& prov, const RuleGraph& graph);

// Adds the pair to the topology unless the rule owns it, and records it for the rule when the
// topology reports it as new; the edge is present afterwards either way.
void add_desired_edge(const EdgeKey& edge, ProvSets& prov, const RuleGraph& graph);

// Sets the rule's weight property to the score, when the rule has one.
void refresh_weight(const RuleDef& rule, const EdgeKey& edge, double score,
                    const RuleGraph& graph);

}  // namespace tervane
