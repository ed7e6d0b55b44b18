/*
 * Routes a plan to one of four executors: the staged list executor, grouped aggregation, single
 * aggregation or the bounded pull loop. needs_staged decides first whether some operator forces
 * whole-list staging. Otherwise the first GroupAggregate or Aggregate splits the plan into a
 * producer of row operators and what follows it, and when there is neither, a known row bound
 * selects the pull loop. Aggregations try the column-based path first and fall back to streaming
 * rows through run_pipeline. Parameters are checked and the variable table is built once per
 * execution, before any data is read.
 */
#include "core-query/cypher/exec/execute.h"

#include <algorithm>

#include "core-query/cypher/exec/aggregate.h"
#include "core-query/cypher/exec/column_agg.h"
#include "core-query/cypher/exec/group.h"
#include "core-query/cypher/exec/limit_skip.h"
#include "core-query/cypher/exec/pipeline.h"
#include "core-query/cypher/exec/plan_mentions.h"
#include "core-query/cypher/exec/project.h"
#include "core-query/cypher/exec/row_ops.h"
#include "core-query/cypher/exec/staged.h"
#include "core-query/cypher/plan.h"

namespace tervane::query {

namespace {

using cypher::PlanOp;
using OpSpan = std::span<const PlanOp>;

template <typename T>
bool is(const PlanOp& op) {
    return std::holds_alternative<T>(op.node);
}

// Index of the first operator of type T, so a plan is split at its earliest aggregate or
// projection.
template <typename T>
std::optional<std::size_t> find_op(OpSpan ops) {
    const auto it = std::find_if(ops.begin(), ops.end(), [](const PlanOp& op) { return is<T>(op); });
    if (it == ops.end()) return std::nullopt;
    return static_cast<std::size_t>(it - ops.begin());
}

// True when the plan holds WITH, UNWIND, OPTIONAL MATCH, variable-length expansion or shortest
// path anywhere, or a Filter placed after a GroupAggregate.
bool needs_staged(OpSpan ops) {
    bool after_group = false;
    for (const PlanOp& op : ops) {
        if (is<cypher::With>(op) || is<cypher::Unwind>(op) || is<cypher::LeftOuterApply>(op) ||
            is<cypher::VarExpand>(op) || is<cypher::ShortestPath>(op) ||
            (after_group && is<cypher::Filter>(op))) {
            return true;
        }
        // Once set, the flag stays set, so every later Filter, not only the next operator, sends
        // the plan to staging.
        after_group = after_group || is<cypher::GroupAggregate>(op);
    }
    return false;
}

// The operators before a streaming stage must all be row operators.
Status check_producer(OpSpan producer) {
    for (const PlanOp& op : producer) {
        if (!exec::is_row_op(op)) {
            return std::unexpected(exec_error("agg executor: " + std::string(cypher::op_name(op)) +
                                              " in producer slice — structurally malformed"));
        }
    }
    return {};
}

// One cell per variable slot, all null: the row every producer starts from.
Row initial_row(const EvalEnv& env) { return Row(env.vars.size(), cell::Null{}); }

Result<ResultSet> run_grouped(const EvalEnv& env, OpSpan ops, std::size_t group_idx) {
    // Everything before the aggregate is the producer, and check_producer rejects any non-row
    // operator in it.
    const OpSpan producer = ops.first(group_idx);
    if (auto status = check_producer(producer); !status) return std::unexpected(status.error());
    exec::GroupTable table(std::get<cypher::GroupAggregate>(ops[group_idx].node));
    // column_group returns empty when it does not take the shape and leaves the table untouched,
    // so the row stream can then fill the same table; after these two lines status holds a value
    // either way.
    auto status = exec::column_group(env, producer, table);
    if (!status) status = exec::group_stream(env, producer, table);
    if (!*status) return std::unexpected(status->error());
    const OpSpan rest = ops.subspan(group_idx + 1);
    // An empty tail also counts as result form. In that case, or when only ORDER BY, SKIP and
    // LIMIT follow, the groups become a projected result set. Otherwise (grouped WITH) they are
    // written back into variable slots so later operators read them by name.
    const bool result_form = std::all_of(rest.begin(), rest.end(), [](const PlanOp& op) {
        return is<cypher::OrderBy>(op) || is<cypher::Skip>(op) || is<cypher::Limit>(op);
    });
    if (result_form) return exec::run_staged(env, rest, exec::build_group_projected(table));
    return exec::run_staged(
        env, rest, exec::StagedRows{exec::group_result_to_rows(env, table), table.columns()});
}

Result<ResultSet> run_single_aggregate(const EvalEnv& env, OpSpan ops, std::size_t agg_idx) {
    const OpSpan producer = ops.first(agg_idx);
    if (auto status = check_producer(producer); !status) return std::unexpected(status.error());
    const auto& agg = std::get<cypher::Aggregate>(ops[agg_idx].node);
    // An empty optional means the column path does not take this shape; an error inside it is
    // returned as it is, not retried by streaming.
    if (auto result = exec::column_aggregate(env, producer, agg)) return std::move(*result);
    return exec::agg_stream(env, producer, agg);
}

// Streams producer rows through the projection until `bound` rows exist, then applies the SKIP and
// LIMIT that follow the Project to the collected list.
Result<ResultSet> run_pull(const EvalEnv& env, OpSpan ops, std::uint64_t bound) {
    const auto project_idx = find_op<cypher::Project>(ops);
    // A plan without a Project yields an empty result set with no columns.
    if (!project_idx) return ResultSet{};
    const OpSpan producer = ops.first(*project_idx);
    if (auto status = check_producer(producer); !status) return std::unexpected(status.error());
    const auto& items = std::get<cypher::Project>(ops[*project_idx].node).items;

    ResultSet result{exec::column_names(items), {}};
    // A zero bound skips the producer entirely, so nothing is read and the result keeps only its
    // column names.
    if (bound > 0) {
        Row row = initial_row(env);
        auto flow = exec::run_pipeline(env, producer, row, [&](Row& done) -> Result<exec::Flow> {
            auto values = exec::project_row(env, done, items);
            if (!values) return std::unexpected(values.error());
            result.push_row(std::move(*values));
            // Stop ends every enclosing generator, so no producer row is computed after the bound
            // is met.
            return result.rows.size() >= bound ? exec::Flow::Stop : exec::Flow::Continue;
        });
        if (!flow) return std::unexpected(flow.error());
    }
    // Skip and Limit apply in plan order, each to the list the previous one left; e.g. SKIP 2 then
    // LIMIT 3 on 10 rows keeps rows 3 to 5.
    for (const PlanOp& op : ops.subspan(*project_idx + 1)) {
        if (const auto* skip = std::get_if<cypher::Skip>(&op.node)) {
            auto n = exec::limit_skip_count(skip->count, env.params);
            if (!n) return std::unexpected(n.error());
            exec::apply_skip(result.rows, *n);
        } else if (const auto* limit = std::get_if<cypher::Limit>(&op.node)) {
            auto n = exec::limit_skip_count(limit->count, env.params);
            if (!n) return std::unexpected(n.error());
            exec::apply_limit(result.rows, *n);
        }
    }
    return result;
}

}  // namespace

Result<ResultSet> execute(const GraphView& view, OpSpan ops, const Params& params) {
    // The row bound is derived from the plan here; execute_inner lets a caller pass its own.
    return execute_inner(view, ops, params, cypher::row_bound(ops));
}

Result<ResultSet> execute_inner(const GraphView& view, OpSpan ops, const Params& params,
                                std::optional<std::uint64_t> bound) {
    // Every referenced parameter is checked before the variable table is built or the view is
    // read, so a missing parameter fails without touching data.
    if (auto status = exec::check_params(ops, params); !status) {
        return std::unexpected(status.error());
    }
    const VarTable vars = exec::build_var_table(ops);
    const EvalEnv env{view, vars, params};
    // Plans that need staging skip all three streamed strategies, as do plans with no aggregate
    // and no row bound.
    if (!needs_staged(ops)) {
        if (const auto group_idx = find_op<cypher::GroupAggregate>(ops)) {
            return run_grouped(env, ops, *group_idx);
        }
        if (const auto agg_idx = find_op<cypher::Aggregate>(ops)) {
            return run_single_aggregate(env, ops, *agg_idx);
        }
        if (bound) return run_pull(env, ops, *bound);
    }
    // The staged executor starts from a single all-null row and no column names.
    return exec::run_staged(env, ops, exec::StagedRows{{initial_row(env)}, std::nullopt});
}

}  // namespace tervane::query
