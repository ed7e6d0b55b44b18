/*
 * Checks the query value operations against fixed expectations. cmp_values must be a total order
 * over every kind, while values_equal follows IEEE-style equality that can disagree with that
 * order. The tests also cover eval_cmp's kind rules for ordering operators, is_truthy, and
 * eval_arith's saturating integer math and error texts. The arithmetic results are compared as
 * debug_string text, so a change to that format also breaks the arithmetic table.
 */
#include "core-query/value_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tervane::query {
namespace {

using cypher::ArithOp;
using cypher::CmpOp;

// Negating this quiet NaN flips its sign bit: the ordering test expects the negative NaN below
// negative infinity and the positive one above infinity.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr auto kIntMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kIntMin = std::numeric_limits<std::int64_t>::min();

// Kinds rank numbers, strings, booleans, lists, then maps, with Int and Float on one numeric
// scale. Lists compare element by element before length, so [1] < [1, 0] < [2], and maps order
// their entries the same way.
TEST(ValueOpsTest, TotalOrderAcrossKinds) {
    // Each value is strictly smaller than the next.
    const std::vector<Value> ascending = {
        Value::Float(-kNaN),
        Value::Float(-kInf),
        Value::Int(-5),
        Value::Float(-0.0),
        Value::Float(0.0),
        Value::Float(0.5),
        Value::Int(1LL << 53),
        Value::Float(kInf),
        Value::Float(kNaN),
        Value::Str(""),
        Value::Str("ab"),
        Value::Str("b"),
        Value::Bool(false),
        Value::Bool(true),
        Value::List({}),
        Value::List({Value::Int(1)}),
        Value::List({Value::Int(1), Value::Int(0)}),
        Value::List({Value::Int(2)}),
        Value::Map({}),
        Value::Map({{"a", Value::Int(2)}}),
        Value::Map({{"a", Value::Int(2)}, {"b", Value::Int(0)}}),
        Value::Map({{"b", Value::Int(0)}}),
    };
    // Every ordered pair is checked, including each value against itself, so positions give the
    // answer: i = 2, j = 5 expects less; i = j expects equivalent.
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            EXPECT_EQ(cmp_values(ascending[i], ascending[j]), i <=> j)
                << debug_string(ascending[i]) << " vs " << debug_string(ascending[j]);
        }
    }
}

TEST(ValueOpsTest, EqualityIsIeeeWhileOrderIsTotal) {
    EXPECT_EQ(cmp_values(Value::Int(1), Value::Float(1.0)), std::weak_ordering::equivalent);
    EXPECT_TRUE(values_equal(Value::Int(1), Value::Float(1.0)));
    // NaN is equivalent to itself in the order but unequal under values_equal.
    EXPECT_EQ(cmp_values(Value::Float(kNaN), Value::Float(kNaN)), std::weak_ordering::equivalent);
    EXPECT_FALSE(values_equal(Value::Float(kNaN), Value::Float(kNaN)));
    EXPECT_TRUE(values_equal(Value::Float(-0.0), Value::Int(0)));
    // -0.0 equals 0 under values_equal yet sorts below 0.0.
    EXPECT_EQ(cmp_values(Value::Float(-0.0), Value::Float(0.0)), std::weak_ordering::less);
    // Integers above 2^53 compare by their rounded doubles but are equal only exactly.
    EXPECT_EQ(cmp_values(Value::Int((1LL << 53) + 1), Value::Int(1LL << 53)),
              std::weak_ordering::equivalent);
    EXPECT_FALSE(values_equal(Value::Int((1LL << 53) + 1), Value::Int(1LL << 53)));
    EXPECT_TRUE(values_equal(Value::List({Value::Int(1)}), Value::List({Value::Float(1.0)})));
    // Equality never coerces across kinds: strings and booleans never equal numbers.
    EXPECT_FALSE(values_equal(Value::Str("1"), Value::Int(1)));
    EXPECT_FALSE(values_equal(Value::Bool(true), Value::Int(1)));
    EXPECT_TRUE(values_equal(Value::Map({{"k", Value::Int(2)}}), Value::Map({{"k", Value::Float(2)}})));
}

