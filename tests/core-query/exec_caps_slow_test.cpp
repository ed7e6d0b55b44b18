// The row and group caps, which need a million rows to reach.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec_test_graph.h"

namespace tervane::query {
namespace {

using testing::run;
using testing::TestGraph;
using Rows = std::vector<std::string>;

const std::string kRowCapText =
    "error: intermediate result exceeds 1000000 rows; add a LIMIT or constrain patterns with "
    "shared variables";

TEST(ExecCapsTest, RowCapStopsStagedRunsButNotBoundedPulls) {
    TestGraph g;
    for (int idx = 0; idx < 1001; ++idx) g.node("n" + std::to_string(idx), "N");
    // 1001 x 1001 pairs exceed the cap.
    EXPECT_EQ(run(g, "MATCH (a) MATCH (b) RETURN a, b"), Rows{kRowCapText});
    EXPECT_EQ(run(g, "MATCH (a) MATCH (b) RETURN a, b LIMIT 2"),
              (Rows{"Str(\"n0\")|Str(\"n0\")", "Str(\"n0\")|Str(\"n1\")"}));
    // An aggregate streams its producer rows without materializing them.
    EXPECT_EQ(run(g, "MATCH (a) MATCH (b) RETURN count(*)"), Rows{"Int(1002001)"});
}

TEST(ExecCapsTest, VariableLengthPathsAreCapped) {
    // A complete digraph on 8 nodes has 7^d edge-distinct paths of length d from each node.
    TestGraph g;
    for (int idx = 0; idx < 8; ++idx) g.node("n" + std::to_string(idx), "N");
    for (int src = 0; src < 8; ++src) {
        for (int dst = 0; dst < 8; ++dst) {
            if (src != dst) g.edge("n" + std::to_string(src), "R", "n" + std::to_string(dst));
        }
    }
    EXPECT_EQ(run(g, "MATCH (a {id: 'n0'})-[:R*1..10]->(b) RETURN count(*)"), Rows{kRowCapText});
    EXPECT_EQ(run(g, "MATCH (a {id: 'n0'})-[:R*1..3]->(b) RETURN count(*)"),
              // Of the 343 three-hop walks, the 7 of the form n0->x->n0->x reuse an edge.
              Rows{"Int(" + std::to_string(7 + 49 + 343 - 7) + ")"});
}

TEST(ExecCapsTest, GroupCap) {
    TestGraph g;
    for (int idx = 0; idx <= 1'000'000; ++idx) {
        g.node("n" + std::to_string(idx), "N", {{"x", Value::Int(idx)}});
    }
    EXPECT_EQ(run(g, "MATCH (n) RETURN n.x AS x, count(*) AS c"),
              Rows{"error: group count exceeds 1000000 distinct keys; add a WHERE clause or "
                   "constrain the grouping key"});
    EXPECT_EQ(run(g, "MATCH (n) WHERE n.x < 3 RETURN n.x AS x, count(*) AS c"),
              (Rows{"Int(0)|Int(1)", "Int(1)|Int(1)", "Int(2)|Int(1)"}));
    EXPECT_EQ(run(g, "MATCH (n) RETURN count(*)"), Rows{"Int(1000001)"});
    EXPECT_EQ(run(g, "MATCH (n) RETURN n LIMIT 1"), Rows{"Str(\"n0\")"});
    EXPECT_EQ(run(g, "MATCH (n) RETURN n"), Rows{kRowCapText});
}

}  // namespace
}  // namespace tervane::query
