// The parser's cursor, error texts, names and the statement rule (UNION of single queries).
#include "core-query/lang/parser.h"

#include <algorithm>
#include <iterator>

#include "common/ascii.h"
#include "core-query/lang/parser_impl.h"
#include "fmt/format.h"

namespace tervane::lang {
namespace detail {
namespace {

// Words that cannot name a variable: clause and operator keywords, whose use as a variable
// would make the statement ambiguous or hide a typo.
constexpr std::string_view kReserved[] = {
    "all",      "and",   "as",       "asc",      "ascending", "by",      "case",
    "contains", "create", "delete",  "desc",     "descending", "detach", "distinct",
    "else",     "end",   "ends",     "exists",   "false",     "foreach", "in",
    "is",       "limit", "match",    "merge",    "not",       "null",    "on",
    "optional", "or",    "order",    "remove",   "return",    "set",     "skip",
    "starts",   "then",  "true",     "union",    "unwind",    "when",    "where",
    "with",     "xor",
};

// A linear scan that ignores ASCII case, so `MATCH`, `Match` and `match` are all reserved.
bool is_reserved(std::string_view word) {
    return std::any_of(std::begin(kReserved), std::end(kReserved),
                       [&](std::string_view r) { return ascii_iequals(r, word); });
}

}  // namespace

// Lookahead past the end is clamped to the last token. So peek(3) on the final token returns that
// same token rather than reading out of range.
const Token& StatementParser::peek(std::size_t ahead) const {
    return toks_[std::min(pos_ + ahead, toks_.size() - 1)];
}

bool StatementParser::at_word(std::string_view keyword, std::size_t ahead) const {
    const Token& t = peek(ahead);
    return t.kind == TokKind::Word && ascii_iequals(t.text, keyword);
}

// Moves the cursor only on a match. On a mismatch nothing is consumed, so the caller can try
// another reading.
bool StatementParser::eat(TokKind kind) {
    if (!at(kind)) return false;
    ++pos_;
    return true;
}

bool StatementParser::eat_word(std::string_view keyword) {
    if (!at_word(keyword)) return false;
    ++pos_;
    return true;
}

// On a mismatch the cursor stays put, and the error names the token found and what was wanted.
Status StatementParser::expect(TokKind kind, std::string_view what) {
    if (eat(kind)) return {};
    return std::unexpected(unexpected(what));
}

Status StatementParser::expect_word(std::string_view keyword) {
    if (eat_word(keyword)) return {};
    return std::unexpected(unexpected(keyword));
}

// Records error_pos_ so final_error and try_relationship_pattern can compare how far each failed
// reading got. The token's byte offset is turned into a line and column by source_position.
GraphError StatementParser::error_at(std::size_t tok, std::string_view message) {
    tok = std::min(tok, toks_.size() - 1);
    error_pos_ = tok;
    return GraphError::query(
        fmt::format("parse: {} at {}", message, source_position(src_, toks_[tok].begin)));
}

GraphError StatementParser::unexpected(std::string_view what) {
    const Token& t = peek();
    std::string message;
    if (t.kind == TokKind::End) {
        message = "unexpected end of input";
    } else {
        // Shows the source as written, not the token text, so quoting and case survive. It is cut
        // to 40 characters: a 50-character name shows its first 40 followed by `...`.
        std::string_view written = src_.substr(t.begin, t.end - t.begin);
        std::string shown(written.substr(0, 40));
        if (written.size() > 40) shown += "...";
        message = fmt::format("unexpected '{}'", shown);
    }
    GraphError error = error_at(pos_, message);
    if (!what.empty()) std::get<err::QueryError>(error.data).detail +=
        fmt::format(" (expected {})", what);
    return error;
}

GraphError StatementParser::unsupported(std::string_view construct) {
    // Records the cursor as the error position, though the message itself names no line or column.
    error_pos_ = pos_;
    return GraphError::query(fmt::format("parse: {} is not supported", construct));
}

// Empty when nothing has been consumed since `first`. Otherwise it is the raw source span,
// including any whitespace and comments between tokens.
std::string StatementParser::text_since(std::size_t first) const {
    if (pos_ <= first) return {};
    const std::size_t begin = toks_[first].begin;
    return std::string(src_.substr(begin, toks_[pos_ - 1].end - begin));
}

Result<std::string> StatementParser::schema_name(std::string_view what) {
    if (at(TokKind::Word) || at(TokKind::QuotedName)) return toks_[pos_++].text;
    return std::unexpected(unexpected(what));
}

bool StatementParser::at_variable(std::size_t ahead) const {
    const Token& t = peek(ahead);
    // A backquoted name may be any word, reserved ones included. Only unquoted words are checked
    // against kReserved.
    return t.kind == TokKind::QuotedName || (t.kind == TokKind::Word && !is_reserved(t.text));
}

Result<std::string> StatementParser::variable(std::string_view what) {
    if (at_variable()) return toks_[pos_++].text;
    return std::unexpected(unexpected(what));
}

Status StatementParser::count_operator() {
    // The counter never goes down, so it bounds the whole statement rather than one expression.
    // The 2001st operator fails.
    if (++operators_ <= kMaxOperators) return {};
    return std::unexpected(error_here("expression nesting too deep"));
}

Status StatementParser::Nested::check() {
    // The Nested constructor has already counted this level, so check fails once more than
    // kMaxParseNesting levels are open at once.
    if (p_.nesting_ <= kMaxParseNesting) return {};
    return std::unexpected(p_.error_here("expression nesting too deep"));
}

Result<Statement> StatementParser::statement() {
    Statement out;
    LANG_TRY(SingleQuery first, single_query());
    out.parts.push_back(std::move(first));
    while (eat_word("union")) {
        // The index of the UNION just eaten, so a mixing error points at UNION rather than at ALL
        // or the query after it.
        const std::size_t union_tok = pos_ - 1;
        const bool all = eat_word("all");
        // Each UNION is compared with the one before it. `A UNION B UNION ALL C` fails at the
        // second UNION, and the first UNION has nothing to compare with.
        if (!out.union_all.empty() && out.union_all.back() != all) {
            return std::unexpected(error_at(union_tok, "UNION and UNION ALL cannot be mixed"));
        }
        out.union_all.push_back(all);
        LANG_TRY(SingleQuery part, single_query());
        out.parts.push_back(std::move(part));
    }
    // One statement per call: a `;` is a separator of scripts (the shell splits on it), not
    // part of a statement.
    if (!at(TokKind::End)) {
        // Leftover tokens: a construct left out on purpose is reported by name, and anything else
        // gets a plain unexpected-token error with no expectation.
        if (auto e = unsupported_clause()) return std::unexpected(*e);
        return std::unexpected(unexpected());
    }
    return out;
}

GraphError StatementParser::final_error(GraphError error) const {
    const auto& alt = furthest_failed_attempt_;
    // A failed relationship-pattern reading wins only when it got strictly further. On a tie, the
    // statement's own error is kept.
    return alt && alt->at > error_pos_ ? alt->error : error;
}

}  // namespace detail

Result<Statement> parse_statement(std::string_view text) {
    auto tokens = lex(text);
    // A lex error is returned as is. Only parse errors pass through final_error.
    if (!tokens) return std::unexpected(tokens.error());
    detail::StatementParser parser(text, std::move(*tokens));
    auto out = parser.statement();
    if (!out) return std::unexpected(parser.final_error(std::move(out.error())));
    return out;
}

}  // namespace tervane::lang
