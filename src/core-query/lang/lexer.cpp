/*
 * Turns query source text into a vector of tokens that always ends with an End token, or into a
 * "lex: " query error. lex builds a Lexer and calls run, which validates UTF-8 once and then
 * alternates between skipping whitespace and comments and reading one token with next. next
 * dispatches on the first byte to number, string, quoted_name, param or punct. The only shared
 * state is the byte cursor pos_ into the borrowed src_: each reader advances it past what it
 * consumed, and make records begin through pos_ as the token span. Error messages locate the
 * offset as a line and column through source_position.
 */
#include "core-query/lang/lexer.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

#include "common/utf8.h"
#include "fmt/format.h"

namespace tervane::lang {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Returns the digit's value from 0 to 15, or -1 for anything else. integer uses it for every base
// and stops at digits too large for the base, so '9' ends an octal run.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes one code point as one to four UTF-8 bytes, for example 0xE9 as 0xC3 0xA9. unicode_escape
// rejects values above 0x10FFFF and lone surrogates before they reach this function.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

class Lexer {
public:
    explicit Lexer(std::string_view src) : src_(src) {}

    // Empty or all-whitespace input yields just the End token, placed at src_.size() with an empty
    // span, so the parser always finds a terminator.
    Result<std::vector<Token>> run() {
        // Validating first lets the later checks treat any byte of 0x80 or above as part of a
        // well-formed multibyte sequence.
        if (auto bad = validate_utf8(src_)) {
            return std::unexpected(GraphError::query("lex: " + bad->to_string()));
        }
        std::vector<Token> out;
        while (true) {
            if (auto st = skip_space_and_comments(); !st) return std::unexpected(st.error());
            if (pos_ >= src_.size()) break;
            auto tok = next();
            if (!tok) return std::unexpected(tok.error());
            out.push_back(std::move(*tok));
        }
        out.push_back(Token{TokKind::End, src_.size(), src_.size(), {}, 0, 0});
        return out;
    }

private:
    // Returns '\0' past the end, so lookahead such as at(pos_ + 1) needs no bounds check and
    // simply fails to match.
    char at(std::size_t i) const { return i < src_.size() ? src_[i] : '\0'; }

