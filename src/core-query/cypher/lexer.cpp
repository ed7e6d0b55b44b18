/*
 * Turns a statement into tokens in one left-to-right scan. lex first checks that the whole text is
 * valid UTF-8, then Lexer::run reads one byte at a time. It hands numbers, words, parameters,
 * strings and comparison operators to helpers, each of which moves pos_ past what it consumed.
 * Only bytes that match no ASCII case are decoded as full code points, then either skipped as
 * whitespace or reported as illegal. Every error carries the "lex: " prefix and ends the scan.
 */
#include "core-query/cypher/lexer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cassert>
#include <charconv>
#include <cstdlib>
#include <string>

#include "common/ascii.h"
#include "common/text_format.h"
#include "common/utf8.h"
#include "fmt/format.h"

namespace tervane::cypher {
namespace {

struct Keyword {
    std::string_view word;
    TokKind kind;
};

// Spellings are stored in lower case; keyword_kind lowers the word before comparing.
constexpr std::array<Keyword, 21> kKeywords = {{
    {"match", TokKind::Match},       {"where", TokKind::Where},   {"return", TokKind::Return},
    {"order", TokKind::Order},       {"by", TokKind::By},         {"skip", TokKind::Skip},
    {"limit", TokKind::Limit},       {"as", TokKind::As},         {"and", TokKind::And},
    {"or", TokKind::Or},             {"not", TokKind::Not},       {"asc", TokKind::Asc},
    {"desc", TokKind::Desc},         {"with", TokKind::With},     {"unwind", TokKind::Unwind},
    {"optional", TokKind::Optional}, {"create", TokKind::Create}, {"set", TokKind::Set},
    {"delete", TokKind::Delete},     {"detach", TokKind::Detach}, {"merge", TokKind::Merge},
}};

// The length of "optional", the longest entry. A longer word cannot be a keyword and is rejected
// before it is copied into the fixed 8-byte buffer.
constexpr std::size_t kLongestKeyword = 8;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Identifiers are ASCII only; a non-ASCII letter falls through to the illegal-character path in
// run.
bool is_word_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_word_char(char c) { return is_word_start(c) || is_digit(c); }

// Accepted between tokens after decoding. This is how vertical tab (0x0B) and form feed (0x0C) are
// skipped, because the fast path in run checks only space, tab, newline and carriage return.
bool is_white_space(UChar32 c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Grapheme extenders are escaped too: alone in quotes they would attach to the quote.
bool is_printable(UChar32 c) {
    return !u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) &&
           is_printable_char(static_cast<char32_t>(c));
}

// A character in single quotes as messages show it: 'x', '\'', '\\', '\u{7f}'.
std::string quoted_char(UChar32 c, std::string_view bytes) {
    std::string out = "'";
    switch (c) {
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        case '\0': out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (is_printable(c)) {
                // bytes is the character's own UTF-8 encoding, so a printable non-ASCII character
                // appears as written.
                out += bytes;
            } else {
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
            }
    }
    out += '\'';
    return out;
}

// Shared by lex and run; Lexer::tok_fail builds the same error for results that hold a single
// token.
Result<std::vector<Tok>> fail(std::string message) {
    return std::unexpected(GraphError::query("lex: " + message));
}

// "MATCH", "Match" and "match" all map to TokKind::Match. The lookup is a linear scan of the 21
// entries.
std::optional<TokKind> keyword_kind(std::string_view word) {
    if (word.size() > kLongestKeyword) return std::nullopt;
    char lowered[kLongestKeyword];
    for (std::size_t i = 0; i < word.size(); ++i) {
        lowered[i] = ascii_lower(word[i]);
    }
    const std::string_view key(lowered, word.size());
    for (const Keyword& kw : kKeywords) {
        if (kw.word == key) return kw.kind;
    }
    return std::nullopt;
}

// The nearest double to a text of digits, a dot and digits. Out-of-range texts round to
// infinity or to zero like any decimal literal would.
std::optional<double> parse_decimal(std::string_view digits) {
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && end == digits.data() + digits.size()) return value;
    // On out-of-range input from_chars leaves value unset, so strtod parses a null-terminated copy
    // instead; it yields infinity on overflow and a tiny or zero value on underflow.
    if (ec == std::errc::result_out_of_range) {
        const std::string copy(digits);
        char* parse_end = nullptr;
        value = std::strtod(copy.c_str(), &parse_end);
        if (parse_end == copy.c_str() + copy.size()) return value;
    }
    return std::nullopt;
}

class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    Result<std::vector<Tok>> run() {
        std::vector<Tok> toks;
        // The reservation guesses about one token per three bytes; the vector still grows past it.
        toks.reserve(text_.size() / 3 + 1);
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            // Fast path for common ASCII whitespace; other whitespace is handled after decoding
            // further down.
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                ++pos_;
                continue;
            }
            if (const auto punct = punctuation(c)) {
                toks.push_back(Tok::of(*punct));
                // Single-byte tokens. '-' is always Dash, so a minus sign never becomes part of a
                // number token.
                ++pos_;
                continue;
            }
            if (c == '<' || c == '>') {
                // comparison advances pos_ itself by one or two bytes, so there is no ++pos_ here.
                toks.push_back(Tok::of(comparison(c)));
                continue;
            }
            if (is_digit(c)) {
                auto tok = number();
                if (!tok) return std::unexpected(tok.error());
                toks.push_back(std::move(*tok));
                continue;
            }
            if (is_word_start(c)) {
                toks.push_back(word());
                continue;
            }
            if (c == '$') {
                auto tok = parameter();
                if (!tok) return std::unexpected(tok.error());
                toks.push_back(std::move(*tok));
                continue;
            }
            if (c == '\'') {
                auto tok = string_literal();
                if (!tok) return std::unexpected(tok.error());
                toks.push_back(std::move(*tok));
                continue;
            }
            // Anything else is whitespace or illegal; decode the full character to tell.
            const std::size_t start = pos_;
            UChar32 ch = 0;
            std::int32_t next = static_cast<std::int32_t>(pos_);
            // U8_NEXT moves next past one whole code point; for a two-byte character such as 'é',
            // pos_ advances by 2.
            U8_NEXT(text_.data(), next, static_cast<std::int32_t>(text_.size()), ch);
            pos_ = static_cast<std::size_t>(next);
            // lex rejects invalid UTF-8 before building the Lexer, so decoding here never reports
            // an error.
            assert(ch >= 0);  // the text was validated as UTF-8
            if (is_white_space(ch)) continue;
            return fail(fmt::format("illegal character {} at position {}",
                                    quoted_char(ch, text_.substr(start, pos_ - start)), start));
        }
        return toks;
    }

