/*
 * Runs Cypher statements through the lexer, parser, write parser and planner, and compares either
 * a rendered form of the parsed query or its prefixed error message. parse_text chains lex and
 * then parse, returning the first error's text or the render of the query, so each table row pairs
 * one input with one exact outcome string. check_cases runs a table and attaches the input to each
 * mismatch. Separate tests build very long or deeply nested statements to hit the operator-count
 * and nesting limits. A seeded random test feeds word sequences to parse, plan and parse_write and
 * checks that each stage fails only with its own message prefix.
 */
#include "core-query/cypher/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "ast_render.h"
#include "core-query/cypher/lexer.h"
#include "core-query/cypher/plan.h"
#include "core-query/cypher/write_parser.h"

namespace tervane::cypher {
namespace {

using testing::error_text;
using testing::render;

std::string parse_text(std::string_view text) {
    // A lex error is returned before parsing is tried, so a malformed number inside a pattern
    // appears as a "lex:" message with a byte position, while parser errors cite token indexes
    // counted from 0.
    auto toks = lex(text);
    if (!toks) return error_text(toks.error());
    auto query = parse(*toks);
    if (!query) return error_text(query.error());
    return render(*query);
}

// Input statement and the exact render or error text parse_text must return for it.
struct ParseCase {
    std::string_view text;
    std::string_view expected;
};

// Taking a span lets each test's local array bind directly. Mismatches use EXPECT, so one run
// lists every failing row.
void check_cases(std::span<const ParseCase> cases) {
    for (const ParseCase& c : cases) {
        EXPECT_EQ(parse_text(c.text), c.expected) << "input: " << c.text;
    }
}

TEST(Parser, Patterns) {
    // The renders show hop defaults filled in: a bare * becomes 1..10, *3 becomes 3..3, and *..4
    // becomes 1..4. shortestPath in either letter case renders as "shortest". Token indexes in the
    // error rows are counted over lexed tokens: in "MATCH (a)-->(b)" the tokens are MATCH, (, a,
    // ), Dash, Dash, so the second Dash sits at 5, where '[' was expected. A hop bound above 10
    // fails with a message that carries no token index. A zero minimum, or a minimum above the
    // maximum, reports the token after the range.
    const ParseCase cases[] = {
        {"MATCH (n) RETURN n", "MATCH (n) | RETURN Var(n)"},
        {"MATCH (:Person {id: 'a', age: 30 + 1, k: $p, j: m.x}) RETURN 1",
         "MATCH (:Person {id: Str(\"a\"), age: (Int(30) + Int(1)), k: $p, j: m.x}) | "
         "RETURN Scalar(Int(1))"},
        {"MATCH (a)-[r:KNOWS]->(b)<-[:LIKES]-(c)-[]-(d) RETURN a",
         "MATCH (a)-[r:KNOWS]->(b)<-[:LIKES]-(c)-[]-(d) | RETURN Var(a)"},
        {"MATCH (a) MATCH (b) RETURN a", "MATCH (a) | MATCH (b) | RETURN Var(a)"},
        {"MATCH (a)-[*]->(b) RETURN a", "MATCH (a)-[*1..10]->(b) | RETURN Var(a)"},
        {"MATCH (a)-[*3]->(b) RETURN a", "MATCH (a)-[*3..3]->(b) | RETURN Var(a)"},
        {"MATCH (a)-[r:T*..4]-(b) RETURN a", "MATCH (a)-[r:T*1..4]-(b) | RETURN Var(a)"},
        {"MATCH (a)<-[*2..10]-(b) RETURN a", "MATCH (a)<-[*2..10]-(b) | RETURN Var(a)"},
        {"MATCH shortestPath((a)-[r:R*..5]->(b)) RETURN a",
         "MATCH shortest (a)-[r:R*1..5]->(b) | RETURN Var(a)"},
        {"MATCH SHORTESTPATH((a)-[*]->(b)) RETURN a",
         "MATCH shortest (a)-[*1..10]->(b) | RETURN Var(a)"},
        // Errors.
        {"", "parse: parse error at token 0: expected MATCH (found end of input)"},
        {"RETURN 1", "parse: parse error at token 0: expected MATCH (found Return)"},
        {"MATCH (a), (b) RETURN a",
         "parse: parse error at token 4: expected RETURN (found Comma)"},
        {"MATCH (a)-->(b) RETURN a",
         "parse: parse error at token 5: expected '[' in a relationship pattern (found Dash)"},
        {"MATCH a RETURN a",
         "parse: parse error at token 1: expected '(' to start a node pattern (found "
         "Ident(\"a\"))"},
        {"MATCH (a:) RETURN a",
         "parse: parse error at token 4: expected label identifier after ':' (found RParen)"},
        {"MATCH (a {}) RETURN a",
         "parse: parse error at token 4: expected property key (found RBrace)"},
        {"MATCH (a {x 1}) RETURN a",
         "parse: parse error at token 5: expected ':' after property key (found Int(1))"},
        {"MATCH (a {x: 1) RETURN a",
         "parse: parse error at token 7: expected '}' to close property map (found RParen)"},
        {"MATCH (a b) RETURN a",
         "parse: parse error at token 3: expected ')' to close a node pattern (found "
         "Ident(\"b\"))"},
        {"MATCH (a)<[r]-(b) RETURN a",
         "parse: parse error at token 5: expected '-' after '<' in a left-directed relationship "
         "(found LBracket)"},
        {"MATCH (a)<-[r]->(b) RETURN a",
         "parse: parse error at token 10: expected '(' to start a node pattern (found Gt)"},
        {"MATCH (a)-[r](b) RETURN a",
         "parse: parse error at token 8: expected '-' after ']' (found LParen)"},
        {"MATCH (a)-[r:]->(b) RETURN a",
         "parse: parse error at token 8: expected relationship type identifier after ':' "
         "(found RBracket)"},
        {"MATCH (a)-[r x]->(b) RETURN a",
         "parse: parse error at token 7: expected ']' to close a relationship pattern (found "
         "Ident(\"x\"))"},
        {"MATCH (a)-[*2..]->(b) RETURN a", "parse: variable-length paths are capped at 10 hops"},
        {"MATCH (a)-[*..11]->(b) RETURN a", "parse: variable-length paths are capped at 10 hops"},
        {"MATCH (a)-[*11]->(b) RETURN a", "parse: variable-length paths are capped at 10 hops"},
        {"MATCH (a)-[*0..2]->(b) RETURN a",
         "parse: parse error at token 11: zero-length variable-length paths are not supported; "
         "minimum hop count is 1 (found RBracket)"},
        {"MATCH (a)-[*5..3]->(b) RETURN a",
         "parse: parse error at token 11: variable-length path min (5) must not exceed max (3) "
         "(found RBracket)"},
        {"MATCH (a)-[*300..200]->(b) RETURN a",
         "parse: variable-length paths are capped at 10 hops"},
        {"MATCH (a)-[*2.5]->(b) RETURN a",
         "parse: parse error at token 7: expected ']' to close a relationship pattern (found "
         "Float(2.5))"},
        {"MATCH (a)-[*1.]->(b) RETURN a",
         "lex: invalid number at position 12: expected digit after decimal point"},
        {"MATCH (a)-[*. 3]->(b) RETURN a",
         "parse: parse error at token 8: expected '..' range separator after '*' (found Int(3))"},
        {"MATCH (a)-[*..]->(b) RETURN a",
         "parse: parse error at token 9: expected max-hop integer after '*..' (found RBracket)"},
        {"MATCH shortestPath((a)-[r]->(b)) RETURN a",
         "parse: parse error at token 12: shortestPath requires a variable-length relationship "
         "(e.g. [*..5]) (found LParen)"},
        {"MATCH shortestPath (a)-[*]->(b) RETURN a",
         "parse: parse error at token 3: expected '(' to start a node pattern (found "
         "Ident(\"a\"))"},
        {"MATCH shortestPath [",
         "parse: parse error at token 2: expected '(' after shortestPath (found LBracket)"},
        {"MATCH shortestPath((a)-[*]->(b)-[*]->(c)) RETURN a",
         "parse: parse error at token 15: expected ')' to close shortestPath (found Dash)"},
        {"MATCH shortestPath(a) RETURN a",
         "parse: parse error at token 3: expected '(' to start a node pattern (found "
         "Ident(\"a\"))"},
    };
    check_cases(cases);
}

TEST(Parser, Predicates) {
    // NOT binds tighter than AND, and AND tighter than OR; a chain of one operator groups from the
    // left. A bare operand becomes Truthy, and IN $param wraps the parameter in a one-element
    // list. A parenthesized predicate cannot be followed by arithmetic or a comparison. In "(a.x +
    // 1) > 2" the tokens run MATCH, (, a, ), WHERE, (, a, ., x, +, 1, ), so '>' sits at 12 and the
    // parser expects RETURN there. Parentheses on the right of a comparison are read as arithmetic
    // instead.
    const ParseCase cases[] = {
        {"MATCH (a) WHERE NOT a.x = 1 AND b.y = 2 RETURN a",
         "MATCH (a) | WHERE And(Not(Cmp(a.x = Int(1))), Cmp(b.y = Int(2))) | RETURN Var(a)"},
        {"MATCH (a) WHERE a.x = 1 OR b.y = 2 AND c.z = 3 RETURN a",
         "MATCH (a) | WHERE Or(Cmp(a.x = Int(1)), And(Cmp(b.y = Int(2)), Cmp(c.z = Int(3)))) | "
         "RETURN Var(a)"},
        {"MATCH (a) WHERE a.x = 1 OR a.x = 2 OR a.x = 3 RETURN a",
         "MATCH (a) | WHERE Or(Or(Cmp(a.x = Int(1)), Cmp(a.x = Int(2))), Cmp(a.x = Int(3))) | "
         "RETURN Var(a)"},
        {"MATCH (a) WHERE n.active RETURN a", "MATCH (a) | WHERE Truthy(n.active) | RETURN Var(a)"},
        {"MATCH (a) WHERE NOT (a.x <> 1 OR a.y <= 2) AND a.z >= -2.5 RETURN a",
         "MATCH (a) | WHERE And(Not(Or(Cmp(a.x <> Int(1)), Cmp(a.y <= Int(2)))), Cmp(a.z >= "
         "Float(-2.5))) | RETURN Var(a)"},
        {"MATCH (a) WHERE a.x < 1 AND a.x > 0 RETURN a",
         "MATCH (a) | WHERE And(Cmp(a.x < Int(1)), Cmp(a.x > Int(0))) | RETURN Var(a)"},
        {"MATCH (a) WHERE n.x IN [] RETURN a", "MATCH (a) | WHERE In(n.x, []) | RETURN Var(a)"},
        {"MATCH (a) WHERE n.x in [1, 'b', $c] RETURN a",
         "MATCH (a) | WHERE In(n.x, [Int(1), Str(\"b\"), $c]) | RETURN Var(a)"},
        {"MATCH (a) WHERE n.x IN $xs RETURN a", "MATCH (a) | WHERE In(n.x, [$xs]) | RETURN Var(a)"},
        {"MATCH (a) WHERE a.x IS NULL OR a.y is not null RETURN a",
         "MATCH (a) | WHERE Or(IsNull(a.x), IsNotNull(a.y)) | RETURN Var(a)"},
        {"MATCH (a) WHERE a.x + 2 * 3 - a.y / 4 = f(a.z, 1) RETURN a",
         "MATCH (a) | WHERE Cmp(((a.x + (Int(2) * Int(3))) - (a.y / Int(4))) = f(a.z, Int(1))) | "
         "RETURN Var(a)"},
        {"MATCH (a) WHERE (a.x = 1 RETURN a",
         "parse: parse error at token 11: expected ')' to close parenthesized expression (found "
         "Return)"},
        {"MATCH (a) WHERE (a.x - 1) * 2 > 0 RETURN a",
         "parse: parse error at token 12: expected RETURN (found Star)"},
        {"MATCH (a) WHERE (a.x + 1) > 2 RETURN a",
         "parse: parse error at token 12: expected RETURN (found Gt)"},
        {"MATCH (a) WHERE a.x = (1 + 2) * 3 RETURN a",
         "MATCH (a) | WHERE Cmp(a.x = ((Int(1) + Int(2)) * Int(3))) | RETURN Var(a)"},
        {"MATCH (a) WHERE true RETURN a", "MATCH (a) | WHERE Truthy(true) | RETURN Var(a)"},
        {"MATCH (a) WHERE f() RETURN a", "MATCH (a) | WHERE Truthy(f()) | RETURN Var(a)"},
        // Errors.
        {"MATCH (a) WHERE NOT NOT a.x RETURN a",
         "parse: parse error at token 6: expected operand (property, literal, or parameter) "
         "(found Not)"},
        {"MATCH (a) WHERE a.x IS 1 RETURN a",
         "parse: parse error at token 9: expected NULL after IS (found Int(1))"},
        {"MATCH (a) WHERE a.x IS NOT RETURN a",
         "parse: parse error at token 10: expected NULL after IS NOT (found Return)"},
        {"MATCH (a) WHERE a.x IN [1, 2 RETURN a",
         "parse: parse error at token 13: expected ']' to close IN list (found Return)"},
        {"MATCH (a) WHERE a.limit = 1 RETURN a",
         "parse: parse error at token 7: expected field name after '.' (found Limit)"},
        {"MATCH (a) WHERE a.x = -a.y RETURN a",
         "parse: parse error at token 10: unary minus only applies to numeric literals (found "
         "Ident(\"a\"))"},
        {"MATCH (a) WHERE f(1 RETURN a",
         "parse: parse error at token 8: expected ')' to close function call (found Return)"},
        {"MATCH (a) WHERE a.x = (1 RETURN a",
         "parse: parse error at token 11: expected ')' to close arithmetic expression (found "
         "Return)"},
        {"MATCH (a) WHERE collect(a) RETURN a", "parse: collect() is not supported"},
        {"MATCH (a) WHERE CASE WHEN RETURN a", "parse: CASE is not supported"},
        {"MATCH (a) WHERE RETURN a",
         "parse: parse error at token 5: expected operand (property, literal, or parameter) "
         "(found Return)"},
        {"MATCH (a) WHERE a.x =",
         "parse: parse error at token 9: expected operand (property, literal, or parameter) "
         "(found end of input)"},
    };
    check_cases(cases);
}

// Wraps core in levels opening and closing parentheses; nested(2, "1") gives "((1))".
std::string nested(int levels, std::string_view core) {
    return std::string(static_cast<std::size_t>(levels), '(') + std::string(core) +
           std::string(static_cast<std::size_t>(levels), ')');
}

// "MATCH (a) WHERE a.x = 0 OR a.x = 0 ... RETURN a" with `ors` ORs.
std::string or_chain(int ors, std::string_view op) {
    // The base statement lexes to 10 tokens, indexes 0 to 9, and each loop adds 6: the operator,
    // a, ., x, = and 0.
    std::string text = "MATCH (a) WHERE a.x = 0";
    for (int i = 0; i < ors; ++i) {
        text += ' ';
        text += op;
        text += " a.x = 0";
    }
    return text + " RETURN a";
}

TEST(Parser, OperatorCountIsCapped) {
    // kMaxOperators ORs, with one more '=' than ORs, still parse, so the comparisons do not count
    // toward the limit.
    auto toks = lex(or_chain(kMaxOperators, "OR"));
    ASSERT_TRUE(toks);
    EXPECT_TRUE(parse(*toks));
    // The failure points just past the operator over the limit.
    EXPECT_EQ(parse_text(or_chain(kMaxOperators + 1, "AND")),
              "parse: parse error at token 60011: too many operators in one statement (limit "
              "10000) (found Ident(\"a\"))");
    // A huge statement is rejected without exhausting the stack.
    EXPECT_EQ(parse_text(or_chain(400000, "OR")),
              "parse: parse error at token 60011: too many operators in one statement (limit "
              "10000) (found Ident(\"a\"))");
    // "MATCH (a) RETURN 1" is 6 tokens and each " + 1" adds 2. The 10001st '+' sits at 6 + 2×10000
    // = 20006, and the error names the Int at 20007, the same way the boolean operators are
    // counted.
    std::string sum = "MATCH (a) RETURN 1";
    for (int i = 0; i < 300000; ++i) sum += " + 1";
    EXPECT_EQ(parse_text(sum),
              "parse: parse error at token 20007: too many operators in one statement (limit "
              "10000) (found Int(1))");
}

TEST(Parser, NestingIsCapped) {
    // The prefix "MATCH (a) WHERE " is 5 tokens, so 65 opening parentheses occupy indexes 5 to 69.
    // Depth 64 parses; the 65th parenthesis, at 69, is the one rejected.
    const std::string ok = "MATCH (a) WHERE " + nested(64, "a.x = 1") + " RETURN a";
    EXPECT_EQ(parse_text(ok), "MATCH (a) | WHERE Cmp(a.x = Int(1)) | RETURN Var(a)");
    const std::string deep = "MATCH (a) WHERE " + nested(65, "a.x = 1") + " RETURN a";
    EXPECT_EQ(parse_text(deep),
              "parse: parse error at token 69: expression nesting too deep (found LParen)");

    // Arithmetic parentheses and nested calls are bounded too, so a hostile statement
    // cannot exhaust the stack.
    const std::string arith_ok = "MATCH (a) RETURN " + nested(64, "1");
    EXPECT_EQ(parse_text(arith_ok), "MATCH (a) | RETURN Scalar(Int(1))");
    // The error index matches the 65-level case, so parsing stops at the 65th parenthesis instead
    // of reading all 100000.
    const std::string arith_deep = "MATCH (a) RETURN " + nested(100000, "1");
    EXPECT_EQ(parse_text(arith_deep),
              "parse: parse error at token 69: expression nesting too deep (found LParen)");
    // "MATCH (a) RETURN " is 5 tokens and each "f(" adds 2, putting the k-th call's parenthesis at
    // 2k + 4. Index 134 is therefore the 65th nested call.
    std::string calls = "MATCH (a) RETURN ";
    for (int i = 0; i < 100000; ++i) calls += "f(";
    EXPECT_EQ(parse_text(calls),
              "parse: parse error at token 134: expression nesting too deep (found LParen)");
}

TEST(Parser, ReturnItemsAndTail) {
    // A RETURN item renders as Var, Prop, Func, Scalar or Agg, and a parenthesized property
    // unwraps to Prop. Aggregate names match in any case and accept only a variable, a property or
    // *; DISTINCT inside the call fails. A bare collect is an ordinary variable, and only collect(
    // is refused. An ORDER BY name that matches a RETURN alias renders as Alias, otherwise as Var.
    // SKIP must precede LIMIT. "ORDER BY count(n)" fails at '(' with unexpected tokens, because
    // count is read as a plain name and the tail ends there.
    const ParseCase cases[] = {
        {"MATCH (n) RETURN count(n), COUNT(*), sum(n.x) AS total, Avg(n.y), min(n.z), max(n)",
         "MATCH (n) | RETURN Agg(COUNT n), Agg(COUNT *), Agg(SUM n.x) AS total, Agg(AVG n.y), "
         "Agg(MIN n.z), Agg(MAX n)"},
        {"MATCH (n) RETURN n, n.x AS x, toLower(n.s), 1 + 2, $p, 'a', -5, (n.x)",
         "MATCH (n) | RETURN Var(n), Prop(n.x) AS x, Func(toLower(n.s)), "
         "Scalar((Int(1) + Int(2))), Scalar($p), Scalar(Str(\"a\")), Scalar(Int(-5)), "
         "Prop(n.x)"},
        {"MATCH (n) RETURN DISTINCT n.x", "MATCH (n) | RETURN DISTINCT Prop(n.x)"},
        {"MATCH (n) RETURN distinct",
         "parse: parse error at token 6: expected operand (property, literal, or parameter) "
         "(found end of input)"},
        {"MATCH (n) RETURN n.x ORDER BY x",
         "MATCH (n) | RETURN Prop(n.x) ORDER BY Var(x)"},
        {"MATCH (n) RETURN n.x AS x ORDER BY x DESC, n.y ASC, n",
         "MATCH (n) | RETURN Prop(n.x) AS x ORDER BY Alias(x) DESC, Prop(n.y), Var(n)"},
        {"MATCH (n) RETURN n SKIP 2 LIMIT $lim", "MATCH (n) | RETURN Var(n) SKIP 2 LIMIT $lim"},
        {"MATCH (n) RETURN n LIMIT 5", "MATCH (n) | RETURN Var(n) LIMIT 5"},
        // Errors.
        {"MATCH (n) RETURN count",
         "parse: parse error at token 6: expected '(' after aggregate function name (found end "
         "of input)"},
        {"MATCH (n) RETURN count(DISTINCT n)",
         "parse: parse error at token 8: expected ')' to close aggregate function (found "
         "Ident(\"n\"))"},
        {"MATCH (n) RETURN sum(1)",
         "parse: parse error at token 7: expected variable or '*' in aggregate argument (found "
         "Int(1))"},
        {"MATCH (n) RETURN sum(n.)",
         "parse: parse error at token 9: expected field name after '.' in aggregate argument "
         "(found RParen)"},
        {"MATCH (n) RETURN n AS",
         "parse: parse error at token 7: expected alias identifier after AS (found end of "
         "input)"},
        {"MATCH (n) RETURN n LIMIT 5 SKIP 2",
         "parse: parse error at token 8: unexpected tokens after query (found Skip)"},
        {"MATCH (n) RETURN n UNION MATCH (m) RETURN m", "parse: UNION is not supported"},
        {"MATCH (n) UNION", "parse: UNION is not supported"},
        {"MATCH (n) case", "parse: CASE is not supported"},
        {"MATCH (n) RETURN collect(n.x)", "parse: collect() is not supported"},
        {"MATCH (n) RETURN collect", "MATCH (n) | RETURN Var(collect)"},
        {"MATCH (n) RETURN CASE WHEN n.x THEN 1 END", "parse: CASE is not supported"},
        {"MATCH (n) RETURN -n.x",
         "parse: parse error at token 6: unary minus only applies to numeric literals (found "
         "Ident(\"n\"))"},
        {"MATCH (n) RETURN n ORDER n",
         "parse: parse error at token 7: expected BY after ORDER (found Ident(\"n\"))"},
        {"MATCH (n) RETURN n ORDER BY count(n)",
         "parse: parse error at token 9: unexpected tokens after query (found LParen)"},
        {"MATCH (n) RETURN n ORDER BY 1",
         "parse: parse error at token 8: expected ORDER BY target (found Int(1))"},
        {"MATCH (n) RETURN n ORDER BY n.",
         "parse: parse error at token 10: expected field name after '.' (found end of input)"},
        {"MATCH (n) RETURN n SKIP -1",
         "parse: parse error at token 7: expected integer or $parameter after SKIP (found "
         "Dash)"},
        {"MATCH (n) RETURN n LIMIT x",
         "parse: parse error at token 7: expected integer or $parameter after LIMIT (found "
         "Ident(\"x\"))"},
        {"MATCH (n) RETURN n n",
         "parse: parse error at token 6: unexpected tokens after query (found Ident(\"n\"))"},
    };
    check_cases(cases);
}

TEST(Parser, ClausesBetweenMatchAndReturn) {
    // Each OPTIONAL MATCH may carry its own WHERE. One query-level WHERE is allowed, either right
    // after the first MATCH or after the OPTIONAL clauses; a second one fails where RETURN was
    // expected. UNWIND lists accept only literals, negated numbers included. Outside a list,
    // UNWIND takes a property or a variable but not a parameter. shortestPath is refused inside
    // OPTIONAL MATCH, where it is read as a name. A WHERE right after UNWIND renders as its own
    // stage: UNWIND WHERE in the first UNWIND row, and POST WHERE in the row with WITH and a later
    // MATCH.
    const ParseCase cases[] = {
        {"MATCH (a) WHERE a.x = 1 OPTIONAL MATCH (a)-[r]->(b) WHERE b.y > 2 "
         "OPTIONAL MATCH (c) RETURN a",
         "MATCH (a) | WHERE Cmp(a.x = Int(1)) | OPTIONAL (a)-[r]->(b) WHERE Cmp(b.y > Int(2)) | "
         "OPTIONAL (c) | RETURN Var(a)"},
        // The query-level WHERE may also follow the OPTIONAL MATCH clauses.
        {"MATCH (a) OPTIONAL MATCH (a)-[r]->(b) WHERE b.y > 2 WHERE a.x = 1 RETURN a",
         "MATCH (a) | WHERE Cmp(a.x = Int(1)) | OPTIONAL (a)-[r]->(b) WHERE Cmp(b.y > Int(2)) | "
         "RETURN Var(a)"},
        {"MATCH (a) WHERE a.x = 1 WHERE a.y = 2 RETURN a",
         "parse: parse error at token 10: expected RETURN (found Where)"},
        {"MATCH (a) UNWIND [1, -2, 'x', 2.5] AS v UNWIND a.list AS w UNWIND z AS q "
         "WHERE v > 1 RETURN v",
         "MATCH (a) | UNWIND List([Int(1), Int(-2), Str(\"x\"), Float(2.5)]) AS v | UNWIND "
         "a.list AS w | UNWIND z AS q | UNWIND WHERE Cmp(v > Int(1)) | RETURN Var(v)"},
        {"MATCH (a) UNWIND [] AS v RETURN v", "MATCH (a) | UNWIND List([]) AS v | RETURN Var(v)"},
        {"MATCH (a) WITH a, count(*) AS c WHERE c > 1 ORDER BY c DESC SKIP 1 LIMIT 2 "
         "MATCH (a)-[:R]->(b) OPTIONAL MATCH (b)-[:S]->(d) UNWIND b.xs AS x WHERE x > 0 "
         "WITH x RETURN x",
         "MATCH (a) | WITH Var(a), Agg(COUNT *) AS c WHERE Cmp(c > Int(1)) ORDER BY Alias(c) "
         "DESC SKIP 1 LIMIT 2 | MATCH (a)-[:R]->(b) | OPTIONAL (b)-[:S]->(d) | UNWIND b.xs AS "
         "x | POST WHERE Cmp(x > Int(0)) | WITH Var(x) | RETURN Var(x)"},
        {"MATCH (a) WITH a WHERE a.x = 1 WHERE a.y = 2 RETURN a",
         "parse: parse error at token 12: expected RETURN (found Where)"},
        // Errors.
        {"MATCH (a) OPTIONAL (b) RETURN a",
         "parse: parse error at token 5: expected MATCH after OPTIONAL (found LParen)"},
        {"MATCH (a) OPTIONAL MATCH shortestPath((a)-[*]->(b)) RETURN a",
         "parse: parse error at token 6: expected '(' to start a node pattern (found "
         "Ident(\"shortestPath\"))"},
        {"MATCH (a) UNWIND [1, x] AS v RETURN v",
         "parse: parse error at token 8: expression RHS not supported in UNWIND list element "
         "(v1 limitation: use literals only)"
         " (found Ident(\"x\"))"},
        {"MATCH (a) UNWIND [$p] AS v RETURN v",
         "parse: parse error at token 6: parameter references are not supported in UNWIND "
         "list element (v1 limitation: use literals only) (found Param(\"p\"))"},
        {"MATCH (a) UNWIND [(1)] AS v RETURN v",
         "parse: parse error at token 6: expected literal value for UNWIND list element (found "
         "LParen)"},
        {"MATCH (a) UNWIND [-x] AS v RETURN v",
         "parse: parse error at token 7: unary minus only applies to numeric literals (found "
         "Ident(\"x\"))"},
        {"MATCH (a) UNWIND [1 2] AS v RETURN v",
         "parse: parse error at token 7: expected ']' to close UNWIND list (found Int(2))"},
        {"MATCH (a) UNWIND $xs AS v RETURN v",
         "parse: parse error at token 5: expected list literal, property, or variable in "
         "UNWIND (found Param(\"xs\"))"},
        {"MATCH (a) UNWIND a. AS v RETURN v",
         "parse: parse error at token 7: expected field name after '.' in UNWIND (found As)"},
        {"MATCH (a) UNWIND a v RETURN v",
         "parse: parse error at token 6: expected AS after UNWIND expression (found "
         "Ident(\"v\"))"},
        {"MATCH (a) UNWIND a AS RETURN v",
         "parse: parse error at token 7: expected alias identifier after AS (found Return)"},
    };
    check_cases(cases);
}

}  // namespace
}  // namespace tervane::cypher

