// The lone-aggregate forms: one result column, exactly one row holding the aggregate of
// every producer row (COUNT gives 0 and the others null over no rows).
#pragma once

#include <span>

#include "core-query/cypher/exec/exec_types.h"
#include "core-query/cypher/plan_op.h"
#include "core-query/result_set.h"

namespace tervane::query::exec {

// Streams the producer ops into one accumulator without materializing rows.
[[nodiscard]] Result<ResultSet> agg_stream(const EvalEnv& env,
                                           std::span<const cypher::PlanOp> producer,
                                           const cypher::Aggregate& agg);
// Feeds an already built row list.
[[nodiscard]] Result<ResultSet> aggregate_rows(const EvalEnv& env, const cypher::Aggregate& agg,
                                               const RowList& rows);

}  // namespace tervane::query::exec
