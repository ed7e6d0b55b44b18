// What a plan mentions, in order of first mention: the variable names that become row slots
// (operator variables, names inside expressions, WITH, UNWIND and aggregation column
// names, nested plans included) and the parameters that must be supplied.
#pragma once

#include <span>

#include "core-query/cypher/plan_op.h"
#include "core-query/eval_env.h"
#include "core-query/var_table.h"

namespace tervane::query::exec {

[[nodiscard]] VarTable build_var_table(std::span<const cypher::PlanOp> ops);
// Fails with "missing parameter `p`" for the first referenced parameter not in `params`.
[[nodiscard]] Status check_params(std::span<const cypher::PlanOp> ops, const Params& params);

}  // namespace tervane::query::exec
