/*
 * Runs one aggregate with no grouping: agg_stream pushes each row the producer ops yield through
 * one accumulator as it appears, aggregate_rows feeds rows already collected, and both build a
 * one-column, one-row result from finish.
 */
#include "core-query/cypher/exec/aggregate.h"

#include "core-query/agg_acc.h"
#include "core-query/cypher/exec/pipeline.h"

namespace tervane::query::exec {

namespace {

ResultSet single_row(const cypher::Aggregate& agg, const AggAcc& acc) {
    ResultSet result{{agg.column}, {}};
    result.push_row({acc.finish()});
    return result;
}

}  // namespace

Result<ResultSet> agg_stream(const EvalEnv& env, std::span<const cypher::PlanOp> producer,
                             const cypher::Aggregate& agg) {
    AggAcc acc = AggAcc::fresh(agg.func);
    // Starts as wide as the variable table and all Null, so any slot the producer leaves unbound
    // reads as null.
    Row row(env.vars.size(), cell::Null{});
    auto flow = run_pipeline(env, producer, row, [&](Row& done) -> Result<Flow> {
        auto status = update_acc(acc, agg.arg, env, done);
        // The first failing row stops the run with its error; no partial result is returned.
        if (!status) return std::unexpected(status.error());
        return Flow::Continue;
    });
    if (!flow) return std::unexpected(flow.error());
    return single_row(agg, acc);
}

Result<ResultSet> aggregate_rows(const EvalEnv& env, const cypher::Aggregate& agg,
                                 const RowList& rows) {
    AggAcc acc = AggAcc::fresh(agg.func);
    for (const Row& row : rows) {
        auto status = update_acc(acc, agg.arg, env, row);
        if (!status) return std::unexpected(status.error());
    }
    return single_row(agg, acc);
}

}  // namespace tervane::query::exec
