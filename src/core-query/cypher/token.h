// Tok: one lexical token of a Cypher statement. The kind order (0 to 44) is fixed; only
// Ident, Str and Param carry text, Int an integer and Float a double (both never negative:
// a minus sign is always its own Dash token). Tokens carry no source position.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tervane::cypher {

enum class TokKind : std::uint8_t {
    Match = 0,
    Where = 1,
    Return = 2,
    Order = 3,
    By = 4,
    Skip = 5,
    Limit = 6,
    As = 7,
    And = 8,
    Or = 9,
    Not = 10,
    Asc = 11,
    Desc = 12,
    With = 13,
    Unwind = 14,
    Optional = 15,
    Create = 16,
    Set = 17,
    Delete = 18,
    Detach = 19,
    Merge = 20,
    Ident = 21,
    Str = 22,
    Int = 23,
    Float = 24,
    Param = 25,
    LParen = 26,
    RParen = 27,
    LBracket = 28,
    RBracket = 29,
    LBrace = 30,
    RBrace = 31,
    Colon = 32,
    Comma = 33,
    Dot = 34,
    Eq = 35,
    Ne = 36,
    Lt = 37,
    Le = 38,
    Gt = 39,
    Ge = 40,
    Dash = 41,
    Star = 42,
    Plus = 43,
    Slash = 44,
};

// The variant name of a kind: "Match", "Ident", "RParen", ...
std::string_view tok_kind_name(TokKind kind);

struct Tok {
    using Payload = std::variant<std::monostate, std::string, std::int64_t, double>;

    TokKind kind = TokKind::Match;
    Payload payload;

    // REQUIRES: `kind` carries no payload.
    static Tok of(TokKind kind) { return Tok{kind, {}}; }
    static Tok ident(std::string text) { return Tok{TokKind::Ident, std::move(text)}; }
    static Tok str(std::string text) { return Tok{TokKind::Str, std::move(text)}; }
    static Tok param(std::string name) { return Tok{TokKind::Param, std::move(name)}; }
    static Tok integer(std::int64_t value) { return Tok{TokKind::Int, value}; }
    static Tok floating(double value) { return Tok{TokKind::Float, value}; }

    // REQUIRES: kind is Ident, Str or Param.
    const std::string& text() const { return std::get<std::string>(payload); }
    // REQUIRES: kind is Int.
    std::int64_t int_value() const { return std::get<std::int64_t>(payload); }
    // REQUIRES: kind is Float.
    double float_value() const { return std::get<double>(payload); }

    bool is(TokKind k) const { return kind == k; }
    // An identifier whose text equals `word` ignoring ASCII case.
    bool is_word(std::string_view word) const;

    // Same kind and equal payload; floats compare as doubles.
    bool operator==(const Tok&) const = default;
};

// Debug rendering used in parser messages: `RParen`, `Ident("name")`, `Int(42)`,
// `Float(3.0)`.
std::string debug_string(const Tok& tok);

}  // namespace tervane::cypher
