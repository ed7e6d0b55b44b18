// Saturating integer arithmetic for bucket and grid numbers: a double converts to the
// nearest end of the 64-bit range when it lies beyond it, and to 0 when it is NaN.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace tervane {

inline std::int64_t saturating_i64(double x) {
    if (std::isnan(x)) return 0;
    // 2^63 is exactly representable; everything at or above it saturates.
    if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return out;
}

}  // namespace tervane
