// Counts and groups over enough nodes that the block scan is cut into parts run on threads
// of their own: the parts' results merge into exactly what one scan gives, group order by
// first appearance included (a group first met in a later part comes last, one met in
// several parts keeps the first part's key value).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core-query/cypher/exec/scan_parts.h"
#include "core-storage/column_scan.h"
#include "exec_test_graph.h"

namespace tervane::query {
namespace {

TEST(ScanPartsTest, PartsCoverTheIdsInOrderInWholeBlocks) {
    for (const std::size_t bound : {0uz, 1uz, 64uz, 1000uz, 300'000uz, 1'000'003uz}) {
        const auto parts = exec::scan_parts(bound);
        ASSERT_FALSE(parts.empty());
        EXPECT_LE(parts.size(), std::max(1u, std::thread::hardware_concurrency()));
        std::size_t next = 0;
        for (const auto& part : parts) {
            EXPECT_EQ(part.first, next);
            EXPECT_EQ(part.first % ColumnScan::kBlock, 0u);
            EXPECT_LE(part.first, part.end);
            next = part.end;
        }
        EXPECT_EQ(next, bound);
        if (bound < 200'000) EXPECT_EQ(parts.size(), 1u) << bound;
    }
}

TEST(ScanPartsTest, MergedPartsGiveWhatTheRowPathGives) {
    constexpr int kNodes = 400'000;
    testing::TestGraph graph;
    for (int i = 0; i < kNodes; ++i) {
        testing::Props props = {{"a", Value::Int(i % 97)}};
        // "late" only in the last ids; "early" only in the first; 7 and 7.0 one group whose
        // key is the first row's value.
        if (i % 5 == 0) {
            props.emplace_back("s", Value::Str(i > kNodes - 1000 ? "late"
                                               : i < 1000        ? "early"
                                                                 : "c" + std::to_string(i % 3)));
        }
        if (i % 11 == 0) props.emplace_back("k", i < kNodes / 2 ? Value::Int(7) : Value::Float(7.0));
        graph.node("n" + std::to_string(i), i % 4 == 0 ? "Q" : "P", props);
    }
    for (const std::string ret : {"count(*) AS c", "count(n.s) AS c", "n.s AS s, count(*) AS c",
                                  "n.k AS k, count(n.s) AS c, count(*) AS d",
                                  "n.s AS s, n.k AS k, count(*) AS c"}) {
        for (const std::string filter : {"", "n.a > 50", "n.s <> 'c1'"}) {
            const std::string where = filter.empty() ? "" : " WHERE " + filter;
            const std::string forced =
                filter.empty() ? " WHERE 1 = 1" : " WHERE " + filter + " AND 1 = 1";
            const auto fast = testing::run(graph, "MATCH (n:P)" + where + " RETURN " + ret);
            EXPECT_EQ(fast, testing::run(graph, "MATCH (n:P)" + forced + " RETURN " + ret))
                << ret << where;
        }
    }
    EXPECT_EQ(testing::run(graph, "MATCH (n:P) RETURN n.k AS k, count(*) AS c"),
              (std::vector<std::string>{"null|Int(272727)", "Int(7)|Int(27273)"}));
}

}  // namespace
}  // namespace tervane::query
