// ORDER BY over a result set (targets named by column) or over rows before projection
// (targets read from slots). Stable; nulls sort last in both directions; values compare by
// cmp_values.
#pragma once

#include <span>

#include "core-query/cypher/ast.h"
#include "core-query/cypher/exec/exec_types.h"
#include "core-query/result_set.h"

namespace tervane::query::exec {

// Fails with "ORDER BY target `t` is not a projected column".
[[nodiscard]] Status exec_order_by(ResultSet& result, std::span<const cypher::OrderItem> items);
// Never fails: anything unreadable sorts as null.
void exec_order_by_rows(const EvalEnv& env, RowList& rows,
                        std::span<const cypher::OrderItem> items);

}  // namespace tervane::query::exec
