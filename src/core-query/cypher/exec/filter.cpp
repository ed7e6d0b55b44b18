// Filter: passes the rows whose expression holds.
#include "core-query/cypher/exec/row_ops.h"

#include "core-query/expr_eval.h"

namespace tervane::query::exec {

Result<Flow> exec_filter(const EvalEnv& env, const cypher::Filter& op, Row& row, Emit emit) {
    auto keep = eval_expr(env, row, op.expr, 0);
    if (!keep) return std::unexpected(keep.error());
    if (!*keep) return Flow::Continue;
    return emit(row);
}

}  // namespace tervane::query::exec