    // Byte length of the Unicode space character starting at `i`, or 0.
    std::size_t unicode_space_len(std::size_t i) const {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(at(i + k)); };
        if (b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
        if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
        if (b(0) == 0xE2 && b(1) == 0x80 &&
            (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
            return 3;
        }
        if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
        if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
        if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return 3;
        return 0;
    }

    // A non-ASCII byte counts as a name character unless it starts one of the Unicode spaces, so
    // multibyte letters are taken byte by byte into Word tokens.
    bool is_name_char(std::size_t i) const {
        const char c = at(i);
        if (is_ascii_letter(c) || is_digit(c) || c == '_') return true;
        return static_cast<unsigned char>(c) >= 0x80 && unicode_space_len(i) == 0;
    }
    // Digits are excluded here, so input like 1abc goes to number and is rejected there as one
    // invalid literal.
    bool is_name_start(std::size_t i) const { return !is_digit(at(i)) && is_name_char(i); }

    GraphError error_at(std::size_t offset, std::string_view message) const {
        return GraphError::query(
            fmt::format("lex: {} at {}", message, source_position(src_, offset)));
    }

    // A line comment stops before its newline, which the next iteration consumes as whitespace.
    // Block comments do not nest: the first closing pair ends them. An unclosed one is reported at
    // its opening slash.
    Status skip_space_and_comments() {
        while (pos_ < src_.size()) {
            const char c = src_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (const std::size_t n = unicode_space_len(pos_); n > 0) {
                pos_ += n;
            } else if (c == '/' && at(pos_ + 1) == '/') {
                while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
            } else if (c == '/' && at(pos_ + 1) == '*') {
                const std::size_t close = src_.find("*/", pos_ + 2);
                if (close == std::string_view::npos) {
                    return std::unexpected(error_at(pos_, "unterminated comment"));
                }
                pos_ = close + 2;
            } else {
                break;
            }
        }
        return {};
    }

    // The span ends at the current cursor, so callers must advance pos_ before calling.
    Token make(TokKind kind, std::size_t begin, std::string text = {}) const {
        return Token{kind, begin, pos_, std::move(text), 0, 0};
    }

    Result<Token> punct(TokKind kind, std::size_t len) {
        const std::size_t begin = pos_;
        pos_ += len;
        return make(kind, begin);
    }

    // Requires pos_ < src_.size(), which run guarantees. Numbers are tried first so that .5 is a
    // Float, while .. and .x fall through to the punctuation cases.
    Result<Token> next() {
        const std::size_t begin = pos_;
        const char c = src_[pos_];
        const char c1 = at(pos_ + 1);
        if (is_digit(c) || (c == '.' && is_digit(c1))) return number();
        if (is_name_start(pos_)) {
            while (pos_ < src_.size() && is_name_char(pos_)) ++pos_;
            return make(TokKind::Word, begin, std::string(src_.substr(begin, pos_ - begin)));
        }
        switch (c) {
            case '\'':
            case '"': return string();
            case '`': {
                auto name = quoted_name();
                if (!name) return std::unexpected(name.error());
                return make(TokKind::QuotedName, begin, std::move(*name));
            }
            case '$': return param();
            case '(': return punct(TokKind::LParen, 1);
            case ')': return punct(TokKind::RParen, 1);
            case '[': return punct(TokKind::LBracket, 1);
            case ']': return punct(TokKind::RBracket, 1);
            case '{': return punct(TokKind::LBrace, 1);
            case '}': return punct(TokKind::RBrace, 1);
            case ',': return punct(TokKind::Comma, 1);
            case ';': return punct(TokKind::Semicolon, 1);
            case '|': return punct(TokKind::Pipe, 1);
            case '*': return punct(TokKind::Star, 1);
            case '/': return punct(TokKind::Slash, 1);
            case '%': return punct(TokKind::Percent, 1);
            case '^': return punct(TokKind::Caret, 1);
            case '-': return punct(TokKind::Minus, 1);
            case ':': return c1 == ':' ? punct(TokKind::ColonColon, 2) : punct(TokKind::Colon, 1);
            case '.': return c1 == '.' ? punct(TokKind::DotDot, 2) : punct(TokKind::Dot, 1);
            case '+': return c1 == '=' ? punct(TokKind::PlusEq, 2) : punct(TokKind::Plus, 1);
            case '=': return c1 == '~' ? punct(TokKind::RegexMatch, 2) : punct(TokKind::Eq, 1);
            case '<':
                if (c1 == '=') return punct(TokKind::Le, 2);
                // Both <> and != produce Ne. A lone ! falls out of the switch and becomes an
                // unexpected-character error.
                if (c1 == '>') return punct(TokKind::Ne, 2);
                return punct(TokKind::Lt, 1);
            case '>': return c1 == '=' ? punct(TokKind::Ge, 2) : punct(TokKind::Gt, 1);
            case '!':
                if (c1 == '=') return punct(TokKind::Ne, 2);
                break;
            default: break;
        }
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            return std::unexpected(error_at(begin, fmt::format("unexpected character \\u{{{:x}}}",
                                                               static_cast<unsigned>(u))));
        }
        return std::unexpected(error_at(begin, fmt::format("unexpected character '{}'", c)));
    }

