// Value semantics of the general engine, openCypher 9:
// - `equals`: `=`; null when either side is null or holds a null where it matters (lists
//   and maps compare element-wise), 1 = 1.0 is true, NaN equals nothing; values of
//   different kinds are false.
// - `compare`: `<`, `<=`, `>`, `>=` order numbers, strings, booleans (false < true) and
//   lists among their own kind; empty (null) for nulls and for kinds that do not compare.
// - `order`: the total order of ORDER BY: maps, nodes, relationships, lists, paths,
//   strings, booleans, numbers (NaN after every other number), then null.
// - `equivalent` and `hash_val`: the grouping identity of DISTINCT, grouping keys and
//   `collect(DISTINCT …)`: null equals null, NaN equals NaN, 1 equals 1.0; hash_val agrees
//   with it.
#pragma once

#include <compare>
#include <cstddef>
#include <optional>

#include "core-query/lang/ast.h"
#include "core-query/lang/val.h"
#include "core-storage/graph_error.h"

namespace tervane::lang {

[[nodiscard]] std::optional<bool> equals(const Val& a, const Val& b);
[[nodiscard]] std::optional<std::partial_ordering> compare(const Val& a, const Val& b);
[[nodiscard]] std::weak_ordering order(const Val& a, const Val& b);
[[nodiscard]] bool equivalent(const Val& a, const Val& b);
[[nodiscard]] std::size_t hash_val(const Val& v);

// Arithmetic operators +, -, *, /, %, ^ (BinaryOp Add..Pow). Null in, null out. Integer
// overflow and integer division by zero are errors; string + anything stringable and
// list + list / list + element concatenate.
[[nodiscard]] Result<Val> arith(BinaryOp op, const Val& a, const Val& b);

}  // namespace tervane::lang
