// Scans, key lookups, expansion, filters, projection, the pull strategy and its push-down.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec_test_graph.h"

namespace tervane::query {
namespace {

using testing::run;
using testing::TestGraph;
using Rows = std::vector<std::string>;

// Runs query text through run() against small TestGraph instances and compares the rendered rows,
// in order. The tests cover full and label scans, lookups by the id key, property maps, WHERE
// filters, projection, directed and undirected expansion, and bound ends. One test feeds
// hand-built plans to execute() so that binding errors reach the executor directly. Another test
// checks that LIMIT stops pulling rows before a failing one, and another that the LIMIT and ORDER
// BY strategies apply a filter the same way. The last test checks that VarTable keeps its slots as
// it grows.
TEST(ExecMatchTest, ScansKeysAndProperties) {
    TestGraph g;
    g.node("a", "P", {{"x", Value::Int(1)}});
    g.node("b", "Q", {{"x", Value::Float(1.0)}});
    g.node("gone", "P");
    g.node("c", "P", {{"x", Value::Int(2)}});
    // "gone" is inserted before "c" and removed afterwards, so the cases can check that a removed
    // node drops out of the full scan, the label scan and the id lookup while "c" still comes
    // back.
    g.remove_node("gone");
    // In a property map, 1 matches both Int(1) on "a" and Float(1.0) on "b", and the label P
    // narrows {x: 1.0} to "a". An id that names a node under another label, a removed id, or an
    // integer id such as 5 each give no rows rather than an error.
    const std::vector<std::pair<std::string, Rows>> cases = {
        {"MATCH (n) RETURN n", {"Str(\"a\")", "Str(\"b\")", "Str(\"c\")"}},
        {"MATCH (n:P) RETURN n", {"Str(\"a\")", "Str(\"c\")"}},
        {"MATCH (n:Missing) RETURN n", {}},
        {"MATCH (n {id: 'b'}) RETURN n.x", {"Float(1.0)"}},
        {"MATCH (n:P {id: 'b'}) RETURN n", {}},
        {"MATCH (n {id: 'gone'}) RETURN n", {}},
        {"MATCH (n {id: 5}) RETURN n", {}},
        {"MATCH (n {x: 1}) RETURN n", {"Str(\"a\")", "Str(\"b\")"}},
        {"MATCH (n:P {x: 1.0}) RETURN n", {"Str(\"a\")"}},
        {"MATCH (n {x: $p}) RETURN n", {"Str(\"c\")"}},
        {"MATCH (n {id: $k}) RETURN n", {"Str(\"c\")"}},
        {"MATCH (n) WHERE n.x > 1 RETURN n, n.x", {"Str(\"c\")|Int(2)"}},
        {"MATCH (n) RETURN n.x * 10 AS y, 'k' AS k", {"Int(10)|Str(\"k\")", "Float(10.0)|Str(\"k\")", "Int(20)|Str(\"k\")"}},
    };
    // With $p = 2 and $k = "c", both parameterised cases select "c" only. "c" is also the only
    // node with x above 1, because a's 1 and b's 1.0 are not greater than 1.
    const Params params = {{"p", Value::Int(2)}, {"k", Value::Str("c")}};
    for (const auto& [query, expected] : cases) EXPECT_EQ(run(g, query, params), expected) << query;
}

// The graph is empty, so each error here comes from checking parameters and not from any row.
TEST(ExecMatchTest, MissingParametersFailBeforeAnyData) {
    TestGraph empty;
    EXPECT_EQ(run(empty, "MATCH (a {x: $p}) RETURN a"), Rows{"error: missing parameter `p`"});
    // A parameter used only by LIMIT is required too, even though there are no rows to limit.
    EXPECT_EQ(run(empty, "MATCH (a) RETURN a LIMIT $n"), Rows{"error: missing parameter `n`"});
    // The first one referenced is reported.
    EXPECT_EQ(run(empty, "MATCH (a {x: $first}) WHERE a.y = $second RETURN a"),
              Rows{"error: missing parameter `first`"});
}

// An undirected pattern matches an edge once from each end, so one x->y edge gives two rows. A
// self-loop gives only one row.
TEST(ExecMatchTest, UndirectedExpansionAndSelfLoops) {
    TestGraph edge;
    edge.node("x", "N");
    edge.node("y", "N");
    edge.edge("x", "R", "y");
    EXPECT_EQ(run(edge, "MATCH (a)-[r]-(b) RETURN a, b"),
              (Rows{"Str(\"x\")|Str(\"y\")", "Str(\"y\")|Str(\"x\")"}));
    // A left-pointing arrow binds a to the edge's target, so a is y and b is x.
    EXPECT_EQ(run(edge, "MATCH (a)<-[:R]-(b) RETURN a, b"), (Rows{"Str(\"y\")|Str(\"x\")"}));
    // An edge type that no edge carries gives no rows, not an error.
    EXPECT_EQ(run(edge, "MATCH (a)-[:Nope]->(b) RETURN a"), Rows{});

    TestGraph loop;
    loop.node("x", "N");
    loop.edge("x", "R", "x");
    EXPECT_EQ(run(loop, "MATCH (a)-[r]-(b) RETURN a, b"), (Rows{"Str(\"x\")|Str(\"x\")"}));
    EXPECT_EQ(run(loop, "MATCH (a)-[:R]->(b) RETURN b"), (Rows{"Str(\"x\")"}));
    // One edge is never used twice within one match.
    EXPECT_EQ(run(loop, "MATCH (a)-[:R]->(b)-[:R]->(c) RETURN c"), Rows{});
}

// a has two edges to c, typed S and R, plus an R edge to b, and b has an R edge to c. Expansion
// order and bound ends can therefore be told apart by the rows alone.
TEST(ExecMatchTest, ExpansionOrderTargetsAndBoundEnds) {
    TestGraph g;
    g.node("a", "P");
    g.node("b", "P", {{"k", Value::Int(1)}});
    g.node("c", "Q", {{"k", Value::Int(1)}});
    // S is interned here, before R first appears, so S takes the smaller symbol id.
    g.edge("a", "S", "c");
    g.edge("a", "R", "c");
    g.edge("a", "R", "b");
    g.edge("b", "R", "c");
    // Types ascending by id (S was interned before R), neighbours ascending by id.
    EXPECT_EQ(run(g, "MATCH (a {id: 'a'})-[]->(x) RETURN x"),
              (Rows{"Str(\"c\")", "Str(\"b\")", "Str(\"c\")"}));
    // From a, R leads to c and b. The label P drops c (a Q node), and b also has k = 1, so b is
    // the only row.
    EXPECT_EQ(run(g, "MATCH (a {id: 'a'})-[:R]->(x:P {k: 1}) RETURN x"), (Rows{"Str(\"b\")"}));
    // A bound end is a required target.
    EXPECT_EQ(run(g, "MATCH (a {id: 'a'}) MATCH (c {id: 'c'}) MATCH (a)-[r]->(c) RETURN type(r)"),
              (Rows{"Str(\"S\")", "Str(\"R\")"}));
    // Unanchored, every R edge that ends in a Q node counts: a->c and b->c. The rows follow the
    // order of the start nodes.
    EXPECT_EQ(run(g, "MATCH (b)-[:R]->(c:Q) RETURN b"), (Rows{"Str(\"a\")", "Str(\"b\")"}));
    // The only two-hop R chain is a->b->c. The S edge is excluded by its type.
    EXPECT_EQ(run(g, "MATCH (a {id: 'a'})-[:R]->(b)-[:R]->(c) RETURN a, b, c"),
              (Rows{"Str(\"a\")|Str(\"b\")|Str(\"c\")"}));
}

// Plans are assembled by hand and passed to execute(), so misused variables reach the executor
// without going through the parser or planner.
TEST(ExecMatchTest, ProjectionAndBindingErrors) {
    TestGraph g;
    g.node("a", "P");
    g.node("b", "P");
    g.edge("a", "R", "b");
    using namespace cypher;
    // expand makes a right-directed Expand from `from` through `rel` to `to`, with its optional
    // fields left empty.
    const auto expand = [](std::string from, std::string rel, std::string to) {
        return PlanOp{Expand{std::move(from), std::move(rel), std::nullopt, RelDir::Right,
                             std::move(to), std::nullopt, {}}};
    };
    const auto project = [](std::string var) {
        return PlanOp{Project{{RetItem{Var{std::move(var)}, std::nullopt}}}};
    };
    // exec reduces a success to its row count, since these cases only ask whether binding worked.
    const auto exec = [&](std::vector<PlanOp> ops) -> std::string {
        auto result = execute(g.view(), ops, {});
        if (!result) return testing::error_detail(result.error());
        return "rows: " + std::to_string(result->rows.size());
    };
    // scan binds `a` with no label given. On this graph it yields both nodes, as the "rows: 2"
    // case shows.
    const PlanOp scan{ScanLabel{"a", std::nullopt}};
    // var_expand binds `p`, which the executor then reports as a path when a later Expand starts
    // from it.
    const PlanOp var_expand{VarExpand{"a", "p", std::nullopt, RelDir::Right, "b", 1, 2}};
    EXPECT_EQ(exec({scan, expand("a", "r", "b"), project("r")}),
              "variable `r` is a relationship; return its properties (r.field) instead");
    // An Expand may not start from a variable bound to a relationship.
    EXPECT_EQ(exec({scan, expand("a", "r", "b"), expand("r", "s", "c"), project("c")}),
              "variable `r` is not a node");
    EXPECT_EQ(exec({scan, var_expand, expand("p", "s", "c"), project("c")}),
              "variable `p` is a path, not a node");
    // Reusing the relationship variable `r` as the target end is refused in the same way as using
    // it as a start.
    EXPECT_EQ(exec({scan, expand("a", "r", "b"), expand("b", "s", "r"), project("b")}),
              "variable `r` is not a node");
    // Without a scan first, `a` was never bound.
    EXPECT_EQ(exec({expand("a", "r", "b"), project("b")}), "unbound variable `a`");
    // Projecting a name that was never bound is not an error here: both scanned rows still come
    // back.
    EXPECT_EQ(exec({scan, project("zz")}), "rows: 2");
    // WITH rebinds k to the integer 1, so using k as a start node is rejected as a scalar.
    EXPECT_EQ(run(g, "MATCH (a {id: 'a'}) WITH 1 AS k MATCH (k)-[]->(c) RETURN c"),
              Rows{"error: variable `k` is a scalar value, not a node"});
    // No :Nope edge exists, so b is null and k is null after WITH. Using k as a start node is
    // reported as unbound rather than matching nothing.
    EXPECT_EQ(run(g, "MATCH (a {id: 'a'}) OPTIONAL MATCH (a)-[:Nope]->(b) WITH b AS k "
                     "MATCH (k)-[]->(c) RETURN c"),
              Rows{"error: unbound variable `k`"});
}

// Rows are pulled one at a time while LIMIT still needs more. a and b satisfy the filter, so with
// LIMIT 2 the filter is never evaluated on c.
TEST(ExecMatchTest, PullStopsAtTheBound) {
    TestGraph g;
    // Evaluating the filter on the third node would fail: the pull never gets there.
    g.node("a", "N", {{"d", Value::Int(1)}});
    g.node("b", "N", {{"d", Value::Int(1)}});
    // The d of 0 makes 1 / n.d divide by zero on this node.
    g.node("c", "N", {{"d", Value::Int(0)}});
    EXPECT_EQ(run(g, "MATCH (n) WHERE 1 / n.d = 1 RETURN n LIMIT 2"),
              (Rows{"Str(\"a\")", "Str(\"b\")"}));
    // SKIP 1 LIMIT 1 needs two passing rows, which a and b supply before c is reached.
    EXPECT_EQ(run(g, "MATCH (n) WHERE 1 / n.d = 1 RETURN n SKIP 1 LIMIT 1"), (Rows{"Str(\"b\")"}));
    EXPECT_EQ(run(g, "MATCH (n) WHERE 1 / n.d = 1 RETURN n LIMIT 0"), Rows{});
    // Without a bound every row is needed, so the failure surfaces.
    EXPECT_EQ(run(g, "MATCH (n) WHERE 1 / n.d = 1 RETURN n"), Rows{"error: division by zero"});
    // ORDER BY must see every row before LIMIT applies, so the filter reaches c and the error
    // surfaces.
    EXPECT_EQ(run(g, "MATCH (n) WHERE 1 / n.d = 1 RETURN n ORDER BY n LIMIT 2"),
              Rows{"error: division by zero"});
}

// Six nodes hold values of different types under v, and "none" has no v. Every comparison operator
// against every literal type checks that the pushed-down filter keeps the same rows as the
// row-by-row filter.
TEST(ExecMatchTest, PushDownMatchesScanThenFilter) {
    TestGraph g;
    const std::vector<Value> values = {Value::Int(3), Value::Float(3.0), Value::Str("3"),
                                       Value::Int(7), Value::Bool(true), Value::Float(-1.5)};
    for (std::size_t idx = 0; idx < values.size(); ++idx) {
        g.node("n" + std::to_string(idx), "N", {{"v", values[idx]}});
    }
    g.node("none", "N");
    for (const std::string op : {"=", "<>", "<", "<=", ">", ">="}) {
        for (const std::string lit : {"3", "3.0", "'3'", "true"}) {
            const std::string pred = "n.v " + op + " " + lit;
            // LIMIT routes through the pull strategy (push-down); ORDER BY through the staged
            // one, which runs the filter row by row.
            const auto pulled = run(g, "MATCH (n:N) WHERE " + pred + " RETURN n LIMIT 100");
            const auto staged = run(g, "MATCH (n:N) WHERE " + pred + " RETURN n ORDER BY n");
            // The pulled rows arrive in scan order, so they are sorted before being compared with
            // the ORDER BY result.
            auto sorted = pulled;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(sorted, staged) << pred;
        }
    }
    // v = 3 keeps Int(3) and Float(3.0) but not Str("3"), so the rows are n0 and n1.
    EXPECT_EQ(run(g, "MATCH (n:N) WHERE n.v = 3 RETURN n LIMIT 5"),
              (Rows{"Str(\"n0\")", "Str(\"n1\")"}));
}

// intern gives consecutive slots from 0, in the order names first appear.
TEST(ExecMatchTest, VarTableSlotsSmallAndLarge) {
    VarTable vars;
    for (int idx = 0; idx < 40; ++idx) {
        EXPECT_EQ(vars.intern("v" + std::to_string(idx)), static_cast<Slot>(idx));
        // Every name stays findable as the table outgrows the linear search.
        for (int seen = 0; seen <= idx; ++seen) {
            ASSERT_EQ(vars.slot("v" + std::to_string(seen)), static_cast<Slot>(seen));
        }
        // "v" is a prefix of every stored name, yet it is never found, so lookup goes by the whole
        // name.
        EXPECT_FALSE(vars.slot("v"));
    }
    // Interning an existing name returns its slot and does not grow the table, which stays at 40.
    EXPECT_EQ(vars.intern("v3"), 3u);
    EXPECT_EQ(vars.size(), 40u);
}

}  // namespace
}  // namespace tervane::query
