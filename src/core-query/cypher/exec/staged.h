// The staged strategy: operators run one after another over whole lists. The state is a
// row list until a Project (or a grouped RETURN, or a lone aggregate) turns it into a result
// set; ORDER BY, SKIP and LIMIT work on either form.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core-query/cypher/exec/exec_types.h"
#include "core-query/cypher/plan_op.h"
#include "core-query/result_set.h"

namespace tervane::query::exec {

struct StagedRows {
    RowList rows;
    // Set after a GroupAggregate: the columns the rows become at the end of the plan.
    std::optional<std::vector<std::string>> group_columns;
};

using StagedState = std::variant<StagedRows, ResultSet>;

[[nodiscard]] Result<ResultSet> run_staged(const EvalEnv& env, std::span<const cypher::PlanOp> ops,
                                           StagedState state);

}  // namespace tervane::query::exec
