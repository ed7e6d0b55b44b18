/*
 * Formats numbers with fmt's default decimal form, names the special float values, and keeps
 * finite floats visibly non-integral.
 */
#include "core-query/lang/number_text.h"

#include <cmath>

#include <fmt/format.h>

namespace tervane::lang {

std::string int_text(std::int64_t value) { return fmt::format("{}", value); }

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    std::string text = fmt::format("{}", value);
    // fmt prints 1.0 as "1", so text with neither '.' nor 'e' gets ".0", giving "1.0"; "1e+20" is
    // left alone.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace tervane::lang
