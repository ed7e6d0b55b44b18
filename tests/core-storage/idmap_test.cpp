#include "core-storage/idmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tervane {
namespace {

TEST(IdMapTest, DeletedIdsAreNeverReused) {
    IdMap map;
    EXPECT_EQ(map.try_insert("a"), 0u);
    EXPECT_EQ(map.try_insert("b"), 1u);
    EXPECT_EQ(map.try_insert("a"), 0u);  // a live key keeps its id
    EXPECT_EQ(map.remove("a"), 0u);
    EXPECT_FALSE(map.remove("a"));
    EXPECT_EQ(map.try_insert("a"), 2u);

    EXPECT_TRUE(map.is_tombstoned(0));
    EXPECT_FALSE(map.is_tombstoned(2));
    EXPECT_FALSE(map.key_of(0));
    EXPECT_EQ(map.key_of(2), "a");
    EXPECT_FALSE(map.key_of(3));
    EXPECT_EQ(map.get("a"), 2u);
    EXPECT_EQ(map.slot_count(), 3u);
    EXPECT_EQ(map.live_count(), 2u);
    EXPECT_EQ(map.keys(), (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(map.tombstones().size(), 1u);
}

TEST(IdMapTest, RenameChecksNewKeyFirstAndFailsWithoutChange) {
    IdMap map;
    ASSERT_TRUE(map.try_insert("a"));
    ASSERT_TRUE(map.try_insert("b"));

    const struct {
        const char* old_key;
        const char* new_key;
        const char* error;
    } failures[] = {
        {"b", "b", "duplicate node key: b"},
        {"a", "b", "duplicate node key: b"},
        // Both checks fail: the live new key is reported.
        {"zzz", "a", "duplicate node key: a"},
        {"zzz", "c", "node key not found: zzz"},
    };
    for (const auto& c : failures) {
        auto result = map.rename(c.old_key, c.new_key);
        ASSERT_FALSE(result) << c.old_key << "->" << c.new_key;
        EXPECT_EQ(result.error().to_string(), c.error);
    }
    EXPECT_EQ(map.keys(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(map.lookup().size(), 2u);

    EXPECT_EQ(map.rename("b", "c"), 1u);
    EXPECT_FALSE(map.get("b"));
    EXPECT_EQ(map.get("c"), 1u);
    EXPECT_EQ(map.key_of(1), "c");
    // The old key is free again and gets a fresh id.
    EXPECT_EQ(map.try_insert("b"), 2u);
}

TEST(IdMapTest, RenameOfDeletedKeyFails) {
    IdMap map;
    ASSERT_TRUE(map.try_insert("a"));
    map.remove("a");
    auto result = map.rename("a", "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), GraphErrorKind::KeyNotFound);
}

TEST(IdMapTest, IdSpaceEndsAtTwoToThe32) {
    EXPECT_EQ(next_node_id(0), 0u);
    EXPECT_EQ(next_node_id(IdMap::kCapacity - 1), 4294967295u);
    for (std::uint64_t slots : {IdMap::kCapacity, IdMap::kCapacity + 1}) {
        auto id = next_node_id(slots);
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error().to_string(), "corrupt data: id space exhausted");
    }
}

TEST(IdMapTest, FromPartsRestoresLiveKeysAndTombstones) {
    auto map = IdMap::from_parts({"a", "b", "a"}, {0});
    ASSERT_TRUE(map);
    EXPECT_EQ(map->get("a"), 2u);
    EXPECT_EQ(map->get("b"), 1u);
    EXPECT_FALSE(map->key_of(0));
    EXPECT_EQ(map->try_insert("c"), 3u);

    auto dup = IdMap::from_parts({"a", "b", "a"}, {});
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().to_string(),
              "corrupt data: id map: live key \"a\" is held by ids 0 and 2");

    auto beyond = IdMap::from_parts({"a"}, {1});
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().to_string(),
              "corrupt data: id map: tombstone 1 lies beyond the 1 slots");
}

}  // namespace
}  // namespace tervane
