// The built-in scalar functions: toLower, toUpper, size, coalesce, type, abs, round and
// textMatches. Names match case-insensitively (ASCII); arity is checked before any argument
// is evaluated, then arguments are resolved in order and the first error is returned.
#pragma once

#include <optional>

#include "core-query/cell.h"
#include "core-query/cypher/ast.h"
#include "core-query/eval_env.h"

namespace tervane::query {

[[nodiscard]] Result<std::optional<Value>> eval_func(const EvalEnv& env, const Row& row,
                                                     const cypher::FuncCall& call);

}  // namespace tervane::query
