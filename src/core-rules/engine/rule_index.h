// RuleIndex: a plain rule's two candidate indexes — the source side over nodes of
// `src_label` and the destination side over nodes of `dst_label` — together with the
// candidate description both sides are filed by and the set of fields the predicate reads.
// Via-hop rules scan instead and keep their sides empty.
//
// Also the symbols a rule refers to, resolved against the interner for one call: a label or
// edge type that was never interned resolves to nothing, and the rule then derives nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/btree_set.h"
#include "absl/container/flat_hash_map.h"
#include "core-rules/candidate_spec.h"
#include "core-rules/engine/kept_best.h"
#include "core-rules/engine/ranked_groups.h"
#include "core-rules/rule_def.h"
#include "core-rules/side_index.h"
#include "core-storage/interner.h"

namespace tervane {

struct RuleIndex {
    SideIndex source{Side::Source};
    SideIndex destination{Side::Destination};
    CandidateSpec spec;
    // The ByKey leaves of `spec` (a Union), the only entries that depend on node keys;
    // absent when there are none.
    std::optional<CandidateSpec> key_spec;
    absl::btree_set<std::string> fields;
    // Budgeted FieldEqual rules only: the destination side in rank order.
    std::optional<RankedGroups> ranked;
    // Other budgeted exact plain rules: each source's best k as last applied.
    std::optional<KeptBest> kept;
    // Every source owns exactly its best k with their weights (with `kept`, every source the
    // cache knows; after a reopen, every source of a checked group or known to the cache),
    // so a destination change need only visit the sources whose best k it enters or leaves.
    // Cleared when a pair cannot be added (an edge of the type exists already), when a user
    // edge of the type changes, or when another rule derives the same type; set again by
    // create_rule and rebuild, and by a restore when the rule derives its type alone.
    bool best_current = false;
    // A ranked rule restored from a snapshot trusts its restored edges a group at a time:
    // the first destination change in a group (a key form of the ranked field) checks that
    // every source the shortcut would leave alone owns exactly its best k, and re-derives
    // them all when one does not. Checked groups are listed; unrestored rules check none.
    bool ranked_restored = false;
    absl::btree_set<ValueKey> ranked_checked;

    SideIndex& side(Side which) { return which == Side::Source ? source : destination; }
    const SideIndex& side(Side which) const {
        return which == Side::Source ? source : destination;
    }
};

// Empty sides for `rule`; approximate rules get HNSW graphs seeded by the rule name.
RuleIndex make_rule_index(const RuleDef& rule);

// The field of a rule whose sources keep their best k by rank alone: plain, exact, budgeted
// and comparing one field for equality; null for every other rule.
const std::string* ranked_field(const RuleDef& rule);

// The k of an approximate search: max_edges when set and above 64, else 64.
std::uint64_t approx_search_k(const RuleDef& rule);

// The field whose vectors an approximate side's HNSW graph holds: the field of every
// ByVectorApprox leaf of `spec`. Null when there is none, or when leaves of several fields
// share the graph, which then mixes them.
const std::string* approx_graph_field(const CandidateSpec& spec);

struct RuleSymbols {
    std::optional<SymbolId> src_label;
    std::optional<SymbolId> dst_label;
    std::optional<SymbolId> via_label;
    std::optional<SymbolId> via_edge;

    [[nodiscard]] bool is_source(SymbolId label) const { return src_label == label; }
    [[nodiscard]] bool is_destination(SymbolId label) const { return dst_label == label; }
    [[nodiscard]] bool is_via(SymbolId label) const { return via_label == label; }
};

RuleSymbols resolve_symbols(const RuleDef& rule, const Interner& interner);

// The direction in which `via_edge` is followed from a source.
inline Direction via_direction(const RuleDef& rule) {
    return rule.via_dir.value_or(Direction::Out);
}
inline Direction reverse(Direction dir) {
    return dir == Direction::Out ? Direction::In : Direction::Out;
}

}  // namespace tervane
