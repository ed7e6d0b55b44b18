/*
 * Implements value semantics as pure functions. cmp_values ranks the classes, then compares within
 * one class, recursing into lists and maps. values_equal and eval_cmp add IEEE equality and the
 * rule that ordering holds only between two numbers or two strings. eval_arith passes two Ints to
 * int_arith, which saturates instead of wrapping, and widens any other pair of numbers to double.
 */
#include "core-query/value_ops.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <string>

namespace tervane::query {

namespace {

// Int and Float share rank 0, so 1 and 1.5 are compared as numbers rather than being split by
// kind.
int class_rank(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Int:
        case ValueKind::Float:
            return 0;
        case ValueKind::Str:
            return 1;
        case ValueKind::Bool:
            return 2;
        case ValueKind::List:
            return 3;
        case ValueKind::Map:
            return 4;
    }
    std::unreachable();
}

bool is_number(const Value& value) { return value.is_int() || value.is_float(); }

double as_double(const Value& value) {
    return value.is_int() ? static_cast<double>(value.as_int()) : value.as_float();
}

// Maps the sign of std::string::compare to a weak_ordering; char_traits<char> compares as unsigned
// char, so bytes above 0x7F sort after ASCII.
std::weak_ordering cmp_bytes(const std::string& a, const std::string& b) {
    const int c = a.compare(b);
    return c < 0 ? std::weak_ordering::less
                 : (c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

}  // namespace

std::weak_ordering cmp_values(const Value& a, const Value& b) {
    const int rank_a = class_rank(a);
    const int rank_b = class_rank(b);
    if (rank_a != rank_b) return rank_a <=> rank_b;
    switch (a.kind()) {
        case ValueKind::Int:
        case ValueKind::Float:
            // Through total_order_key, Int 1 and Float 1.0 are equivalent and -0.0 sorts below
            // 0.0.
            return total_order_key(as_double(a)) <=> total_order_key(as_double(b));
        case ValueKind::Str:
            return cmp_bytes(a.as_str(), b.as_str());
        case ValueKind::Bool:
            return a.as_bool() <=> b.as_bool();
        case ValueKind::List: {
            const auto& la = a.as_list();
            const auto& lb = b.as_list();
            // Lexicographic: the first differing element decides, so [1, 5] < [2], and a prefix
            // sorts first, so [1] < [1, 0].
            const std::size_t common = std::min(la.size(), lb.size());
            for (std::size_t idx = 0; idx < common; ++idx) {
                if (const auto c = cmp_values(la[idx], lb[idx]); c != 0) return c;
            }
            return la.size() <=> lb.size();
        }
        case ValueKind::Map: {
            const auto& ma = a.as_map();
            const auto& mb = b.as_map();
            // Walks both maps in lockstep in their iteration order, comparing key then value at
            // each position; {a:1} < {b:0} because key a precedes b, and an equal prefix falls
            // back to size.
            auto it_a = ma.begin();
            auto it_b = mb.begin();
            for (; it_a != ma.end() && it_b != mb.end(); ++it_a, ++it_b) {
                if (const auto c = cmp_bytes(it_a->first, it_b->first); c != 0) return c;
                if (const auto c = cmp_values(it_a->second, it_b->second); c != 0) return c;
            }
            return ma.size() <=> mb.size();
        }
    }
    std::unreachable();
}

bool values_equal(const Value& a, const Value& b) {
    // Two Ints are compared exactly, with no conversion; mixed numbers compare as doubles, so 1 ==
    // 1.0 and, unlike in cmp_values, -0.0 == 0.0.
    if (a.is_int() && b.is_int()) return a.as_int() == b.as_int();
    if (is_number(a) && is_number(b)) return as_double(a) == as_double(b);
    // Past the numeric checks, different kinds are never equal, so the switch sees matching
    // non-numeric kinds only.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case ValueKind::Str:
            return a.as_str() == b.as_str();
        case ValueKind::Bool:
            return a.as_bool() == b.as_bool();
        case ValueKind::List:
            return std::equal(a.as_list().begin(), a.as_list().end(), b.as_list().begin(),
                              b.as_list().end(), values_equal);
        case ValueKind::Map:
            return std::equal(a.as_map().begin(), a.as_map().end(), b.as_map().begin(),
                              b.as_map().end(), [](const auto& ea, const auto& eb) {
                                  return ea.first == eb.first && values_equal(ea.second, eb.second);
                              });
        case ValueKind::Int:
        case ValueKind::Float:
            break;
    }
    std::unreachable();
}

bool eval_cmp(cypher::CmpOp op, const Value& a, const Value& b) {
    using cypher::CmpOp;
    if (op == CmpOp::Eq) return values_equal(a, b);
    if (op == CmpOp::Ne) return !values_equal(a, b);
    // Mixed classes give false rather than an error, so both 1 < 'a' and 'a' > 1 are false, even
    // though cmp_values orders them.
    const bool comparable = (is_number(a) && is_number(b)) || (a.is_str() && b.is_str());
    if (!comparable) return false;
    const auto c = cmp_values(a, b);
    switch (op) {
        case CmpOp::Lt:
            return c < 0;
        case CmpOp::Le:
            return c <= 0;
        case CmpOp::Gt:
            return c > 0;
        case CmpOp::Ge:
            return c >= 0;
        case CmpOp::Eq:
        case CmpOp::Ne:
            break;
    }
    std::unreachable();
}

bool is_truthy(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Int:
            return value.as_int() != 0;
        case ValueKind::Float:
            return value.as_float() != 0.0;
        case ValueKind::Str:
            return !value.as_str().empty();
        case ValueKind::Bool:
            return value.as_bool();
        case ValueKind::List:
            return !value.as_list().empty();
        case ValueKind::Map:
            return !value.as_map().empty();
    }
    std::unreachable();
}

