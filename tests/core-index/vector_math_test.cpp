/*
 * Checks that the batched early-exit cosine scorer gives each lane the same bits as the one-pair
 * scorer, with the shared vector as either the first or the second argument. Random vectors of
 * several lengths, mixed with zero vectors, a copy and a scaled copy, are scored in batches of
 * varying size under several thresholds. Lanes past the batch size must come back empty.
 */
#include "core-index/vector_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

namespace tervane {
namespace {

// A vector with its norm and checkpoint record, the inputs both scorers take. normed() points at
// the record, so a Stored must outlive the NormedVector made from it.
struct Stored {
    std::vector<double> values;
    double norm = 0.0;
    CheckpointRecord checkpoints{};
};

Stored stored(std::vector<double> values) {
    // Norm and checkpoints are computed before `values` is moved into place, because the
    // moved-from argument can't be read afterwards.
    Stored out;
    out.norm = euclidean_norm(values);
    out.checkpoints = checkpoint_record(values);
    out.values = std::move(values);
    return out;
}

NormedVector normed(const Stored& s) { return {s.values, s.norm, &s.checkpoints}; }

// Comparing bit patterns makes equality exact, so -0.0 and 0.0 differ; a missing score maps to all
// ones.
std::uint64_t bits(const std::optional<double>& score) {
    return score ? std::bit_cast<std::uint64_t>(*score) : ~std::uint64_t{0};
}

// The batch must give each pair exactly what the one-pair scorer gives it, with `own` on
// either side of the pair, for every batch size, including pairs rejected at a checkpoint,
// zero vectors and cosines rounding above 1.
TEST(CosineBatchTest, EveryLaneEqualsThePairScorerBitForBit) {
    std::mt19937_64 rng(11);
    std::normal_distribution<double> normal;
    for (const std::size_t dim : {1u, 3u, 8u, 17u, 64u}) {
        for (const double min : {-1.0, 0.0, 0.01, 0.5, 0.95}) {
            std::vector<Stored> vectors;
            for (int idx = 0; idx < 40; ++idx) {
                std::vector<double> v(dim);
                for (double& x : v) x = normal(rng);
                // Indices 0, 13, 26 and 39 are zeroed so that zero-norm pairs get scored.
                if (idx % 13 == 0) v.assign(dim, 0.0);
                vectors.push_back(stored(std::move(v)));
            }
            // A copy and a multiple of the first: cosines of exactly (or just over) 1.
            vectors.push_back(vectors[1]);
            std::vector<double> scaled = vectors[1].values;
            for (double& x : scaled) x *= 3.0;
            vectors.push_back(stored(std::move(scaled)));

            const Stored& own = vectors[1];
            // Reused across batches, so the scorer itself must empty lanes beyond the current
            // batch for the check below to pass.
            std::array<std::optional<double>, kCosineBatch> scores{};
            for (std::size_t start = 0; start < vectors.size(); start += 5) {
                // Batches start every 5 vectors and can overlap. Their size is 1 + start %
                // kCosineBatch, capped by the batch width and the vectors left; with 42 vectors,
                // start 40 gives at most 2.
                const std::size_t size = std::min<std::size_t>(
                    {kCosineBatch, vectors.size() - start, 1 + start % kCosineBatch});
                std::vector<NormedVector> batch;
                for (std::size_t idx = 0; idx < size; ++idx) {
                    batch.push_back(normed(vectors[start + idx]));
                }
                cosine_scores_early_exit(normed(own), batch, min, scores);
                for (std::size_t lane = 0; lane < kCosineBatch; ++lane) {
                    if (lane >= size) {
                        EXPECT_FALSE(scores[lane]);
                        continue;
                    }
                    const Stored& other = vectors[start + lane];
                    // Both argument orders must match, so the batch result can't depend on which
                    // side `own` is on.
                    const auto as_source = cosine_score_early_exit(
                        own.values, other.values, own.norm, other.norm, min, own.checkpoints,
                        other.checkpoints);
                    const auto as_destination = cosine_score_early_exit(
                        other.values, own.values, other.norm, own.norm, min, other.checkpoints,
                        own.checkpoints);
                    EXPECT_EQ(bits(scores[lane]), bits(as_source))
                        << "dim " << dim << " min " << min << " vector " << start + lane;
                    EXPECT_EQ(bits(scores[lane]), bits(as_destination));
                }
            }
        }
    }
}

}  // namespace
}  // namespace tervane
