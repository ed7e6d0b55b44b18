/*
 * Turns plain text, or a Str or List value, into stemmed tokens that carry positions. Both entry
 * points use one helper that numbers each word from a starting offset.
 */
#include "core-storage/fulltext/tokenize.h"

namespace tervane::fulltext {

namespace {

void append_tokens(std::vector<PositionedToken>& out, std::string_view text,
                   std::uint32_t offset) {
    std::uint32_t position = 0;
    for_each_word(text, [&](std::string_view word) {
        // The position counts only emitted words, so punctuation or spacing between words leaves
        // no gap: "a, b" gives positions 0 and 1.
        out.push_back({stem_english(word), offset + position});
        ++position;
    });
}

}  // namespace

std::vector<PositionedToken> tokenize_stemmed_with_positions(std::string_view text) {
    std::vector<PositionedToken> out;
    append_tokens(out, text, 0);
    return out;
}

std::vector<PositionedToken> value_tokens_stemmed_with_positions(const Value& value) {
    std::vector<PositionedToken> out;
    if (const auto* text = value.if_str()) {
        append_tokens(out, *text, 0);
    } else if (const auto* list = value.if_list()) {
        std::uint32_t offset = 0;
        for (const Value& element : *list) {
            const auto* element_text = element.if_str();
            if (element_text == nullptr) continue;
            const std::size_t before = out.size();
            append_tokens(out, *element_text, offset);
            const auto produced = static_cast<std::uint32_t>(out.size() - before);
            // For example, "red big cat" takes positions 0 to 2, and the next element then starts
            // at 5. Positions 3 and 4 stay unused, so no phrase crosses elements. An element with
            // no words does not move the offset.
            if (produced > 0) offset += produced + 2;
        }
    }
    return out;
}

}  // namespace tervane::fulltext
