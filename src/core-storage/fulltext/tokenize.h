// Tokenizing for full-text matching: text is split into words of word characters
// (word_chars.h), each lower-cased, stemmed and numbered by its position among the emitted
// words. Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core-storage/value.h"

namespace tervane::fulltext {

struct PositionedToken {
    std::string token;
    std::uint32_t position = 0;
    bool operator==(const PositionedToken&) const = default;
};

// Calls on_word(lower-cased word) for each word of `text`, in order.
template <typename F>
void for_each_word(std::string_view text, F&& on_word);

// "The Runners were running!" -> (the 0) (runner 1) (were 2) (run 3).
[[nodiscard]] std::vector<PositionedToken> tokenize_stemmed_with_positions(std::string_view text);

// A Str is tokenized as text. A List contributes its Str elements, each shifted by a running
// offset that grows by n + 2 after an element of n >= 1 tokens, so that no phrase spans two
// elements. Any other value has no tokens.
[[nodiscard]] std::vector<PositionedToken> value_tokens_stemmed_with_positions(const Value& value);

}  // namespace tervane::fulltext

#include "core-storage/fulltext/word_chars.h"

namespace tervane::fulltext {

template <typename F>
void for_each_word(std::string_view text, F&& on_word) {
    std::string word;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const CodePoint c = next_code_point(text, pos);
        if (is_word_char(c)) {
            append_lower(word, c);
        } else if (!word.empty()) {
            on_word(std::string_view(word));
            word.clear();
        }
    }
    if (!word.empty()) on_word(std::string_view(word));
}

}  // namespace tervane::fulltext
