// StatementParser: the recursive descent behind parse_statement, shared by parser.cpp
// (cursor, names, errors, statement), parse_clause.cpp, parse_pattern.cpp and
// parse_expr.cpp. Internal to the parser; include parser.h instead.
//
// Every rule either succeeds with the cursor past what it read, or returns the error. Rules
// that try one reading and fall back to another (a parenthesised expression or a
// relationship pattern) save and restore the cursor; tried patterns are remembered by
// position so that nested alternatives never cost more than once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core-query/lang/ast.h"
#include "core-query/lang/lexer.h"
#include "core-query/lang/parser.h"
#include "core-storage/graph_error.h"

// Evaluates a Result-returning call; on error returns it from the enclosing function, else
// declares `decl` holding the value.
#define LANG_PARSE_CAT2(a, b) a##b
#define LANG_PARSE_CAT(a, b) LANG_PARSE_CAT2(a, b)
#define LANG_TRY(decl, call)                                                  \
    auto LANG_PARSE_CAT(try_res_, __LINE__) = (call);                         \
    if (!LANG_PARSE_CAT(try_res_, __LINE__)) {                                \
        return std::unexpected(std::move(LANG_PARSE_CAT(try_res_, __LINE__).error())); \
    }                                                                         \
    decl = std::move(*LANG_PARSE_CAT(try_res_, __LINE__))
// Same for a Status-returning call.
#define LANG_CHECK(call)                                                      \
    do {                                                                      \
        if (auto st_ = (call); !st_) return std::unexpected(std::move(st_.error())); \
    } while (0)

namespace tervane::lang::detail {

class StatementParser {
public:
    // An error of a failed alternative and the token it was found at.
    struct Failure {
        GraphError error;
        std::size_t at = 0;
    };

    StatementParser(std::string_view source, std::vector<Token> tokens)
        : src_(source), toks_(std::move(tokens)) {}

    [[nodiscard]] Result<Statement> statement();
    // `error`, the one statement() failed with, or the error of a tried relationship pattern
    // when that reading got further into the text (which then says more about the fault).
    [[nodiscard]] GraphError final_error(GraphError error) const;

    // ---- cursor and errors (parser.cpp) ----
    const Token& peek(std::size_t ahead = 0) const;
    bool at(TokKind kind) const { return peek().kind == kind; }
    // An unquoted word equal to `keyword` ignoring ASCII case.
    bool at_word(std::string_view keyword, std::size_t ahead = 0) const;
    bool eat(TokKind kind);
    bool eat_word(std::string_view keyword);
    [[nodiscard]] Status expect(TokKind kind, std::string_view what);
    [[nodiscard]] Status expect_word(std::string_view keyword);

    // "parse: <message> at line L, column C" at token `tok`.
    [[nodiscard]] GraphError error_at(std::size_t tok, std::string_view message);
    [[nodiscard]] GraphError error_here(std::string_view message) {
        return error_at(pos_, message);
    }
    // "parse: unexpected 'X' at ..." for the token at the cursor, `(expected what)` appended
    // when `what` is not empty.
    [[nodiscard]] GraphError unexpected(std::string_view what = {});
    // "parse: <construct> is not supported", for the construct at the cursor.
    [[nodiscard]] GraphError unsupported(std::string_view construct);
    // The source text from the start of token `first` to the end of the token before the
    // cursor.
    std::string text_since(std::size_t first) const;

    // A name in a place where any word is a name (labels, types, keys): unquoted words,
    // keywords included, or backquoted names.
    [[nodiscard]] Result<std::string> schema_name(std::string_view what);
    // A variable: a backquoted name or a word that is not a reserved word.
    [[nodiscard]] Result<std::string> variable(std::string_view what);
    bool at_variable(std::size_t ahead = 0) const;

    // ---- clauses (parse_clause.cpp) ----
    [[nodiscard]] Result<SingleQuery> single_query();
    [[nodiscard]] Result<Clause> clause();
    [[nodiscard]] Result<MatchClause> match_clause(bool optional);
    [[nodiscard]] Result<UnwindClause> unwind_clause();
    [[nodiscard]] Result<WithClause> with_clause();
    [[nodiscard]] Result<ReturnClause> return_clause();
    [[nodiscard]] Result<Projection> projection_body();
    [[nodiscard]] Result<ProjItem> projection_item();
    [[nodiscard]] Result<CreateClause> create_clause();
    [[nodiscard]] Result<MergeClause> merge_clause();
    [[nodiscard]] Result<std::vector<SetItem>> set_items();
    [[nodiscard]] Result<SetItem> set_item();
    [[nodiscard]] Result<RemoveClause> remove_clause();
    [[nodiscard]] Result<DeleteClause> delete_clause(bool detach);
    [[nodiscard]] Result<ForeachClause> foreach_clause();
    // WHERE's predicate, in which relationship patterns may stand as predicates.
    [[nodiscard]] Result<Expr> where_predicate();
    // An error when the cursor is on a word that starts a construct left out on purpose.
    std::optional<GraphError> unsupported_clause();

