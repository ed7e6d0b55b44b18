// Expression rules, lowest precedence first: OR, XOR, AND, NOT, comparisons (chained ones
// become an AND of pairs), string/list/null predicates, + -, * / %, ^, unary + -, suffixes
// (.key, [i], [a..b], :Label), and the atoms: literals, parameters, lists and
// comprehensions, maps, CASE, calls and the call-shaped forms (count(*), all/any/none/single,
// reduce, exists), EXISTS { }, map projections, parentheses and relationship patterns.
#include <algorithm>
#include <optional>

#include "common/ascii.h"
#include "core-query/lang/eval.h"
#include "core-query/lang/parser_impl.h"

namespace tervane::lang::detail {
namespace {

// Copying more than this many tokens' worth of tree for chained comparisons is refused.
constexpr std::size_t kMaxCopied = 100000;

Expr binary(BinaryOp op, Expr lhs, Expr rhs) {
    return Expr{Binary{op, std::move(lhs), std::move(rhs)}};
}

// Maps exactly the six comparison tokens to operators. binary_token uses it to start a comparison,
// and comparison_chain uses it to see whether the chain goes on.
std::optional<BinaryOp> comparison_op(TokKind kind) {
    switch (kind) {
        case TokKind::Eq: return BinaryOp::Eq;
        case TokKind::Ne: return BinaryOp::Ne;
        case TokKind::Lt: return BinaryOp::Lt;
        case TokKind::Le: return BinaryOp::Le;
        case TokKind::Gt: return BinaryOp::Gt;
        case TokKind::Ge: return BinaryOp::Ge;
        default: return std::nullopt;
    }
}

}  // namespace

// Entry point for every nested expression. The Nested check runs once per call, then parsing
// starts at the loosest level so that any operator may appear.
Result<Expr> StatementParser::expression() {
    Nested nested(*this);
    LANG_CHECK(nested.check());
    return binary_expr(Level::Or);
}

// One binary operator at the cursor: its level, operator and token count. IS [NOT] NULL has
// the predicate level and no operator.
struct StatementParser::BinaryToken {
    Level level;
    std::optional<BinaryOp> op;
    // Tokens the operator occupies, all skipped at once by binary_expr: 2 for STARTS WITH and ENDS
    // WITH, 1 otherwise.
    std::size_t tokens = 1;
};

// Only peeks and never consumes; binary_expr decides whether the operator is tight enough to take.
// A word that is no operator, or `starts` without `with`, yields nothing and ends the expression
// there.
std::optional<StatementParser::BinaryToken> StatementParser::binary_token() const {
    if (const auto op = comparison_op(peek().kind)) return BinaryToken{Level::Compare, *op};
    switch (peek().kind) {
        case TokKind::RegexMatch: return BinaryToken{Level::Predicate, BinaryOp::Regex};
        case TokKind::Plus: return BinaryToken{Level::Add, BinaryOp::Add};
        case TokKind::Minus: return BinaryToken{Level::Add, BinaryOp::Sub};
        case TokKind::Star: return BinaryToken{Level::Mul, BinaryOp::Mul};
        case TokKind::Slash: return BinaryToken{Level::Mul, BinaryOp::Div};
        case TokKind::Percent: return BinaryToken{Level::Mul, BinaryOp::Mod};
        case TokKind::Caret: return BinaryToken{Level::Pow, BinaryOp::Pow};
        case TokKind::Word: break;
        default: return std::nullopt;
    }
    if (at_word("or")) return BinaryToken{Level::Or, BinaryOp::Or};
    if (at_word("xor")) return BinaryToken{Level::Xor, BinaryOp::Xor};
    if (at_word("and")) return BinaryToken{Level::And, BinaryOp::And};
    if (at_word("in")) return BinaryToken{Level::Predicate, BinaryOp::In};
    if (at_word("contains")) return BinaryToken{Level::Predicate, BinaryOp::Contains};
    if (at_word("starts") && at_word("with", 1)) {
        return BinaryToken{Level::Predicate, BinaryOp::StartsWith, 2};
    }
    if (at_word("ends") && at_word("with", 1)) {
        return BinaryToken{Level::Predicate, BinaryOp::EndsWith, 2};
    }
    // IS gets no operator; binary_expr then reads the optional NOT and the required NULL itself.
    if (at_word("is")) return BinaryToken{Level::Predicate, std::nullopt};
    return std::nullopt;
}

// Precedence climbing: every operator binds its left operand and an operand of the next
// tighter level on its right, so all levels are left-associative (`^` included).
Result<Expr> StatementParser::binary_expr(Level min_level) {
    std::optional<Expr> lhs;
    // Prefix NOT is taken only where the level allows it, and its operand is read at the
    // comparison level. So `NOT a = b` is NOT (a = b), while `NOT a AND b` is (NOT a) AND b.
    if (min_level <= Level::Not && at_word("not")) {
        int nots = 0;
        while (eat_word("not")) {
            LANG_CHECK(count_operator());
            ++nots;
        }
        LANG_TRY(lhs, binary_expr(Level::Compare));
        // Wrapping once per NOT makes `NOT NOT x` two nested Not nodes around x.
        for (; nots > 0; --nots) lhs = Expr{Unary{UnaryOp::Not, std::move(*lhs)}};
    } else {
        LANG_TRY(lhs, unary());
    }
    // An operator looser than min_level is left at the cursor for an outer call. For `1 + 2 * 3`,
    // the outer call reads 1 and +, the right-operand call at Mul reads 2 * 3, and the result is 1
    // + (2 * 3).
    while (const auto bin = binary_token()) {
        if (bin->level < min_level) break;
        pos_ += bin->tokens;
        LANG_CHECK(count_operator());
        if (!bin->op) {
            const bool negated = eat_word("not");
            LANG_CHECK(expect_word("NULL"));
            lhs = Expr{IsNullTest{std::move(*lhs), negated}};
        } else if (bin->level == Level::Compare) {
            // Comparisons go to comparison_chain, which reads the whole run of comparisons in one
            // loop instead of by recursion.
            LANG_TRY(lhs, comparison_chain(std::move(*lhs), *bin->op));
        } else {
            // The right operand accepts only strictly tighter operators, which gives left
            // associativity: `1 - 2 - 3` becomes (1 - 2) - 3, and `2 ^ 3 ^ 2` becomes (2 ^ 3) ^ 2.
            // AND's right operand is read one level up, at NOT, so `a AND NOT b` parses.
            const auto next = static_cast<Level>(static_cast<int>(bin->level) + 1);
            LANG_TRY(Expr rhs, binary_expr(next));
            lhs = binary(*bin->op, std::move(*lhs), std::move(rhs));
        }
    }
    return std::move(*lhs);
}

// After `lhs op` of a comparison: reads the right operand and any further comparisons, and
// makes `a < b < c` into `a < b AND b < c`.
Result<Expr> StatementParser::comparison_chain(Expr lhs, BinaryOp op) {
    // For `a < b <= c`, the first pass reads b, sees <=, records a < b and keeps b as the next
    // left operand. The second pass reads c, finds no comparison and returns (a < b) AND (b <= c).
    // Right operands are read at the predicate level, so they never swallow the next comparison.
    std::optional<Expr> chain;
    while (true) {
        const std::size_t first = pos_;
        const std::size_t copied_before = copied_;
        LANG_TRY(Expr rhs, binary_expr(Level::Predicate));
        const auto next = comparison_op(peek().kind);
        if (!next) {
            Expr cmp = binary(op, std::move(lhs), std::move(rhs));
            if (!chain) return cmp;
            return binary(BinaryOp::And, std::move(*chain), std::move(cmp));
        }
        // `b` in `a < b < c` is the right operand here and the left one of the next.
        copied_ += (pos_ - first) + (copied_ - copied_before);
        if (copied_ > kMaxCopied) return std::unexpected(error_here("expression too large"));
        Expr cmp = binary(op, std::move(lhs), rhs);
        lhs = std::move(rhs);
        chain = chain ? binary(BinaryOp::And, std::move(*chain), std::move(cmp)) : std::move(cmp);
        op = *next;
        ++pos_;
        // Each further comparison adds two operator nodes, the comparison and an AND, and
        // count_operator is called once for each.
        LANG_CHECK(count_operator());
        LANG_CHECK(count_operator());
    }
}

// Operand rules on the path of every nested expression keep their frames small: the rarer
// forms are in functions of their own that are never inlined, so deep nesting costs little
// stack.
Result<Expr> StatementParser::unary() {
    // Most operands carry no sign, so they go straight to postfix() without entering
    // signed_operand's frame.
    if (!at(TokKind::Minus) && !at(TokKind::Plus)) return postfix();
    return signed_operand();
}

// Called only with a sign at the cursor, so `signs` is never empty when its back is read. Signs
// are applied innermost first, so `-+x` is Neg(Pos(x)). The operand is a full postfix expression,
// so `-x.k` is Neg(x.k).
[[gnu::noinline]] Result<Expr> StatementParser::signed_operand() {
    std::vector<UnaryOp> signs;
    while (at(TokKind::Minus) || at(TokKind::Plus)) {
        signs.push_back(at(TokKind::Minus) ? UnaryOp::Neg : UnaryOp::Pos);
        ++pos_;
        LANG_CHECK(count_operator());
    }
    std::optional<Expr> out;
    if (signs.back() == UnaryOp::Neg && (at(TokKind::Integer) || at(TokKind::Float))) {
        // A minus written before a number is part of the literal, which is how the most
        // negative integer can be written at all.
        signs.pop_back();
        // The folded literal still takes suffixes, and binary operators are read later by
        // binary_expr, so `-2 ^ 2` is (-2) ^ 2.
        LANG_TRY(Expr number, number_literal(true));
        LANG_TRY(out, postfix_ops(std::move(number)));
    } else {
        LANG_TRY(out, postfix());
    }
    while (!signs.empty()) {
        out = Expr{Unary{signs.back(), std::move(*out)}};
        signs.pop_back();
    }
    return std::move(*out);
}

// The cursor is on a number token, and floats are negated directly. Integers carry an unsigned
// magnitude, and a magnitude equal to kMaxIntMagnitude is accepted only with a minus in front.
Result<Expr> StatementParser::number_literal(bool negative) {
    const Token& t = toks_[pos_];
    if (t.kind == TokKind::Float) {
        ++pos_;
        return Expr{FloatLit{negative ? -t.float_value : t.float_value}};
    }
    if (!negative && t.int_value == kMaxIntMagnitude) {
        return std::unexpected(error_here("integer literal out of range"));
    }
    ++pos_;
    // Two's complement negation in unsigned arithmetic reaches INT64_MIN without overflow.
    const std::uint64_t bits = negative ? ~t.int_value + 1 : t.int_value;
    return Expr{IntLit{static_cast<std::int64_t>(bits)}};
}

Result<Expr> StatementParser::postfix() {
    LANG_TRY(Expr base, atom());
    return postfix_ops(std::move(base));
}

// Applies suffixes left to right until none follows, so `n.a[0].b` is
// PropAccess(Subscript(PropAccess(n, a), 0), b). Each suffix, or each run of labels, is counted as
// one operator.
Result<Expr> StatementParser::postfix_ops(Expr base) {
    while (true) {
        if (eat(TokKind::Dot)) {
            LANG_CHECK(count_operator());
            LANG_TRY(std::string key, schema_name("a property key"));
            base = Expr{PropAccess{std::move(base), std::move(key)}};
        } else if (eat(TokKind::LBracket)) {
            LANG_CHECK(count_operator());
            std::optional<Box<Expr>> from;
            // An expression followed by ']' is a subscript. Otherwise '..' must follow and either
            // bound may be left out, so `[..2]`, `[1..]` and `[..]` are all slices.
            if (!at(TokKind::DotDot)) {
                LANG_TRY(Expr index, expression());
                if (eat(TokKind::RBracket)) {
                    base = Expr{Subscript{std::move(base), std::move(index)}};
                    continue;
                }
                from = std::move(index);
            }
            LANG_CHECK(expect(TokKind::DotDot, "']' or '..'"));
            std::optional<Box<Expr>> to;
            if (!at(TokKind::RBracket)) {
                LANG_TRY(Expr bound, expression());
                to = std::move(bound);
            }
            LANG_CHECK(expect(TokKind::RBracket, "']'"));
            base = Expr{Slice{std::move(base), std::move(from), std::move(to)}};
        } else if (at(TokKind::Colon)) {
            LANG_CHECK(count_operator());
            LabelTest test{std::move(base), {}};
            while (eat(TokKind::Colon)) {
                LANG_TRY(std::string label, schema_name("a label"));
                test.labels.push_back(std::move(label));
            }
            base = Expr{std::move(test)};
        } else {
            return base;
        }
    }
}

Result<Expr> StatementParser::atom() {
    const Token& t = peek();
    switch (t.kind) {
        case TokKind::Integer:
        case TokKind::Float: return number_literal(false);
        case TokKind::String: ++pos_; return Expr{StrLit{t.text}};
        case TokKind::Param: ++pos_; return Expr{ParamRef{t.text}};
        case TokKind::LBracket: return bracket_atom();
        case TokKind::LBrace: {
            LANG_TRY(MapLit map, map_literal());
            return Expr{std::move(map)};
        }
        case TokKind::LParen: return paren_atom();
        case TokKind::Word:
        case TokKind::QuotedName: return word_atom();
        default: return std::unexpected(unexpected("an expression"));
    }
}

// Two tokens of lookahead pick the form: `[x IN` is a list comprehension, and `[(` or `[p =` may
// start a pattern comprehension. Anything else, or a pattern attempt that fails, is read as a list
// literal, so `[(1 + 2)]` is still a list.
Result<Expr> StatementParser::bracket_atom() {
    if (at_variable(1) && at_word("in", 2)) return list_comprehension();
    if (peek(1).kind == TokKind::LParen || (at_variable(1) && peek(2).kind == TokKind::Eq)) {
        LANG_TRY(std::optional<Expr> comp, pattern_comprehension());
        if (comp) return std::move(*comp);
    }
    return list_literal();
}

// Only a relationship pattern followed by WHERE or '|' counts. In any other case the cursor goes
// back to '[', and an empty result tells bracket_atom to read a list literal instead.
[[gnu::noinline]] Result<std::optional<Expr>> StatementParser::pattern_comprehension() {
    const std::size_t open = pos_++;
    auto part = try_relationship_pattern(true);
    if (!part || !(at_word("where") || at(TokKind::Pipe))) {
        pos_ = open;
        return std::optional<Expr>{};
    }
    std::optional<Box<Expr>> where;
    if (eat_word("where")) {
        LANG_TRY(Expr pred, where_predicate());
        where = std::move(pred);
    }
    LANG_CHECK(expect(TokKind::Pipe, "'|'"));
    LANG_TRY(Expr proj, expression());
    LANG_CHECK(expect(TokKind::RBracket, "']'"));
    return Expr{PatternComp{std::move(*part), std::move(where), std::move(proj)}};
}

// Skips '['; `[]` gives an empty list.
[[gnu::noinline]] Result<Expr> StatementParser::list_literal() {
    ++pos_;
    ListLit list;
    if (!eat(TokKind::RBracket)) {
        do {
            LANG_TRY(Expr item, expression());
            list.items.push_back(std::move(item));
        } while (eat(TokKind::Comma));
        LANG_CHECK(expect(TokKind::RBracket, "',' or ']'"));
    }
    return Expr{std::move(list)};
}

// bracket_atom has already checked the shape `[ var IN`, so this skips '[', takes the variable's
// text, and skips the variable along with IN. The list starts as a null literal until it is
// parsed, and WHERE and '|' are both optional.
Result<Expr> StatementParser::list_comprehension() {
    Nested nested(*this);
    LANG_CHECK(nested.check());
    ++pos_;
    ListComp out{toks_[pos_].text, Expr{NullLit{}}, std::nullopt, std::nullopt};
    pos_ += 2;
    LANG_TRY(out.list, expression());
    if (eat_word("where")) {
        LANG_TRY(Expr pred, where_predicate());
        out.where = std::move(pred);
    }
    if (eat(TokKind::Pipe)) {
        LANG_TRY(Expr proj, expression());
        out.proj = std::move(proj);
    }
    LANG_CHECK(expect(TokKind::RBracket, "']'"));
    return Expr{std::move(out)};
}

// Entries keep their written order, keys are read by schema_name, and `{}` gives an empty map.
Result<MapLit> StatementParser::map_literal() {
    LANG_CHECK(expect(TokKind::LBrace, "'{'"));
    MapLit out;
    if (eat(TokKind::RBrace)) return out;
    do {
        LANG_TRY(std::string key, schema_name("a map key"));
        LANG_CHECK(expect(TokKind::Colon, "':'"));
        LANG_TRY(Expr value, expression());
        out.entries.emplace_back(std::move(key), std::move(value));
    } while (eat(TokKind::Comma));
    LANG_CHECK(expect(TokKind::RBrace, "',' or '}'"));
    return out;
}

// With no subject directly after CASE, this is the searched form. At least one WHEN ... THEN is
// required, ELSE is optional, and END must close the expression.
Result<Expr> StatementParser::case_expr() {
    ++pos_;
    CaseExpr out;
    if (!at_word("when")) {
        LANG_TRY(Expr subject, expression());
        out.subject = std::move(subject);
    }
    while (eat_word("when")) {
        LANG_TRY(Expr when, expression());
        LANG_CHECK(expect_word("THEN"));
        LANG_TRY(Expr then, expression());
        out.whens.emplace_back(std::move(when), std::move(then));
    }
    if (out.whens.empty()) return std::unexpected(unexpected("WHEN"));
    if (eat_word("else")) {
        LANG_TRY(Expr otherwise, expression());
        out.otherwise = std::move(otherwise);
    }
    LANG_CHECK(expect_word("END"));
    return Expr{std::move(out)};
}

// A relationship pattern is tried first, so `(a)-->(b)` is not read as a parenthesised `a`
// followed by an arrow. Only when none matches is the '(' a grouping.
Result<Expr> StatementParser::paren_atom() {
    LANG_TRY(std::optional<Expr> pred, pattern_predicate());
    if (pred) return std::move(*pred);
    ++pos_;
    LANG_TRY(Expr inner, expression());
    LANG_CHECK(expect(TokKind::RParen, "')'"));
    return inner;
}

// A pattern found outside a WHERE predicate is an error here, with a hint at the forms that allow
// it; in_where_ is set by where_predicate.
[[gnu::noinline]] Result<std::optional<Expr>> StatementParser::pattern_predicate() {
    const std::size_t open = pos_;
    auto part = try_relationship_pattern(false);
    if (!part) return std::optional<Expr>{};
    if (!in_where_) {
        return std::unexpected(
            error_at(open, "a relationship pattern can only stand as a predicate in WHERE; "
                           "use exists(...) or a pattern comprehension here"));
    }
    return Expr{PatternPredicate{std::move(*part)}};
}

Result<Expr> StatementParser::word_atom() {
    const Token& t = peek();
    // Literals and keyword forms are recognised only on plain words, so a quoted name never
    // becomes true, false, null or CASE.
    if (t.kind == TokKind::Word) {
        std::optional<Expr> literal;
        if (at_word("true")) literal = Expr{BoolLit{true}};
        if (at_word("false")) literal = Expr{BoolLit{false}};
        if (at_word("null")) literal = Expr{NullLit{}};
        if (literal) {
            ++pos_;
            return std::move(*literal);
        }
        if (at_word("case")) return case_expr();
        // Among words followed by '{', EXISTS opens a subquery, while COUNT and COLLECT subqueries
        // are refused by name.
        if (peek(1).kind == TokKind::LBrace) {
            if (at_word("exists")) return exists_subquery();
            if (at_word("count")) return std::unexpected(unsupported("COUNT { } subquery"));
            if (at_word("collect")) return std::unexpected(unsupported("COLLECT { } subquery"));
        }
    }
    // A call: `name(`, or a namespaced `a.b.name(`.
    std::size_t k = 1;
    // For `a.b.f(`, k moves from 1 to 3 to 5, where '(' stands. The name is built from the tokens
    // at 0, 2 and 4 as "a.b.f", and the cursor is left on '('.
    while (peek(k).kind == TokKind::Dot &&
           (peek(k + 1).kind == TokKind::Word || peek(k + 1).kind == TokKind::QuotedName)) {
        k += 2;
    }
    if (peek(k).kind == TokKind::LParen) {
        std::string name = t.text;
        for (std::size_t i = 2; i < k; i += 2) name += "." + peek(i).text;
        pos_ += k;
        return function_call(std::move(name));
    }
    if (!at_variable()) return std::unexpected(unexpected("an expression"));
    std::string name = toks_[pos_++].text;
    // A variable directly followed by '{' is a map projection, such as `n {.name}`.
    if (at(TokKind::LBrace)) return map_projection(std::move(name));
    return Expr{VarRef{std::move(name)}};
}

// Called with the cursor on '('. Names are compared lower-cased for the special forms, so `ALL(x
// IN l WHERE p)` is a quantifier. A quantifier word without the `x IN` shape, such as `any(l)`,
// falls through to an ordinary call.
Result<Expr> StatementParser::function_call(std::string name) {
    const std::string lower = ascii_lower(name);
    const bool iterates = at_variable(1) && at_word("in", 2);
    if (iterates) {
        if (lower == "all") return quantifier(QuantKind::All);
        if (lower == "any") return quantifier(QuantKind::Any);
        if (lower == "none") return quantifier(QuantKind::None);
        if (lower == "single") return quantifier(QuantKind::Single);
    }
    if (lower == "reduce" && at_variable(1) && peek(2).kind == TokKind::Eq) return reduce();
    if (lower == "shortestpath" || lower == "allshortestpaths") {
        return std::unexpected(unsupported(name + "(...) outside MATCH"));
    }
    // `exists((a)-->(b))` becomes an existence subquery only if the whole argument is one
    // relationship pattern. Otherwise the cursor returns to '(', and the call, like `exists(n.k)`,
    // is read as an ordinary one.
    if (lower == "exists" && peek(1).kind == TokKind::LParen) {
        const std::size_t open = pos_;
        ++pos_;
        if (auto part = try_relationship_pattern(false); part && eat(TokKind::RParen)) {
            ExistsSubquery out;
            out.patterns.push_back(std::move(*part));
            return Expr{std::move(out)};
        }
        pos_ = open;
    }
    Nested nested(*this);
    LANG_CHECK(nested.check());
    ++pos_;
    Call out{std::move(name), false, false, {}};
    // `count(*)` takes neither DISTINCT nor arguments; `star` marks it.
    if (lower == "count" && at(TokKind::Star) && peek(1).kind == TokKind::RParen) {
        pos_ += 2;
        out.star = true;
        return Expr{std::move(out)};
    }
    out.distinct = eat_word("distinct");
    if (!eat(TokKind::RParen)) {
        do {
            LANG_TRY(Expr arg, expression());
            out.args.push_back(std::move(arg));
        } while (eat(TokKind::Comma));
        LANG_CHECK(expect(TokKind::RParen, "',' or ')'"));
    }
    return Expr{std::move(out)};
}

// The cursor is on '(', and function_call has already checked the shape `( var IN`. The variable's
// text is taken, and the variable and IN are skipped. Only an optional WHERE follows the list.
Result<Expr> StatementParser::quantifier(QuantKind kind) {
    Nested nested(*this);
    LANG_CHECK(nested.check());
    ++pos_;
    Quantifier out{kind, toks_[pos_].text, Expr{NullLit{}}, std::nullopt};
    pos_ += 2;
    LANG_TRY(out.list, expression());
    if (eat_word("where")) {
        LANG_TRY(Expr pred, where_predicate());
        out.where = std::move(pred);
    }
    LANG_CHECK(expect(TokKind::RParen, "')'"));
    return Expr{std::move(out)};
}

// Reads `reduce(acc = init, x IN list | body)`. function_call has already checked `( acc =`, so
// the accumulator's name is taken from the token after '(', and it is skipped together with the
// '='.
Result<Expr> StatementParser::reduce() {
    Nested nested(*this);
    LANG_CHECK(nested.check());
    ++pos_;
    Reduce out{toks_[pos_].text, Expr{NullLit{}}, {}, Expr{NullLit{}}, Expr{NullLit{}}};
    pos_ += 2;
    LANG_TRY(out.init, expression());
    LANG_CHECK(expect(TokKind::Comma, "','"));
    LANG_TRY(out.var, variable("a variable"));
    LANG_CHECK(expect_word("IN"));
    LANG_TRY(out.list, expression());
    LANG_CHECK(expect(TokKind::Pipe, "'|'"));
    LANG_TRY(out.body, expression());
    LANG_CHECK(expect(TokKind::RParen, "')'"));
    return Expr{std::move(out)};
}

// Skips `EXISTS {`. A leading MATCH is optional, so `EXISTS { (a)-->(b) }` is accepted.
Result<Expr> StatementParser::exists_subquery() {
    Nested nested(*this);
    LANG_CHECK(nested.check());
    pos_ += 2;
    ExistsSubquery out;
    eat_word("match");
    LANG_TRY(out.patterns, pattern_list());
    if (eat_word("where")) {
        LANG_TRY(Expr pred, where_predicate());
        out.where = std::move(pred);
    }
    if (eat_word("return")) {
        // The rows' values do not matter to whether there are any, unless the RETURN makes
        // rows of its own (an aggregate gives one row even over none) or drops some.
        const std::size_t return_tok = pos_ - 1;
        // The projection is parsed only to be checked and is then dropped. On refusal the cursor
        // goes back to RETURN, so the error points there.
        LANG_TRY(Projection ignored, projection_body());
        const bool changes_rows =
            ignored.skip || ignored.limit ||
            std::ranges::any_of(ignored.items,
                                [](const ProjItem& item) { return contains_aggregate(item.expr); });
        if (changes_rows) {
            pos_ = return_tok;
            return std::unexpected(
                unsupported("EXISTS { } whose RETURN aggregates, skips or limits"));
        }
    }
    // Anything other than '}' here gets a precise error: update clauses are not allowed, and other
    // reading clauses are not supported.
    if (!at(TokKind::RBrace)) {
        if (at_word("set") || at_word("create") || at_word("merge") || at_word("delete") ||
            at_word("detach") || at_word("remove") || at_word("foreach")) {
            return std::unexpected(error_here("updating clauses are not allowed in EXISTS { }"));
        }
        if (at_word("match") || at_word("optional") || at_word("with") || at_word("unwind") ||
            at_word("call") || at_word("union")) {
            return std::unexpected(
                unsupported("EXISTS { } with clauses other than one MATCH and RETURN"));
        }
    }
    LANG_CHECK(expect(TokKind::RBrace, "'}'"));
    return Expr{std::move(out)};
}

// The cursor is on '{'. Each item is `.key`, `.*`, `key: expr` or a bare variable; the `key:` form
// needs the colon as the next token, so a word without one is read as a variable. `n {}` is
// allowed.
Result<Expr> StatementParser::map_projection(std::string var) {
    Nested nested(*this);
    LANG_CHECK(nested.check());
    ++pos_;
    MapProjection out{std::move(var), {}};
    if (eat(TokKind::RBrace)) return Expr{std::move(out)};
    do {
        if (eat(TokKind::Dot)) {
            if (eat(TokKind::Star)) {
                out.items.emplace_back(ProjAll{});
            } else {
                LANG_TRY(std::string key, schema_name("a property key or '*'"));
                out.items.emplace_back(ProjProp{std::move(key)});
            }
        } else if ((at(TokKind::Word) || at(TokKind::QuotedName)) &&
                   peek(1).kind == TokKind::Colon) {
            std::string key = toks_[pos_].text;
            pos_ += 2;
            LANG_TRY(Expr value, expression());
            out.items.emplace_back(ProjEntry{std::move(key), std::move(value)});
        } else {
            LANG_TRY(std::string name, variable("'.key', 'key: value' or a variable"));
            out.items.emplace_back(ProjVar{std::move(name)});
        }
    } while (eat(TokKind::Comma));
    LANG_CHECK(expect(TokKind::RBrace, "',' or '}'"));
    return Expr{std::move(out)};
}

}  // namespace tervane::lang::detail
