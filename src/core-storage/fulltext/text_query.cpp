/*
 * Parses query strings into OR-separated groups of terms and phrases, and evaluates a query
 * against one text without a stored index. parse_query_v2 walks the query one code point at a time
 * and splits it into items at white space. A quoted span becomes a phrase of stemmed words, and
 * any other item goes through parse_term. eval_query_str tokenizes the text with the same stemming
 * into a map from token to positions. A group holds when all of its atoms hold, and the query
 * holds when any group does. eval_query_str_list joins the Str elements first.
 */
#include "core-storage/fulltext/text_query.h"

#include <algorithm>
#include <cstdint>

#include "absl/container/flat_hash_map.h"
#include "common/ascii.h"
#include "core-storage/fulltext/tokenize.h"
#include "core-storage/fulltext/word_chars.h"

namespace tervane::fulltext {

namespace {

// A plain item: `-` negates, `*` marks a prefix, other non-word characters vanish.
std::optional<Term> parse_term(std::string_view item) {
    Term term;
    // The '-' is stripped before the '*', so "-run*" is a negated prefix term.
    if (item.starts_with('-')) {
        term.negated = true;
        item.remove_prefix(1);
    }
    if (item.ends_with('*')) {
        term.prefix = true;
        item.remove_suffix(1);
    }
    std::string word;
    std::size_t pos = 0;
    while (pos < item.size()) {
        const CodePoint c = next_code_point(item, pos);
        if (is_word_char(c)) append_lower(word, c);
    }
    // An item made only of signs or punctuation, such as "-" or "*", gives no term.
    if (word.empty()) return std::nullopt;
    // A whole word is stemmed so that it equals the token the text's stemming produces; a prefix
    // keeps its letters and is matched with starts_with.
    term.text = term.prefix ? std::move(word) : stem_english(word);
    return term;
}

using PositionIndex = absl::flat_hash_map<std::string, std::vector<std::uint32_t>>;

bool atom_holds(const PositionIndex& index, const QueryAtom& atom) {
    if (const auto* term = std::get_if<Term>(&atom)) {
        bool found = false;
        if (term->prefix) {
            // A prefix term scans every distinct token of the text.
            found = std::any_of(index.begin(), index.end(),
                                [&](const auto& entry) { return entry.first.starts_with(term->text); });
        } else {
            found = index.contains(term->text);
        }
        // The comparison flips the result for a negated term, which holds only when the word is
        // absent.
        return found != term->negated;
    }
    const auto& terms = std::get<Phrase>(atom).terms;
    // Phrases are never empty, because parse_query_v2 keeps only phrases with at least one word.
    const auto first = index.find(terms.front());
    if (first == index.end()) return false;
    // Example: "new" at [2, 7] and "york" at [3]. Start 2 finds 2 + 1 = 3 in york's list, so the
    // phrase holds.
    for (const std::uint32_t start : first->second) {
        bool all = true;
        for (std::size_t term_idx = 1; term_idx < terms.size() && all; ++term_idx) {
            const auto found = index.find(terms[term_idx]);
            all = found != index.end() &&
                  std::binary_search(found->second.begin(), found->second.end(),
                                     start + static_cast<std::uint32_t>(term_idx));
        }
        if (all) return true;
    }
    return false;
}

}  // namespace

std::vector<QueryGroup> parse_query_v2(std::string_view query) {
    std::vector<QueryGroup> groups(1);
    std::size_t pos = 0;
    while (pos < query.size()) {
        std::size_t next = pos;
        // Advancing by a whole code point lets multibyte white space be skipped in one step.
        if (is_white_space(next_code_point(query, next))) {
            pos = next;
            continue;
        }
        // A quote counts only at the start of an item; a quote inside an item reaches parse_term
        // and is dropped as a non-word character.
        if (query[pos] == '"') {
            const std::size_t close = query.find('"', pos + 1);
            // An unclosed quote makes the phrase run to the end of the query.
            const std::size_t end = close == std::string_view::npos ? query.size() : close;
            Phrase phrase;
            for_each_word(query.substr(pos + 1, end - pos - 1),
                          [&](std::string_view word) { phrase.terms.push_back(stem_english(word)); });
            if (!phrase.terms.empty()) groups.back().emplace_back(std::move(phrase));
            pos = close == std::string_view::npos ? query.size() : close + 1;
            continue;
        }
        std::size_t end = pos;
        while (end < query.size()) {
            std::size_t after = end;
            if (is_white_space(next_code_point(query, after))) break;
            end = after;
        }
        const std::string_view item = query.substr(pos, end - pos);
        pos = end;
        // AND is dropped because atoms in the same group are already joined by AND.
        if (ascii_iequals(item, "AND")) continue;
        if (ascii_iequals(item, "OR")) {
            // A leading or repeated OR creates empty groups, which are removed below.
            groups.emplace_back();
            continue;
        }
        if (auto term = parse_term(item)) groups.back().emplace_back(std::move(*term));
    }
    // A query made only of operators or punctuation ends with no groups.
    std::erase_if(groups, [](const QueryGroup& group) { return group.empty(); });
    return groups;
}

bool eval_query_str(std::string_view text, std::string_view query) {
    const auto groups = parse_query_v2(query);
    // A query with no groups is false rather than trivially true.
    if (groups.empty()) return false;
    PositionIndex index;
    // Tokens come in ascending position, so each list is sorted as built.
    for (auto& token : tokenize_stemmed_with_positions(text)) {
        index[std::move(token.token)].push_back(token.position);
    }
    return std::any_of(groups.begin(), groups.end(), [&](const QueryGroup& group) {
        return std::all_of(group.begin(), group.end(),
                           [&](const QueryAtom& atom) { return atom_holds(index, atom); });
    });
}

bool eval_query_str_list(const ValueList& values, std::string_view query) {
    std::string joined;
    bool first = true;
    for (const Value& value : values) {
        const auto* text = value.if_str();
        // Non-Str elements are skipped without adding a separator, so they leave no extra space in
        // the joined text.
        if (text == nullptr) continue;
        if (!first) joined.push_back(' ');
        joined += *text;
        first = false;
    }
    return eval_query_str(joined, query);
}

}  // namespace tervane::fulltext
