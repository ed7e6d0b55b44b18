// Projection of return items: one value per item for one row, and the result columns.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core-query/cypher/ast.h"
#include "core-query/cypher/exec/exec_types.h"
#include "core-query/result_set.h"

namespace tervane::query::exec {

// Var: node key, path length or plain value ("unbound variable `v`", "unknown node id 7",
// "variable `r` is a relationship; return its properties (r.field) instead"); Prop, FuncCall
// and ScalarExpr by expression evaluation.
[[nodiscard]] Result<std::optional<Value>> project_item(const EvalEnv& env, const Row& row,
                                                        const cypher::RetItem& item);
[[nodiscard]] Result<ResultRow> project_row(const EvalEnv& env, const Row& row,
                                            std::span<const cypher::RetItem> items);
[[nodiscard]] std::vector<std::string> column_names(std::span<const cypher::RetItem> items);

}  // namespace tervane::query::exec
