// StatementCache and the handle's use of it: least recently used texts leave first, a found
// entry outlives its eviction, and a cached statement answers exactly as a fresh one does,
// with every binding of its parameters and with the same errors on every run.
#include "core-api/statement_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core-api/db_test_support.h"

namespace tervane {
namespace {

using testing::MemDb;
using testing::open_mem;

TEST(StatementCacheTest, KeepsTheMostRecentlyUsedTexts) {
    StatementCache<int> cache;
    constexpr std::size_t kCap = StatementCache<int>::kCapacity;
    for (std::size_t i = 0; i < kCap; ++i) {
        cache.insert("q" + std::to_string(i), std::make_shared<const int>(static_cast<int>(i)));
    }
    const std::shared_ptr<const int> oldest = cache.find("q0");  // now the most recent
    ASSERT_TRUE(oldest);
    cache.insert("new", std::make_shared<const int>(-1));
    EXPECT_EQ(cache.size(), kCap);
    EXPECT_FALSE(cache.find("q1"));
    EXPECT_TRUE(cache.find("q0"));
    cache.insert("q0", std::make_shared<const int>(7));
    EXPECT_EQ(*cache.find("q0"), 7);
    EXPECT_EQ(*oldest, 0);  // a held entry outlives its replacement
    for (std::size_t i = 0; i < kCap; ++i) cache.insert("r" + std::to_string(i), oldest);
    EXPECT_FALSE(cache.find("q0"));
    EXPECT_EQ(*oldest, 0);
}

TEST(StatementCacheTest, RepeatedStatementsAnswerAsFreshOnes) {
    MemDb mem = open_mem();
    TV_ASSERT_OK(mem->insert_node("P", "a", {{"x", Value::Int(1)}}));
    TV_ASSERT_OK(mem->insert_node("P", "b", {{"x", Value::Int(2)}}));
    const std::string read = "MATCH (n:P) WHERE n.x >= $min RETURN n.x AS x ORDER BY x";
    for (const std::int64_t min : {1, 2, 3, 1}) {
        auto rows = mem->query(read, {{"min", Value::Int(min)}});
        ASSERT_TRUE(rows.has_value());
        EXPECT_EQ(rows->rows.size(), static_cast<std::size_t>(std::max<std::int64_t>(0, 3 - min)));
    }
    // A write statement, then a read that sees it, both run twice.
    for (int round = 0; round < 2; ++round) {
        auto written = mem->query_write("MATCH (n {id: $k}) SET n.x = $v",
                                        {{"k", Value::Str("a")}, {"v", Value::Int(10 + round)}});
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(mem->get_prop("a", "x"), Value::Int(10 + round));
    }
    // Errors of every stage come back the same on every run, and are never cached.
    const auto errors = [&] {
        return std::vector<std::string>{
            testing::detail(mem->query("MATCH (n:P RETURN n", {}).error()),
            testing::detail(mem->query("MATCH (n:P) RETURN $nope", {}).error()),
            testing::detail(mem->query_write("MATCH (n) RETURN n", {}).error()),
        };
    };
    const std::vector<std::string> first = errors();
    EXPECT_EQ(first[0].rfind("parse: ", 0), 0u) << first[0];
    EXPECT_EQ(first[1].rfind("execute: ", 0), 0u) << first[1];
    EXPECT_EQ(first[2].rfind("parse: ", 0), 0u) << first[2];
    EXPECT_EQ(errors(), first);
}

}  // namespace
}  // namespace tervane