private:
    using TokResult = std::expected<Tok, GraphError>;

    static TokResult tok_fail(std::string message) {
        return std::unexpected(GraphError::query("lex: " + message));
    }

    static std::optional<TokKind> punctuation(char c) {
        switch (c) {
            case '(': return TokKind::LParen;
            case ')': return TokKind::RParen;
            case '[': return TokKind::LBracket;
            case ']': return TokKind::RBracket;
            case '{': return TokKind::LBrace;
            case '}': return TokKind::RBrace;
            case ':': return TokKind::Colon;
            case ',': return TokKind::Comma;
            case '.': return TokKind::Dot;
            case '=': return TokKind::Eq;
            case '-': return TokKind::Dash;
            case '*': return TokKind::Star;
            case '+': return TokKind::Plus;
            case '/': return TokKind::Slash;
            default: return std::nullopt;
        }
    }

    // Returns '\0' past the end, so callers pair it with has() wherever a NUL byte in the text
    // must not be mistaken for the end.
    char peek(std::size_t offset) const {
        return pos_ + offset < text_.size() ? text_[pos_ + offset] : '\0';
    }
    bool has(std::size_t offset) const { return pos_ + offset < text_.size(); }

    // On "a<=b" pos_ goes from 1 to 3 and Le is returned. '<' followed by anything other than '='
    // or '>' gives Lt with pos_ at 2. '>' pairs only with '='.
    TokKind comparison(char c) {
        const char next = peek(1);
        ++pos_;
        if (c == '<') {
            if (has(0) && next == '=') return ++pos_, TokKind::Le;
            if (has(0) && next == '>') return ++pos_, TokKind::Ne;
            return TokKind::Lt;
        }
        if (has(0) && next == '=') return ++pos_, TokKind::Ge;
        return TokKind::Gt;
    }

    // Digits, then optionally a dot and more digits, form a Float; "1.5" gives 1.5, and "15" falls
    // through to the integer parse.
    TokResult number() {
        const std::size_t start = pos_;
        while (has(0) && is_digit(text_[pos_])) ++pos_;
        if (has(0) && text_[pos_] == '.') {
            if (has(1) && is_digit(text_[pos_ + 1])) {
                ++pos_;
                while (has(0) && is_digit(text_[pos_])) ++pos_;
                const auto value = parse_decimal(text_.substr(start, pos_ - start));
                if (!value) return tok_fail(fmt::format("invalid float at position {}", start));
                return Tok::floating(*value);
            }
            // A dot without a following digit is an error unless another dot follows. So "1..3"
            // lexes as integer 1, leaving ".." to become two Dot tokens.
            if (!(has(1) && text_[pos_ + 1] == '.')) {
                return tok_fail(fmt::format(
                    "invalid number at position {}: expected digit after decimal point", start));
            }
        }
        std::int64_t value = 0;
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        // An integer too large for int64, e.g. 9223372036854775808, fails here with
        // result_out_of_range.
        const auto [end, ec] = std::from_chars(first, last, value);
        if (ec != std::errc() || end != last) {
            return tok_fail(fmt::format("invalid integer at position {}", start));
        }
        return Tok::integer(value);
    }

    // The longest run of letters, digits and underscores decides between keyword and identifier,
    // so "matches" is an Ident.
    Tok word() {
        const std::size_t start = pos_;
        while (has(0) && is_word_char(text_[pos_])) ++pos_;
        const std::string_view w = text_.substr(start, pos_ - start);
        if (const auto kw = keyword_kind(w)) return Tok::of(*kw);
        return Tok::ident(std::string(w));
    }

    // '$' must be followed by a letter or underscore; "$1" or a trailing '$' fails at the position
    // of the '$'. The token's name excludes the '$'.
    TokResult parameter() {
        const std::size_t start = pos_;
        ++pos_;
        if (!has(0) || !is_word_start(text_[pos_])) {
            return tok_fail(fmt::format("invalid parameter at position {}", start));
        }
        const std::size_t name_start = pos_;
        while (has(0) && is_word_char(text_[pos_])) ++pos_;
        return Tok::param(std::string(text_.substr(name_start, pos_ - name_start)));
    }

    // Copies each stretch up to the next quote or backslash with one append. The bytes are kept
    // verbatim, including non-ASCII characters and raw newlines.
    TokResult string_literal() {
        const std::size_t open = pos_;
        ++pos_;
        std::string out;
        while (true) {
            const std::size_t run = text_.find_first_of("'\\", pos_);
            if (run == std::string_view::npos) {
                return tok_fail(fmt::format("unterminated string at position {}", open));
            }
            out.append(text_.substr(pos_, run - pos_));
            pos_ = run;
            if (text_[pos_] == '\'') {
                ++pos_;
                return Tok::str(std::move(out));
            }
            // A backslash: only \' is an escape.
            const std::size_t escaped = pos_ + 1;
            if (escaped >= text_.size()) {
                return tok_fail(fmt::format("unterminated string at position {}", open));
            }
            if (text_[escaped] == '\'') {
                out += '\'';
                pos_ = escaped + 1;
                continue;
            }
            // The escaped character is decoded whole so the message quotes all of its bytes. This
            // path also rejects "\\" and "\n".
            UChar32 ch = 0;
            std::int32_t next = static_cast<std::int32_t>(escaped);
            U8_NEXT(text_.data(), next, static_cast<std::int32_t>(text_.size()), ch);
            assert(ch >= 0);
            return tok_fail(fmt::format("invalid escape '\\{}' at position {}",
                                        text_.substr(escaped, next - escaped), escaped));
        }
    }

    // text_ is only a view, so the text given to lex must outlive the Lexer.
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

Result<std::vector<Tok>> lex(std::string_view text) {
    // Strings copy their bytes verbatim, so the text must be valid UTF-8 as a whole.
    if (const auto bad = validate_utf8(text)) {
        // valid_up_to is the byte offset of the first invalid sequence, shown as the replacement
        // character.
        return fail(
            fmt::format("illegal character '\\u{{fffd}}' at position {}", bad->valid_up_to));
    }
    return Lexer(text).run();
}

}  // namespace tervane::cypher
