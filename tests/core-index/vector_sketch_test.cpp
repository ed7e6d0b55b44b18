/*
 * Checks the sketch, which stores int8 codes of a vector plus a scale and an error radius, scored
 * against a probe direction. Random pairs of many lengths and magnitudes must land within the
 * radius of the exact cosine. Vectors with zero or overflowing norm must get no bound and no
 * direction.
 */
#include "core-index/vector_sketch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core-index/vector_math.h"

namespace tervane {
namespace {

// The sketched cosine never lies further from the exact one than the radius, for lengths,
// magnitudes and directions far apart (tiny and huge elements, near-duplicates, opposites).
TEST(VectorSketchTest, RadiusBoundsTheExactCosine) {
    std::mt19937_64 rng(11);
    std::normal_distribution<double> normal;
    for (const std::size_t length : {1, 2, 3, 7, 64, 301}) {
        for (int trial = 0; trial < 200; ++trial) {
            // Magnitudes run from 1e-150 to 1e150, so results must hold far from unit scale in
            // both directions.
            const double magnitude = std::pow(10.0, std::uniform_int_distribution(-150, 150)(rng));
            std::vector<double> stored(length);
            std::vector<double> probe(length);
            for (std::size_t idx = 0; idx < length; ++idx) {
                stored[idx] = normal(rng) * magnitude;
                // Sometimes close to the stored vector or its opposite, where ranks are tight.
                const double base =
                    trial % 3 == 0 ? stored[idx] : (trial % 3 == 1 ? -stored[idx] : 0.0);
                probe[idx] = base + normal(rng) * magnitude * (trial % 3 == 2 ? 1.0 : 1e-3);
            }
            std::vector<std::int8_t> codes(length);
            const SketchBound bound = make_sketch(stored, euclidean_norm(stored), codes);
            const std::optional<std::vector<float>> q =
                probe_direction(probe, euclidean_norm(probe));
            const std::optional<double> exact = cosine(probe, stored);
            ASSERT_TRUE(q && exact && std::isfinite(bound.radius));
            const double approx = sketch_cosine(*q, codes.data(), bound.scale);
            EXPECT_LE(std::abs(*exact - approx), bound.radius)
                << "length " << length << " trial " << trial;
            // The radius must also stay tight, below 0.1, not merely wide enough to cover the
            // error.
            EXPECT_LT(bound.radius, 0.1);
        }
    }
}

TEST(VectorSketchTest, VectorsWithoutADirectionHaveNoBound) {
    std::vector<std::int8_t> codes(2);
    EXPECT_EQ(make_sketch(std::vector<double>{0, 0}, 0.0, codes).radius, INFINITY);
    // These elements are near the largest double, so their squares overflow; neither a sketch
    // bound nor a probe direction may come from them.
    const std::vector<double> huge{1e308, 1e308};
    EXPECT_EQ(make_sketch(huge, euclidean_norm(huge), codes).radius, INFINITY);
    EXPECT_FALSE(probe_direction(huge, euclidean_norm(huge)));
    EXPECT_FALSE(probe_direction(std::vector<double>{0.0}, 0.0));
}

}  // namespace
}  // namespace tervane
