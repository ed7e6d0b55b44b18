// Word characters of full-text matching: ASCII letters and digits plus every non-ASCII
// character with the Unicode property Alphabetic or Numeric. Words are lower-cased with the
// full (possibly multi-character) mapping, one character at a time, then stemmed with the
// Snowball English (Porter2) stemmer. Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tervane::fulltext {

using CodePoint = std::int32_t;

[[nodiscard]] bool is_word_char(CodePoint c);
[[nodiscard]] bool is_white_space(CodePoint c);

// Appends the full lower-case mapping of `c` as UTF-8.
void append_lower(std::string& out, CodePoint c);

// The Porter2 stem of a lower-cased word. The stemmer keeps scratch state, so each thread
// lazily gets its own instance.
[[nodiscard]] std::string stem_english(std::string_view word);

// Decodes the code point at `pos` and advances `pos` past it; an ill-formed sequence reads
// as one negative value (never a word character) and advances by at least one byte.
[[nodiscard]] CodePoint next_code_point(std::string_view text, std::size_t& pos);

}  // namespace tervane::fulltext
