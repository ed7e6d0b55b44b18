/*
 * Quantises a unit vector one element at a time: each value is clamped to [-1, 1], scaled to 127
 * for stored codes or 32767 for query codes, and rounded.
 */
#include "core-rules/vector_codes.h"

#include <algorithm>
#include <cmath>

namespace tervane {
namespace {

template <class Code>
void encode(std::span<const double> unit, std::span<Code> out, double scale) {
    for (std::size_t idx = 0; idx < unit.size(); ++idx) {
        const double x = std::clamp(unit[idx], -1.0, 1.0);  // NaN stays NaN: coded as 0
        // nearbyint follows the current rounding mode; under the default round-half-to-even, 0.5 *
        // 127 = 63.5 becomes 64.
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

}  // namespace tervane