// Lt and Gt are both false when kinds differ, so 2 vs "10" is neither less nor greater. Booleans
// do not order at all, Int and Float mix freely, and Ne across kinds is true.
TEST(ValueOpsTest, OrderingComparisonsNeedMatchingKinds) {
    EXPECT_FALSE(eval_cmp(CmpOp::Lt, Value::Str("b"), Value::Str("ab")));
    EXPECT_TRUE(eval_cmp(CmpOp::Lt, Value::Str("ab"), Value::Str("b")));
    EXPECT_FALSE(eval_cmp(CmpOp::Lt, Value::Int(2), Value::Str("10")));
    EXPECT_FALSE(eval_cmp(CmpOp::Gt, Value::Int(2), Value::Str("10")));
    EXPECT_FALSE(eval_cmp(CmpOp::Lt, Value::Bool(false), Value::Bool(true)));
    EXPECT_TRUE(eval_cmp(CmpOp::Le, Value::Int(1), Value::Float(1.0)));
    EXPECT_TRUE(eval_cmp(CmpOp::Ge, Value::Float(2.5), Value::Int(2)));
    EXPECT_TRUE(eval_cmp(CmpOp::Ne, Value::Int(2), Value::Str("2")));
    EXPECT_FALSE(eval_cmp(CmpOp::Eq, Value::Float(kNaN), Value::Float(kNaN)));
    EXPECT_TRUE(eval_cmp(CmpOp::Ne, Value::Float(kNaN), Value::Float(kNaN)));
}

// Zero, either signed zero, empty strings, empty maps and false are falsy. NaN is truthy, and a
// non-empty list is truthy whatever it holds.
TEST(ValueOpsTest, Truthiness) {
    EXPECT_FALSE(is_truthy(Value::Int(0)));
    EXPECT_TRUE(is_truthy(Value::Int(-1)));
    EXPECT_FALSE(is_truthy(Value::Float(-0.0)));
    EXPECT_TRUE(is_truthy(Value::Float(kNaN)));
    EXPECT_FALSE(is_truthy(Value::Str("")));
    EXPECT_TRUE(is_truthy(Value::List({Value::Int(0)})));
    EXPECT_FALSE(is_truthy(Value::Map({})));
    EXPECT_FALSE(is_truthy(Value::Bool(false)));
}

TEST(ValueOpsTest, ArithmeticSaturatesAndDivides) {
    struct Case {
        ArithOp op;
        Value left;
        Value right;
        std::string expected;
    };
    // Integer overflow clamps rather than wraps, so kIntMin * -2 gives kIntMax. Division truncates
    // toward zero (7 / -2 = -3), and kIntMin / -1 clamps. A zero divisor fails whether Int, Float
    // or -0.0. Any Float operand gives an unclamped Float, so Float(kIntMax) * 2 is about 1.8e19.
    // Operand kinds are checked before the divisor, so List([]) / 0 reports the list.
    const std::vector<Case> cases = {
        {ArithOp::Add, Value::Int(kIntMax), Value::Int(1), "Int(9223372036854775807)"},
        {ArithOp::Add, Value::Int(kIntMin), Value::Int(-1), "Int(-9223372036854775808)"},
        {ArithOp::Sub, Value::Int(kIntMin), Value::Int(1), "Int(-9223372036854775808)"},
        {ArithOp::Sub, Value::Int(0), Value::Int(kIntMin), "Int(9223372036854775807)"},
        {ArithOp::Mul, Value::Int(kIntMin), Value::Int(-2), "Int(9223372036854775807)"},
        {ArithOp::Mul, Value::Int(kIntMax), Value::Int(-2), "Int(-9223372036854775808)"},
        {ArithOp::Div, Value::Int(7), Value::Int(-2), "Int(-3)"},
        {ArithOp::Div, Value::Int(-7), Value::Int(2), "Int(-3)"},
        {ArithOp::Div, Value::Int(kIntMin), Value::Int(-1), "Int(9223372036854775807)"},
        {ArithOp::Div, Value::Int(1), Value::Int(0), "division by zero"},
        {ArithOp::Div, Value::Float(7.0), Value::Int(0), "division by zero"},
        {ArithOp::Div, Value::Int(7), Value::Float(-0.0), "division by zero"},
        {ArithOp::Div, Value::Int(7), Value::Int(2), "Int(3)"},
        {ArithOp::Div, Value::Int(7), Value::Float(2), "Float(3.5)"},
        {ArithOp::Add, Value::Int(1), Value::Float(0.5), "Float(1.5)"},
        {ArithOp::Mul, Value::Float(kIntMax), Value::Int(2), "Float(1.8446744073709552e19)"},
        {ArithOp::Add, Value::Int(1), Value::Str("a"),
         "arithmetic operand must be numeric, got Str(\"a\")"},
        // The left operand is reported first.
        {ArithOp::Add, Value::Bool(true), Value::Str("a"),
         "arithmetic operand must be numeric, got Bool(true)"},
        {ArithOp::Div, Value::List({}), Value::Int(0),
         "arithmetic operand must be numeric, got List([])"},
    };
    for (const auto& c : cases) {
        auto out = eval_arith(c.op, c.left, c.right);
        // If the error data holds some other alternative, std::get throws, and gtest records that
        // as a failure.
        const std::string text =
            out ? debug_string(*out) : std::get<err::QueryError>(out.error().data).detail;
        EXPECT_EQ(text, c.expected) << debug_string(c.left) << " op " << debug_string(c.right);
    }
}

}  // namespace
}  // namespace tervane::query