namespace {

constexpr auto kIntMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kIntMin = std::numeric_limits<std::int64_t>::min();

// Overflow saturates toward the sign of the true result: Add can overflow upward only when b > 0,
// and Mul is positive when the signs agree, so INT64_MAX * 2 gives INT64_MAX.
Result<Value> int_arith(cypher::ArithOp op, std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    switch (op) {
        case cypher::ArithOp::Add:
            if (__builtin_add_overflow(a, b, &out)) out = b > 0 ? kIntMax : kIntMin;
            return Value::Int(out);
        case cypher::ArithOp::Sub:
            if (__builtin_sub_overflow(a, b, &out)) out = b < 0 ? kIntMax : kIntMin;
            return Value::Int(out);
        case cypher::ArithOp::Mul:
            if (__builtin_mul_overflow(a, b, &out)) out = (a < 0) == (b < 0) ? kIntMax : kIntMin;
            return Value::Int(out);
        case cypher::ArithOp::Div:
            if (b == 0) return std::unexpected(GraphError::query("division by zero"));
            // INT64_MIN / -1 is the only quotient that does not fit in 64 bits, so it saturates
            // like the other operations; otherwise division truncates toward zero, so -7 / 2 = -3.
            if (a == kIntMin && b == -1) return Value::Int(kIntMax);
            return Value::Int(a / b);
    }
    std::unreachable();
}

}  // namespace

Result<Value> eval_arith(cypher::ArithOp op, const Value& left, const Value& right) {
    if (left.is_int() && right.is_int()) return int_arith(op, left.as_int(), right.as_int());
    // Reached only when at least one side is not an Int; the left operand is checked first, so the
    // error names the first non-number.
    for (const Value* operand : {&left, &right}) {
        if (!is_number(*operand)) {
            return std::unexpected(GraphError::query("arithmetic operand must be numeric, got " +
                                                     debug_string(*operand)));
        }
    }
    const double a = as_double(left);
    const double b = as_double(right);
    switch (op) {
        case cypher::ArithOp::Add:
            return Value::Float(a + b);
        case cypher::ArithOp::Sub:
            return Value::Float(a - b);
        case cypher::ArithOp::Mul:
            return Value::Float(a * b);
        case cypher::ArithOp::Div:
            // Division by a Float zero errors just as the Int case does, instead of giving an
            // infinity, so both 1.0 / 0 and 1 / 0.0 fail.
            if (b == 0.0) return std::unexpected(GraphError::query("division by zero"));
            return Value::Float(a / b);
    }
    std::unreachable();
}

}  // namespace tervane::query
