// ASCII case helpers for the places where the system's own words (keywords, function names,
// option names) are compared ignoring case. Only A-Z and a-z change; every other byte,
// including each byte of a multi-byte UTF-8 sequence, stays as it is.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace tervane {

[[nodiscard]] constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

[[nodiscard]] constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

[[nodiscard]] inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Equal ignoring ASCII case.
[[nodiscard]] constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace tervane
