// execute: runs a plan over a graph view and returns its result set. Parameters referenced
// anywhere in the plan are checked before any data is read. The plan is routed to one of
// four strategies that give identical rows in identical order and differ in memory and work:
// staged (whole lists; WITH, UNWIND, OPTIONAL MATCH, paths, grouped filters), grouped and
// single aggregation (streamed), and pull (streamed, stopping at the row bound).
//
// Errors are QueryErrors whose detail is the bare execution message ("unbound variable `a`");
// the query entry adds the "execute: " prefix.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core-query/cypher/plan_op.h"
#include "core-query/eval_env.h"
#include "core-query/graph_view.h"
#include "core-query/result_set.h"

namespace tervane::query {

[[nodiscard]] Result<ResultSet> execute(const GraphView& view, std::span<const cypher::PlanOp> ops,
                                        const Params& params);
// `bound`: the rows a streaming run must produce (cypher::row_bound), if any.
[[nodiscard]] Result<ResultSet> execute_inner(const GraphView& view,
                                              std::span<const cypher::PlanOp> ops,
                                              const Params& params,
                                              std::optional<std::uint64_t> bound);

}  // namespace tervane::query
