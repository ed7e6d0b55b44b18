// Vector arithmetic shared by vector predicates and the candidate indexes: reading a
// numeric vector from a Value, cosine similarity, and the checkpoint record that lets a
// cosine be rejected before the whole dot product is done.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "core-storage/value.h"

namespace tervane {

// Entry i is the Euclidean norm of the suffix starting at element floor(i * n / 8); entry 0
// is the whole vector's norm.
using CheckpointRecord = std::array<double, 8>;

// An Int (converted) or a finite Float.
std::optional<double> as_finite_number(const Value& value);

// A non-empty List of Ints (converted) and finite Floats; anything else gives nothing.
std::optional<std::vector<double>> as_numeric_list(const Value& value);

// Over the first min(len a, len b) elements; nothing when either part is all zero or the
// result is not finite.
std::optional<double> cosine(std::span<const double> a, std::span<const double> b);

// Whole-vector Euclidean norm.
double euclidean_norm(std::span<const double> v);

// One backward pass accumulating squares from the last element.
CheckpointRecord checkpoint_record(std::span<const double> v);

// True when cos(a, b) >= min, possibly rejecting early: at each of the seven checkpoints the
// dot product so far plus the product of the two suffix norms bounds the cosine from above
// (Cauchy-Schwarz); a bound below min (less a rounding slack) rejects. False for empty or
// unequal lengths or a non-positive or non-finite norm product.
// The checkpoint (1 ... 7) at which cosine_early_exit rejects, or 8 when it runs to the
// end (or fails before the first one); for statistics.
int cosine_early_exit_stop(std::span<const double> a, std::span<const double> b, double norm_a,
                           double norm_b, double min, const CheckpointRecord& ckpts_a,
                           const CheckpointRecord& ckpts_b);

// min(cos(a, b), 1.0) when cosine_early_exit accepts the pair, from the same dot product:
// the score cosine() would give, since the norms are the ones cosine() divides by.
std::optional<double> cosine_score_early_exit(std::span<const double> a,
                                              std::span<const double> b, double norm_a,
                                              double norm_b, double min,
                                              const CheckpointRecord& ckpts_a,
                                              const CheckpointRecord& ckpts_b);

bool cosine_early_exit(std::span<const double> a, std::span<const double> b, double norm_a,
                       double norm_b, double min, const CheckpointRecord& ckpts_a,
                       const CheckpointRecord& ckpts_b);

// A stored vector with its norm and checkpoint record, read in place.
struct NormedVector {
    std::span<const double> values;
    double norm = 0.0;
    const CheckpointRecord* checkpoints = nullptr;
};

// How many pairs cosine_scores_early_exit scores side by side.
inline constexpr std::size_t kCosineBatch = 8;

// out[i] = cosine_score_early_exit(own, others[i], ...) for each i, bit for bit: each pair's
// dot product is summed in element order exactly as there, and is rejected at the same
// checkpoint. The pairs only run side by side, so that their sums are independent chains
// instead of one chain waiting on each addition.
// REQUIRES: others.size() <= kCosineBatch == out.size(); every vector as long as own.
void cosine_scores_early_exit(const NormedVector& own, std::span<const NormedVector> others,
                              double min, std::span<std::optional<double>, kCosineBatch> out);

}  // namespace tervane
