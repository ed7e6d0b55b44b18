// The built-in scalar functions: toLower, toUpper, size, coalesce, type, abs, round and
// textMatches. Names match case-insensitively (ASCII); arity is checked before any argument
// is evaluated, then arguments are resolved in order and the first error is returned.
#pragma once

#include <optional>
#include <string_view>

#include "core-query/cell.h"
#include "core-query/cypher/ast.h"
#include "core-query/eval_env.h"

namespace tervane::query {

// True when `name` (any ASCII case) is a function eval_func knows; the read planner
// leaves statements calling any other function to the general engine.
[[nodiscard]] bool is_compiled_function(std::string_view name);

[[nodiscard]] Result<std::optional<Value>> eval_func(const EvalEnv& env, const Row& row,
                                                     const cypher::FuncCall& call);

// The value rules of single functions over already evaluated arguments, for evaluators that
// resolve operands their own way. Null (empty) in, null out, unless stated otherwise.
namespace scalar {
// ASCII letters of a Str mapped; any other value unchanged.
[[nodiscard]] std::optional<Value> to_lower(const std::optional<Value>& arg);
[[nodiscard]] std::optional<Value> to_upper(const std::optional<Value>& arg);
// Byte length of a Str, element count of a List; null otherwise.
[[nodiscard]] std::optional<Value> size_of(const std::optional<Value>& arg);
// Int unchanged; Float to the nearest integral value, halves away from zero; null otherwise.
[[nodiscard]] std::optional<Value> round_of(const std::optional<Value>& arg);
// Null field or query: null; a Str query against a Str or List field: whether it matches;
// anything else: false.
[[nodiscard]] std::optional<Value> text_matches(const std::optional<Value>& field,
                                                const std::optional<Value>& query);
}  // namespace scalar

}  // namespace tervane::query
