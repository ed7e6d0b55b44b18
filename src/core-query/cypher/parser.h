// Parser: recursive descent over a token list with a cursor (the index of the next token).
// `parse` reads one read query; the write-statement parser drives the same object through
// the public rules below. Tokens are never modified and must outlive the Parser.
//
// Every rule advances the cursor on success. A failure is a QueryError whose detail is the
// final text, stage prefix included: "parse: parse error at token 0: expected MATCH (found
// Return)", or one of the few bare messages ("parse: CASE is not supported"). Nesting depth
// and operator count are capped so that no input can exhaust the stack here or in the
// stages that walk the tree.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core-query/cypher/ast.h"
#include "core-query/cypher/token.h"
#include "core-storage/graph_error.h"

namespace tervane::cypher {

// Parenthesised predicate levels accepted by `expr`; arithmetic parentheses and nested
// function calls share the same limit.
inline constexpr int kMaxExprNesting = 64;

// Binary operators (AND, OR, +, -, *, /) accepted in one statement. Each one deepens a
// left-leaning tree that later stages walk recursively, so the count bounds their depth.
inline constexpr int kMaxOperators = 10000;

// Largest hop count of a variable-length relationship.
inline constexpr std::int64_t kMaxHops = 10;

class Parser {
public:
    explicit Parser(std::span<const Tok> tokens) : toks_(tokens) {}

    std::size_t cursor() const { return pos_; }
    bool at_end() const { return pos_ >= toks_.size(); }
    // The token at the cursor, or null at the end.
    const Tok* peek() const { return at_end() ? nullptr : &toks_[pos_]; }
    bool next_is(TokKind kind) const { return !at_end() && toks_[pos_].kind == kind; }
    bool next_is_word(std::string_view word) const {
        return !at_end() && toks_[pos_].is_word(word);
    }
    // Consumes the next token, which must exist.
    const Tok& advance() { return toks_[pos_++]; }

    // The standard error text for `message` at the cursor, and a bare one.
    [[nodiscard]] GraphError error(std::string_view message) const;
    [[nodiscard]] static GraphError bare(std::string_view message);
    // "CASE is not supported" / "UNION is not supported" when the cursor is on one of those
    // words, else the standard error for `message`.
    [[nodiscard]] GraphError unsupported_or(std::string_view message) const;
    // Success when the cursor is past the last token, else unsupported_or(message).
    [[nodiscard]] Status expect_end_unsupported(std::string_view message) const;
    // Success when the cursor is past the last token, else error(message).
    [[nodiscard]] Status expect_end(std::string_view message) const;

    bool eat(TokKind kind);
    [[nodiscard]] Status expect(TokKind kind, std::string_view message);
    [[nodiscard]] Result<std::string> ident(std::string_view message);
    // SKIP or LIMIT count; `name` is "SKIP" or "LIMIT".
    [[nodiscard]] Result<LimitSkip> uint(std::string_view name);

    // Patterns.
    [[nodiscard]] Result<NodePat> node();
    [[nodiscard]] Result<RelPat> rel();
    [[nodiscard]] Result<RelPat> rel_body();
    [[nodiscard]] Result<Pattern> pattern();
    [[nodiscard]] Result<Pattern> match_clause();
    [[nodiscard]] Result<OptionalClause> optional_match_clause();
    [[nodiscard]] Result<UnwindClause> unwind_clause();

    // Predicates; `depth` counts the enclosing parenthesised predicate groups.
    [[nodiscard]] Result<Expr> expr(int depth);
    [[nodiscard]] Result<Expr> term(int depth);
    [[nodiscard]] Result<Expr> factor(int depth);

    // Value expressions.
    [[nodiscard]] Result<Operand> arith_expr();
    [[nodiscard]] Result<Operand> arith_mul();
    [[nodiscard]] Result<Operand> arith_unary();

    // Return items and ordering. `aliases` are those of the enclosing clause's items.
    [[nodiscard]] Result<RetItem> ret_item();
    [[nodiscard]] Result<std::vector<RetItem>> return_items();
    [[nodiscard]] Result<std::vector<OrderItem>> order_clause(std::span<const std::string> aliases);
    [[nodiscard]] Result<OrderItem> order_item(std::span<const std::string> aliases);

    // Literals. `context` names the place in messages ("UNWIND list element").
    [[nodiscard]] Result<Value> literal_value(std::string_view context);
    // `{key: literal, ...}`, possibly empty, keys in written order.
    [[nodiscard]] Result<std::vector<std::pair<std::string, Value>>> literal_props();

    // The whole read query; the cursor must end past the last token.
    [[nodiscard]] Result<Query> query();

private:
    [[nodiscard]] Result<WithStage> with_stage();
    [[nodiscard]] Result<Pattern> shortest_path();
    [[nodiscard]] Status hop_range(RelPat& rel);
    [[nodiscard]] Result<std::vector<Operand>> operand_list(TokKind close,
                                                            std::string_view close_message);
    // Counts one more binary operator; fails past kMaxOperators.
    [[nodiscard]] Status count_operator();
    // Tail shared by RETURN and WITH: ORDER BY, SKIP, LIMIT.
    [[nodiscard]] Status order_skip_limit(std::span<const RetItem> items,
                                          std::vector<OrderItem>& order_by,
                                          std::optional<LimitSkip>& skip,
                                          std::optional<LimitSkip>& limit);

    std::span<const Tok> toks_;
    std::size_t pos_ = 0;
    // Open arithmetic parentheses and function calls.
    int arith_depth_ = 0;
    int operators_ = 0;
};

// Parses one read query.
[[nodiscard]] Result<Query> parse(std::span<const Tok> tokens);

}  // namespace tervane::cypher
