/*
 * Checks the scores `evaluate` gives each predicate kind for a source node and a destination node,
 * and the vector and coordinate helpers beneath them. A present score means a match and an empty
 * optional means no match, so a present 0.0 is still a match, at the edge of its range. Composite
 * predicates take the minimum (all) or the maximum (any) of their parts. The last two tests cover
 * checkpoint norms, the early-exit cosine check, and the conversion of list values to numbers and
 * to latitude/longitude pairs.
 */
#include "core-rules/predicate_eval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core-index/geo.h"
#include "core-index/vector_math.h"
#include "rule_test_support.h"

namespace tervane {
namespace {

using namespace tervane::testing;

// Builds a node with the given key and one property, "f", which every single-field predicate below
// reads.
MapEvalNode node(std::string key, Value value) { return MapEvalNode(std::move(key), {{"f", value}}); }

// The source is keyed "s" and the destination "d", so key_match("f") matches when the source's f
// holds "d".
std::optional<double> eval(const Predicate& p, Value a, Value b) {
    return evaluate(p, node("s", std::move(a)), node("d", std::move(b)));
}

TEST(EvaluateTest, KeyMatchAndFieldEqual) {
    // key_match compares the source's field value with the destination's key, not with a
    // destination field: "d" against key "d" scores 1.0, and a missing field gives no match.
    EXPECT_EQ(evaluate(key_match("f"), node("s", Value::Str("d")), node("d", Value::Int(0))), 1.0);
    EXPECT_FALSE(evaluate(key_match("f"), node("s", Value::Str("x")), node("d", Value::Int(0))));
    EXPECT_FALSE(evaluate(key_match("f"), MapEvalNode("s", {}), node("d", Value::Int(0))));
    EXPECT_EQ(eval(field_equal("f"), Value::Int(3), Value::Int(3)), 1.0);
    // field_equal compares type and exact value: Int 3 and Float 3.0 differ, 0.0 and -0.0 differ,
    // and equal lists still do not match.
    EXPECT_FALSE(eval(field_equal("f"), Value::Int(3), Value::Float(3.0)));
    EXPECT_FALSE(eval(field_equal("f"), Value::Float(0.0), Value::Float(-0.0)));
    EXPECT_FALSE(eval(field_equal("f"), ints({1}), ints({1})));
}

TEST(EvaluateTest, Overlap) {
    // Here the score is exactly 0.5, so a minimum of 0.51 rejects the same pair; disjoint lists,
    // empty lists and a scalar give no match.
    EXPECT_EQ(eval(overlap("f", 0.5), ints({1, 2, 2, 3}), ints({2, 3, 4})), 0.5);
    EXPECT_FALSE(eval(overlap("f", 0.51), ints({1, 2, 2, 3}), ints({2, 3, 4})));
    EXPECT_FALSE(eval(overlap("f", 0.01), ints({1}), ints({2})));
    EXPECT_FALSE(eval(overlap("f", 0.5), ints({}), ints({})));
    EXPECT_FALSE(eval(overlap("f", 0.5), Value::Int(1), ints({1})));
}

TEST(EvaluateTest, NumericWithin) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Unlike field_equal, numeric mixes Int with Float and treats -0.0 as equal to 0.0.
    EXPECT_EQ(eval(numeric("f", 0), Value::Int(3), Value::Float(3.0)), 1.0);
    EXPECT_FALSE(eval(numeric("f", 0), Value::Int(3), Value::Float(3.0000001)));
    EXPECT_EQ(eval(numeric("f", 0), Value::Float(-0.0), Value::Float(0.0)), 1.0);
    // The scores fit 1 - |a - b| / tolerance. With tolerance 2, 1 vs 2 gives 0.5, and 1 vs 3 lands
    // on the bound and gives a present 0.0. 1 vs 3.5 falls outside.
    EXPECT_EQ(eval(numeric("f", 2), Value::Int(1), Value::Int(2)), 0.5);
    EXPECT_EQ(eval(numeric("f", 2), Value::Int(1), Value::Int(3)), 0.0);
    EXPECT_FALSE(eval(numeric("f", 2), Value::Int(1), Value::Float(3.5)));
    EXPECT_FALSE(eval(numeric("f", 2), Value::Int(1), Value::Float(nan)));
    // A negative tolerance, a NaN or a string never matches, not even against an equal value.
    EXPECT_FALSE(eval(numeric("f", -1), Value::Int(1), Value::Int(1)));
    EXPECT_FALSE(eval(numeric("f", 2), Value::Str("1"), Value::Int(1)));
}

TEST(EvaluateTest, GeoRadius) {
    // Values are [latitude, longitude]. Half a degree of latitude is far more than 1 km, so there
    // is no match.
    EXPECT_EQ(eval(geo("f", 1), floats({10.5, 20}), ints({10, 20})).has_value(), false);
    EXPECT_EQ(eval(geo("f", 1), floats({10.5, 20}), floats({10.5, 20})), 1.0);
    // Latitude 91, longitude 181 and a three-element list are each rejected on either side, even
    // with a 20000 km radius.
    for (const Value& bad : {ints({91, 0}), ints({0, 181}), ints({1, 2, 3})}) {
        EXPECT_FALSE(eval(geo("f", 20000), bad, ints({0, 0})));
        EXPECT_FALSE(eval(geo("f", 20000), ints({0, 0}), bad));
    }
    // One degree of latitude is about 111.19 km.
    const std::optional<double> score = eval(geo("f", 222.39), ints({0, 0}), ints({1, 0}));
    ASSERT_TRUE(score);
    // This follows the same linear shape as numeric: 1 - 111.19 / 222.39 is about 0.5.
    EXPECT_NEAR(*score, 0.5, 1e-4);
    // Longitudes 179.5 and -179.5 are one degree apart across the antimeridian, and at a pole the
    // longitude does not change the distance.
    EXPECT_NEAR(haversine_km(0, 179.5, 0, -179.5), haversine_km(0, 0, 0, 1), 1e-9);
    EXPECT_NEAR(haversine_km(90, 0, 90, 123), 0.0, 1e-9);
}

TEST(EvaluateTest, VectorSimilar) {
    // Orthogonal vectors have cosine 0, which is below any positive minimum; the parallel vectors
    // {3,4} and {6,8} give exactly 1.0.
    EXPECT_FALSE(eval(vector_sim("f", 0.01), ints({1, 0}), ints({0, 1})));
    EXPECT_EQ(eval(vector_sim("f", 1.0), ints({3, 4}), ints({6, 8})), 1.0);
    const std::optional<double> close = eval(vector_sim("f", 0.5), ints({1, 2}), ints({2, 4}));
    ASSERT_TRUE(close);
    // Rounding leaves {1,2} against {2,4} just under 1.0, so the minimum of 1.0 on the next line
    // rejects them.
    EXPECT_EQ(*close, 0.9999999999999998);
    EXPECT_FALSE(eval(vector_sim("f", 1.0), ints({1, 2}), ints({2, 4})));
    // Zero vectors, unequal lengths and non-numeric elements give no match.
    EXPECT_FALSE(eval(vector_sim("f", 0.1), ints({0, 0}), ints({0, 0})));
    EXPECT_FALSE(eval(vector_sim("f", 0.1), ints({1, 2}), ints({1, 2, 3})));
    EXPECT_FALSE(eval(vector_sim("f", 0.1),
                      Value::List({Value::Int(1), Value::Str("x")}), ints({1, 2})));
}

TEST(EvaluateTest, AllTakesMinimumAnyTakesMaximum) {
    MapEvalNode src("s", {{"n", Value::Int(1)}, {"k", Value::Str("d")}, {"t", ints({1, 2})}});
    MapEvalNode dst("d", {{"n", Value::Int(2)}, {"t", ints({1, 2, 3, 4})}});
    // numeric scores 1 vs 2 at 0.5 with tolerance 2 and at 0.75 with tolerance 4, while overlap on
    // t scores 0.5. So all takes 0.5 both times, and any takes 0.75 below.
    EXPECT_EQ(evaluate(all_of({numeric("n", 2), overlap("t", 0.1)}), src, dst), 0.5);
    EXPECT_EQ(evaluate(all_of({numeric("n", 4), overlap("t", 0.1)}), src, dst), 0.5);
    // One failing part fails all, and an empty all or any never matches.
    EXPECT_FALSE(evaluate(all_of({numeric("n", 2), field_equal("n")}), src, dst));
    EXPECT_FALSE(evaluate(all_of({}), src, dst));
    // numeric with tolerance 0.5 fails, key_match on k ("d" against key "d") scores 1.0, and any
    // keeps that match.
    EXPECT_EQ(evaluate(any_of({numeric("n", 0.5), key_match("k")}), src, dst), 1.0);
    EXPECT_EQ(evaluate(any_of({numeric("n", 4), overlap("t", 0.1)}), src, dst), 0.75);
    EXPECT_FALSE(evaluate(any_of({}), src, dst));
}

TEST(VectorMathTest, CheckpointsAndEarlyExit) {
    const std::vector<double> v{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Checkpoint i holds the norm of the tail starting at index i*n/8. For n = 10 the starts are
    // 0,1,2,3,5,6,7,8, so checkpoint 0 is the whole norm.
    const CheckpointRecord ckpts = checkpoint_record(v);
    for (std::size_t i = 0; i < 8; ++i) {
        const std::size_t start = i * v.size() / 8;
        double sum = 0;
        for (std::size_t j = start; j < v.size(); ++j) sum += v[j] * v[j];
        EXPECT_NEAR(ckpts[i], std::sqrt(sum), 1e-12) << i;
    }
    EXPECT_EQ(ckpts[0], euclidean_norm(v));

    std::vector<double> w = v;
    std::reverse(w.begin(), w.end());
    const double cos = *cosine(v, w);
    const CheckpointRecord wc = checkpoint_record(w);
    // Given both norms and both checkpoint records, the check returns true when the cosine reaches
    // the minimum: exactly cos passes, and the next double above it fails.
    EXPECT_TRUE(cosine_early_exit(v, w, ckpts[0], wc[0], cos, ckpts, wc));
    EXPECT_FALSE(cosine_early_exit(v, w, ckpts[0], wc[0], std::nextafter(cos, 2.0), ckpts, wc));
    EXPECT_TRUE(cosine_early_exit(v, v, ckpts[0], ckpts[0], 1.0, ckpts, ckpts));
    // The lengths 10 and 9 differ (3.0 is the norm of nine ones), so the result is false; empty
    // vectors are false as well.
    EXPECT_FALSE(cosine_early_exit(v, std::vector<double>(9, 1.0), ckpts[0], 3.0, 0.1, ckpts,
                                   ckpts));
    EXPECT_FALSE(cosine_early_exit({}, {}, 0, 0, 0.1, ckpts, ckpts));
}

TEST(VectorMathTest, NumericListRules) {
    // Ints and floats both become doubles; empty, infinite and boolean lists are refused.
    EXPECT_EQ(as_numeric_list(Value::List({Value::Int(2), Value::Float(0.5)})),
              (std::vector<double>{2.0, 0.5}));
    EXPECT_FALSE(as_numeric_list(Value::List({})));
    EXPECT_FALSE(as_numeric_list(floats({1.0, std::numeric_limits<double>::infinity()})));
    EXPECT_FALSE(as_numeric_list(Value::List({Value::Bool(true)})));
    // NaN coordinates are refused, while -90 and -180 are accepted as inclusive lower bounds.
    EXPECT_FALSE(as_latlon(floats({std::numeric_limits<double>::quiet_NaN(), 0})));
    EXPECT_TRUE(as_latlon(ints({-90, -180})));
}

}  // namespace
}  // namespace tervane
