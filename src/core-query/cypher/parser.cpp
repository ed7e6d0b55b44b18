// Cursor operations, clauses and the query rule of Parser. Pattern rules live in
// parse_pattern.cpp, predicate and value expressions in parse_expr.cpp.
#include "core-query/cypher/parser.h"

#include <algorithm>
#include <array>

#include "fmt/format.h"

namespace tervane::cypher {
namespace {

// Pairs an aggregate word with its function. ret_item scans the table in order and takes the first
// entry that is_word accepts.
struct AggName {
    std::string_view word;
    AggFunc func;
};

constexpr std::array<AggName, 5> kAggNames = {{
    {"count", AggFunc::Count},
    {"sum", AggFunc::Sum},
    {"avg", AggFunc::Avg},
    {"min", AggFunc::Min},
    {"max", AggFunc::Max},
}};

// Only items with an AS alias contribute, in item order, so ORDER BY can recognise names
// introduced with AS.
std::vector<std::string> aliases_of(std::span<const RetItem> items) {
    std::vector<std::string> aliases;
    for (const RetItem& item : items) {
        if (item.alias) aliases.push_back(*item.alias);
    }
    return aliases;
}

}  // namespace

// The position reported is the cursor index, so an error raised after a token has been consumed
// points at the token that follows it.
GraphError Parser::error(std::string_view message) const {
    const std::string found = at_end() ? std::string("found end of input")
                                       : "found " + debug_string(toks_[pos_]);
    return GraphError::query(
        fmt::format("parse: parse error at token {}: {} ({})", pos_, message, found));
}

// Bare messages carry no position and no found-token text. They are used for features rejected
// outright.
GraphError Parser::bare(std::string_view message) {
    return GraphError::query(fmt::format("parse: {}", message));
}

// Lets a point where a clause keyword was expected report CASE or UNION plainly when one of those
// words sits there.
GraphError Parser::unsupported_or(std::string_view message) const {
    if (next_is_word("CASE")) return bare("CASE is not supported");
    if (next_is_word("UNION")) return bare("UNION is not supported");
    return error(message);
}

Status Parser::expect_end_unsupported(std::string_view message) const {
    if (at_end()) return {};
    return std::unexpected(unsupported_or(message));
}

Status Parser::expect_end(std::string_view message) const {
    if (at_end()) return {};
    return std::unexpected(error(message));
}

// Advances only on a match; on a mismatch or at end of input the cursor stays where it was.
bool Parser::eat(TokKind kind) {
    if (!next_is(kind)) return false;
    ++pos_;
    return true;
}

// On failure the cursor does not move, so the error names the offending token.
Status Parser::expect(TokKind kind, std::string_view message) {
    if (eat(kind)) return {};
    return std::unexpected(error(message));
}

Result<std::string> Parser::ident(std::string_view message) {
    if (!next_is(TokKind::Ident)) return std::unexpected(error(message));
    return advance().text();
}

// Accepts a literal integer, stored as an Exact count, or a $parameter, stored by name.
Result<LimitSkip> Parser::uint(std::string_view name) {
    if (next_is(TokKind::Int)) {
        return LimitSkip(Exact{static_cast<std::uint64_t>(advance().int_value())});
    }
    if (next_is(TokKind::Param)) return LimitSkip(Param{advance().text()});
    return std::unexpected(error(fmt::format("expected integer or $parameter after {}", name)));
}

// An identifier spelled like one of the five aggregates is always taken as an aggregate call. The
// name is consumed and '(' is then required, so a variable with such a name cannot be returned on
// its own.
Result<RetItem> Parser::ret_item() {
    RetItem item;
    const auto agg = next_is(TokKind::Ident)
                         ? std::find_if(kAggNames.begin(), kAggNames.end(),
                                        [&](const AggName& a) { return peek()->is_word(a.word); })
                         : kAggNames.end();
    if (agg != kAggNames.end()) {
        ++pos_;
        if (auto st = expect(TokKind::LParen, "expected '(' after aggregate function name"); !st) {
            return std::unexpected(st.error());
        }
        AggArg arg;
        // Aggregate arguments are limited to `*`, a variable or one property, as in `count(*)` or
        // `sum(n.age)`. An expression such as `sum(n.a + 1)` fails at the ')' check on the '+'.
        if (eat(TokKind::Star)) {
            arg = Star{};
        } else {
            auto var = ident("expected variable or '*' in aggregate argument");
            if (!var) return std::unexpected(var.error());
            if (eat(TokKind::Dot)) {
                auto field = ident("expected field name after '.' in aggregate argument");
                if (!field) return std::unexpected(field.error());
                arg = Prop{std::move(*var), std::move(*field)};
            } else {
                arg = Var{std::move(*var)};
            }
        }
        if (auto st = expect(TokKind::RParen, "expected ')' to close aggregate function"); !st) {
            return std::unexpected(st.error());
        }
        item.value = Agg{agg->func, std::move(arg)};
    } else {
        auto operand = arith_expr();
        if (!operand) return std::unexpected(operand.error());
        // The common operand shapes (property, variable, function call) are moved out into their
        // own item variants. Anything else, such as `n.x + 1` or a literal, is kept whole as a
        // ScalarExpr.
        Operand::Node& node = operand->node;
        if (auto* prop = std::get_if<Prop>(&node)) {
            item.value = std::move(*prop);
        } else if (auto* var = std::get_if<Var>(&node)) {
            item.value = std::move(*var);
        } else if (auto* call = std::get_if<FuncCall>(&node)) {
            item.value = std::move(*call);
        } else {
            item.value = ScalarExpr{std::move(*operand)};
        }
    }
    // AS is optional. The alias feeds aliases_of for the ORDER BY of the same clause.
    if (eat(TokKind::As)) {
        auto alias = ident("expected alias identifier after AS");
        if (!alias) return std::unexpected(alias.error());
        item.alias = std::move(*alias);
    }
    return item;
}

Result<std::vector<RetItem>> Parser::return_items() {
    std::vector<RetItem> items;
    // At least one item is required, and items are separated by commas.
    do {
        auto item = ret_item();
        if (!item) return std::unexpected(item.error());
        items.push_back(std::move(*item));
    } while (eat(TokKind::Comma));
    return items;
}

Result<std::vector<OrderItem>> Parser::order_clause(std::span<const std::string> aliases) {
    if (auto st = expect(TokKind::Order, "expected ORDER"); !st) return std::unexpected(st.error());
    if (auto st = expect(TokKind::By, "expected BY after ORDER"); !st) {
        return std::unexpected(st.error());
    }
    std::vector<OrderItem> items;
    do {
        auto item = order_item(aliases);
        if (!item) return std::unexpected(item.error());
        items.push_back(std::move(*item));
    } while (eat(TokKind::Comma));
    return items;
}

// A target is only a name or `name.field`. `n.age` becomes Prop. A bare name equal to an alias of
// the enclosing items becomes Alias, which wins over a variable of the same name. Any other name
// becomes Var.
Result<OrderItem> Parser::order_item(std::span<const std::string> aliases) {
    auto name = ident("expected ORDER BY target");
    if (!name) return std::unexpected(name.error());
    OrderItem item;
    if (eat(TokKind::Dot)) {
        auto field = ident("expected field name after '.'");
        if (!field) return std::unexpected(field.error());
        item.target = Prop{std::move(*name), std::move(*field)};
    } else if (std::find(aliases.begin(), aliases.end(), *name) != aliases.end()) {
        item.target = Alias{std::move(*name)};
    } else {
        item.target = Var{std::move(*name)};
    }
    // DESC sets descending. ASC is accepted and ignored, because ascending is the default.
    if (eat(TokKind::Desc)) {
        item.descending = true;
    } else {
        eat(TokKind::Asc);
    }
    return item;
}

// Only constant numbers and strings are accepted. Identifiers and parameters get their own
// messages naming `context`. A minus sign folds into the literal, as in arith_unary.
Result<Value> Parser::literal_value(std::string_view context) {
    if (eat(TokKind::Dash)) {
        if (next_is(TokKind::Int)) return Value::Int(-advance().int_value());
        if (next_is(TokKind::Float)) return Value::Float(-advance().float_value());
        return std::unexpected(error("unary minus only applies to numeric literals"));
    }
    if (next_is(TokKind::Str)) return Value::Str(advance().text());
    if (next_is(TokKind::Int)) return Value::Int(advance().int_value());
    if (next_is(TokKind::Float)) return Value::Float(advance().float_value());
    if (next_is(TokKind::Ident)) {
        return std::unexpected(error(fmt::format(
            "expression RHS not supported in {} (v1 limitation: use literals only)", context)));
    }
    if (next_is(TokKind::Param)) {
        return std::unexpected(error(fmt::format(
            "parameter references are not supported in {} (v1 limitation: use literals only)",
            context)));
    }
    return std::unexpected(error(fmt::format("expected literal value for {}", context)));
}

Result<std::vector<std::pair<std::string, Value>>> Parser::literal_props() {
    if (auto st = expect(TokKind::LBrace, "expected '{'"); !st) return std::unexpected(st.error());
    std::vector<std::pair<std::string, Value>> props;
    // `{}` yields an empty list. Otherwise pairs are read until a '}' follows a value.
    if (eat(TokKind::RBrace)) return props;
    while (true) {
        auto key = ident("expected property key");
        if (!key) return std::unexpected(key.error());
        if (auto st = expect(TokKind::Colon, "expected ':' after property key"); !st) {
            return std::unexpected(st.error());
        }
        auto value = literal_value("property value");
        if (!value) return std::unexpected(value.error());
        props.emplace_back(std::move(*key), std::move(*value));
        if (eat(TokKind::Comma)) continue;
        if (auto st = expect(TokKind::RBrace, "expected '}' to close property map"); !st) {
            return std::unexpected(st.error());
        }
        return props;
    }
}

// The source is a variable, `var.field` or a bracketed list of literals, followed by a required
// `AS alias`. For example, `UNWIND [1, 2] AS x` gives Lit(List[1, 2]) with alias x.
Result<UnwindClause> Parser::unwind_clause() {
    if (auto st = expect(TokKind::Unwind, "expected UNWIND"); !st) {
        return std::unexpected(st.error());
    }
    UnwindClause clause;
    if (next_is(TokKind::Ident)) {
        std::string name = advance().text();
        if (eat(TokKind::Dot)) {
            auto field = ident("expected field name after '.' in UNWIND");
            if (!field) return std::unexpected(field.error());
            clause.expr = Prop{std::move(name), std::move(*field)};
        } else {
            clause.expr = Var{std::move(name)};
        }
    } else if (eat(TokKind::LBracket)) {
        ValueList values;
        // `[]` gives an empty list.
        if (!next_is(TokKind::RBracket)) {
            do {
                auto value = literal_value("UNWIND list element");
                if (!value) return std::unexpected(value.error());
                values.push_back(std::move(*value));
            } while (eat(TokKind::Comma));
        }
        if (auto st = expect(TokKind::RBracket, "expected ']' to close UNWIND list"); !st) {
            return std::unexpected(st.error());
        }
        clause.expr = Lit{Value::List(std::move(values))};
    } else {
        return std::unexpected(error("expected list literal, property, or variable in UNWIND"));
    }
    if (auto st = expect(TokKind::As, "expected AS after UNWIND expression"); !st) {
        return std::unexpected(st.error());
    }
    auto alias = ident("expected alias identifier after AS");
    if (!alias) return std::unexpected(alias.error());
    clause.alias = std::move(*alias);
    return clause;
}

// The three parts must come in the order ORDER BY, SKIP, LIMIT, each at most once. In `LIMIT 5
// SKIP 2`, the SKIP is left unconsumed.
Status Parser::order_skip_limit(std::span<const RetItem> items, std::vector<OrderItem>& order_by,
                                std::optional<LimitSkip>& skip, std::optional<LimitSkip>& limit) {
    if (next_is(TokKind::Order)) {
        const std::vector<std::string> aliases = aliases_of(items);
        auto order = order_clause(aliases);
        if (!order) return std::unexpected(order.error());
        order_by = std::move(*order);
    }
    if (eat(TokKind::Skip)) {
        auto count = uint("SKIP");
        if (!count) return std::unexpected(count.error());
        skip = std::move(*count);
    }
    if (eat(TokKind::Limit)) {
        auto count = uint("LIMIT");
        if (!count) return std::unexpected(count.error());
        limit = std::move(*count);
    }
    return {};
}

// A WITH stage reads, in order: its items, an optional WHERE on those items, ORDER BY/SKIP/LIMIT,
// and then any MATCH, OPTIONAL MATCH and UNWIND clauses, grouped in that order.
Result<WithStage> Parser::with_stage() {
    if (auto st = expect(TokKind::With, "expected WITH"); !st) return std::unexpected(st.error());
    WithStage stage;
    auto items = return_items();
    if (!items) return std::unexpected(items.error());
    stage.items = std::move(*items);
    if (eat(TokKind::Where)) {
        auto where = expr(0);
        if (!where) return std::unexpected(where.error());
        stage.where_clause = std::move(*where);
    }
    if (auto st = order_skip_limit(stage.items, stage.order_by, stage.skip, stage.limit); !st) {
        return std::unexpected(st.error());
    }
    while (next_is(TokKind::Match)) {
        auto pat = match_clause();
        if (!pat) return std::unexpected(pat.error());
        stage.matches.push_back(std::move(*pat));
    }
    while (next_is(TokKind::Optional)) {
        auto clause = optional_match_clause();
        if (!clause) return std::unexpected(clause.error());
        stage.optional_matches.push_back(std::move(*clause));
    }
    while (next_is(TokKind::Unwind)) {
        auto clause = unwind_clause();
        if (!clause) return std::unexpected(clause.error());
        stage.unwinds.push_back(std::move(*clause));
    }
    const bool has_clauses =
        !stage.matches.empty() || !stage.optional_matches.empty() || !stage.unwinds.empty();
    // A second WHERE becomes post_where only when at least one clause followed the items.
    // Otherwise it is left unconsumed.
    if (has_clauses && eat(TokKind::Where)) {
        auto where = expr(0);
        if (!where) return std::unexpected(where.error());
        stage.post_where = std::move(*where);
    }
    return stage;
}

// Clauses are read in fixed groups: at least one MATCH, WHERE, OPTIONAL MATCH, UNWIND with its own
// WHERE, WITH stages, then RETURN with its tail. A clause out of this order ends its group, and
// the error is reported at the next expected keyword.
Result<Query> Parser::query() {
    if (!next_is(TokKind::Match)) return std::unexpected(error("expected MATCH"));
    Query q;
    while (next_is(TokKind::Match)) {
        auto pat = match_clause();
        if (!pat) return std::unexpected(pat.error());
        q.matches.push_back(std::move(*pat));
    }
    if (eat(TokKind::Where)) {
        auto where = expr(0);
        if (!where) return std::unexpected(where.error());
        q.where_clause = std::move(*where);
    }
    while (next_is(TokKind::Optional)) {
        auto clause = optional_match_clause();
        if (!clause) return std::unexpected(clause.error());
        q.optional_matches.push_back(std::move(*clause));
    }
    if (!q.where_clause && eat(TokKind::Where)) {
        auto where = expr(0);
        if (!where) return std::unexpected(where.error());
        q.where_clause = std::move(*where);
    }
    while (next_is(TokKind::Unwind)) {
        auto clause = unwind_clause();
        if (!clause) return std::unexpected(clause.error());
        q.unwinds.push_back(std::move(*clause));
    }
    // A WHERE after the UNWIND clauses goes to unwind_where, kept apart from the MATCH filter.
    if (!q.unwinds.empty() && eat(TokKind::Where)) {
        auto where = expr(0);
        if (!where) return std::unexpected(where.error());
        q.unwind_where = std::move(*where);
    }
    while (next_is(TokKind::With)) {
        auto stage = with_stage();
        if (!stage) return std::unexpected(stage.error());
        q.with_stages.push_back(std::move(*stage));
    }
    // This failure goes through unsupported_or, so a UNION or CASE word at this point gets its
    // plain "not supported" message.
    if (!eat(TokKind::Return)) return std::unexpected(unsupported_or("expected RETURN"));
    // DISTINCT is matched as a word, not as a token kind.
    if (next_is_word("DISTINCT")) {
        ++pos_;
        q.distinct = true;
    }
    auto items = return_items();
    if (!items) return std::unexpected(items.error());
    q.return_items = std::move(*items);
    if (auto st = order_skip_limit(q.return_items, q.order_by, q.skip, q.limit); !st) {
        return std::unexpected(st.error());
    }
    // Any token left over fails the parse, so a query must consume all of its input.
    if (auto st = expect_end_unsupported("unexpected tokens after query"); !st) {
        return std::unexpected(st.error());
    }
    return q;
}

// Each call builds a fresh Parser, so the cursor, arithmetic depth and operator count all start at
// zero.
Result<Query> parse(std::span<const Tok> tokens) { return Parser(tokens).query(); }

}  // namespace tervane::cypher
