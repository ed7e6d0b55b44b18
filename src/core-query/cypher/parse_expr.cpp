// Expression rules of Parser: predicates (OR, AND, NOT, comparisons, IN, IS NULL) and value
// expressions (arithmetic, literals, parameters, properties, function calls).
#include <optional>

// GCC 12 misreports moves of Value-holding variants as reads of uninitialised storage.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "core-query/cypher/parser.h"
#include "fmt/format.h"

namespace tervane::cypher {
namespace {

// Maps a comparison token to its operator. Any other kind yields nullopt, which sends factor on to
// the bare-value case.
std::optional<CmpOp> comparison(TokKind kind) {
    switch (kind) {
        case TokKind::Eq: return CmpOp::Eq;
        case TokKind::Ne: return CmpOp::Ne;
        case TokKind::Lt: return CmpOp::Lt;
        case TokKind::Le: return CmpOp::Le;
        case TokKind::Gt: return CmpOp::Gt;
        case TokKind::Ge: return CmpOp::Ge;
        default: return std::nullopt;
    }
}

// Wraps a parsed constant as an operand, so each literal branch of arith_unary can return in one
// expression.
Result<Operand> literal(Value value) { return Operand{Lit{std::move(value)}}; }

}  // namespace

// operators_ is never reset, so the limit covers the total across every rule of one Parser. The
// increment comes before the test, so the 10000th operator passes and the 10001st fails.
Status Parser::count_operator() {
    if (++operators_ <= kMaxOperators) return {};
    return std::unexpected(
        error(fmt::format("too many operators in one statement (limit {})", kMaxOperators)));
}

// OR binds loosest and folds to the left: `a OR b OR c` becomes Or(Or(a, b), c). `a OR b AND c`
// becomes Or(a, And(b, c)) because each side is a whole term.
Result<Expr> Parser::expr(int depth) {
    auto lhs = term(depth);
    if (!lhs) return lhs;
    while (eat(TokKind::Or)) {
        // The operator is counted before its right side is parsed, so an over-limit statement
        // fails without building more of the tree.
        if (auto st = count_operator(); !st) return std::unexpected(st.error());
        auto rhs = term(depth);
        if (!rhs) return rhs;
        lhs = Expr{Or{std::move(*lhs), std::move(*rhs)}};
    }
    return lhs;
}

// Same left fold as expr, one level tighter. Each operand is a factor, so NOT and comparisons bind
// tighter than AND.
Result<Expr> Parser::term(int depth) {
    auto lhs = factor(depth);
    if (!lhs) return lhs;
    while (eat(TokKind::And)) {
        if (auto st = count_operator(); !st) return std::unexpected(st.error());
        auto rhs = factor(depth);
        if (!rhs) return rhs;
        lhs = Expr{And{std::move(*lhs), std::move(*rhs)}};
    }
    return lhs;
}

// One optional NOT applies to the whole factor. For example, `NOT a.x = 1` becomes Not(Cmp(a.x,
// Eq, 1)).
Result<Expr> Parser::factor(int depth) {
    const bool negated = eat(TokKind::Not);
    std::optional<Expr> result;
    // A leading '(' always opens a nested predicate group through expr with depth + 1, never an
    // arithmetic group. The depth test comes before the recursion, so kMaxExprNesting bounds the
    // stack.
    if (next_is(TokKind::LParen)) {
        if (depth >= kMaxExprNesting) return std::unexpected(error("expression nesting too deep"));
        ++pos_;
        auto inner = expr(depth + 1);
        if (!inner) return inner;
        if (auto st = expect(TokKind::RParen, "expected ')' to close parenthesized expression");
            !st) {
            return std::unexpected(st.error());
        }
        result = std::move(*inner);
    } else {
        auto lhs = arith_expr();
        if (!lhs) return std::unexpected(lhs.error());
        // IN accepts a bracketed list, possibly empty, or any single value such as `$ids`, which
        // is stored as a one-element list.
        if (next_is_word("IN")) {
            ++pos_;
            std::vector<Operand> list;
            if (eat(TokKind::LBracket)) {
                auto elems = operand_list(TokKind::RBracket, "expected ']' to close IN list");
                if (!elems) return std::unexpected(elems.error());
                list = std::move(*elems);
            } else {
                auto single = arith_expr();
                if (!single) return std::unexpected(single.error());
                list.push_back(std::move(*single));
            }
            result = Expr{In{std::move(*lhs), std::move(list)}};
        } else if (next_is_word("IS")) {
            ++pos_;
            // Reads both `IS NULL` and `IS NOT NULL`. The NOT after IS is a token kind, while NULL
            // is matched as a word.
            const bool is_not = eat(TokKind::Not);
            if (!next_is_word("NULL")) {
                return std::unexpected(
                    error(is_not ? "expected NULL after IS NOT" : "expected NULL after IS"));
            }
            ++pos_;
            result = is_not ? Expr{IsNotNull{std::move(*lhs)}} : Expr{IsNull{std::move(*lhs)}};
        } else if (const auto op = at_end() ? std::nullopt : comparison(peek()->kind)) {
            ++pos_;
            auto rhs = arith_expr();
            if (!rhs) return std::unexpected(rhs.error());
            result = Expr{Cmp{std::move(*lhs), *op, std::move(*rhs)}};
        } else {
            // A value with nothing after it that forms a predicate, such as `n.active`, is used as
            // a condition through Truthy.
            result = Expr{Truthy{std::move(*lhs)}};
        }
    }
    // Every branch above either returns or sets result, so the dereference always has a value.
    if (negated) return Expr{Not{std::move(*result)}};
    return std::move(*result);
}

// Zero or more arith_expr separated by commas, then `close`. The opening token is consumed.
Result<std::vector<Operand>> Parser::operand_list(TokKind close, std::string_view close_message) {
    // A closing token right away gives an empty list, as in `f()`. A trailing comma, as in
    // `f(a,)`, fails inside arith_expr on the closing token.
    std::vector<Operand> items;
    if (!next_is(close)) {
        do {
            auto item = arith_expr();
            if (!item) return std::unexpected(item.error());
            items.push_back(std::move(*item));
        } while (eat(TokKind::Comma));
    }
    if (auto st = expect(close, close_message); !st) return std::unexpected(st.error());
    return items;
}

// + and - fold left over arith_mul results, so `a - b - c` becomes Sub(Sub(a, b), c). A '-' seen
// here is always binary, because unary minus is only handled in arith_unary.
Result<Operand> Parser::arith_expr() {
    auto lhs = arith_mul();
    if (!lhs) return lhs;
    while (next_is(TokKind::Plus) || next_is(TokKind::Dash)) {
        const ArithOp op = advance().kind == TokKind::Plus ? ArithOp::Add : ArithOp::Sub;
        if (auto st = count_operator(); !st) return std::unexpected(st.error());
        auto rhs = arith_mul();
        if (!rhs) return rhs;
        lhs = Operand{BinArith{op, std::move(*lhs), std::move(*rhs)}};
    }
    return lhs;
}

// * and / bind tighter than + and -, so `a + b * c` gives Add(a, Mul(b, c)).
Result<Operand> Parser::arith_mul() {
    auto lhs = arith_unary();
    if (!lhs) return lhs;
    while (next_is(TokKind::Star) || next_is(TokKind::Slash)) {
        const ArithOp op = advance().kind == TokKind::Star ? ArithOp::Mul : ArithOp::Div;
        if (auto st = count_operator(); !st) return std::unexpected(st.error());
        auto rhs = arith_unary();
        if (!rhs) return rhs;
        lhs = Operand{BinArith{op, std::move(*lhs), std::move(*rhs)}};
    }
    return lhs;
}

// tok stays valid after the cursor moves, because toks_ is never modified. The word checks made
// after ident has consumed the name rely on this.
Result<Operand> Parser::arith_unary() {
    const Tok* tok = peek();
    if (tok == nullptr) {
        return std::unexpected(error("expected operand (property, literal, or parameter)"));
    }
    switch (tok->kind) {
        // The negation is folded into the literal, so `-5` becomes Int(-5), while `-x` and `-(1)`
        // fail. `a - -5` still works, because arith_expr takes the first '-' as binary.
        case TokKind::Dash:
            ++pos_;
            if (next_is(TokKind::Int)) return literal(Value::Int(-advance().int_value()));
            if (next_is(TokKind::Float)) {
                return literal(Value::Float(-advance().float_value()));
            }
            return std::unexpected(error("unary minus only applies to numeric literals"));
        case TokKind::LParen: {
            // arith_depth_ is a member rather than a parameter. It is decremented whether the
            // inner parse succeeds or fails, so later groups see the right count.
            if (arith_depth_ >= kMaxExprNesting) {
                return std::unexpected(error("expression nesting too deep"));
            }
            ++pos_;
            ++arith_depth_;
            auto inner = arith_expr();
            --arith_depth_;
            if (!inner) return inner;
            if (auto st = expect(TokKind::RParen, "expected ')' to close arithmetic expression");
                !st) {
                return std::unexpected(st.error());
            }
            return inner;
        }
        case TokKind::Str: return literal(Value::Str(advance().text()));
        case TokKind::Int: return literal(Value::Int(advance().int_value()));
        case TokKind::Float: return literal(Value::Float(advance().float_value()));
        case TokKind::Param: return Operand{Param{advance().text()}};
        case TokKind::Ident: break;
        default:
            return std::unexpected(error("expected operand (property, literal, or parameter)"));
    }
    // Only identifiers get this far.
    auto name = ident("expected identifier");
    if (!name) return std::unexpected(name.error());
    // collect and CASE are rejected with bare messages, which carry no token position.
    if (tok->is_word("collect") && next_is(TokKind::LParen)) {
        return std::unexpected(bare("collect() is not supported"));
    }
    if (tok->is_word("CASE")) return std::unexpected(bare("CASE is not supported"));
    // Any other identifier followed by '(' is a function call. Call arguments share arith_depth_
    // with arithmetic parentheses, so `f(g(h(x)))` uses three levels.
    if (next_is(TokKind::LParen)) {
        if (arith_depth_ >= kMaxExprNesting) {
            return std::unexpected(error("expression nesting too deep"));
        }
        ++pos_;
        ++arith_depth_;
        auto args = operand_list(TokKind::RParen, "expected ')' to close function call");
        --arith_depth_;
        if (!args) return std::unexpected(args.error());
        return Operand{FuncCall{std::move(*name), std::move(*args)}};
    }
    // `n.name` becomes a property. Only one field is read, so in `a.b.c` the `.c` is left for the
    // caller.
    if (eat(TokKind::Dot)) {
        auto field = ident("expected field name after '.'");
        if (!field) return std::unexpected(field.error());
        return Operand{Prop{std::move(*name), std::move(*field)}};
    }
    return Operand{Var{std::move(*name)}};
}

}  // namespace tervane::cypher
