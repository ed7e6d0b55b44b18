// Counting and grouping straight off the property columns: a label scan, with or without a
// filter folded into it (pipeline.h), feeding count(*), count(var) or count(var.field) of the
// scanned variable, grouped or not by properties of that variable. Such a producer is read
// a block of 64 node ids at a time (column_scan.h): labels, filter and keys are decided on
// integers, doubles, bytes and string codes, and a Value is built only for a group's key
// values. Any other shape, and any field that some layer holds in a column that is not
// scalar, is left to the row-at-a-time path; the results (values, group order by first
// appearance in ascending id order, null rules, the group cap and its text) are that path's.
#pragma once

#include <optional>
#include <span>

#include "core-query/cypher/exec/exec_types.h"
#include "core-query/cypher/exec/group.h"
#include "core-query/cypher/plan_op.h"
#include "core-query/result_set.h"

namespace tervane::query::exec {

// The single aggregate's one-row result; empty when the shape is not one taken here.
[[nodiscard]] std::optional<Result<ResultSet>> column_aggregate(
    const EvalEnv& env, std::span<const cypher::PlanOp> producer, const cypher::Aggregate& agg);

// Fills `table` (which must be empty); empty, leaving it untouched, when the shape is not
// one taken here.
[[nodiscard]] std::optional<Status> column_group(const EvalEnv& env,
                                                 std::span<const cypher::PlanOp> producer,
                                                 GroupTable& table);

}  // namespace tervane::query::exec