namespace tervane::cypher {
namespace {

// Random statements built from the language's own words and symbols: every stage must
// either succeed or fail with its prefixed message, never crash or assert.
TEST(Parser, RandomStatementsFailCleanly) {
    // The vocabulary mixes keywords, write-clause words, unsupported features, names and
    // multi-token fragments, so random sequences reach deep parser states as well as early
    // rejections. Each entry lexes on its own.
    constexpr std::string_view kWords[] = {
        "MATCH", "OPTIONAL", "WHERE", "WITH", "UNWIND", "RETURN", "DISTINCT", "ORDER", "BY",
        "SKIP", "LIMIT", "AS", "AND", "OR", "NOT", "IN", "IS", "NULL", "CREATE", "MERGE", "SET",
        "DELETE", "DETACH", "ON", "count", "sum", "shortestPath", "collect", "CASE", "UNION",
        "a", "b", "r", "_n0", "_r0", "id", "x", "(", ")", "[", "]", "{", "}", ":", ",", ".",
        "..", "=", "<>", "<", "<=", ">", ">=", "-", "->", "<-", "*", "+", "/", "1", "2", "0",
        "11", "2.5", "'s'", "$p", "(a)", "(a)-[r:T]->(b)", "-[*1..3]-", "n.x = 1",
    };
    // A fixed seed makes every run generate the same statements, so a failure reproduces. The
    // state must not start at zero, because shifts and XORs keep zero at zero.
    std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
    // One xorshift step: three shift-and-XOR updates of the seed, which is captured by reference
    // so each call advances it.
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (int round = 0; round < 20000; ++round) {
        // One round in three starts with MATCH, which parse requires first; the other rounds
        // mostly exercise early rejection.
        std::string text = (round % 3 == 0) ? "MATCH " : "";
        // The length runs from 0 to 23 words, so an empty statement can also be drawn.
        const int len = static_cast<int>(next() % 24);
        for (int i = 0; i < len; ++i) {
            text += kWords[next() % std::size(kWords)];
            text += ' ';
        }
        auto toks = lex(text);
        // The words are joined by spaces and each one lexes, so a lex failure stops the test at
        // once; the later stages would have no tokens to work on.
        ASSERT_TRUE(toks) << text;
        auto query = parse(*toks);
        if (query) {
            // Only a successful parse is planned, and a planner error must carry the "plan: "
            // prefix.
            auto ops = plan(*query);
            if (!ops) {
                EXPECT_TRUE(error_text(ops.error()).starts_with("plan: ")) << text;
            }
        } else {
            EXPECT_TRUE(error_text(query.error()).starts_with("parse: ")) << text;
        }
        // parse_write runs on every token list, whatever the read parser returned, and its errors
        // must carry the "parse: " prefix as well.
        auto stmt = parse_write(*toks);
        if (!stmt) {
            EXPECT_TRUE(error_text(stmt.error()).starts_with("parse: ")) << text;
        }
    }
}

}  // namespace
}  // namespace tervane::cypher
