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
#include <span>
#include <utility>
#include <vector>

#include "absl/container/btree_map.h"
#include "absl/functional/function_ref.h"
#include "core-rules/engine/desired_map.h"
#include "core-rules/engine/rule_graph.h"
#include "core-rules/engine/rule_index.h"
#include "core-rules/rule_def.h"

namespace tervane {

// Adds to `out` the matching pairs around `n`, which plays the role `n_side` (n is the
// source of its pairs when n_side is Source). Candidates come from the other side's index,
// or, for a source of a KeyMatch-rooted rule, from the key its field names. Self-pairs and
// nodes without the other side's label are skipped.
void collect_desired(const RuleDef& rule, const RuleIndex& index, NodeId n, Side n_side,
                     const RuleGraph& graph, std::optional<NodeId> excluded, DesiredMap& out);

// The same pairs handed one by one to `sink`, in no fixed order: a sink must not depend on
// the order it is handed pairs in.
using PairSink = absl::FunctionRef<void(const NodePair& pair, double score)>;
void collect_desired_into(const RuleDef& rule, const RuleIndex& index, NodeId n, Side n_side,
                          const RuleGraph& graph, std::optional<NodeId> excluded, PairSink sink);

// Whether (a, score_a) ranks before (b, score_b) among one source's pairs: higher score
// (a total order over doubles), then the destination's key in byte order, then the pair.
[[nodiscard]] bool ranks_before(const NodePair& a, double score_a, const NodePair& b,
                                double score_b, const RuleGraph& graph);

// One source's k best pairs while its pairs stream in, ranked as filter_src_top_k ranks
// them (score, then destination key, then the pair order), so that take() equals
// filter_src_top_k of the whole map without building it. Borrows `graph` for the keys.
class SourceBest {
public:
    SourceBest(std::uint64_t k, const RuleGraph& graph) : k_(k), graph_(graph) {}
    void offer(const NodePair& pair, double score);
    [[nodiscard]] DesiredMap take();

private:
    struct Entry {
        NodePair pair;
        double score = 0.0;
    };
    // True when a ranks before b.
    bool better(const Entry& a, const Entry& b) const;

    const std::uint64_t k_;
    const RuleGraph& graph_;
    // A heap whose top is the worst entry kept.
    std::vector<Entry> heap_;
};

// For an exact rule whose whole predicate is one VectorSimilar and whose sides have one
// label, n's pairs in both roles from one pass over the stored vectors: pairs (n, m) to
// `as_source` and (m, n), with the same score, to `as_destination`. Of the pairs
// collect_desired_into gives for each role, only those are left out that can change
// neither n's `source_k` best nor pass a source's floor in `floors`. False, having handed
// out nothing, when the rule does not qualify or n's stored vectors are not its current
// value.
bool collect_desired_both_roles(const RuleDef& rule, const RuleIndex& index, NodeId n,
                                const RuleGraph& graph, std::uint64_t source_k,
                                const KeptBest& floors, PairSink as_source,
                                PairSink as_destination);

// collect_desired_into for an exact rule whose whole predicate is one VectorSimilar, less
// the pairs that cannot matter: as a source, n wants only its `source_k` best; as a
// destination, only the pairs that `floors` does not shut out (required for that role).
// False, having handed out nothing, when the rule does not qualify or n's stored vector is
// not its current value.
bool collect_vector_pairs_pruned(const RuleDef& rule, const RuleIndex& index, NodeId n,
                                 Side n_side, const RuleGraph& graph,
                                 std::optional<NodeId> excluded, std::uint64_t source_k,
                                 const KeptBest* floors, PairSink sink);

// For an exact rule whose whole predicate is one VectorSimilar: each source's k best pairs,
// the map best_of_source would give, found for many sources in one pass over the stored
// destination vectors. An entry is absent where that source must take the general path
// (its stored vector is not its current value), and every entry is absent for other rules.
// `excluded` takes no part, as a source or as a destination.
[[nodiscard]] std::vector<std::optional<DesiredMap>> exact_vector_best_of_sources(
    const RuleDef& rule, const RuleIndex& index, std::span<const NodeId> sources,
    std::uint64_t k, const RuleGraph& graph, std::optional<NodeId> excluded = std::nullopt);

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

// The limited map of source s under a rule with ranked groups (ranked_field), read off the
// front of s's group: the same map as filter_src_top_k of compute_desired for s, without
// scoring the group. `excluded` is skipped as a destination.
[[nodiscard]] DesiredMap ranked_best_of_source(const RuleDef& rule, const RuleIndex& index,
                                               NodeId s, const RuleGraph& graph,
                                               std::optional<NodeId> excluded = std::nullopt);

// At most k entries of one source's map: highest score first, ties by the destination's key
// in ascending byte order, stable.
[[nodiscard]] DesiredMap filter_src_top_k(const DesiredMap& desired, std::uint64_t k,
                                          const RuleGraph& graph);

}  // namespace tervane
