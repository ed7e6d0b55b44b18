// Vector codes: one signed byte per element of a unit vector, for ranking many vectors
// against a query at a fraction of the memory traffic of their doubles. A code ranks only
// roughly (each element is off by up to half a step of 1/127); callers rescore what they
// keep with the exact vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tervane {

inline constexpr double kCodeScale = 127.0;
inline constexpr double kQueryCodeScale = 32767.0;

// out[i] = round(unit[i] * 127), clamped to [-127, 127]. REQUIRES: out.size() == unit.size().
void encode_unit_vector(std::span<const double> unit, std::span<std::int8_t> out);
// The same at the finer query scale (round(unit[i] * 32767)).
void encode_unit_query(std::span<const double> unit, std::span<std::int16_t> out);

// The integer dot product of the first n elements; about the cosine times 127 * 32767.
// REQUIRES: both hold at least n elements. Inline: scans call it once per vector.
inline std::int64_t code_dot(const std::int8_t* codes, const std::int16_t* query,
                             std::size_t n) {
    std::int64_t total = 0;
    std::size_t at = 0;
#if defined(__SSE2__)
    // Eight elements a step: bytes widened to 16 bits, multiplied and summed in pairs into
    // 32-bit lanes. A step adds at most 2 * 128 * 32768 (2^23) to a lane, so the lanes are
    // emptied into the 64-bit total every 64 steps, whatever the codes hold.
    const auto empty = [&total](__m128i sum) {
        alignas(16) std::int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
        total += std::int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
    };
    __m128i sum = _mm_setzero_si128();
    std::size_t steps = 0;
    for (; at + 8 <= n; at += 8) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(codes + at));
        const __m128i wide = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(query + at));
        sum = _mm_add_epi32(sum, _mm_madd_epi16(wide, q));
        if (++steps == 64) {
            empty(sum);
            sum = _mm_setzero_si128();
            steps = 0;
        }
    }
    empty(sum);
#endif
    for (; at < n; ++at) total += std::int64_t{codes[at]} * query[at];
    return total;
}

}  // namespace tervane
