// The operators that only the staged strategy runs over whole lists: DISTINCT over a result
// set, WITH stages, UNWIND and OPTIONAL MATCH (LeftOuterApply).
#pragma once

#include "core-query/cypher/exec/exec_types.h"
#include "core-query/cypher/plan_op.h"
#include "core-query/result_set.h"

namespace tervane::query::exec {

// Keeps the first row of each key (ValueKey per column; lists and maps key like null).
[[nodiscard]] Status exec_distinct(ResultSet& result);
[[nodiscard]] Result<RowList> exec_with(const EvalEnv& env, const cypher::With& op,
                                        const RowList& rows);
[[nodiscard]] Result<RowList> exec_unwind(const EvalEnv& env, const cypher::Unwind& op,
                                          const RowList& rows);
[[nodiscard]] Result<RowList> exec_left_outer_apply(const EvalEnv& env,
                                                    const cypher::LeftOuterApply& op,
                                                    const RowList& rows);

// Runs a row operator over every row of a list, collecting what it emits (row cap applies).
[[nodiscard]] Result<RowList> apply_row_op(const EvalEnv& env, const cypher::PlanOp& op,
                                           RowList rows);

}  // namespace tervane::query::exec
