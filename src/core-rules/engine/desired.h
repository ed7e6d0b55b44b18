// Desired maps: the derived edges a rule should have around one node, as an ordered map
// (source id, destination id) -> match score. compute_desired finds them for a plain rule
// through the other side's candidate index and re-checks every candidate; via-hop rules scan
// (compute_desired_via). filter_src_top_k keeps one source's k best.
//
// `excluded` names a node that must not take part although it is still readable: the node
// being removed, during its own removal.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "absl/container/btree_map.h"
#include "core-rules/engine/rule_graph.h"
#include "core-rules/engine/rule_index.h"
#include "core-rules/rule_def.h"

namespace tervane {

using NodePair = std::pair<NodeId, NodeId>;
using DesiredMap = absl::btree_map<NodePair, double>;

// Adds to `out` the matching pairs around `n`, which plays the role `n_side` (n is the
// source of its pairs when n_side is Source). Candidates come from the other side's index,
// or, for a source of a KeyMatch-rooted rule, from the key its field names. Self-pairs and
// nodes without the other side's label are skipped.
void collect_desired(const RuleDef& rule, const RuleIndex& index, NodeId n, Side n_side,
                     const RuleGraph& graph, std::optional<NodeId> excluded, DesiredMap& out);

[[nodiscard]] DesiredMap compute_desired(const RuleDef& rule, const RuleIndex& index, NodeId n,
                                         Side n_side, const RuleGraph& graph,
                                         std::optional<NodeId> excluded = std::nullopt);

// Via-hop rules. When n is a destination, every source is scanned against n alone;
// otherwise n must be a source and every destination is scanned. A pair (s, d), d != s,
// matches when the predicate holds between at least one via node of s and d, with the best
// score among them.
[[nodiscard]] DesiredMap compute_desired_via(const RuleDef& rule, NodeId n, bool n_is_destination,
                                             const RuleGraph& graph,
                                             std::optional<NodeId> excluded = std::nullopt);

// The whole desired map of source s under either kind of rule. `index` is not read for
// via-hop rules; a plain rule without one derives nothing.
[[nodiscard]] DesiredMap desired_of_source(const RuleDef& rule, const RuleIndex* index, NodeId s,
                                           const RuleGraph& graph,
                                           std::optional<NodeId> excluded = std::nullopt);

// At most k entries of one source's map: highest score first, ties by the destination's key
// in ascending byte order, stable.
[[nodiscard]] DesiredMap filter_src_top_k(const DesiredMap& desired, std::uint64_t k,
                                          const RuleGraph& graph);

}  // namespace tervane
