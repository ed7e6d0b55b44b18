// Text forms of numbers shared by toString and string concatenation: integers in decimal;
// floats in their shortest round-trip form with at least one decimal ("1.0", "0.1",
// "1e+20"), and "Infinity", "-Infinity", "NaN" for the special values.
#pragma once

#include <cstdint>
#include <string>

namespace tervane::lang {

[[nodiscard]] std::string int_text(std::int64_t value);
[[nodiscard]] std::string float_text(double value);

}  // namespace tervane::lang
