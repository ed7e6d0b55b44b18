// plan: turns a parsed read Query into the flat operator list the executor runs. It checks
// everything that needs no data (bound variables, bare relationship returns, unique return
// columns, ORDER BY keys), picks each pattern's access path (key lookup, label scan, join on
// a bound node, reversed expansion) and names anonymous nodes `_n0`, `_n1`, ... and
// relationships `_r0`, ... skipping names already bound. Deterministic; reads no data.
//
// Errors are QueryError values with the "plan: " prefix, e.g.
// "plan: unbound variable `b` in ORDER BY". Planning stops at the first error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core-query/cypher/ast.h"
#include "core-query/cypher/plan_op.h"
#include "core-storage/graph_error.h"

namespace tervane::cypher {

[[nodiscard]] Result<std::vector<PlanOp>> plan(const Query& query);

// The number of rows a streaming run needs to produce (last exact LIMIT plus last exact
// SKIP, saturating), or empty when the plan needs all rows: it holds an operator that
// reorders, groups or multiplies rows, has no exact LIMIT, or skips by a parameter.
// Only the top-level list is examined.
std::optional<std::uint64_t> row_bound(std::span<const PlanOp> ops);

}  // namespace tervane::cypher