    // invalid swallows the rest of any glued name and dot run, so that 12abc is reported whole as
    // '12abc' rather than as 12 followed by a word.
    Result<Token> number() {
        const std::size_t begin = pos_;
        const auto invalid = [&]() -> Result<Token> {
            while (pos_ < src_.size() && (is_name_char(pos_) || src_[pos_] == '.')) ++pos_;
            const std::string_view written = src_.substr(begin, pos_ - begin);
            return std::unexpected(
                error_at(begin, fmt::format("invalid number literal '{}'", written)));
        };
        const char c1 = at(pos_ + 1);
        // After a 0x or 0o prefix, digit parsing starts past the prefix. A bare 0x therefore has
        // no digits and is invalid.
        if (src_[pos_] == '0' && (c1 == 'x' || c1 == 'X' || c1 == 'o' || c1 == 'O')) {
            const unsigned base = (c1 == 'x' || c1 == 'X') ? 16 : 8;
            pos_ += 2;
            return integer(begin, pos_, base, invalid);
        }
        const std::size_t digits_begin = pos_;
        while (is_digit(at(pos_))) ++pos_;
        bool is_float = false;
        bool negative_exponent = false;
        // A fraction is taken only when a digit follows the dot, so 1..3 lexes as 1, DotDot, 3,
        // and 1.x as 1, Dot, x.
        if (at(pos_) == '.' && is_digit(at(pos_ + 1))) {
            is_float = true;
            ++pos_;
            while (is_digit(at(pos_))) ++pos_;
        }
        // The exponent needs a digit after its optional sign, so 1e and 1e+ are invalid rather
        // than being split into 1 and a word.
        if (at(pos_) == 'e' || at(pos_) == 'E') {
            std::size_t i = pos_ + 1;
            negative_exponent = at(i) == '-';
            if (at(i) == '+' || at(i) == '-') ++i;
            if (!is_digit(at(i))) return invalid();
            is_float = true;
            pos_ = i;
            while (is_digit(at(pos_))) ++pos_;
        }
        if (pos_ < src_.size() && is_name_char(pos_)) return invalid();
        if (!is_float) {
            // A leading zero followed by more digits is an octal literal.
            const bool octal = src_[digits_begin] == '0' && pos_ - digits_begin > 1;
            return integer(begin, octal ? digits_begin + 1 : digits_begin, octal ? 8 : 10,
                           invalid);
        }
        double value = 0;
        // The text from begin includes any leading dot, as in .5.
        const std::errc ec = std::from_chars(src_.data() + begin, src_.data() + pos_, value).ec;
        // Underflow such as 1e-999 becomes 0, while overflow such as 1e999 is an error.
        if (ec == std::errc::result_out_of_range && negative_exponent) {
            value = 0;  // too small to represent: rounds to zero
        } else if (ec != std::errc{} || !std::isfinite(value)) {
            return std::unexpected(error_at(begin, "float literal out of range"));
        }
        Token tok = make(TokKind::Float, begin);
        tok.float_value = value;
        return tok;
    }

    template <typename Invalid>
    Result<Token> integer(std::size_t begin, std::size_t digits, unsigned base,
                          const Invalid& invalid) {
        // number has already moved the cursor, so parsing restarts from the first digit after any
        // prefix.
        pos_ = digits;
        std::uint64_t value = 0;
        bool overflow = false;
        while (pos_ < src_.size()) {
            const int d = hex_digit(src_[pos_]);
            if (d < 0 || static_cast<unsigned>(d) >= base) break;
            // The test is value * base + d > kMaxIntMagnitude, rearranged so that it cannot
            // overflow. Once it trips, value is held at 0 while the loop keeps consuming digits,
            // so the whole literal is skipped.
            if (value > (kMaxIntMagnitude - static_cast<unsigned>(d)) / base) overflow = true;
            value = overflow ? 0 : value * base + static_cast<unsigned>(d);
            ++pos_;
        }
        // Reached when not one digit is valid for the base, as with 0x, 0xg or 08.
        if (pos_ == digits) return invalid();
        // `0x1G` and `0x1.5` are malformed; `1..3` is an integer followed by `..`.
        const bool glued = pos_ < src_.size() && is_name_char(pos_);
        if (glued || (at(pos_) == '.' && is_digit(at(pos_ + 1)))) return invalid();
        // This is checked after the malformed-literal tests, so a literal that is both too long
        // and malformed reports the malformed error.
        if (overflow) return std::unexpected(error_at(begin, "integer literal out of range"));
        Token tok = make(TokKind::Integer, begin);
        // This is an unsigned magnitude: the lexer never folds '-' into a number, so a sign
        // arrives as a separate Minus token.
        tok.int_value = value;
        return tok;
    }

