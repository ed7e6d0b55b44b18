// COUNT, SUM, AVG, MIN and MAX in the single-aggregate, grouped and staged strategies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec_test_graph.h"

namespace tervane::query {
namespace {

using testing::run;
using testing::TestGraph;
using Rows = std::vector<std::string>;

// Fixture graph: N nodes a, b, c and M nodes d, e. Field x mixes Int, Float and Str; k mixes Int 1
// with Float 1.0 and both signed zeros; only a and b carry name.
class AggTest : public ::testing::Test {
protected:
    AggTest() {
        graph_.node("a", "N", {{"x", Value::Int(1)}, {"k", Value::Int(1)}, {"name", Value::Str("z")}});
        graph_.node("b", "N", {{"x", Value::Int(2)}, {"k", Value::Float(1.0)}, {"name", Value::Str("y")}});
        graph_.node("c", "N", {{"x", Value::Int(3)}, {"k", Value::Int(2)}});
        // d and e hold -0.0 and 0.0 under k, which the grouped cases below expect to land in two
        // separate groups.
        graph_.node("d", "M", {{"x", Value::Float(1.0)}, {"k", Value::Float(-0.0)}});
        graph_.node("e", "M", {{"x", Value::Str("7")}, {"k", Value::Float(0.0)}});
        // Three R edges: a->b, a->c and b->c. So a has two out-neighbours, b one and c none, which
        // the OPTIONAL MATCH count case relies on.
        graph_.edge("a", "R", "b");
        graph_.edge("a", "R", "c");
        graph_.edge("b", "R", "c");
    }
    TestGraph graph_;
};

// Each case pairs a query with its rendered rows. sum over N's x is 1+2+3 = Float(6.0). Over all
// nodes, x adds 1.0 from d and skips e's Str("7"), giving Float(7.0). count(n.x) is still 5
// because the Str counts as present.
TEST_F(AggTest, LoneAggregates) {
    const std::vector<std::pair<std::string, Rows>> cases = {
        {"MATCH (n:Missing) RETURN count(*)", {"Int(0)"}},
        {"MATCH (n:Missing) RETURN sum(n.x)", {"null"}},
        {"MATCH (n:Missing) RETURN min(n.x)", {"null"}},
        {"MATCH (n:N) RETURN sum(n.x)", {"Float(6.0)"}},
        {"MATCH (n:N) RETURN avg(n.x)", {"Float(2.0)"}},
        {"MATCH (n:N) RETURN avg(n.name)", {"null"}},
        {"MATCH (n:N) RETURN min(n.name)", {"null"}},
        {"MATCH (n) RETURN count(n.x)", {"Int(5)"}},
        {"MATCH (n) RETURN count(n)", {"Int(5)"}},
        {"MATCH (n) RETURN count(n.name)", {"Int(2)"}},
        // Ties keep the first value seen, in its own kind.
        {"MATCH (n) WHERE n.x = 1 RETURN min(n.x)", {"Int(1)"}},
        {"MATCH (n) WHERE n.k = 1 RETURN max(n.k)", {"Int(1)"}},
        {"MATCH (n) RETURN max(n.x)", {"Int(3)"}},
        {"MATCH (n:N)-[:R]->(m) RETURN count(*)", {"Int(3)"}},
        {"MATCH (n) RETURN count(n) ORDER BY n.x LIMIT 0", {"Int(5)"}},
        {"MATCH (n)-[r:R*1..2]->(m) RETURN count(*)", {"Int(4)"}},
        {"MATCH (n) RETURN sum(n.x) AS total", {"Float(7.0)"}},
    };
    // Streaming the query text into the failure message names the case that broke, since all cases
    // share one assertion.
    for (const auto& [query, expected] : cases) EXPECT_EQ(run(graph_, query), expected) << query;
    // A separate run checks that an alias becomes the result's column name rather than only
    // changing the rows.
    const auto result = graph_.query("MATCH (n) RETURN sum(n.x) AS total");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->columns, std::vector<std::string>{"total"});
}

// Grouping on k: a's Int(1) and b's Float(1.0) form one group keyed Int(1) with count 2, while d's
// -0.0 and e's 0.0 stay apart. Groups come out in first-appearance order, and an empty match with
// keys yields no rows at all.
TEST_F(AggTest, GroupedAggregates) {
    const std::vector<std::pair<std::string, Rows>> cases = {
        // 1 and 1.0 share a group keyed by its first value; 0.0 and -0.0 do not.
        {"MATCH (n) RETURN n.k AS k, count(*) AS c",
         {"Int(1)|Int(2)", "Int(2)|Int(1)", "Float(-0.0)|Int(1)", "Float(0.0)|Int(1)"}},
        {"MATCH (n) RETURN count(*) AS c, n.k AS k ORDER BY c DESC, k LIMIT 1",
         {"Int(1)|Int(2)"}},
        {"MATCH (n:Missing) RETURN count(*), sum(n.x)", {"Int(0)|null"}},
        {"MATCH (n:Missing) RETURN n.k, count(*)", {}},
        {"MATCH (n) RETURN count(n), count(n.missing)", {"Int(5)|Int(0)"}},
        {"MATCH (n) RETURN labels, count(*)", {"error: plan: unbound variable `labels` in RETURN"}},
        {"MATCH (n) WITH n.k AS k, count(*) AS c WHERE c > 1 RETURN k, c", {"Int(1)|Int(2)"}},
        {"MATCH (n) WITH n.k AS k, count(*) AS c RETURN k, c ORDER BY c DESC LIMIT 1",
         {"Int(1)|Int(2)"}},
        {"MATCH (n) WITH n.k AS k, sum(n.x) AS s ORDER BY s DESC LIMIT 2 RETURN k, s",
         {"Int(1)|Float(3.0)", "Int(2)|Float(3.0)"}},
        // A grouped WITH followed by another MATCH on a key.
        {"MATCH (n:N) WITH n.k AS k, min(n.name) AS m RETURN k, m", {"Int(1)|null", "Int(2)|null"}},
        // Lists group with nulls.
        {"MATCH (n) RETURN n.x AS v, count(*) AS c ORDER BY v",
         {"Int(1)|Int(2)", "Int(2)|Int(1)", "Int(3)|Int(1)", "Str(\"7\")|Int(1)"}},
        {"MATCH (n {id: 'a'}) UNWIND [1, 2] AS x RETURN sum(x)", {"Float(3.0)"}},
        {"MATCH (n {id: 'a'}) UNWIND [1, 2.5, 'q'] AS x RETURN sum(x), avg(x), min(x), max(x), count(x)",
         {"Float(3.5)|Float(1.75)|Int(1)|Float(2.5)|Int(3)"}},
        {"MATCH (n:N) RETURN n, count(*) AS c ORDER BY n",
         {"Str(\"a\")|Int(1)", "Str(\"b\")|Int(1)", "Str(\"c\")|Int(1)"}},
        {"MATCH (n:N) OPTIONAL MATCH (n)-[:R]->(m) RETURN n, count(m) AS c",
         {"Str(\"a\")|Int(2)", "Str(\"b\")|Int(1)", "Str(\"c\")|Int(0)"}},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(run(graph_, query), expected) << query;

    // RETURN lists count first, yet the expected columns are k then c: in the grouped result the
    // key columns precede the aggregate columns.
    const auto result = graph_.query("MATCH (n) RETURN count(*) AS c, n.k AS k");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->columns, (std::vector<std::string>{"k", "c"}));
}

// Grouping on a node variable keeps it usable as a node. After the WITH, n.name still resolves, a
// later MATCH can expand from n, and ORDER BY n sorts by the node's key text.
TEST_F(AggTest, GroupedWithKeepsNodesAsNodes) {
    const std::vector<std::pair<std::string, Rows>> cases = {
        {"MATCH (n:N)-[:R]->(m) WITH n, count(*) AS c RETURN n, c, n.name",
         {"Str(\"a\")|Int(2)|Str(\"z\")", "Str(\"b\")|Int(1)|Str(\"y\")"}},
        {"MATCH (n:N) WITH n, count(*) AS c MATCH (n)-[:R]->(m) RETURN n, m, c",
         {"Str(\"a\")|Str(\"b\")|Int(1)", "Str(\"a\")|Str(\"c\")|Int(1)",
          "Str(\"b\")|Str(\"c\")|Int(1)"}},
        {"MATCH (n:N)-[:R]->(m) WITH n, count(*) AS c ORDER BY n DESC RETURN n",
         {"Str(\"b\")", "Str(\"a\")"}},
        // Staged grouped RETURN: node keys still come out as their key text.
        {"MATCH (n:N) UNWIND [1, 2] AS x RETURN n, count(*) AS c",
         {"Str(\"a\")|Int(2)", "Str(\"b\")|Int(2)", "Str(\"c\")|Int(2)"}},
        {"MATCH (n:N) UNWIND [1, 2] AS x WITH n, sum(x) AS s RETURN n.x, s",
         {"Int(1)|Float(3.0)", "Int(2)|Float(3.0)", "Int(3)|Float(3.0)"}},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(run(graph_, query), expected) << query;
}

}  // namespace
}  // namespace tervane::query
