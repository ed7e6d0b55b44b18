/*
 * Runs a chain of row operators depth-first by recursing on an operator index. Each operator's
 * emit callback continues at the next index, and the index one past the end hands the row to the
 * sink. A label scan whose next operator folds into it as a push-down consumes both operators, so
 * the filter never runs on its own.
 */
#include "core-query/cypher/exec/pipeline.h"

#include "core-query/cypher/exec/row_ops.h"

namespace tervane::query::exec {

namespace {

struct Pipeline {
    const EvalEnv& env;
    std::span<const cypher::PlanOp> ops;
    Emit sink;

    // Every operator at `op_idx` and after sees the same `row` object, which each operator
    // restores before returning.
    Result<Flow> run_from(std::size_t op_idx, Row& row) const {
        if (op_idx == ops.size()) return sink(row);
        const cypher::PlanOp& op = ops[op_idx];
        if (const auto* scan = std::get_if<cypher::ScanLabel>(&op.node)) {
            if (op_idx + 1 < ops.size()) {
                // On success, index `op_idx + 1` (the filter) is skipped, because the scan already
                // applies its comparison.
                if (auto push_down = push_down_of(*scan, ops[op_idx + 1])) {
                    return scan_label(env, *scan, push_down, row,
                                      [&](Row& next) { return run_from(op_idx + 2, next); });
                }
            }
        }
        return run_row_op(env, op, row, [&](Row& next) { return run_from(op_idx + 1, next); });
    }
};

}  // namespace

Result<Flow> run_pipeline(const EvalEnv& env, std::span<const cypher::PlanOp> ops, Row& row,
                          Emit sink) {
    return Pipeline{env, ops, sink}.run_from(0, row);
}

}  // namespace tervane::query::exec
