/*
 * Runs a plan's operators one after another over a StagedState, which holds either a row list or a
 * projected ResultSet. run_staged builds a Stager and passes each operator to step. A step either
 * edits or replaces the state and returns an empty optional, or returns Finished, which run_staged
 * returns at once without running the remaining operators; only Aggregate does that. Operators
 * that consume rows fail once a Project has turned the state into a ResultSet, Distinct needs that
 * form, and OrderBy, Skip and Limit accept either. After the last operator, finish converts
 * whatever state is left into a ResultSet.
 */
#include "core-query/cypher/exec/staged.h"

#include "common/overloaded.h"
#include "core-query/cypher/exec/aggregate.h"
#include "core-query/cypher/exec/group.h"
#include "core-query/cypher/exec/limit_skip.h"
#include "core-query/cypher/exec/order_by.h"
#include "core-query/cypher/exec/project.h"
#include "core-query/cypher/exec/row_ops.h"
#include "core-query/cypher/exec/staged_ops.h"
#include "core-query/expr_eval.h"

namespace tervane::query::exec {

namespace {

// What a step did to the state, or the finished result of a lone aggregate.
struct Finished {
    // Returned by run_staged exactly as built; no later operator sees it.
    ResultSet result;
};
using StepResult = Result<std::optional<Finished>>;

// Holds a reference to the environment, which must outlive the Stager, and owns the state that the
// steps mutate in place.
struct Stager {
    const EvalEnv& env;
    StagedState state;

    // Null once a Project has put a ResultSet in the state.
    StagedRows* rows() { return std::get_if<StagedRows>(&state); }

    // Gives row-consuming operators a pointer into the state; if a Project has already run, the
    // error names the operator, e.g. "Unwind cannot run after the projection".
    Result<RowList*> require_rows(const cypher::PlanOp& op) {
        if (auto* staged = rows()) return &staged->rows;
        return std::unexpected(exec_error(std::string(cypher::op_name(op)) +
                                          " cannot run after the projection"));
    }

    // Moves the current rows into step and stores the list it returns in their place. On error the
    // list in the state has been moved from, but the error ends run_staged, so that list is never
    // read.
    template <typename F>
    StepResult map_rows(const cypher::PlanOp& op, F&& step) {
        auto current = require_rows(op);
        if (!current) return std::unexpected(current.error());
        auto next = step(std::move(**current));
        if (!next) return std::unexpected(next.error());
        **current = std::move(*next);
        return std::nullopt;
    }

    // Skip and Limit on whichever form is current.
    template <typename F>
    StepResult page(const cypher::LimitSkip& ls, F&& apply) {
        // The count is resolved from env.params before the state is inspected, so a bad count
        // fails even when there are no rows.
        auto n = limit_skip_count(ls, env.params);
        if (!n) return std::unexpected(n.error());
        if (auto* staged = rows()) {
            apply(staged->rows, *n);
        } else {
            // The variant has only two alternatives, so when it is not StagedRows this std::get
            // cannot throw.
            apply(std::get<ResultSet>(state).rows, *n);
        }
        return std::nullopt;
    }

