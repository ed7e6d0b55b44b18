/*
 * Checks the lexer against a table of input texts and expected outcomes. lex_text turns each
 * result of lex into one string: either the debug renderings of all tokens joined by spaces, or
 * the error detail, so successes and failures compare the same way. The other tests build tokens
 * directly with the Tok factory functions to check equality, case-insensitive keyword matching
 * through is_word, and the escaping done by debug_string.
 */
#include "core-query/cypher/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace tervane::cypher {
namespace {

// Tokens as their debug renderings joined by spaces, or the error detail.
std::string lex_text(std::string_view text) {
    auto toks = lex(text);
    // std::get throws std::bad_variant_access if the error holds a different alternative, so an
    // unexpected error type fails the test instead of yielding a string.
    if (!toks) return std::get<err::QueryError>(toks.error().data).detail;
    std::string out;
    for (const Tok& tok : *toks) {
        // The separator goes before every token except the first, so an empty token list gives "",
        // which the empty and whitespace-only cases expect.
        if (!out.empty()) out += ' ';
        out += debug_string(tok);
    }
    return out;
}

// One table row: the input text and either the space-joined token renderings or the full error
// detail it must produce.
struct LexCase {
    std::string_view text;
    std::string_view expected;
};

TEST(Lexer, TokensAndErrors) {
    // Keywords match in any case but only as whole words: "Matches" stays an identifier, while a
    // keyword after a dot still lexes as a keyword. Only <>, <= and >= are joined into one token,
    // so "<-" is Lt then Dash. A number needs a digit after its decimal point, and an integer
    // above the signed 64-bit maximum fails. Error positions are byte offsets: in the row ending
    // in " !", the quoted text takes four bytes and the space one, so '!' is at 5.
    const LexCase cases[] = {
        {"", ""},
        {" \t\n\r", ""},
        {"MATCH (n) RETURN n", "Match LParen Ident(\"n\") RParen Return Ident(\"n\")"},
        {"match (n) return n", "Match LParen Ident(\"n\") RParen Return Ident(\"n\")"},
        {"where Order BY skip LIMIT as AND or not asc desc with unwind optional create set "
         "delete detach merge",
         "Where Order By Skip Limit As And Or Not Asc Desc With Unwind Optional Create Set "
         "Delete Detach Merge"},
        {"Matches _x1 DISTINCT", "Ident(\"Matches\") Ident(\"_x1\") Ident(\"DISTINCT\")"},
        {"n.limit", "Ident(\"n\") Dot Limit"},
        {"[*1..3]", "LBracket Star Int(1) Dot Dot Int(3) RBracket"},
        {"()[]{}:,.=-*+/", "LParen RParen LBracket RBracket LBrace RBrace Colon Comma Dot Eq "
                           "Dash Star Plus Slash"},
        {"a <> b", "Ident(\"a\") Ne Ident(\"b\")"},
        {"a<=b", "Ident(\"a\") Le Ident(\"b\")"},
        {"a<-b", "Ident(\"a\") Lt Dash Ident(\"b\")"},
        {"a>=b>c<", "Ident(\"a\") Ge Ident(\"b\") Gt Ident(\"c\") Lt"},
        {"-->", "Dash Dash Gt"},
        // Numbers.
        {"42 2.5 3.0 0.1", "Int(42) Float(2.5) Float(3.0) Float(0.1)"},
        {"1.5.2", "Float(1.5) Dot Int(2)"},
        {"1e5", "Int(1) Ident(\"e5\")"},
        {".5", "Dot Int(5)"},
        {"9223372036854775807", "Int(9223372036854775807)"},
        {"9223372036854775808", "lex: invalid integer at position 0"},
        {"x = 99999999999999999999", "lex: invalid integer at position 4"},
        {"1.", "lex: invalid number at position 0: expected digit after decimal point"},
        {"1.x", "lex: invalid number at position 0: expected digit after decimal point"},
        {"a 12. b", "lex: invalid number at position 2: expected digit after decimal point"},
        {"12345678901234567890.5", "Float(1.2345678901234567e19)"},
        // Strings.
        {"'it\\'s'", "Str(\"it's\")"},
        {"'say \"hi\"\n'", "Str(\"say \\\"hi\\\"\\n\")"},
        {"'caf\xC3\xA9'", "Str(\"caf\xC3\xA9\")"},
        {"''''", "Str(\"\") Str(\"\")"},
        {"'a\\\\b'", "lex: invalid escape '\\\\' at position 3"},
        {"'a\\nb'", "lex: invalid escape '\\n' at position 3"},
        {"'\xC3\xA9\\\xC3\xA9'", "lex: invalid escape '\\\xC3\xA9' at position 4"},
        {"'abc", "lex: unterminated string at position 0"},
        {"x 'abc\\", "lex: unterminated string at position 2"},
        {"'abc\\'", "lex: unterminated string at position 0"},
        // Parameters.
        {"$_x1 $Name", "Param(\"_x1\") Param(\"Name\")"},
        {"$1", "lex: invalid parameter at position 0"},
        {"a $", "lex: invalid parameter at position 2"},
        {"$ x", "lex: invalid parameter at position 0"},
        // Illegal characters and whitespace.
        {"n.name = \"x\"", "lex: illegal character '\"' at position 9"},
        {"a\xC2\xA0" "b", "Ident(\"a\") Ident(\"b\")"},
        {"a\xE3\x80\x80" "b\xE2\x80\xA8", "Ident(\"a\") Ident(\"b\")"},
        {"\xC3\xA9", "lex: illegal character '\xC3\xA9' at position 0"},
        {"'\xC3\xA9' !", "lex: illegal character '!' at position 5"},
        {"a % b", "lex: illegal character '%' at position 2"},
        {"a;", "lex: illegal character ';' at position 1"},
        {"`a`", "lex: illegal character '`' at position 0"},
        {"a | b", "lex: illegal character '|' at position 2"},
        {"a\\", "lex: illegal character '\\\\' at position 1"},
        {"x\x7f", "lex: illegal character '\\u{7f}' at position 1"},
        {"x\xE2\x80\x8B", "lex: illegal character '\\u{200b}' at position 1"},
        {"!=", "lex: illegal character '!' at position 0"},
        {"x \xFF", "lex: illegal character '\\u{fffd}' at position 2"},
    };
    // EXPECT rather than ASSERT, so every failing row is reported in one run, with its input
    // attached.
    for (const LexCase& c : cases) {
        EXPECT_EQ(lex_text(c.text), c.expected) << "input: " << c.text;
    }
}

// Tokens compare by kind and payload. Identifier case matters, an Ident never equals a Str with
// the same text, and Int 2 differs from Float 2.0. is_word ignores case but is false for a string
// token.
TEST(Lexer, TokenEquality) {
    EXPECT_EQ(Tok::ident("a"), Tok::ident("a"));
    EXPECT_NE(Tok::ident("a"), Tok::ident("A"));
    EXPECT_NE(Tok::ident("a"), Tok::str("a"));
    EXPECT_EQ(Tok::floating(2.0), Tok::floating(2.0));
    EXPECT_NE(Tok::integer(2), Tok::floating(2.0));
    EXPECT_EQ(Tok::of(TokKind::RParen), Tok::of(TokKind::RParen));
    EXPECT_TRUE(Tok::ident("Union").is_word("UNION"));
    EXPECT_FALSE(Tok::str("union").is_word("UNION"));
}

TEST(Lexer, DebugRenderingEscapes) {
    EXPECT_EQ(debug_string(Tok::str("a\"b\\c\td\x01")), "Str(\"a\\\"b\\\\c\\td\\u{1}\")");
    EXPECT_EQ(debug_string(Tok::param("p")), "Param(\"p\")");
    EXPECT_EQ(debug_string(Tok::floating(1e16)), "Float(1e16)");
}

}  // namespace
}  // namespace tervane::cypher
