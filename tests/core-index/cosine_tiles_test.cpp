// Tile cosines against the exact score of every pair: within the slack, for lengths and
// block sizes that leave lanes unused, vectors of very different scales, near-parallel and
// opposite pairs, and panels reused after clear().
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core-index/cosine_tiles.h"
#include "core-index/vector_math.h"

namespace tervane {
namespace {

std::vector<std::vector<double>> mixed_vectors(std::mt19937_64& rng, std::size_t length,
                                               std::size_t count) {
    std::normal_distribution<double> normal;
    std::uniform_int_distribution<int> exponent(-300, 300);
    std::vector<std::vector<double>> out;
    for (std::size_t idx = 0; idx < count; ++idx) {
        std::vector<double> v(length);
        if (idx % 3 == 1 && !out.empty()) {
            // Nearly parallel to (or, every other time, opposite) the previous one.
            const double sign = idx % 2 == 0 ? 1.0 : -1.0;
            for (std::size_t i = 0; i < length; ++i) {
                v[i] = sign * out.back()[i] * (1.0 + 1e-9 * normal(rng));
            }
        } else {
            const double scale = std::ldexp(1.0, exponent(rng));
            for (double& x : v) x = scale * normal(rng);
            // Elements far below the rest, to underflow in floats.
            if (length > 2) v[length / 2] *= 1e-60;
        }
        out.push_back(std::move(v));
    }
    return out;
}

TEST(CosineTiles, CosinesStayWithinSlackOfExactScore) {
    std::mt19937_64 rng(11);
    for (const std::size_t length : {1u, 3u, 8u, 17u, 64u, 300u}) {
        SCOPED_TRACE("length " + std::to_string(length));
        const double slack = cosine_tile_slack(length);
        ASSERT_LT(slack, 1e-4);
        constexpr std::size_t kProbes = 6;
        constexpr std::size_t kStored = 13;
        const std::size_t stride = 2 * kTileStoredLanes;
        DirectionPanels probes(length, kTileSourceLanes, kProbes);
        DirectionPanels stored(length, kTileStoredLanes, kStored);
        // The second round refills panels cleared after the first.
        for (int round = 0; round < 2; ++round) {
            probes.clear();
            stored.clear();
            const auto a = mixed_vectors(rng, length, kProbes);
            const auto b = mixed_vectors(rng, length, round == 0 ? kStored : kStored - 6);
            for (const auto& v : a) probes.push(v, euclidean_norm(v));
            for (const auto& v : b) stored.push(v, euclidean_norm(v));
            std::vector<float> out(2 * kTileSourceLanes * stride,
                                   std::numeric_limits<float>::quiet_NaN());
            tile_cosines(probes, stored, out, stride);
            for (std::size_t s = 0; s < kProbes; ++s) {
                const double na = euclidean_norm(a[s]);
                for (std::size_t d = 0; d < stored.panel_count() * kTileStoredLanes; ++d) {
                    const float tile = out[s * stride + d];
                    if (d >= b.size()) {
                        EXPECT_EQ(tile, 0.0f) << s << " x unused lane " << d;
                        continue;
                    }
                    const double nb = euclidean_norm(b[d]);
                    const std::optional<double> exact = cosine_score_early_exit(
                        a[s], b[d], na, nb, -2.0, checkpoint_record(a[s]),
                        checkpoint_record(b[d]));
                    ASSERT_TRUE(exact.has_value());
                    EXPECT_LE(std::abs(std::min(static_cast<double>(tile), 1.0) - *exact),
                              slack)
                        << s << " x " << d << " round " << round;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tervane
