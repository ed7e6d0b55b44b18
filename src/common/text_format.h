// Text renderings shared by messages across the system: quoted strings and floats in
// their shortest round-trip forms.
#pragma once

#include <string>
#include <string_view>

namespace tervane {

// Whether a character is shown as itself in quoted text: false for controls, format
// characters, surrogates, private-use and unassigned code points, and every separator but
// the blank.
bool is_printable_char(char32_t c);

// Appends `text` in double quotes; a double quote, a backslash, tab, line feed, carriage
// return and NUL are escaped as \" \\ \t \n \r \0, other non-printable characters as
// \u{hex}. REQUIRES: `text` is valid UTF-8.
void append_quoted(std::string& out, std::string_view text);
std::string quoted(std::string_view text);

// Shortest round-trip digits, never an exponent: "1.5", "-2", "100000000000000000000",
// "0.0000001", "inf", "-inf", "NaN".
std::string float_display(double value);

// Shortest round-trip digits, always with a fractional part or an exponent: "2.0", "1.5",
// "1e16", "1.5e-5", "-0.0", "inf", "NaN". Exponents are used below 1e-4 and from 1e16 on.
std::string float_debug(double value);

}  // namespace tervane
