/*
 * Numeric helpers for vector fields: conversion of Values to doubles, plain cosine, and a cosine
 * threshold test that can stop early. checkpoint_record stores, for each eighth of a vector, the
 * norm of the part from that point to the end. After each eighth, run_early_exit and the
 * eight-lane batch use it to bound the highest cosine the rest could reach, and they drop pairs
 * that cannot meet min. The three scalar entry points share run_early_exit and differ only in
 * which of its results they return.
 */
#include "core-index/vector_math.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include <emmintrin.h>

namespace tervane {

std::optional<double> as_finite_number(const Value& value) {
    // Integers are always accepted. Floats are accepted only when finite, so NaN and infinities
    // count as not a number.
    if (const std::int64_t* i = value.if_int()) return static_cast<double>(*i);
    if (const double* f = value.if_float(); f != nullptr && std::isfinite(*f)) return *f;
    return std::nullopt;
}

std::optional<std::vector<double>> as_numeric_list(const Value& value) {
    const ValueList* list = value.if_list();
    // An empty list, or any element that is not a finite number, gives no vector.
    if (list == nullptr || list->empty()) return std::nullopt;
    std::vector<double> out;
    out.reserve(list->size());
    for (const Value& element : *list) {
        const std::optional<double> number = as_finite_number(element);
        if (!number) return std::nullopt;
        out.push_back(*number);
    }
    return out;
}

std::optional<double> cosine(std::span<const double> a, std::span<const double> b) {
    // When lengths differ, only the common prefix is used.
    const std::size_t n = std::min(a.size(), b.size());
    double dot = 0.0;
    double na = 0.0;
    double nb = 0.0;
    for (std::size_t idx = 0; idx < n; ++idx) {
        dot += a[idx] * b[idx];
        na += a[idx] * a[idx];
        nb += b[idx] * b[idx];
    }
    // The test is written with ! so that a NaN norm also gives no result. A zero vector has no
    // cosine.
    if (!(na > 0.0 && nb > 0.0)) return std::nullopt;
    const double cos = dot / (std::sqrt(na) * std::sqrt(nb));
    if (!std::isfinite(cos)) return std::nullopt;
    return cos;
}

double euclidean_norm(std::span<const double> v) {
    double sum = 0.0;
    for (double x : v) sum += x * x;
    return std::sqrt(sum);
}

CheckpointRecord checkpoint_record(std::span<const double> v) {
    const std::size_t n = v.size();
    CheckpointRecord record{};
    double suffix = 0.0;
    std::size_t next = n;  // elements from `next` on are already summed
    for (int ckpt = 7; ckpt >= 0; --ckpt) {
        // Checkpoint c starts at c*n/8. For n = 16, record[7] is the norm of v[14..15] and
        // record[0] is the norm of the whole vector. Summing from the back lets each entry extend
        // the one after it.
        const std::size_t start = static_cast<std::size_t>(ckpt) * n / 8;
        while (next > start) {
            --next;
            suffix += v[next] * v[next];
        }
        record[static_cast<std::size_t>(ckpt)] = std::sqrt(suffix);
    }
    return record;
}

namespace {

struct EarlyExit {
    bool accepted = false;
    // stop is the checkpoint (1 to 7) at which the pair was rejected, or 8 when the whole vector
    // was summed. The defaults describe a pair refused before any work.
    int stop = 8;
    double score = 0.0;
};

EarlyExit run_early_exit(std::span<const double> a, std::span<const double> b, double norm_a,
                         double norm_b, double min, const CheckpointRecord& ckpts_a,
                         const CheckpointRecord& ckpts_b) {
    const std::size_t n = a.size();
    if (n == 0 || n != b.size()) return {};
    const double denom = norm_a * norm_b;
    if (!(denom > 0.0) || !std::isfinite(denom)) return {};
    // Rejection happens only below this lowered threshold, which leaves a margin, growing with n,
    // for rounding in the bound.
    const double slack =
        min - 4.0 * static_cast<double>(n) * std::numeric_limits<double>::epsilon();
    double dot = 0.0;
    std::size_t idx = 0;
    for (std::size_t ckpt = 1; ckpt <= 7; ++ckpt) {
        const std::size_t end = ckpt * n / 8;
        for (; idx < end; ++idx) dot += a[idx] * b[idx];
        // By Cauchy–Schwarz, the unsummed tail adds at most the product of the two tail norms, so
        // this is an upper bound on the cosine. For example, dot 0.1, tail norms 0.5 and 0.4, and
        // denom 1 give 0.3, so min 0.5 rejects here.
        const double bound = (dot + ckpts_a[ckpt] * ckpts_b[ckpt]) / denom;
        // A non-finite bound never rejects.
        if (std::isfinite(bound) && bound < slack) return {false, static_cast<int>(ckpt)};
    }
    for (; idx < n; ++idx) dot += a[idx] * b[idx];
    // Clamped to 1.0 because rounding can push the quotient slightly above it.
    const double cos = std::min(dot / denom, 1.0);
    // Acceptance compares the full cosine with min itself, not with the lowered threshold.
    return {cos >= min && std::isfinite(cos), 8, cos};
}

}  // namespace

int cosine_early_exit_stop(std::span<const double> a, std::span<const double> b, double norm_a,
                           double norm_b, double min, const CheckpointRecord& ckpts_a,
                           const CheckpointRecord& ckpts_b) {
    return run_early_exit(a, b, norm_a, norm_b, min, ckpts_a, ckpts_b).stop;
}

std::optional<double> cosine_score_early_exit(std::span<const double> a,
                                              std::span<const double> b, double norm_a,
                                              double norm_b, double min,
                                              const CheckpointRecord& ckpts_a,
                                              const CheckpointRecord& ckpts_b) {
    const EarlyExit result = run_early_exit(a, b, norm_a, norm_b, min, ckpts_a, ckpts_b);
    if (!result.accepted) return std::nullopt;
    return result.score;
}

bool cosine_early_exit(std::span<const double> a, std::span<const double> b, double norm_a,
                       double norm_b, double min, const CheckpointRecord& ckpts_a,
                       const CheckpointRecord& ckpts_b) {
    return run_early_exit(a, b, norm_a, norm_b, min, ckpts_a, ckpts_b).accepted;
}

void cosine_scores_early_exit(const NormedVector& own, std::span<const NormedVector> others,
                              double min, std::span<std::optional<double>, kCosineBatch> out) {
    static_assert(kCosineBatch == 8, "the lanes below are spelled out for eight pairs");
    assert(others.size() <= kCosineBatch);
    const std::size_t n = own.values.size();
    const double* a = own.values.data();
    std::array<const double*, kCosineBatch> b{};
    std::array<double, kCosineBatch> denom{};
    std::array<double, kCosineBatch> dot{};
    std::array<bool, kCosineBatch> live{};
    std::size_t live_count = 0;
    for (std::size_t lane = 0; lane < kCosineBatch; ++lane) {
        // Every lane starts empty, so lanes past others.size() and rejected lanes come out as
        // nullopt.
        out[lane].reset();
        // Idle lanes sum against `own` itself, so every lane reads valid memory.
        b[lane] = a;
        if (lane >= others.size()) continue;
        assert(others[lane].values.size() == n);
        b[lane] = others[lane].values.data();
        denom[lane] = own.norm * others[lane].norm;
        // A lane with an empty vector, or with a zero, NaN or infinite denominator, is never
        // scored, matching run_early_exit's refusals.
        live[lane] = n != 0 && denom[lane] > 0.0 && std::isfinite(denom[lane]);
        live_count += live[lane] ? 1 : 0;
    }
    if (live_count == 0) return;
    const double slack =
        min - 4.0 * static_cast<double>(n) * std::numeric_limits<double>::epsilon();
    std::size_t idx = 0;
    // Lanes in pairs of an SSE2 register: multiply and add are each the same IEEE double
    // operation as the scalar code's (no fused multiply-add on this target), lane by lane.
    __m128d dot01 = _mm_setzero_pd();
    __m128d dot23 = _mm_setzero_pd();
    __m128d dot45 = _mm_setzero_pd();
    __m128d dot67 = _mm_setzero_pd();
    const double* const b0 = b[0];
    const double* const b1 = b[1];
    const double* const b2 = b[2];
    const double* const b3 = b[3];
    const double* const b4 = b[4];
    const double* const b5 = b[5];
    const double* const b6 = b[6];
    const double* const b7 = b[7];
    // Seven checkpoints, then the rest of the vector (segment 8), in one loop so that the
    // sums stay in registers.
    for (std::size_t segment = 1; segment <= 8; ++segment) {
        const std::size_t end = segment * n / 8;
        for (; idx < end; ++idx) {
            const __m128d x = _mm_set1_pd(a[idx]);
            // load_sd places b0[idx] in the low half and loadh places b1[idx] in the high half.
            // Both are multiplied by a[idx] and added, so each lane sums its products in index
            // order, as run_early_exit does.
            dot01 = _mm_add_pd(dot01, _mm_mul_pd(x, _mm_loadh_pd(_mm_load_sd(b0 + idx), b1 + idx)));
            dot23 = _mm_add_pd(dot23, _mm_mul_pd(x, _mm_loadh_pd(_mm_load_sd(b2 + idx), b3 + idx)));
            dot45 = _mm_add_pd(dot45, _mm_mul_pd(x, _mm_loadh_pd(_mm_load_sd(b4 + idx), b5 + idx)));
            dot67 = _mm_add_pd(dot67, _mm_mul_pd(x, _mm_loadh_pd(_mm_load_sd(b6 + idx), b7 + idx)));
        }
        // Rejected lanes keep accumulating alongside the others, but only live lanes are read.
        _mm_storeu_pd(dot.data(), dot01);
        _mm_storeu_pd(dot.data() + 2, dot23);
        _mm_storeu_pd(dot.data() + 4, dot45);
        _mm_storeu_pd(dot.data() + 6, dot67);
        // Segment 8 ends at n, where no tail is left to bound, so only the final scores follow.
        if (segment == 8) break;
        for (std::size_t lane = 0; lane < others.size(); ++lane) {
            if (!live[lane]) continue;
            // Uses the same bound and slack as run_early_exit, computed per lane.
            const double bound =
                (dot[lane] + (*own.checkpoints)[segment] * (*others[lane].checkpoints)[segment]) /
                denom[lane];
            if (std::isfinite(bound) && bound < slack) {
                live[lane] = false;
                --live_count;
            }
        }
        // Stops reading the vectors once every lane has been rejected.
        if (live_count == 0) return;
    }
    for (std::size_t lane = 0; lane < others.size(); ++lane) {
        if (!live[lane]) continue;
        const double cos = std::min(dot[lane] / denom[lane], 1.0);
        // Applies the same clamp and acceptance test as run_early_exit.
        if (cos >= min && std::isfinite(cos)) out[lane] = cos;
    }
}

}  // namespace tervane
