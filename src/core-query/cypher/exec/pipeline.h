// The depth-first generator of the streaming strategies: row operators chained over one
// shared row, each handing every extension of the row to the next, the last to `sink`.
// Nothing is materialized, and a Stop from the sink ends every operator at once. A label
// scan directly followed by a filter `var.field OP literal` on its variable reads the field
// instead and skips the filter (same rows, same order).
#pragma once

#include <span>

#include "core-query/cypher/exec/exec_types.h"
#include "core-query/cypher/plan_op.h"

namespace tervane::query::exec {

// REQUIRES: every op satisfies is_row_op.
[[nodiscard]] Result<Flow> run_pipeline(const EvalEnv& env, std::span<const cypher::PlanOp> ops,
                                        Row& row, Emit sink);

}  // namespace tervane::query::exec
