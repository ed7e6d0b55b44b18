// Evaluation of predicates (Expr) and value expressions (Operand) against one row.
// Predicates are two-valued: a comparison with a null side is false, so NOT (n.x = 1) is
// true when n.x is missing. Both sides of AND and OR are always evaluated, left first, so an
// error on either side ends the query. Errors are QueryErrors with the bare message.
#pragma once

#include <optional>
#include <string_view>

#include "core-query/cell.h"
#include "core-query/cypher/ast.h"
#include "core-query/eval_env.h"

namespace tervane::query {

// Predicate nesting allowed below the entry level.
inline constexpr int kMaxExprDepth = 256;

// The slot's cell; Null for a slot past the row's end.
[[nodiscard]] inline const Cell& cell_at(const Row& row, Slot slot) {
    static const Cell kNull = cell::Null{};
    return slot < row.size() ? row[slot] : kNull;
}

[[nodiscard]] Result<bool> eval_expr(const EvalEnv& env, const Row& row, const cypher::Expr& expr,
                                     int depth);
[[nodiscard]] Result<std::optional<Value>> resolve_operand(const EvalEnv& env, const Row& row,
                                                           const cypher::Operand& operand);
// Node property, edge property of a Rel, or `length` of a Path; no field name is special.
[[nodiscard]] Result<std::optional<Value>> resolve_prop(const EvalEnv& env, const Row& row,
                                                        std::string_view var,
                                                        std::string_view field);

}  // namespace tervane::query
