// Value semantics of the query language: the total order used by ORDER BY, MIN/MAX and
// comparisons, IEEE equality, comparison operators, truthiness and arithmetic. Pure
// functions over Values; absence (null) is handled by callers before these are reached.
//
// Order: numbers < strings < booleans < lists < maps. Numbers compare as doubles by the IEEE
// total order (so 1 == 1.0, -0.0 < 0.0, NaN above every other number); strings by bytes;
// lists and maps element by element, then by length. Equality is IEEE instead: -0.0 equals
// 0, NaN equals nothing.
#pragma once

#include <bit>
#include <compare>
#include <cstdint>
#include <limits>

#include "core-query/cypher/ast.h"
#include "core-storage/graph_error.h"
#include "core-storage/value.h"

namespace tervane::query {

[[nodiscard]] std::weak_ordering cmp_values(const Value& a, const Value& b);
// A double as a signed integer whose order is the IEEE total order (the order of numbers).
// Inline: scans call it once per slot.
[[nodiscard]] inline std::int64_t total_order_key(double value) {
    auto bits = std::bit_cast<std::int64_t>(value);
    if (bits < 0) bits ^= std::numeric_limits<std::int64_t>::max();
    return bits;
}
[[nodiscard]] bool values_equal(const Value& a, const Value& b);
// Lt/Le/Gt/Ge hold only between two numbers or two strings; otherwise they are false.
[[nodiscard]] bool eval_cmp(cypher::CmpOp op, const Value& a, const Value& b);

// Int non-zero, Float not ±0.0 (NaN is true), Str/List/Map non-empty, Bool itself.
[[nodiscard]] bool is_truthy(const Value& value);

// Two Ints saturate at the 64-bit limits and divide truncating; anything else must be two
// numbers and gives a Float. Errors: "division by zero",
// "arithmetic operand must be numeric, got Str(\"a\")".
[[nodiscard]] Result<Value> eval_arith(cypher::ArithOp op, const Value& left, const Value& right);

}  // namespace tervane::query
