/*
 * Builds a stored vector's byte sketch and its error radius, turns a probe vector into a float
 * unit direction, and computes the approximate cosine between the two. make_sketch scales v to
 * unit length, quantises each element to a code in [-127, 127] against one per-vector scale, and
 * folds the squared quantisation errors and rounding allowances into the radius. probe_direction
 * applies the same normalisation in floats. sketch_cosine multiplies the two, using an AVX2/FMA
 * kernel when the CPU has both features and a portable loop otherwise.
 */
#include "core-index/vector_sketch.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <limits>

#include <immintrin.h>

namespace tervane {
namespace {

// An infinite radius marks a sketch with no bound; it is also the direction nextafter rounds
// toward below.
constexpr float kNoBound = std::numeric_limits<float>::infinity();
// Twice a float's unit roundoff, per element of the sum.
constexpr double kFloatSlack = 1.2e-7;
// The exact score's own double rounding, with room to spare.
constexpr double kDoubleSlack = 1e-9;

// Eight independent partial sums over whole groups of eight, then the tail, then the partials; the
// order differs from the AVX2 kernel, which the radius allows.
float sketch_cosine_plain(std::span<const float> q, const std::int8_t* codes, float scale) {
    std::array<float, 8> acc{};
    std::size_t idx = 0;
    for (; idx + 8 <= q.size(); idx += 8) {
        for (std::size_t lane = 0; lane < 8; ++lane) {
            acc[lane] += q[idx + lane] * static_cast<float>(codes[idx + lane]);
        }
    }
    float sum = 0.0f;
    for (; idx < q.size(); ++idx) sum += q[idx] * static_cast<float>(codes[idx]);
    for (const float part : acc) sum += part;
    return sum * scale;
}

// Sixteen codes per step: the 16 bytes split into two halves of eight, each widened to int32 then
// float and fused-multiply-added into its own accumulator; the accumulators are reduced
// horizontally and the tail of fewer than 16 elements is added one by one.
__attribute__((target("avx2,fma"))) float sketch_cosine_avx2(std::span<const float> q,
                                                              const std::int8_t* codes,
                                                              float scale) {
    __m256 acc0 = _mm256_setzero_ps();
    __m256 acc1 = _mm256_setzero_ps();
    std::size_t idx = 0;
    for (; idx + 16 <= q.size(); idx += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + idx));
        const __m256 lo = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(bytes));
        const __m256 hi = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(bytes, 8)));
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(q.data() + idx), lo, acc0);
        acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(q.data() + idx + 8), hi, acc1);
    }
    const __m256 acc = _mm256_add_ps(acc0, acc1);
    const __m128 half = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
    const __m128 quarter = _mm_add_ps(half, _mm_movehl_ps(half, half));
    float sum = _mm_cvtss_f32(_mm_add_ss(quarter, _mm_shuffle_ps(quarter, quarter, 1)));
    for (; idx < q.size(); ++idx) sum += q[idx] * static_cast<float>(codes[idx]);
    return sum * scale;
}

// Tested on the first call only and cached in a function-local static.
bool has_avx2() {
    static const bool kHas = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return kHas;
}

}  // namespace

SketchBound make_sketch(std::span<const double> v, double norm, std::span<std::int8_t> codes) {
    assert(codes.size() == v.size());
    // Zeroing first means every early return leaves an all-zero sketch with an infinite radius.
    std::fill(codes.begin(), codes.end(), std::int8_t{0});
    if (!(norm > 0.0) || !std::isfinite(norm) || v.size() > kMaxSketchLength) {
        return {0.0f, kNoBound};
    }
    double max_abs = 0.0;
    // The largest unit element maps to 127; e.g. unit elements 0.6 and -0.8 give scale 0.8/127 and
    // codes 95 and -127.
    for (const double x : v) max_abs = std::max(max_abs, std::abs(x / norm));
    const auto scale = static_cast<float>(max_abs / 127.0);
    // A scale that underflows to zero in float, or is not finite, gives no bound.
    if (!(scale > 0.0f) || !std::isfinite(scale)) return {0.0f, kNoBound};
    double residual = 0.0;
    for (std::size_t idx = 0; idx < v.size(); ++idx) {
        const double unit = v[idx] / norm;
        // Clamping keeps the code in int8 range when float rounding of scale pushes the largest
        // element just past 127.
        const double code = std::clamp(std::nearbyint(unit / scale), -127.0, 127.0);
        codes[idx] = static_cast<std::int8_t>(code);
        // The error is taken against the float scale actually stored, so residual sums |u - s|
        // squared.
        const double off = unit - code * static_cast<double>(scale);
        residual += off * off;
    }
    // A relative 1e-6 covers rounding of this sum and sqrt; the float allowance is scaled by 1 + r
    // because |s| <= |u| + r = 1 + r.
    const double r = std::sqrt(residual) * (1.0 + 1e-6);
    const double radius =
        r + (2.0 * static_cast<double>(v.size()) + 8.0) * kFloatSlack * (1.0 + r) + kDoubleSlack;
    // The float cast may round down; stepping one float toward infinity keeps the stored radius at
    // least the double one.
    const float rounded = std::nextafter(static_cast<float>(radius), kNoBound);
    if (!std::isfinite(rounded)) return {0.0f, kNoBound};
    return {scale, rounded};
}

// Same guards as make_sketch.
std::optional<std::vector<float>> probe_direction(std::span<const double> v, double norm) {
    if (!(norm > 0.0) || !std::isfinite(norm) || v.size() > kMaxSketchLength) {
        return std::nullopt;
    }
    std::vector<float> out(v.size());
    for (std::size_t idx = 0; idx < v.size(); ++idx) out[idx] = static_cast<float>(v[idx] / norm);
    return out;
}

float sketch_cosine(std::span<const float> q, const std::int8_t* codes, float scale) {
    return has_avx2() ? sketch_cosine_avx2(q, codes, scale) : sketch_cosine_plain(q, codes, scale);
}

}  // namespace tervane
