// Pattern rules of Parser: nodes, relationships with hop ranges, MATCH and OPTIONAL MATCH.
#include <string>

#include "core-query/cypher/parser.h"
#include "fmt/format.h"

namespace tervane::cypher {

// Reads `(var:Label {key: value, ...})`. Every part except the parentheses is optional, so `()` is
// a valid anonymous node. At most one label is read.
Result<NodePat> Parser::node() {
    if (auto st = expect(TokKind::LParen, "expected '(' to start a node pattern"); !st) {
        return std::unexpected(st.error());
    }
    NodePat pat;
    if (next_is(TokKind::Ident)) pat.var = advance().text();
    if (eat(TokKind::Colon)) {
        auto label = ident("expected label identifier after ':'");
        if (!label) return std::unexpected(label.error());
        pat.label = std::move(*label);
    }
    // Property values go through arith_expr, so parameters and arithmetic are allowed here, unlike
    // in literal_props. A brace must hold at least one key: `{}` fails with "expected property
    // key".
    if (next_is(TokKind::LBrace)) {
        if (auto st = expect(TokKind::LBrace, "expected '{'"); !st) {
            return std::unexpected(st.error());
        }
        do {
            auto key = ident("expected property key");
            if (!key) return std::unexpected(key.error());
            if (auto st = expect(TokKind::Colon, "expected ':' after property key"); !st) {
                return std::unexpected(st.error());
            }
            auto value = arith_expr();
            if (!value) return std::unexpected(value.error());
            pat.props.emplace_back(std::move(*key), std::move(*value));
        } while (eat(TokKind::Comma));
        if (auto st = expect(TokKind::RBrace, "expected '}' to close property map"); !st) {
            return std::unexpected(st.error());
        }
    }
    if (auto st = expect(TokKind::RParen, "expected ')' to close a node pattern"); !st) {
        return std::unexpected(st.error());
    }
    return pat;
}

// Three shapes are accepted: `<-[...]-` gives Left, `-[...]->` gives Right and `-[...]-` gives
// Undirected. The brackets are required, so `-->` fails in rel_body.
Result<RelPat> Parser::rel() {
    if (eat(TokKind::Lt)) {
        constexpr std::string_view kAfterLt = "expected '-' after '<' in a left-directed relationship";
        if (auto st = expect(TokKind::Dash, kAfterLt); !st) {
            return std::unexpected(st.error());
        }
        auto body = rel_body();
        if (!body) return std::unexpected(body.error());
        if (auto st = expect(TokKind::Dash, "expected '-' to close a left-directed relationship");
            !st) {
            return std::unexpected(st.error());
        }
        body->dir = RelDir::Left;
        return body;
    }
    if (auto st = expect(TokKind::Dash, "expected '-' to start a relationship"); !st) {
        return std::unexpected(st.error());
    }
    auto body = rel_body();
    if (!body) return std::unexpected(body.error());
    if (auto st = expect(TokKind::Dash, "expected '-' after ']'"); !st) {
        return std::unexpected(st.error());
    }
    // The '>' is optional and is only looked for after the closing '-'. Its presence is what
    // separates a right-directed relationship from an undirected one.
    body->dir = eat(TokKind::Gt) ? RelDir::Right : RelDir::Undirected;
    return body;
}

// Reads `[var:TYPE*range]` with every part optional, so `[]` is a relationship with no variable,
// type or range.
Result<RelPat> Parser::rel_body() {
    if (auto st = expect(TokKind::LBracket, "expected '[' in a relationship pattern"); !st) {
        return std::unexpected(st.error());
    }
    RelPat rel;
    if (next_is(TokKind::Ident)) rel.var = advance().text();
    if (eat(TokKind::Colon)) {
        auto etype = ident("expected relationship type identifier after ':'");
        if (!etype) return std::unexpected(etype.error());
        rel.etype = std::move(*etype);
    }
    // Only a '*' makes the relationship variable-length; hop_range then fills in min and max.
    if (eat(TokKind::Star)) {
        if (auto st = hop_range(rel); !st) return std::unexpected(st.error());
    }
    if (auto st = expect(TokKind::RBracket, "expected ']' to close a relationship pattern"); !st) {
        return std::unexpected(st.error());
    }
    return rel;
}

// After `*`: nothing, `n`, `n..m`, or `..m`.
Status Parser::hop_range(RelPat& rel) {
    // These defaults give a bare `*` the range 1..kMaxHops. Traces: `*3` gives 3..3, `*2..5` gives
    // 2..5 and `*..4` gives 1..4.
    std::int64_t min = 1;
    std::int64_t max = kMaxHops;
    if (next_is(TokKind::Int)) {
        min = advance().int_value();
        max = min;
        // The `..` separator arrives as two separate Dot tokens, so each one is eaten in turn.
        if (eat(TokKind::Dot)) {
            if (!eat(TokKind::Dot)) {
                return std::unexpected(error("expected '..' separator in hop range"));
            }
            if (!next_is(TokKind::Int)) {
                return std::unexpected(bare("variable-length paths are capped at 10 hops"));
            }
            max = advance().int_value();
        }
    } else if (eat(TokKind::Dot)) {
        if (!eat(TokKind::Dot)) {
            return std::unexpected(error("expected '..' range separator after '*'"));
        }
        if (!next_is(TokKind::Int)) {
            return std::unexpected(error("expected max-hop integer after '*..'"));
        }
        max = advance().int_value();
    }
    // The checks run in this order: zero minimum, then the cap, then min against max. `*0..3`
    // fails the first, and `*5..2` fails the last with "min (5) must not exceed max (2)".
    if (min == 0) {
        return std::unexpected(
            error("zero-length variable-length paths are not supported; minimum hop count is 1"));
    }
    if (max > kMaxHops) {
        return std::unexpected(bare("variable-length paths are capped at 10 hops"));
    }
    if (min > max) {
        return std::unexpected(error(
            fmt::format("variable-length path min ({}) must not exceed max ({})", min, max)));
    }
    // After the checks, max is at most kMaxHops, so it fits in the uint8 field.
    rel.var_length = true;
    rel.min = static_cast<std::uint8_t>(min);
    rel.max = static_cast<std::uint8_t>(max);
    return {};
}

// Reads a start node followed by any number of relationship-node hops; `(a)-[:R]->(b)<-[:S]-(c)`
// gives two hops. The loop continues only on '-' or '<', the two tokens that can begin a
// relationship.
Result<Pattern> Parser::pattern() {
    Pattern pat;
    auto start = node();
    if (!start) return std::unexpected(start.error());
    pat.start = std::move(*start);
    while (next_is(TokKind::Dash) || next_is(TokKind::Lt)) {
        auto r = rel();
        if (!r) return std::unexpected(r.error());
        auto n = node();
        if (!n) return std::unexpected(n.error());
        pat.hops.push_back(Hop{std::move(*r), std::move(*n)});
    }
    return pat;
}

// Must be called with the cursor on the word shortestPath. Exactly one hop is read between the
// parentheses.
Result<Pattern> Parser::shortest_path() {
    ++pos_;  // the word shortestPath
    if (auto st = expect(TokKind::LParen, "expected '(' after shortestPath"); !st) {
        return std::unexpected(st.error());
    }
    Pattern pat;
    pat.shortest = true;
    auto start = node();
    if (!start) return std::unexpected(start.error());
    pat.start = std::move(*start);
    auto r = rel();
    if (!r) return std::unexpected(r.error());
    // A relationship without '*', such as `[:R]`, is fixed-length and is rejected here.
    if (!r->var_length) {
        return std::unexpected(
            error("shortestPath requires a variable-length relationship (e.g. [*..5])"));
    }
    auto end = node();
    if (!end) return std::unexpected(end.error());
    pat.hops.push_back(Hop{std::move(*r), std::move(*end)});
    if (auto st = expect(TokKind::RParen, "expected ')' to close shortestPath"); !st) {
        return std::unexpected(st.error());
    }
    return pat;
}

// Each MATCH holds one pattern. The word shortestPath right after MATCH switches to the single-hop
// form.
Result<Pattern> Parser::match_clause() {
    if (auto st = expect(TokKind::Match, "expected MATCH"); !st) return std::unexpected(st.error());
    if (next_is_word("shortestPath")) return shortest_path();
    return pattern();
}

Result<OptionalClause> Parser::optional_match_clause() {
    if (auto st = expect(TokKind::Optional, "expected OPTIONAL"); !st) {
        return std::unexpected(st.error());
    }
    if (auto st = expect(TokKind::Match, "expected MATCH after OPTIONAL"); !st) {
        return std::unexpected(st.error());
    }
    // OPTIONAL MATCH takes a plain pattern only. A WHERE that directly follows belongs to this
    // clause, not to the query.
    OptionalClause clause;
    auto pat = pattern();
    if (!pat) return std::unexpected(pat.error());
    clause.patterns.push_back(std::move(*pat));
    if (eat(TokKind::Where)) {
        auto where = expr(0);
        if (!where) return std::unexpected(where.error());
        clause.where_expr = std::move(*where);
    }
    return clause;
}

}  // namespace tervane::cypher
