#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core-storage/fulltext/text_query.h"
#include "core-storage/fulltext/tokenize.h"

namespace tervane::fulltext {
namespace {

std::vector<PositionedToken> toks(std::vector<std::pair<std::string, std::uint32_t>> pairs) {
    std::vector<PositionedToken> out;
    for (auto& [token, position] : pairs) out.push_back({std::move(token), position});
    return out;
}

TEST(FulltextTokenizeTest, StemsLowerCasesAndNumbersWords) {
    EXPECT_EQ(tokenize_stemmed_with_positions("The Runners were running!"),
              toks({{"the", 0}, {"runner", 1}, {"were", 2}, {"run", 3}}));
    EXPECT_EQ(tokenize_stemmed_with_positions("e-mail"), toks({{"e", 0}, {"mail", 1}}));
    // Separators only: nothing emitted, no positions used.
    EXPECT_TRUE(tokenize_stemmed_with_positions(" ,.-!? ").empty());
    EXPECT_EQ(tokenize_stemmed_with_positions("  a  , b"), toks({{"a", 0}, {"b", 1}}));
    // A broken byte sequence separates words instead of ending the walk.
    EXPECT_EQ(tokenize_stemmed_with_positions("ab\xff\xc3" "cd\xe2\x82"), toks({{"ab", 0}, {"cd", 1}}));
}

TEST(FulltextTokenizeTest, UnicodeLettersDigitsAndFullLowerCase) {
    // Non-ASCII alphabetic and numeric characters are word characters; punctuation is not.
    EXPECT_EQ(tokenize_stemmed_with_positions("Ünïcode—Ωμέγα ٣٤ Ⅻ"),
              toks({{"ünïcode", 0}, {"ωμέγα", 1}, {"٣٤", 2}, {"ⅻ", 3}}));
    // The full mapping of İ is two characters (i + combining dot), the dot being alphabetic.
    const auto dotted = tokenize_stemmed_with_positions("İ");
    ASSERT_EQ(dotted.size(), 1u);
    EXPECT_EQ(dotted[0].token, "i\u0307");
    // Lower-casing is per character: a final capital sigma becomes σ, not ς.
    EXPECT_EQ(tokenize_stemmed_with_positions("ΟΔΟΣ")[0].token, "οδοσ");
}

TEST(FulltextTokenizeTest, ListOffsetsKeepElementsApart) {
    const Value list = Value::List({Value::Str("a b"), Value::Int(1), Value::Str("c")});
    EXPECT_EQ(value_tokens_stemmed_with_positions(list), toks({{"a", 0}, {"b", 1}, {"c", 4}}));
    // An element without tokens does not move the offset.
    const Value gap = Value::List({Value::Str("a"), Value::Str("!!"), Value::Str("b")});
    EXPECT_EQ(value_tokens_stemmed_with_positions(gap), toks({{"a", 0}, {"b", 3}}));
    EXPECT_TRUE(value_tokens_stemmed_with_positions(Value::Int(3)).empty());
    EXPECT_EQ(value_tokens_stemmed_with_positions(Value::Str("Cats")), toks({{"cat", 0}}));
}

TEST(FulltextQueryTest, ParsesGroupsPhrasesNegationAndPrefixes) {
    const auto groups = parse_query_v2("\"Brown  Foxes\" and -Cats OR run* \"\" -* \"open");
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0], (QueryGroup{Phrase{{"brown", "fox"}}, Term{"cat", false, true}}));
    EXPECT_EQ(groups[1], (QueryGroup{Term{"run", true, false}, Phrase{{"open"}}}));
    // A quote inside an item is just a character that gets filtered out.
    EXPECT_EQ(parse_query_v2("a\"b"), (std::vector<QueryGroup>{{Term{"ab", false, false}}}));
    // Prefixes stay unstemmed.
    EXPECT_EQ(parse_query_v2("Running*"),
              (std::vector<QueryGroup>{{Term{"running", true, false}}}));
    EXPECT_TRUE(parse_query_v2("").empty());
    EXPECT_TRUE(parse_query_v2(" AND or Or ,,, - * \"\" ").empty());
}

TEST(FulltextQueryTest, EvaluatesAgainstText) {
    struct Case {
        std::string text;
        std::string query;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"quick brown fox", "\"brown fox\"", true},
        {"quick brown fox", "\"fox brown\"", false},
        {"quick brown fox", "quick -fox", false},
        {"quick brown fox", "quick -cat", true},
        {"quick brown fox", "cat OR fox", true},
        {"quick brown fox", "cat or", false},
        {"quick brown fox", "quick AND fox", true},
        {"quick brown fox", "QUICK Fox!", true},
        {"running", "run*", true},
        {"running", "runn*", false},
        {"Runners ran", "runner", true},
        {"the brown dog and the brown fox", "\"brown fox\"", true},
        {"quick brown fox", "", false},
        {"quick brown fox", "AND OR ,;", false},
        {"", "-cat", true},
        {"", "cat", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(eval_query_str(c.text, c.query), c.expected) << c.text << " / " << c.query;
    }
}

TEST(FulltextQueryTest, ListsAreJoinedSoPhrasesMaySpanElements) {
    const ValueList list = {Value::Str("brown"), Value::Int(7), Value::Str("fox")};
    EXPECT_TRUE(eval_query_str_list(list, "\"brown fox\""));
    EXPECT_FALSE(eval_query_str_list(list, "seven"));
    EXPECT_FALSE(eval_query_str_list({}, "fox"));
}

}  // namespace
}  // namespace tervane::fulltext
