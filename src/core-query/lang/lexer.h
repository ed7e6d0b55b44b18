// Lexer of the full Cypher language: turns the UTF-8 text of one statement into tokens, each
// with the byte range it was written at (projection items are named by their source text).
//
// Words are not classified here: a keyword is an unquoted Word that the parser compares
// ignoring ASCII case, so any keyword stays usable as a property key, label or map key.
// Arrows are not tokens either: `<-[`, `]->`, `-->` reach the parser as `<`, `-`, `[`, ...
// and the pattern rules put them together. Numbers never carry a sign; an integer literal may
// be 2^63 (only valid right after a unary minus, which the parser checks).
//
// Errors are QueryError values whose detail starts with "lex: " and ends with the position,
// e.g. "lex: unterminated string at line 1, column 8". Lexing stops at the first error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core-storage/graph_error.h"

namespace tervane::lang {

enum class TokKind : std::uint8_t {
    End,          // after the last token
    Word,         // unquoted name or keyword; text as written
    QuotedName,   // `backquoted`; text unescaped
    String,       // text unescaped
    Integer,      // int_value, at most 2^63
    Float,        // float_value, finite
    Param,        // `$name` or `$0`; text is the name
    LParen,       // (
    RParen,       // )
    LBracket,     // [
    RBracket,     // ]
    LBrace,       // {
    RBrace,       // }
    Comma,        // ,
    Colon,        // :
    ColonColon,   // ::
    Semicolon,    // ;
    Dot,          // .
    DotDot,       // ..
    Pipe,         // |
    Eq,           // =
    Ne,           // <> or !=
    Lt,           // <
    Le,           // <=
    Gt,           // >
    Ge,           // >=
    RegexMatch,   // =~
    Plus,         // +
    PlusEq,       // +=
    Minus,        // -
    Star,         // *
    Slash,        // /
    Percent,      // %
    Caret,        // ^
};

struct Token {
    TokKind kind = TokKind::End;
    std::size_t begin = 0;  // byte offsets of the token in the source
    std::size_t end = 0;
    std::string text;
    std::uint64_t int_value = 0;
    double float_value = 0;
};

// The largest magnitude an integer literal token may have: 2^63, the magnitude of INT64_MIN.
inline constexpr std::uint64_t kMaxIntMagnitude = std::uint64_t{1} << 63;

// "line L, column C" for a byte offset into `source` (both 1-based; columns count code
// points).
[[nodiscard]] std::string source_position(std::string_view source, std::size_t offset);

// The tokens of `source`, always ending with one End token.
[[nodiscard]] Result<std::vector<Token>> lex(std::string_view source);

}  // namespace tervane::lang
