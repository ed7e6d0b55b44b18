// FulltextIndex: the registry of full-text enabled (label, field) pairs and, per field, the
// postings of the nodes indexed under it. Postings are keyed by field alone: when two labels
// enable the same field, their nodes share that field's postings, and the field's data is
// dropped only when the last pair naming it is disabled.
//
// Invariants:
// - a node has postings in a field only if it has a token count there (add_tokens sets both,
//   removals clear both);
// - no map is kept empty: a token without nodes, a field without tokens or counts is erased,
//   so two indexes holding the same entries compare equal however they were built.
//
// The index is derived state: it is not stored in snapshots and rebuild_all recomputes the
// postings from the stores. Not synchronized: the database handle serialises access.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/btree_map.h"
#include "absl/container/btree_set.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/inlined_vector.h"
#include "core-storage/columns_view.h"
#include "core-storage/idmap.h"
#include "core-storage/interner.h"
#include "core-storage/value.h"

namespace tervane {

class FulltextIndex {
  public:
    using LabelField = std::pair<std::string, std::string>;
    // Orders (label, field) pairs by label, then field; also compares against pairs of views.
    struct LabelFieldLess {
        using is_transparent = void;
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const {
            return std::pair<std::string_view, std::string_view>(a.first, a.second) <
                   std::pair<std::string_view, std::string_view>(b.first, b.second);
        }
    };
    using Enabled = std::set<LabelField, LabelFieldLess>;
    // Positions of one token in one node's value, in the order the tokenizer produced them.
    // Most tokens occur a few times in a value: up to four positions sit inside the btree
    // node itself (no larger than a std::vector), so walking postings does not chase a heap
    // pointer per node.
    using Positions = absl::InlinedVector<std::uint32_t, 4>;
    using NodePositions = absl::btree_map<NodeId, Positions>;
    using FieldPostings = absl::btree_map<std::string, NodePositions>;   // token -> node -> ...
    using Postings = std::map<std::string, FieldPostings, std::less<>>;  // field -> ...
    using NodeCounts = absl::btree_map<NodeId, std::uint64_t>;
    using TokenCounts = std::map<std::string, NodeCounts, std::less<>>;  // field -> ...

    // True when the pair was not enabled before.
    bool enable(std::string_view label, std::string_view field);
    // True when the pair was enabled. Drops the field's postings and token counts when no
    // other enabled pair names the field.
    bool disable(std::string_view label, std::string_view field);

    [[nodiscard]] bool is_enabled(std::string_view label, std::string_view field) const;
    // Some enabled pair names `field`.
    [[nodiscard]] bool field_indexed(std::string_view field) const;
    // Some enabled pair names `field` with a label other than `label`.
    [[nodiscard]] bool field_indexed_by_other(std::string_view label, std::string_view field) const;
    // Some enabled pair names `label`.
    [[nodiscard]] bool has_label(std::string_view label) const;

    // Sets the node's token count in `field` to the number of tokens of `value` and appends
    // each token's position to the node's postings. Earlier entries of the node stay: callers
    // replacing a value call remove_node_field first.
    void add_tokens(NodeId node, std::string_view field, const Value& value);
    // Removes the node from every field. Costs the node's own tokens plus a lookup per field.
    void remove_node(NodeId node);
    void remove_node_field(NodeId node, std::string_view field);

    // Recomputes the postings of every enabled field: clears them, then indexes each node id
    // below `slot_count` whose entry in `labels` names an existing symbol (an unset entry is
    // all ones) under every enabled pair of that label, with the field's value read through
    // `columns` when it has one.
    void rebuild_all(std::uint64_t slot_count, std::span<const SymbolId> labels,
                     const Interner& interner, const ColumnsView& columns);

    [[nodiscard]] const Enabled& enabled() const { return enabled_; }
    [[nodiscard]] const Postings& postings() const { return postings_; }
    [[nodiscard]] const TokenCounts& token_counts() const { return token_counts_; }
    // The sum of the field's token counts, kept as they change so that ranking need not
    // walk every node for the average length.
    [[nodiscard]] std::uint64_t total_tokens(std::string_view field) const;
    // The nodes of `field` whose positions leave gaps (a List of several worded elements):
    // the only ones where a phrase may hold in the joined text but not at consecutive
    // positions here. Null when the field has none.
    [[nodiscard]] const absl::btree_set<NodeId>* gapped_nodes(std::string_view field) const;

    // Compares the registry, postings and token counts.
    bool operator==(const FulltextIndex& other) const;

  private:
    // Removes the field's postings, token counts and token lists.
    void clear_field(std::string_view field);
    void set_total_tokens(std::string_view field, std::uint64_t total);

    Enabled enabled_;
    Postings postings_;
    TokenCounts token_counts_;
    // Derived from enabled_: how many enabled pairs name each field.
    std::map<std::string, std::size_t, std::less<>> field_pairs_;
    // Derived from postings_: field -> node -> the distinct tokens the node has postings
    // under, so that removing a node does not walk the whole field.
    std::map<std::string, absl::flat_hash_map<NodeId, std::vector<std::string>>, std::less<>>
        node_tokens_;
    // Derived from token_counts_: field -> the sum of its counts (absent when zero).
    std::map<std::string, std::uint64_t, std::less<>> total_tokens_;
    // Derived from postings_ and token_counts_: field -> nodes whose last position is not
    // their token count less one.
    std::map<std::string, absl::btree_set<NodeId>, std::less<>> gapped_;
};

}  // namespace tervane
