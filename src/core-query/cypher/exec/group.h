// Grouped aggregation: rows are grouped by their key items (1 and 1.0 together, 0.0 and
// -0.0 apart, lists and maps with null) into an insertion-ordered table of at most kRowCap
// groups, each with one accumulator per aggregate. The output has the key columns first,
// then the aggregate columns. Key values come from each group's first row; in row form a
// key that is a bare variable keeps that row's cell, so a node grouped by a WITH is still a
// node afterwards (its properties and edges stay reachable).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "core-query/agg_acc.h"
#include "core-query/cypher/exec/exec_types.h"
#include "core-query/cypher/plan_op.h"
#include "core-query/row_key.h"
#include "core-query/result_set.h"

namespace tervane::query::exec {

class GroupTable {
public:
    explicit GroupTable(const cypher::GroupAggregate& op) : op_(op) {}

    // Fails with the group-limit text, or with an error from a key or an aggregate.
    [[nodiscard]] Status add(const EvalEnv& env, const Row& row);
    // Appends a group whose keys are all properties (so their cells are their values'
    // cells), with one accumulator per aggregate, for producers that group on their own.
    // REQUIRES: fewer than kRowCap groups, key_values and accs sized as the operator says.
    void append_group(ResultRow key_values, std::vector<AggAcc> accs);
    [[nodiscard]] const cypher::GroupAggregate& op() const { return op_; }
    // Key and aggregate column names, keys first.
    [[nodiscard]] std::vector<std::string> columns() const;
    // Groups in order of first appearance; one group of fresh accumulators when there are no
    // keys and no rows came.
    [[nodiscard]] std::vector<ResultRow> finish() const;
    // The same groups as cells, in the same order.
    [[nodiscard]] std::vector<Row> finish_cells() const;

private:
    struct Group {
        ResultRow key_values;
        Row key_cells;
        std::vector<AggAcc> accs;
    };

    Group fresh_group(ResultRow key_values, Row key_cells) const;
    // Calls emit(group) per output group (a fresh one for an empty keyless table).
    template <typename F>
    void for_each_output(F&& emit) const;

    const cypher::GroupAggregate& op_;
    std::vector<Group> groups_;
    absl::flat_hash_map<RowKey, std::size_t> index_;
    // Reused per row so that rows of existing groups allocate nothing here.
    RowKey scratch_key_;
    ResultRow scratch_values_;
};

// The identity of a group with these key values: 1 and 1.0 together, 0.0 and -0.0 apart.
[[nodiscard]] RowKey group_key_of(const ResultRow& key_values);

// "group count exceeds ... distinct keys; ...": more than kRowCap groups.
[[nodiscard]] GraphError group_cap_error();

// Streams the producer ops into a table.
[[nodiscard]] Status group_stream(const EvalEnv& env, std::span<const cypher::PlanOp> producer,
                                  GroupTable& table);
// The groups as a result set (grouped RETURN).
[[nodiscard]] ResultSet build_group_projected(const GroupTable& table);
// The groups as rows with each column written to the slot of its name (grouped WITH).
[[nodiscard]] RowList group_result_to_rows(const EvalEnv& env, const GroupTable& table);

}  // namespace tervane::query::exec
