/*
 * Tests the Cypher planner by running query text through lex, parse and plan, then comparing
 * either the rendered plan (ops joined by " ; ") or the error text against an expected string.
 * plan_of chains the three stages and stops at the first failure. plan_text turns either outcome
 * into one string, so plans and errors share the PlanCase tables that check_cases walks. Separate
 * tests cover column_name on single return items, row_bound on planned and hand-built op lists,
 * and whether a plan stays usable after its tokens and parsed query are destroyed.
 */
#include "core-query/cypher/plan.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "ast_render.h"
#include "core-query/cypher/column_name.h"
#include "core-query/cypher/lexer.h"
#include "core-query/cypher/parser.h"

namespace tervane::cypher {
namespace {

using testing::error_text;
using testing::render_plan;

// Each stage returns a Result; a failure is re-wrapped with std::unexpected and returned
// unchanged, so a lex error never reaches parse and a parse error never reaches plan.
Result<std::vector<PlanOp>> plan_of(std::string_view text) {
    auto toks = lex(text);
    if (!toks) return std::unexpected(toks.error());
    auto query = parse(*toks);
    if (!query) return std::unexpected(query.error());
    return plan(*query);
}

// Folding errors into the same string type lets one expected column hold a plan or a message;
// planner errors render with the "plan: " prefix seen in the tables.
std::string plan_text(std::string_view text) {
    auto ops = plan_of(text);
    if (!ops) return error_text(ops.error());
    return render_plan(*ops);
}

// Both fields are views, which is only sound because every table below is built from string
// literals that outlive the check.
struct PlanCase {
    std::string_view text;
    std::string_view expected;
};

// EXPECT rather than ASSERT keeps going after a mismatch, so one run reports every failing row,
// each tagged with its input.
void check_cases(std::span<const PlanCase> cases) {
    for (const PlanCase& c : cases) {
        EXPECT_EQ(plan_text(c.text), c.expected) << "input: " << c.text;
    }
}

// Access path choice: a string `id` becomes ScanKey, with or without a label; a non-string `id` or
// any extra property falls back to ScanLabel plus LookupProps. Anonymous nodes and relationships
// get _nN and _rN names, numbered across the whole query. A later MATCH whose single fixed hop
// ends in an already bound node is flipped to start there, so "(b)-[r:KNOWS]->(a)" plans as "a
// <-[r:KNOWS]- b" with no second scan.
TEST(Planner, AccessPaths) {
    const PlanCase cases[] = {
        {"MATCH (n:Person) RETURN n", "ScanLabel(n:Person) ; Project(Var(n))"},
        {"MATCH (n {id: 'a'}) RETURN n", "ScanKey(n = Str(\"a\")) ; Project(Var(n))"},
        {"MATCH (n:P {id: $k}) RETURN n", "ScanKey(n:P = $k) ; Project(Var(n))"},
        // Keys are strings, so a number under `id` is a stored property.
        {"MATCH (n:P {id: 5}) RETURN n",
         "ScanLabel(n:P) ; LookupProps(n {id: Int(5)}) ; Project(Var(n))"},
        {"MATCH (n {id: 'a', x: 1}) RETURN n",
         "ScanLabel(n) ; LookupProps(n {id: Str(\"a\"), x: Int(1)}) ; Project(Var(n))"},
        {"MATCH (n:P {name: 'a'}) RETURN n",
         "ScanLabel(n:P) ; LookupProps(n {name: Str(\"a\")}) ; Project(Var(n))"},
        {"MATCH (a)-[r:KNOWS]->(b:P {x: 1})<-[:LIKES]-(c) RETURN a",
         "ScanLabel(a) ; Expand(a -[r:KNOWS]-> b:P {x: Int(1)}) ; Expand(b <-[_r0:LIKES]- c) ; "
         "Project(Var(a))"},
        {"MATCH (a)-[]-() RETURN a", "ScanLabel(a) ; Expand(a -[_r0]- _n0) ; Project(Var(a))"},
        {"MATCH ()-[:R]->() MATCH ()-[:R]->() RETURN 1",
         "ScanLabel(_n0) ; Expand(_n0 -[_r0:R]-> _n1) ; ScanLabel(_n2) ; "
         "Expand(_n2 -[_r1:R]-> _n3) ; Project(Scalar(Int(1)))"},
        // Generated names skip names the query bound itself.
        {"MATCH (a)-[_r0]->(b) MATCH (b)-[:R]->(_n0) MATCH () RETURN a",
         "ScanLabel(a) ; Expand(a -[_r0]-> b) ; JoinBound(b) ; Expand(b -[_r1:R]-> _n0) ; "
         "ScanLabel(_n1) ; Project(Var(a))"},
        {"MATCH (a:P {id: 'x'}) MATCH (b)-[r:KNOWS]->(a) RETURN b",
         "ScanKey(a:P = Str(\"x\")) ; Expand(a <-[r:KNOWS]- b) ; Project(Var(b))"},
        {"MATCH (a) MATCH (b:Q {y: 2})<-[:R]-(a:P) RETURN b",
         "ScanLabel(a) ; JoinBound(a:P) ; Expand(a -[_r0:R]-> b:Q {y: Int(2)}) ; "
         "Project(Var(b))"},
        {"MATCH (a) MATCH (b)-[:R]-(a) RETURN b",
         "ScanLabel(a) ; Expand(a -[_r0:R]- b) ; Project(Var(b))"},
        // The reversal needs a single fixed hop ending in a bound variable.
        {"MATCH (a) MATCH (b)-[*1..2]->(a) RETURN b",
         "ScanLabel(a) ; ScanLabel(b) ; VarExpand(b -[_r0*1..2]-> a) ; Project(Var(b))"},
        {"MATCH (a) MATCH (b)-[:R]->(c)-[:S]->(a) RETURN b",
         "ScanLabel(a) ; ScanLabel(b) ; Expand(b -[_r0:R]-> c) ; Expand(c -[_r1:S]-> a) ; "
         "Project(Var(b))"},
        {"MATCH (a) MATCH (a:P {k: 1})-[r]->(b) RETURN b",
         "ScanLabel(a) ; JoinBound(a:P {k: Int(1)}) ; Expand(a -[r]-> b) ; Project(Var(b))"},
        // The far end of a variable-length hop is checked against its label and properties.
        {"MATCH (a)-[r:T*2..4]->(b:L {x: 1}) RETURN b",
         "ScanLabel(a) ; VarExpand(a -[r:T*2..4]-> b) ; JoinBound(b:L {x: Int(1)}) ; "
         "Project(Var(b))"},
        {"MATCH (a {id: 'x'}) MATCH (b {id: 'y'}) MATCH shortestPath((a)-[p:R*..5]->(b)) "
         "RETURN b",
         "ScanKey(a = Str(\"x\")) ; ScanKey(b = Str(\"y\")) ; JoinBound(a) ; "
         "ShortestPath(a -[p:R*..5]-> b) ; Project(Var(b))"},
        // Errors.
        {"MATCH shortestPath((a)-[*]->(b)) RETURN a",
         "plan: shortestPath: source node `a` is not bound; bind both endpoints before "
         "shortestPath"},
        {"MATCH (a) MATCH shortestPath((a)-[*]->(b)) RETURN a",
         "plan: shortestPath: destination node `b` is not bound; bind both endpoints before "
         "shortestPath"},
        {"MATCH (a) MATCH (b) MATCH shortestPath((a)-[*2..3]->(b)) RETURN a",
         "plan: shortestPath does not support a minimum hop count (got min=2); use a plain "
         "variable-length pattern if you need a minimum"},
    };
    // The tables are arrays, so they convert implicitly to the span check_cases takes.
    check_cases(cases);
}

// OPTIONAL MATCH becomes LeftOuterApply. Its inner plan first re-joins the outer variables with
// JoinBound, then lists the variables it introduces, in sorted order, which are the ones left null
// when nothing matches. Its WHERE sits inside the apply as a Filter. Names in WHERE, UNWIND and
// RETURN must already be bound; even `true` is read as a variable name here. A relationship
// variable may not be returned bare.
TEST(Planner, ClausesAndBindings) {
    const PlanCase cases[] = {
        {"MATCH (a) OPTIONAL MATCH (a)-[r]->(b) RETURN b.x",
         "ScanLabel(a) ; LeftOuterApply([JoinBound(a) ; Expand(a -[r]-> b)] optional [b, r]) ; "
         "Project(Prop(b.x))"},
        {"MATCH (a) OPTIONAL MATCH (a)-[:R]->(z)-[:S]->() WHERE z.k = a.k RETURN z.k",
         "ScanLabel(a) ; LeftOuterApply([JoinBound(a) ; Expand(a -[_r0:R]-> z) ; "
         "Expand(z -[_r1:S]-> _n0) ; Filter(Cmp(z.k = a.k))] optional [_n0, _r0, _r1, z]) ; "
         "Project(Prop(z.k))"},
        {"MATCH (a) OPTIONAL MATCH (a)-[r]->(b) WHERE c.x = 1 RETURN a",
         "plan: unbound variable `c` in WHERE"},
        {"MATCH (a) OPTIONAL MATCH (a)-[r]->(b) RETURN r",
         "plan: cannot return relationship variable 'r' bare; return its properties (r.field) "
         "instead"},
        {"MATCH (a) UNWIND a.tags AS t UNWIND [1, 2] AS u WHERE t = u RETURN t, u",
         "ScanLabel(a) ; UNWIND a.tags AS t ; UNWIND List([Int(1), Int(2)]) AS u ; "
         "Filter(Cmp(t = u)) ; Project(Var(t), Var(u))"},
        {"MATCH (a) WHERE b.x = 1 RETURN a", "plan: unbound variable `b` in WHERE"},
        {"MATCH (a) WHERE a.x IN [1, f(c)] RETURN a", "plan: unbound variable `c` in WHERE"},
        {"MATCH (a) WHERE NOT (a.x = 1 OR c IS NULL) RETURN a",
         "plan: unbound variable `c` in WHERE"},
        {"MATCH (a) UNWIND b AS x RETURN x", "plan: unbound variable `b` in UNWIND"},
        {"MATCH (a) UNWIND b.xs AS x RETURN x", "plan: unbound variable `b` in UNWIND"},
        {"MATCH (a) RETURN true", "plan: unbound variable `true` in RETURN"},
        {"MATCH (a) RETURN a.x + b.y", "plan: unbound variable `b` in RETURN"},
        {"MATCH (a) RETURN f(a.x, g(c))", "plan: unbound variable `c` in RETURN"},
        {"MATCH (a) RETURN count(b.x)", "plan: unbound variable `b` in RETURN"},
        {"MATCH (a)-[r]->(b) RETURN r",
         "plan: cannot return relationship variable 'r' bare; return its properties (r.field) "
         "instead"},
        {"MATCH (a)-[r]->(b) RETURN r.weight, type(r)",
         "ScanLabel(a) ; Expand(a -[r]-> b) ; Project(Prop(r.weight), Func(type(r)))"},
    };
    // Each row is checked independently, so an error row does not stop the plan rows after it.
    check_cases(cases);
}

// A WITH with an aggregate turns into GroupAggregate, whose grouping keys are the non-aggregate
// items. Its WHERE, ORDER BY, SKIP and LIMIT follow as separate ops. A WITH without aggregates
// turns into one With op that carries those clauses itself. Either way only the projected names
// survive, so a later reference to a dropped variable fails as unbound.
TEST(Planner, WithStages) {
    const PlanCase cases[] = {
        {"MATCH (a) WITH a.x AS x, count(*) AS c WHERE c > 1 RETURN x",
         "ScanLabel(a) ; GroupAggregate(keys [x=Prop(a.x) AS x] aggs [COUNT * AS c]) ; "
         "Filter(Cmp(c > Int(1))) ; Project(Var(x))"},
        {"MATCH (a) WITH a.x AS x, count(*) AS c RETURN a",
         "plan: unbound variable `a` in RETURN"},
        {"MATCH (a) WITH a, sum(a.v) ORDER BY a DESC SKIP 1 LIMIT 2 RETURN a",
         "ScanLabel(a) ; GroupAggregate(keys [a=Var(a)] aggs [SUM a.v AS SUM(a.v)]) ; "
         "OrderBy(Var(a) DESC) ; Skip(1) ; Limit(2) ; Project(Var(a))"},
        {"MATCH (a) WITH a.x AS x, count(*) AS c ORDER BY a.x RETURN x",
         "plan: unbound variable `a` in ORDER BY in aggregate WITH"},
        {"MATCH (a) WITH a.x AS x, avg(*) AS c RETURN x",
         "plan: AVG does not accept '*'; use a property expression like `AVG(n.prop)`"},
        {"MATCH (a)-[r]->(b) WITH a, b.x AS bx WHERE bx > 1 ORDER BY bx, a.y LIMIT $n "
         "MATCH (a)-[:S]->(c) RETURN c.z",
         "ScanLabel(a) ; Expand(a -[r]-> b) ; With(Var(a), Prop(b.x) AS bx WHERE Cmp(bx > "
         "Int(1)) ORDER BY Alias(bx), Prop(a.y) LIMIT $n) ; JoinBound(a) ; "
         "Expand(a -[_r0:S]-> c) ; Project(Prop(c.z))"},
        // The projected rows no longer hold `a`: such a filter is the general engine's.
        {"MATCH (a) WITH a.x AS x WHERE a.y > 1 RETURN x", "plan: unbound variable `a` in WHERE"},
        {"MATCH (a) WITH a.x AS x ORDER BY a.y RETURN x",
         "plan: unbound variable `a` in ORDER BY in WITH"},
        {"MATCH (a) WITH a.x AS x WHERE z > 1 RETURN x", "plan: unbound variable `z` in WHERE"},
        {"MATCH (a) WITH a.x AS x ORDER BY z RETURN x",
         "plan: unbound variable `z` in ORDER BY in WITH"},
        {"MATCH (a) WITH b RETURN a", "plan: unbound variable `b` in RETURN"},
        {"MATCH (a)-[r]->(b) WITH r RETURN a",
         "plan: cannot return relationship variable 'r' bare; return its properties (r.field) "
         "instead"},
        {"MATCH (a)-[r]->(b) WITH a RETURN b", "plan: unbound variable `b` in RETURN"},
        {"MATCH (a) WITH a OPTIONAL MATCH (a)-[:R]->(b) UNWIND a.xs AS x WHERE x > 0 "
         "RETURN x, b.k",
         "ScanLabel(a) ; With(Var(a)) ; LeftOuterApply([JoinBound(a) ; Expand(a -[_r0:R]-> b)] "
         "optional [_r0, b]) ; UNWIND a.xs AS x ; Filter(Cmp(x > Int(0))) ; "
         "Project(Var(x), Prop(b.k))"},
    };
    // Same table driver as the other planner tests.
    check_cases(cases);
}

// RETURN forms: aggregates over the whole match become Aggregate, but after UNWIND the same
// aggregate appears as GroupAggregate with empty keys. ORDER BY items are rewritten to Alias of a
// RETURN column, matched by expression or alias, as in "ORDER BY a" becoming Alias(z). They must
// name something RETURN produces. Duplicate checks compare the derived column names, so "a.y AS a,
// a" clashes on `a`.
TEST(Planner, ReturnForms) {
    const PlanCase cases[] = {
        {"MATCH (a) RETURN count(a) ORDER BY a.x LIMIT 0",
         "ScanLabel(a) ; Aggregate(COUNT a AS COUNT(a))"},
        {"MATCH (a) RETURN count(*) AS n", "ScanLabel(a) ; Aggregate(COUNT * AS n)"},
        {"MATCH (a) RETURN sum(*)",
         "plan: SUM does not accept '*'; use a property expression like `SUM(n.prop)`"},
        {"MATCH (a) RETURN a.k, min(*)",
         "plan: MIN does not accept '*'; use a property expression like `MIN(n.prop)`"},
        {"MATCH (a) UNWIND [1] AS u RETURN max(u)",
         "ScanLabel(a) ; UNWIND List([Int(1)]) AS u ; GroupAggregate(keys [] aggs [MAX u AS "
         "MAX(u)])"},
        {"MATCH (a) RETURN a.k AS k, count(*) AS c ORDER BY c DESC, a.k SKIP 1 LIMIT 3",
         "ScanLabel(a) ; GroupAggregate(keys [k=Prop(a.k) AS k] aggs [COUNT * AS c]) ; "
         "OrderBy(Alias(c) DESC, Alias(k)) ; Skip(1) ; Limit(3)"},
        {"MATCH (a) RETURN a.k, count(*) ORDER BY a.z",
         "plan: ORDER BY target `a.z` is not present in RETURN"},
        {"MATCH (a) RETURN DISTINCT a.x ORDER BY a.x DESC SKIP $s LIMIT 5",
         "ScanLabel(a) ; Project(Prop(a.x)) ; Distinct ; OrderBy(Alias(a.x) DESC) ; Skip($s) ; "
         "Limit(5)"},
        {"MATCH (a) RETURN a, a.x AS y ORDER BY a, y",
         "ScanLabel(a) ; Project(Var(a), Prop(a.x) AS y) ; OrderBy(Alias(a), Alias(y))"},
        {"MATCH (a) RETURN a AS z ORDER BY a",
         "ScanLabel(a) ; Project(Var(a) AS z) ; OrderBy(Alias(z))"},
        {"MATCH (a) RETURN DISTINCT count(a)",
         "plan: RETURN DISTINCT is not supported with aggregate functions; use grouping"},
        {"MATCH (a) RETURN a.x ORDER BY a.y",
         "plan: ORDER BY target `a.y` is not present in RETURN"},
        {"MATCH (a) RETURN a.x ORDER BY b", "plan: unbound variable `b` in ORDER BY"},
        {"MATCH (a) RETURN a.x ORDER BY b.x", "plan: unbound variable `b` in ORDER BY"},
        {"MATCH (a) RETURN a.x ORDER BY a", "plan: ORDER BY target `a` is not present in RETURN"},
        {"MATCH (a)-[r]->(b) RETURN r.w ORDER BY r",
         "plan: cannot return relationship variable 'r' bare; return its properties (r.field) "
         "instead"},
        {"MATCH (a) RETURN a.x AS k, a.y AS k", "plan: duplicate RETURN alias `k`"},
        {"MATCH (a) RETURN a.x, a.x", "plan: duplicate RETURN column `a.x`"},
        {"MATCH (a) RETURN a.y AS a, a", "plan: duplicate RETURN column `a`"},
        {"MATCH (a) RETURN count(*), count(*)", "plan: duplicate RETURN column `COUNT(*)`"},
    };
    // Shares check_cases with the other tables.
    check_cases(cases);
}

// column_name turns one return item into its header. An alias wins. Aggregate names are
// upper-cased, while other function names keep their case. Inside a call, literals show as <lit>,
// nested calls as g(...) and arithmetic as <arith>. At top level, anything other than a variable,
// property or call becomes <expr>, including a parameter.
TEST(Planner, ColumnNames) {
    struct Case {
        std::string_view item;
        std::string_view column;
    };
    const Case cases[] = {
        {"n", "n"},
        {"n.age", "n.age"},
        {"n.age AS years", "years"},
        {"count(*)", "COUNT(*)"},
        {"Sum(n.age)", "SUM(n.age)"},
        {"avg(n)", "AVG(n)"},
        {"toLower(n.name)", "toLower(n.name)"},
        {"f(n, $p, 'x', 2.5, g(n), n.a + 1)", "f(n, $p, <lit>, <lit>, g(...), <arith>)"},
        {"f()", "f()"},
        {"1 + n.a", "<expr>"},
        {"$p", "<expr>"},
        {"-3", "<expr>"},
    };
    for (const Case& c : cases) {
        auto toks = lex(std::string(c.item));
        ASSERT_TRUE(toks) << c.item;
        // Drives Parser::ret_item on a single item rather than a whole query, so no MATCH or
        // RETURN keyword is needed in the input.
        Parser parser(*toks);
        auto item = parser.ret_item();
        ASSERT_TRUE(item) << c.item;
        EXPECT_EQ(column_name(*item), c.column) << c.item;
    }
}

// row_bound returns SKIP plus LIMIT when both are literal and the plan is a straight scan, expand,
// filter and project chain, for example 5 + 10 = 15. Every case with a parameter, ORDER BY,
// DISTINCT, variable-length hop, OPTIONAL MATCH, WITH, UNWIND or grouping here yields nullopt, and
// so does a missing LIMIT. LIMIT 0 gives 0 even with a WHERE in front.
TEST(Planner, RowBound) {
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> bound;
    };
    const Case cases[] = {
        {"MATCH (a) RETURN a SKIP 5 LIMIT 10", 15},
        {"MATCH (a) RETURN a LIMIT 10", 10},
        {"MATCH (a)-[:R]->(b) WHERE b.x = 1 RETURN b LIMIT 0", 0},
        {"MATCH (a) RETURN a SKIP 5", std::nullopt},
        {"MATCH (a) RETURN a", std::nullopt},
        {"MATCH (a) RETURN a SKIP $s LIMIT 10", std::nullopt},
        {"MATCH (a) RETURN a LIMIT $n", std::nullopt},
        {"MATCH (a) RETURN a ORDER BY a LIMIT 10", std::nullopt},
        {"MATCH (a) RETURN DISTINCT a LIMIT 10", std::nullopt},
        {"MATCH (a)-[*]->(b) RETURN a LIMIT 10", std::nullopt},
        {"MATCH (a) OPTIONAL MATCH (a)-[r]->(b) RETURN a LIMIT 10", std::nullopt},
        {"MATCH (a) WITH a RETURN a LIMIT 10", std::nullopt},
        {"MATCH (a) UNWIND [1] AS x RETURN x LIMIT 10", std::nullopt},
        {"MATCH (a) RETURN a.k, count(*) LIMIT 10", std::nullopt},
        {"MATCH (a) RETURN a SKIP 9223372036854775807 LIMIT 9223372036854775807",
         18446744073709551614ULL},
    };
    for (const Case& c : cases) {
        auto ops = plan_of(c.text);
        ASSERT_TRUE(ops) << c.text;
        EXPECT_EQ(row_bound(*ops), c.bound) << c.text;
    }
    // These ops are built by hand because the parsed literals above cannot reach uint64 max - 1.
    const std::vector<PlanOp> huge = {
        {ScanLabel{"a", std::nullopt}},
        {Skip{Exact{std::numeric_limits<std::uint64_t>::max() - 1}}},
        {Limit{Exact{5}}},
    };
    // (max - 1) + 5 would wrap, so the expected result is the value clamped to the uint64 maximum
    // rather than a small wrapped number.
    EXPECT_EQ(row_bound(huge), std::numeric_limits<std::uint64_t>::max());
}

// The tokens and parsed query are destroyed at the end of the inner block, so rendering the plan
// afterwards checks that the ops hold their own names and literals.
TEST(Planner, PlanIsIndependentOfQuery) {
    std::vector<PlanOp> ops;
    {
        auto toks = lex("MATCH (a {id: 'k'}) WHERE a.x = 'v' RETURN a.x");
        ASSERT_TRUE(toks);
        auto query = parse(*toks);
        ASSERT_TRUE(query);
        auto planned = plan(*query);
        ASSERT_TRUE(planned);
        // The Result is moved out so that only ops survives the scope.
        ops = std::move(*planned);
    }
    EXPECT_EQ(render_plan(ops),
              "ScanKey(a = Str(\"k\")) ; Filter(Cmp(a.x = Str(\"v\"))) ; Project(Prop(a.x))");
    // op_name reports the kind of a single op; index 1 is the Filter that sits between the key
    // scan and the projection.
    EXPECT_EQ(op_name(ops[1]), "Filter");
}

}  // namespace
}  // namespace tervane::cypher
