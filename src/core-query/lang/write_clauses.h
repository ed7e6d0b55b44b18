// The write clauses of the general engine: CREATE, MERGE, SET, REMOVE and DELETE, each run
// over the whole table, row by row in order, recording its changes in the statement's
// TxState (nothing reaches the store here). Later rows and later clauses see the changes of
// earlier ones: a MERGE finds what an earlier row created.
//
// The data model shapes what they accept: a node has one label (none is the empty label)
// and a key (the `id` property when it is a string, a generated one when the node has no
// `id`); a relationship is its type and its two ends, so it has no properties and exists at
// most once between two nodes in one direction (CREATE of an existing one changes nothing);
// a label never changes after CREATE.
//
// Errors are QueryErrors with a bare message naming the clause.
#pragma once

#include "core-query/lang/ast.h"
#include "core-query/lang/eval.h"
#include "core-query/lang/match.h"
#include "core-query/lang/table.h"
#include "core-query/lang/tx_state.h"
#include "core-storage/graph_error.h"

namespace tervane::lang {

class WriteClauses {
public:
    // REQUIRES: ctx.tx == &tx.
    WriteClauses(const EvalContext& ctx, TxState& tx) : ctx_(ctx), tx_(tx) {}

    [[nodiscard]] Status create(const CreateClause& clause, Table& table);
    [[nodiscard]] Status merge(const MergeClause& clause, Table& table);
    [[nodiscard]] Status set(const SetClause& clause, const Table& table);
    [[nodiscard]] Status remove(const RemoveClause& clause, const Table& table);
    [[nodiscard]] Status remove_all(const DeleteClause& clause, const Table& table);

private:
    // The node, relationship and path variables `parts` add to the table, in written order.
    [[nodiscard]] static std::vector<std::string> new_names(std::span<const PatternPart> parts,
                                                            const Table& table);
    // Creates `part` for one row (laid out as `names`, of which the first `width` were
    // bound before the clause) and binds its new variables in the row.
    [[nodiscard]] Status create_part(const PatternPart& part,
                                     const std::vector<std::string>& names, std::size_t width,
                                     Row& row);
    [[nodiscard]] Result<NodeId> create_node(const NodePattern& node, const Scope& scope);
    [[nodiscard]] Result<RelVal> create_rel(const RelPattern& rel, NodeId left, NodeId right);
    // The nodes that match `node` now (labels and every property), in id order.
    [[nodiscard]] Result<std::vector<NodeId>> find_nodes(const NodePattern& node,
                                                         const Scope& scope);
    // Whether the pattern's string `id` is the key of an existing node.
    [[nodiscard]] bool key_taken(const NodePattern& node, const Scope& scope);
    [[nodiscard]] Result<ValMap> pattern_props(const std::optional<Expr>& props,
                                               const Scope& scope, const char* what);
    [[nodiscard]] Status apply_set(const SetItem& item, const Scope& scope);

    const EvalContext& ctx_;
    TxState& tx_;
};

}  // namespace tervane::lang
