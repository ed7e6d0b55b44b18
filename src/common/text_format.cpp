#include "common/text_format.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tervane {

bool is_printable_char(char32_t c) {
    // The ordinary space is a space separator, which the switch below rejects, so it is let
    // through first.
    if (c == U' ') return true;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

namespace {

// The shortest round-trip decimal digits of a finite, non-zero |value| and the decimal
// exponent of the first digit: value = d.ddd × 10^exponent.
struct Digits {
    std::string digits;
    int exponent = 0;
};

Digits shortest_digits(double magnitude) {
    char buf[64];
    // Scientific form gives the shortest round-trip digits with one digit before the point: 1234.5
    // gives "1.2345e+03", so the digits are "12345" and the exponent is 3.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    Digits result;
    const char* p = buf;
    for (; p != end && *p != 'e'; ++p) {
        if (*p != '.') result.digits += *p;
    }
    // std::from_chars does not accept a leading '+', so it is skipped; a '-' is parsed as part of
    // the number.
    if (p != end) std::from_chars(p + 1 + (p[1] == '+'), end, result.exponent);
    return result;
}

std::string fixed_from_digits(const Digits& d) {
    std::string out;
    const int n = static_cast<int>(d.digits.size());
    if (d.exponent >= 0) {
        // Digits before the point: "12345" with exponent 3 has int_len 4 and gives "1234.5"; "1"
        // with exponent 20 is padded with zeros to 21 characters.
        const int int_len = d.exponent + 1;
        if (n <= int_len) {
            out = d.digits;
            out.append(static_cast<std::size_t>(int_len - n), '0');
        } else {
            out = d.digits.substr(0, static_cast<std::size_t>(int_len));
            out += '.';
            out += d.digits.substr(static_cast<std::size_t>(int_len));
        }
    } else {
        // A negative exponent puts -exponent-1 zeros after the point: "15" with exponent -5 gives
        // "0.000015".
        out = "0.";
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out += d.digits;
    }
    return out;
}

// Returns true when `value` was fully rendered (NaN, infinities).
bool render_special(std::string& out, double value) {
    if (std::isnan(value)) {
        out = "NaN";
        return true;
    }
    if (std::isinf(value)) {
        out = value < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    bool first = true;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        // U8_NEXT advances i past one sequence and sets c negative when the bytes are ill-formed;
        // start keeps the sequence's first byte, so a printable character is copied as its own
        // bytes.
        U8_NEXT(bytes, i, length, c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\0': out += "\\0"; break;
            default: {
                // A combining mark as the very first character would attach to the opening quote,
                // so it is escaped there only; ill-formed bytes are shown as U+FFFD.
                const bool escape = c < 0 || !is_printable_char(static_cast<char32_t>(c)) ||
                                    (first && u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND));
                if (escape) {
                    char buf[16];
                    const auto code = c < 0 ? 0xFFFDu : static_cast<unsigned>(c);
                    const int len = std::snprintf(buf, sizeof buf, "\\u{%x}", code);
                    out.append(buf, static_cast<std::size_t>(len));
                } else {
                    out.append(text.substr(static_cast<std::size_t>(start),
                                           static_cast<std::size_t>(i - start)));
                }
            }
        }
        first = false;
    }
    out += '"';
}

std::string quoted(std::string_view text) {
    std::string out;
    append_quoted(out, text);
    return out;
}

std::string float_display(double value) {
    std::string out;
    if (render_special(out, value)) return out;
    // signbit rather than value < 0 keeps the sign of -0.0, so it renders as "-0".
    const std::string sign = std::signbit(value) ? "-" : "";
    if (value == 0) return sign + "0";
    return sign + fixed_from_digits(shortest_digits(std::fabs(value)));
}

std::string float_debug(double value) {
    std::string out;
    if (render_special(out, value)) return out;
    const std::string sign = std::signbit(value) ? "-" : "";
    const double magnitude = std::fabs(value);
    // Zero takes this early exit because shortest_digits expects a non-zero magnitude; -0.0 gives
    // "-0.0".
    if (magnitude == 0) return sign + "0.0";
    const Digits d = shortest_digits(magnitude);
    if (magnitude < 1e-4 || magnitude >= 1e16) {
        out = sign;
        out += d.digits[0];
        if (d.digits.size() > 1) {
            out += '.';
            out += d.digits.substr(1);
        }
        out += 'e';
        out += std::to_string(d.exponent);
        return out;
    }
    out = sign + fixed_from_digits(d);
    // A fixed form with no point, as "2" for 2.0, gains ".0" so the result always reads as a
    // float.
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

}  // namespace tervane