    // ---- patterns (parse_pattern.cpp) ----
    [[nodiscard]] Result<std::vector<PatternPart>> pattern_list();
    [[nodiscard]] Result<PatternPart> pattern_part();
    [[nodiscard]] Result<PatternPart> pattern_element();
    // One relationship and the node after it, appended to `part`.
    [[nodiscard]] Status pattern_hop(PatternPart& part);
    [[nodiscard]] Result<NodePattern> node_pattern();
    [[nodiscard]] Result<RelPattern> rel_pattern();
    bool at_rel_start() const;
    // `{map}` or `$param` when present.
    [[nodiscard]] Result<std::optional<Expr>> pattern_properties();
    // A pattern part with at least one relationship at the cursor (with `p =` first when
    // `path_var` allows it), or nothing with the cursor unchanged.
    std::optional<PatternPart> try_relationship_pattern(bool path_var);

    // ---- expressions (parse_expr.cpp) ----
    // Binding strength of the operators, loosest first. NOT is a prefix between AND and the
    // comparisons; "predicate" are IN, STARTS WITH, ENDS WITH, CONTAINS, =~ and IS NULL.
    enum class Level : int { Or, Xor, And, Not, Compare, Predicate, Add, Mul, Pow };
    struct BinaryToken;
    [[nodiscard]] Result<Expr> expression();
    std::optional<BinaryToken> binary_token() const;
    // An expression of operators binding at least as tight as `min_level`.
    [[nodiscard]] Result<Expr> binary_expr(Level min_level);
    [[nodiscard]] Result<Expr> comparison_chain(Expr lhs, BinaryOp op);
    [[nodiscard]] Result<Expr> unary();
    [[nodiscard]] Result<Expr> signed_operand();
    [[nodiscard]] Result<Expr> postfix();
    // `base` followed by any `.key`, `[...]` and `:Label` suffixes.
    [[nodiscard]] Result<Expr> postfix_ops(Expr base);
    [[nodiscard]] Result<Expr> atom();
    [[nodiscard]] Result<Expr> number_literal(bool negative);
    [[nodiscard]] Result<Expr> bracket_atom();
    // `[(a)-->(b) WHERE ... | ...]` at the cursor, or nothing with the cursor unchanged.
    [[nodiscard]] Result<std::optional<Expr>> pattern_comprehension();
    [[nodiscard]] Result<Expr> list_literal();
    [[nodiscard]] Result<Expr> list_comprehension();
    [[nodiscard]] Result<MapLit> map_literal();
    [[nodiscard]] Result<Expr> case_expr();
    [[nodiscard]] Result<Expr> paren_atom();
    // A relationship pattern standing as a predicate at the cursor, or nothing with the
    // cursor unchanged.
    [[nodiscard]] Result<std::optional<Expr>> pattern_predicate();
    [[nodiscard]] Result<Expr> word_atom();
    [[nodiscard]] Result<Expr> function_call(std::string name);
    [[nodiscard]] Result<Expr> quantifier(QuantKind kind);
    [[nodiscard]] Result<Expr> reduce();
    [[nodiscard]] Result<Expr> exists_subquery();
    [[nodiscard]] Result<Expr> map_projection(std::string var);

    // Counts one more operator of the statement; fails past kMaxOperators.
    [[nodiscard]] Status count_operator();
    // Enters one level of syntactic nesting until the scope ends.
    class Nested {
    public:
        explicit Nested(StatementParser& p) : p_(p) { ++p_.nesting_; }
        Nested(const Nested&) = delete;
        Nested& operator=(const Nested&) = delete;
        ~Nested() { --p_.nesting_; }
        [[nodiscard]] Status check();

    private:
        StatementParser& p_;
    };

private:
    struct PatternAttempt {
        std::size_t end = 0;  // cursor after the pattern; unused on failure
        std::optional<PatternPart> part;
        std::optional<Failure> failure;
    };

    std::string_view src_;
    std::vector<Token> toks_;
    std::size_t pos_ = 0;
    int nesting_ = 0;
    int operators_ = 0;
    // Tokens' worth of tree copied so far: a chained comparison `a < b < c` copies `b`, and
    // copies of copies could otherwise grow without bound.
    std::size_t copied_ = 0;
    // Inside WHERE, where a relationship pattern may stand as a predicate.
    bool in_where_ = false;
    // The token of the last error made; picks the more telling one of two failed
    // alternatives.
    std::size_t error_pos_ = 0;
    // Keyed by token index and whether `p =` was allowed.
    std::unordered_map<std::size_t, PatternAttempt> attempts_;
    std::optional<Failure> furthest_failed_attempt_;
};

}  // namespace tervane::lang::detail
