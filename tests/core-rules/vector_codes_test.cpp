#include "core-rules/vector_codes.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace tervane {
namespace {

TEST(VectorCodesTest, EncodingRoundsClampsAndZeroesNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> unit = {0.0, 1.0, -1.0, 0.5, -0.004, 0.004, 1.5, -7.0, nan};
    std::vector<std::int8_t> codes(unit.size());
    encode_unit_vector(unit, codes);
    EXPECT_EQ(codes, (std::vector<std::int8_t>{0, 127, -127, 64, -1, 1, 127, -127, 0}));
    std::vector<std::int16_t> query(unit.size());
    encode_unit_query(unit, query);
    EXPECT_EQ(query,
              (std::vector<std::int16_t>{0, 32767, -32767, 16384, -131, 131, 32767, -32767, 0}));
}

TEST(VectorCodesTest, DotMatchesAPlainSumAtEveryLength) {
    // The wide loop takes eight elements a step; lengths around its edges check the tail.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> code(-127, 127);
    std::uniform_int_distribution<int> q(-32767, 32767);
    for (const std::size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 64u, 100u, 40000u}) {
        std::vector<std::int8_t> codes(n);
        std::vector<std::int16_t> query(n);
        std::int64_t expected = 0;
        for (std::size_t at = 0; at < n; ++at) {
            codes[at] = static_cast<std::int8_t>(code(rng));
            query[at] = static_cast<std::int16_t>(q(rng));
            expected += std::int64_t{codes[at]} * query[at];
        }
        EXPECT_EQ(code_dot(codes.data(), query.data(), n), expected) << n;
    }
    // Extremes of both ranges, long enough that one 32-bit lane would overflow unless the
    // sums are emptied along the way.
    const std::size_t n = 8 * 5000;
    const std::vector<std::int8_t> codes(n, -127);
    const std::vector<std::int16_t> query(n, -32767);
    EXPECT_EQ(code_dot(codes.data(), query.data(), n), std::int64_t{127} * 32767 * n);
}

}  // namespace
}  // namespace tervane
