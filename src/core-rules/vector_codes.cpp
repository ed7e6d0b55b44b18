#include "core-rules/vector_codes.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tervane {
namespace {

template <class Code>
void encode(std::span<const double> unit, std::span<Code> out, double scale) {
    for (std::size_t idx = 0; idx < unit.size(); ++idx) {
        const double x = std::clamp(unit[idx], -1.0, 1.0);  // NaN stays NaN: coded as 0
        const double code = std::nearbyint(x * scale);
        out[idx] = std::isnan(code) ? Code{0} : static_cast<Code>(code);
    }
}

}  // namespace

void encode_unit_vector(std::span<const double> unit, std::span<std::int8_t> out) {
    encode(unit, out, kCodeScale);
}

void encode_unit_query(std::span<const double> unit, std::span<std::int16_t> out) {
    encode(unit, out, kQueryCodeScale);
}

std::int64_t code_dot(const std::int8_t* codes, const std::int16_t* query, std::size_t n) {
    std::int64_t total = 0;
    std::size_t at = 0;
#if defined(__SSE2__)
    // Eight elements a step: bytes widened to 16 bits, multiplied and summed in pairs into
    // 32-bit lanes. Between two emptyings into the 64-bit total a lane sums 8192 products;
    // for codes of unit vectors their magnitudes add up to under 6e6, far from overflow.
    __m128i sum = _mm_setzero_si128();
    std::size_t steps = 0;
    for (; at + 8 <= n; at += 8) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(codes + at));
        const __m128i wide = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(query + at));
        sum = _mm_add_epi32(sum, _mm_madd_epi16(wide, q));
        if (++steps == 4096) {
            alignas(16) std::int32_t lanes[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
            total += std::int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
            sum = _mm_setzero_si128();
            steps = 0;
        }
    }
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
    total += std::int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
#endif
    for (; at < n; ++at) total += std::int64_t{codes[at]} * query[at];
    return total;
}

}  // namespace tervane