    StepResult step(const cypher::PlanOp& op) {
        // Per-row operators are run across the whole list by apply_row_op. Every other operator is
        // dispatched on its node type below; the generic branch is reached only if a per-row
        // operator slips past this check.
        if (is_row_op(op)) {
            return map_rows(op, [&](RowList rows) { return apply_row_op(env, op, std::move(rows)); });
        }
        return std::visit(
            Overloaded{
                [&](const cypher::Project& project) -> StepResult {
                    auto current = require_rows(op);
                    if (!current) return std::unexpected(current.error());
                    // The state becomes a ResultSet only after every row has projected, so a
                    // failing row leaves the row list in place.
                    ResultSet result{column_names(project.items), {}};
                    result.rows.reserve((*current)->size());
                    for (const Row& row : **current) {
                        auto values = project_row(env, row, project.items);
                        if (!values) return std::unexpected(values.error());
                        result.push_row(std::move(*values));
                    }
                    state = std::move(result);
                    return std::nullopt;
                },
                [&](const cypher::Distinct&) -> StepResult {
                    // DISTINCT compares projected values, so it needs the ResultSet form.
                    auto* result = std::get_if<ResultSet>(&state);
                    if (result == nullptr) {
                        return std::unexpected(exec_error("DISTINCT requires a Project"));
                    }
                    auto status = exec_distinct(*result);
                    if (!status) return std::unexpected(status.error());
                    return std::nullopt;
                },
                [&](const cypher::OrderBy& order) -> StepResult {
                    // Before projection the rows are sorted in place with the environment
                    // available and no error path; after projection exec_order_by works on the
                    // ResultSet and can fail.
                    if (auto* staged = rows()) {
                        exec_order_by_rows(env, staged->rows, order.items);
                        return std::nullopt;
                    }
                    auto status = exec_order_by(std::get<ResultSet>(state), order.items);
                    if (!status) return std::unexpected(status.error());
                    return std::nullopt;
                },
                [&](const cypher::Skip& skip) {
                    // Skip and Limit share page and differ only in the function applied to
                    // whichever list is current.
                    return page(skip.count, [](auto& list, std::uint64_t n) { apply_skip(list, n); });
                },
                [&](const cypher::Limit& limit) {
                    return page(limit.count,
                                [](auto& list, std::uint64_t n) { apply_limit(list, n); });
                },
                [&](const cypher::Aggregate& agg) -> StepResult {
                    // A lone aggregate collapses all rows into the final result. Returning
                    // Finished makes run_staged return it directly.
                    auto current = require_rows(op);
                    if (!current) return std::unexpected(current.error());
                    auto result = aggregate_rows(env, agg, **current);
                    if (!result) return std::unexpected(result.error());
                    return Finished{std::move(*result)};
                },
                [&](const cypher::GroupAggregate& group) -> StepResult {
                    auto current = require_rows(op);
                    if (!current) return std::unexpected(current.error());
                    // Rows are added one at a time; the first failing add returns before the state
                    // is touched.
                    GroupTable table(group);
                    for (const Row& row : **current) {
                        auto status = table.add(env, row);
                        if (!status) return std::unexpected(status.error());
                    }
                    // Grouped rows stay in row form, so later ORDER BY, SKIP and LIMIT can still
                    // read them as variables. group_columns tells finish which columns to build.
                    state = StagedRows{group_result_to_rows(env, table), table.columns()};
                    return std::nullopt;
                },
                [&](const cypher::With& with) {
                    // WITH, UNWIND and OPTIONAL MATCH each replace the whole list through
                    // map_rows.
                    return map_rows(op, [&](RowList list) { return exec_with(env, with, list); });
                },
                [&](const cypher::Unwind& unwind) {
                    return map_rows(op,
                                    [&](RowList list) { return exec_unwind(env, unwind, list); });
                },
                [&](const cypher::LeftOuterApply& apply) {
                    return map_rows(op, [&](RowList list) {
                        return exec_left_outer_apply(env, apply, list);
                    });
                },
                [&](const auto&) -> StepResult {
                    // Only per-row operators can reach this branch, and step sends those away
                    // before the visit.
                    assert(false && "row operators are handled above");
                    std::unreachable();
                },
            },
            op.node);
    }

    // The final state as a result set: grouped rows become their columns, read like
    // variables (a node as its key); rows never projected give an empty result without
    // columns.
    Result<ResultSet> finish() {
        if (auto* result = std::get_if<ResultSet>(&state)) return std::move(*result);
        StagedRows& staged = std::get<StagedRows>(state);
        if (!staged.group_columns) return ResultSet{};
        ResultSet result{*staged.group_columns, {}};
        for (const Row& row : staged.rows) {
            ResultRow values;
            for (const auto& column : result.columns) {
                // Each output column is read from the row as a variable of the same name, so
                // columns [n, c] give each row the values of n and c in that order.
                auto value = resolve_operand(env, row, cypher::Operand{cypher::Var{column}});
                if (!value) return std::unexpected(value.error());
                values.push_back(std::move(*value));
            }
            result.push_row(std::move(values));
        }
        return result;
    }
};

}  // namespace

Result<ResultSet> run_staged(const EvalEnv& env, std::span<const cypher::PlanOp> ops,
                             StagedState state) {
    // The incoming state may already be a ResultSet; in that case any row-consuming operator in
    // ops fails.
    Stager stager{env, std::move(state)};
    for (const auto& op : ops) {
        auto step = stager.step(op);
        if (!step) return std::unexpected(step.error());
        // A Finished step ends the run early, and finish is skipped.
        if (*step) return std::move((*step)->result);
    }
    return stager.finish();
}

}  // namespace tervane::query::exec