    // Either quote kind opens a string, and the other kind is literal inside it. Raw bytes,
    // including newlines, are copied unchanged.
    Result<Token> string() {
        const std::size_t begin = pos_;
        const char quote = src_[pos_++];
        std::string out;
        while (true) {
            if (pos_ >= src_.size()) return std::unexpected(error_at(begin, "unterminated string"));
            const char c = src_[pos_];
            if (c == quote) {
                ++pos_;
                return make(TokKind::String, begin, std::move(out));
            }
            if (c != '\\') {
                out += c;
                ++pos_;
                continue;
            }
            const std::size_t esc = pos_;
            const char e = at(pos_ + 1);
            // The cursor skips the backslash and the escape letter here, so unicode_escape reads
            // its hex digits starting just after the letter.
            pos_ += 2;
            switch (e) {
                case '\\': out += '\\'; break;
                case '\'': out += '\''; break;
                case '"': out += '"'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u':
                case 'U': {
                    auto cp = unicode_escape(esc, e == 'u' ? 4 : 8);
                    if (!cp) return std::unexpected(cp.error());
                    append_utf8(out, *cp);
                    break;
                }
                default: {
                    // A backslash as the very last byte means the closing quote is missing, so
                    // that case reports an unterminated string rather than a bad escape.
                    if (esc + 1 >= src_.size()) {
                        return std::unexpected(error_at(begin, "unterminated string"));
                    }
                    return std::unexpected(error_at(esc, "invalid escape sequence"));
                }
            }
        }
    }

    // Reads the hex digits of a `\u`/`\U` escape at `esc` (cursor after the letter); a UTF-16
    // surrogate pair written as two `\u` escapes becomes one code point.
    Result<char32_t> unicode_escape(std::size_t esc, int digits) {
        // Advances the cursor only when all n digits are hex. Past the end, at gives '\0', which
        // hex_digit rejects, so short escapes fail.
        const auto read_hex = [&](int n) -> std::optional<char32_t> {
            char32_t v = 0;
            for (int k = 0; k < n; ++k) {
                const int d = hex_digit(at(pos_ + static_cast<std::size_t>(k)));
                if (d < 0) return std::nullopt;
                v = v * 16 + static_cast<char32_t>(d);
            }
            pos_ += static_cast<std::size_t>(n);
            return v;
        };
        const auto bad = [&]() -> Result<char32_t> {
            return std::unexpected(error_at(esc, "invalid unicode escape"));
        };
        auto cp = read_hex(digits);
        // Values above 0x10FFFF can only come from an 8-digit \U escape. A low surrogate on its
        // own is rejected.
        if (!cp || *cp > 0x10FFFF || (*cp >= 0xDC00 && *cp <= 0xDFFF)) return bad();
        if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (at(pos_) != '\\' || at(pos_ + 1) != 'u') return bad();
            pos_ += 2;
            auto low = read_hex(4);
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return bad();
            return 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        return *cp;
    }

    // Cursor on the opening backquote; returns the unescaped name.
    Result<std::string> quoted_name() {
        const std::size_t begin = pos_++;
        std::string out;
        while (true) {
            if (pos_ >= src_.size()) {
                return std::unexpected(error_at(begin, "unterminated backquoted name"));
            }
            // A doubled backquote stands for one literal backquote, for example `a``b` gives a`b.
            // No other escapes exist inside backquotes.
            if (src_[pos_] == '`') {
                if (at(pos_ + 1) != '`') {
                    ++pos_;
                    return out;
                }
                pos_ += 2;
                out += '`';
                continue;
            }
            out += src_[pos_++];
        }
    }

    // The token text excludes the $ while its span starts at it. Because is_name_char accepts
    // digits, $1 is a valid parameter name.
    Result<Token> param() {
        const std::size_t begin = pos_++;
        if (at(pos_) == '`') {
            auto name = quoted_name();
            if (!name) return std::unexpected(name.error());
            return make(TokKind::Param, begin, std::move(*name));
        }
        const std::size_t name_begin = pos_;
        while (pos_ < src_.size() && is_name_char(pos_)) ++pos_;
        if (pos_ == name_begin) return std::unexpected(error_at(begin, "invalid parameter name"));
        return make(TokKind::Param, begin, std::string(src_.substr(name_begin, pos_ - name_begin)));
    }

    std::string_view src_;
    // Byte offset of the next unread byte in src_. src_ is only a view, so the source text must
    // outlive the Lexer.
    std::size_t pos_ = 0;
};

}  // namespace

std::string source_position(std::string_view source, std::size_t offset) {
    offset = std::min(offset, source.size());
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        const auto c = static_cast<unsigned char>(source[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    return fmt::format("line {}, column {}", line, column);
}

Result<std::vector<Token>> lex(std::string_view source) { return Lexer(source).run(); }

}  // namespace tervane::lang
