// DISTINCT, ORDER BY, SKIP/LIMIT, WITH, UNWIND, OPTIONAL MATCH, variable-length expansion and
// shortest paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec_test_graph.h"

namespace tervane::query {
namespace {

using testing::run;
using testing::TestGraph;
using Rows = std::vector<std::string>;

// Checks the staged operators through run(), comparing rendered rows in order. StagedTest builds
// six N nodes whose x values mix integers, a float equal to an integer, a string and a missing
// value, plus two weighted R edges out of a. That mix lets ordering, DISTINCT and UNWIND show how
// they treat different types and nulls. The path tests build their own graphs: a directed triangle
// for hop bounds and edge reuse, and a chain with shortcut and back edges for shortestPath.
class StagedTest : public ::testing::Test {
protected:
    // b's x is Int(1) and d's is Float(1.0), c has no x, and f's x is the string "10". Orderings
    // must therefore place numbers before strings and keep nulls last.
    StagedTest() {
        graph_.node("a", "N", {{"x", Value::Int(3)}, {"tags", Value::List({Value::Int(1)})}});
        graph_.node("b", "N", {{"x", Value::Int(1)}, {"tags", Value::List({Value::Int(2)})}});
        graph_.node("c", "N", {{"name", Value::Str("cee")}});
        graph_.node("d", "N", {{"x", Value::Float(1.0)}});
        graph_.node("e", "N", {{"x", Value::Int(5)}});
        graph_.node("f", "N", {{"x", Value::Str("10")}, {"x2", Value::Float(-0.0)}});
        // The weight on a->b is larger than on a->c, so ordering by w reverses the order in which
        // the edges were added.
        graph_.edge("a", "R", "b", {{"w", Value::Int(2)}});
        graph_.edge("a", "R", "c", {{"w", Value::Int(1)}});
    }
    TestGraph graph_;
};

TEST_F(StagedTest, DistinctAndOrdering) {
    // DISTINCT keeps Int(1) and Float(1.0) apart even though WHERE treats them as equal. Nulls
    // sort last in both directions, and SKIP $s LIMIT $l with s = 1 and l = 2 over a to f drops a
    // and keeps b and c. SKIP 5 leaves only f, and SKIP 10 leaves nothing.
    const std::vector<std::pair<std::string, Rows>> cases = {
        {"MATCH (n) WHERE n.x = 1 RETURN DISTINCT n.x", {"Int(1)", "Float(1.0)"}},
        {"MATCH (n) RETURN DISTINCT n.tags", {"List([Int(1)])"}},
        {"MATCH (n) WHERE n.x > 2 OR n.x IS NULL RETURN n.x ORDER BY n.x DESC",
         {"Int(5)", "Int(3)", "null"}},
        {"MATCH (n) WHERE n.x > 2 OR n.x IS NULL RETURN n.x ORDER BY n.x", {"Int(3)", "Int(5)", "null"}},
        // Numbers before strings; 1 and 1.0 keep their input order.
        {"MATCH (n) RETURN n, n.x ORDER BY n.x",
         {"Str(\"b\")|Int(1)", "Str(\"d\")|Float(1.0)", "Str(\"a\")|Int(3)", "Str(\"e\")|Int(5)",
          "Str(\"f\")|Str(\"10\")", "Str(\"c\")|null"}},
        {"MATCH (n) RETURN n.x AS v, n ORDER BY v DESC, n DESC SKIP 1 LIMIT 2",
         {"Int(5)|Str(\"e\")", "Int(3)|Str(\"a\")"}},
        {"MATCH (n) RETURN n ORDER BY n SKIP $s LIMIT $l", {"Str(\"b\")", "Str(\"c\")"}},
        {"MATCH (n) RETURN n SKIP 5", {"Str(\"f\")"}},
        {"MATCH (n) RETURN n SKIP 10", {}},
        {"MATCH (n) RETURN n ORDER BY n SKIP $neg", {"error: LIMIT/SKIP parameter `neg` must be a non-negative integer, got -1"}},
        {"MATCH (n) RETURN n LIMIT $half", {"error: LIMIT/SKIP parameter `half` must be an integer, got Float(1.5)"}},
        {"MATCH (n) WITH n SKIP $s LIMIT $l RETURN n", {"Str(\"b\")", "Str(\"c\")"}},
    };
    // neg and half are each invalid for SKIP or LIMIT in their own way: a negative integer and a
    // non-integer.
    const Params params = {{"s", Value::Int(1)},
                           {"l", Value::Int(2)},
                           {"neg", Value::Int(-1)},
                           {"half", Value::Float(1.5)}};
    for (const auto& [query, expected] : cases) {
        EXPECT_EQ(run(graph_, query, params), expected) << query;
    }
}

// A descending order puts f's string "10" ahead of e's Int(5), the reverse of the ascending case.
// UNWIND of a missing property, an empty list or a null carried through WITH gives no rows. UNWIND
// of a string, an integer or a node is an error.
TEST_F(StagedTest, WithAndUnwind) {
    const std::vector<std::pair<std::string, Rows>> cases = {
        {"MATCH (a) WITH a WHERE a.x > 2 RETURN a.x", {"Int(3)", "Int(5)"}},
        {"MATCH (a) WITH a, a.x AS v ORDER BY v DESC LIMIT 2 RETURN a, v",
         {"Str(\"f\")|Str(\"10\")", "Str(\"e\")|Int(5)"}},
        {"MATCH (a {id: 'a'})-[r]->(b) WITH b, r.w AS w ORDER BY w RETURN b, w",
         {"Str(\"c\")|Int(1)", "Str(\"b\")|Int(2)"}},
        {"MATCH (a {id: 'a'}) UNWIND [1, 2, 3] AS x RETURN a, x",
         {"Str(\"a\")|Int(1)", "Str(\"a\")|Int(2)", "Str(\"a\")|Int(3)"}},
        {"MATCH (a {id: 'a'}) UNWIND a.tags AS t RETURN t", {"Int(1)"}},
        {"MATCH (a {id: 'a'}) UNWIND a.missing AS t RETURN t", {}},
        {"MATCH (a {id: 'a'}) UNWIND [] AS t RETURN t", {}},
        {"MATCH (c {id: 'c'}) UNWIND c.name AS x RETURN x",
         {"error: UNWIND requires a list; got Str value for `x`"}},
        {"MATCH (a {id: 'a'}) WITH a.tags AS ts UNWIND ts AS t RETURN t", {"Int(1)"}},
        {"MATCH (a {id: 'a'}) WITH a.x AS v UNWIND v AS t RETURN t",
         {"error: UNWIND requires a list; got Int value for `t`"}},
        {"MATCH (a {id: 'a'}) UNWIND a AS t RETURN t",
         {"error: UNWIND requires a list; `a` is bound to a graph element"}},
        {"MATCH (a {id: 'a'}) WITH a.nothing AS v UNWIND v AS t RETURN t", {}},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(run(graph_, query), expected) << query;
}

TEST_F(StagedTest, OptionalMatchKeepsUnmatchedRowsWithNulls) {
    EXPECT_EQ(run(graph_, "MATCH (a) WHERE a.x > 2 OPTIONAL MATCH (a)-[r:R]->(b) "
                          "RETURN a, b, r.w ORDER BY a"),
              (Rows{"Str(\"a\")|Str(\"b\")|Int(2)", "Str(\"a\")|Str(\"c\")|Int(1)",
                    "Str(\"e\")|null|null"}));
    // The WHERE belongs to the OPTIONAL MATCH: of a's targets only b has x = 1, so one row
    // survives.
    EXPECT_EQ(run(graph_, "MATCH (a {id: 'a'}) OPTIONAL MATCH (a)-[:R]->(b) WHERE b.x = 1 "
                          "RETURN b"),
              (Rows{"Str(\"b\")"}));
    // b has no outgoing edges, so its row is kept with b null instead of being dropped.
    EXPECT_EQ(run(graph_, "MATCH (a {id: 'b'}) OPTIONAL MATCH (a)-[:R]->(b) WHERE b.x = 1 "
                          "RETURN a, b"),
              (Rows{"Str(\"b\")|null"}));
}

// The triangle x->y->z->x lets a path return to its start after three hops and then run out of
// unused edges.
TEST(StagedPathTest, VariableLengthExpansionOnATriangle) {
    TestGraph g;
    g.node("x", "N");
    g.node("y", "N");
    g.node("z", "N");
    g.edge("x", "R", "y");
    g.edge("y", "R", "z");
    g.edge("z", "R", "x");
    // Going round from x, one, two and three hops end at y, z and x.
    EXPECT_EQ(run(g, "MATCH (a {id:'x'})-[:R*1..3]->(b) RETURN b"),
              (Rows{"Str(\"y\")", "Str(\"z\")", "Str(\"x\")"}));
    EXPECT_EQ(run(g, "MATCH (a {id:'x'})-[:R*2..2]->(b) RETURN b"), (Rows{"Str(\"z\")"}));
    // r.length gives the hop count of each path: 1, 2 and 3.
    EXPECT_EQ(run(g, "MATCH (a {id:'x'})-[r:R*1..3]->(b) RETURN b, r.length"),
              (Rows{"Str(\"y\")|Int(1)", "Str(\"z\")|Int(2)", "Str(\"x\")|Int(3)"}));
    // No edge twice within a path: after three hops around the triangle there is nothing left.
    EXPECT_EQ(run(g, "MATCH (a {id:'x'})-[:R*4..6]->(b) RETURN b"), Rows{});
    // Undirected: every edge sequence is its own row.
    EXPECT_EQ(run(g, "MATCH (a {id:'x'})-[:R*1..2]-(b) RETURN b"),
              (Rows{"Str(\"y\")", "Str(\"z\")", "Str(\"z\")", "Str(\"y\")"}));
    // With b bound to z, only the two-hop path ending at z is kept.
    EXPECT_EQ(run(g, "MATCH (a {id:'x'}) MATCH (b {id:'z'}) MATCH (a)-[:R*1..3]->(b) RETURN b"),
              (Rows{"Str(\"z\")"}));
}

// The chain a->b->c->d has a shortcut a->c and a back edge d->a. "lone" has no edges.
TEST(StagedPathTest, ShortestPathBounds) {
    TestGraph g;
    for (const auto* key : {"a", "b", "c", "d", "lone"}) g.node(key, "N");
    g.edge("a", "R", "b");
    g.edge("b", "R", "c");
    g.edge("c", "R", "d");
    g.edge("a", "R", "c");
    g.edge("d", "R", "a");
    // shortest builds a shortestPath query from `from` to `to`, allowing at most `max` hops.
    const auto shortest = [&](const std::string& from, const std::string& to, int max) {
        return run(g, "MATCH (a {id:'" + from + "'}) MATCH (b {id:'" + to +
                          "'}) MATCH shortestPath((a)-[r:R*.." + std::to_string(max) +
                          "]->(b)) RETURN r.length");
    };
    // The path a->c->d (2 hops) beats a->b->c->d (3 hops).
    EXPECT_EQ(shortest("a", "d", 5), Rows{"Int(2)"});
    // b reaches a only through b->c->d->a, so a limit of 2 hops finds nothing.
    EXPECT_EQ(shortest("b", "a", 5), Rows{"Int(3)"});
    EXPECT_EQ(shortest("b", "a", 2), Rows{});
    // "lone" has no edges, so no path reaches it.
    EXPECT_EQ(shortest("a", "lone", 5), Rows{});
    // From a node to itself: found through the cycle back to it.
    EXPECT_EQ(shortest("a", "a", 5), Rows{"Int(3)"});
    // Undirected, d-a-b and d-c-b both have 2 hops, so the length is 2 whichever path is found.
    EXPECT_EQ(run(g, "MATCH (a {id:'d'}) MATCH (b {id:'b'}) MATCH shortestPath((a)-[r*..5]-(b)) "
                     "RETURN r.length"),
              Rows{"Int(2)"});
}

}  // namespace
}  // namespace tervane::query
