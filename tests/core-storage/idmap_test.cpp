/*
 * Tests IdMap, which gives string keys dense NodeIds in insertion order and never reuses an id
 * after removal, keeping removed ids as tombstones. Maps are built directly, rebuilt from slot
 * keys and tombstones, or restored in place from an archived ids section. Restored keys view the
 * shared section bytes, while keys added later are held by the map. A randomized run steps
 * IdMapModel alongside the map and compares the full state at the end.
 */
#include "core-storage/idmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core-storage/idmap_model.h"
#include "core-storage/mapped_snapshot/dictionary_convert.h"
#include "core-storage/mapped_snapshot/dictionary_sections.h"

namespace tervane {
namespace {

TEST(IdMapTest, DeletedIdsAreNeverReused) {
    IdMap map;
    EXPECT_EQ(map.try_insert("a"), 0u);
    EXPECT_EQ(map.try_insert("b"), 1u);
    EXPECT_EQ(map.try_insert("a"), 0u);  // a live key keeps its id
    EXPECT_EQ(map.remove("a"), 0u);
    EXPECT_FALSE(map.remove("a"));
    // Id 0 stays dead, so the re-inserted key takes the next slot, 2.
    EXPECT_EQ(map.try_insert("a"), 2u);

    EXPECT_TRUE(map.is_tombstoned(0));
    EXPECT_FALSE(map.is_tombstoned(2));
    // key_of is empty both for a tombstoned id and for an id past the last slot.
    EXPECT_FALSE(map.key_of(0));
    EXPECT_EQ(map.key_of(2), "a");
    EXPECT_FALSE(map.key_of(3));
    EXPECT_EQ(map.get("a"), 2u);
    EXPECT_EQ(map.slot_count(), 3u);
    EXPECT_EQ(map.live_count(), 2u);
    // slot_keys still lists the dead slot's old key, which is why "a" appears twice.
    EXPECT_TRUE(std::ranges::equal(map.slot_keys(), std::vector<std::string_view>{"a", "b", "a"}));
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
    // Each failing rename must leave the map as it was; the unchanged slot keys and count checked
    // after the loop prove it.
    for (const auto& c : failures) {
        auto result = map.rename(c.old_key, c.new_key);
        ASSERT_FALSE(result) << c.old_key << "->" << c.new_key;
        EXPECT_EQ(result.error().to_string(), c.error);
    }
    EXPECT_TRUE(std::ranges::equal(map.slot_keys(), std::vector<std::string_view>{"a", "b"}));
    EXPECT_EQ(map.live_count(), 2u);

    // A rename keeps the slot's id, 1, and only moves which key reaches it.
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
    // Ids equal the slot count while it stays below kCapacity, so the last id is 2^32 - 1. Any
    // count of kCapacity or more is an error.
    EXPECT_EQ(next_node_id(IdMap::kCapacity - 1), 4294967295u);
    for (std::uint64_t slots : {IdMap::kCapacity, IdMap::kCapacity + 1}) {
        auto id = next_node_id(slots);
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error().to_string(), "corrupt data: id space exhausted");
    }
}

TEST(IdMapTest, FromPartsRestoresLiveKeysAndTombstones) {
    // Slot 0 is tombstoned, so the live "a" is id 2, and the next insert continues at slot count
    // 3.
    auto map = IdMap::from_parts({"a", "b", "a"}, {0});
    ASSERT_TRUE(map);
    EXPECT_EQ(map->get("a"), 2u);
    EXPECT_EQ(map->get("b"), 1u);
    EXPECT_FALSE(map->key_of(0));
    EXPECT_EQ(map->try_insert("c"), 3u);

    // Without the tombstone, "a" would be live at two ids, which from_parts refuses.
    auto dup = IdMap::from_parts({"a", "b", "a"}, {});
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().to_string(),
              "corrupt data: id map: live key \"a\" is held by ids 0 and 2");

    // A tombstone must name an existing slot: id 1 is out of range with one slot.
    auto beyond = IdMap::from_parts({"a"}, {1});
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().to_string(),
              "corrupt data: id map: tombstone 1 lies beyond the 1 slots");
}

// A map over the slots of an archived `ids` section, the way a mapped snapshot restores it.
struct BaseMap {
    // The section is shared because restored keys view its bytes. Members are destroyed in reverse
    // order, so map goes before the bytes it views.
    std::shared_ptr<const Bytes> section;
    IdMap map;
};

BaseMap over_archive(const std::vector<std::string>& keys, std::vector<std::uint32_t> dead) {
    auto bytes = mapped_snapshot::archive_idmap({keys, dead});
    EXPECT_TRUE(bytes);
    auto section = std::make_shared<const Bytes>(std::move(*bytes));
    auto in_place = mapped_snapshot::read_idmap_in_place(*section);
    EXPECT_TRUE(in_place) << in_place.error();
    auto map = mapped_snapshot::archived_to_idmap_in_place(std::move(*in_place), section);
    EXPECT_TRUE(map) << map.error().to_string();
    return {section, std::move(*map)};
}

// Compares pointers to tell whether the view's characters lie within the buffer.
bool inside(std::string_view text, const Bytes& bytes) {
    const auto* begin = reinterpret_cast<const char*>(bytes.data());
    return text.data() >= begin && text.data() + text.size() <= begin + bytes.size();
}

TEST(IdMapTest, RestoredKeysStayInTheSectionAndLaterKeysAreOwned) {
    // Keys of up to eight bytes sit in the string field itself, longer ones out of line.
    BaseMap base = over_archive({"a", "a-key-longer-than-eight", "c", "gone"}, {3});
    IdMap& map = base.map;
    EXPECT_EQ(map.get("a-key-longer-than-eight"), 1u);
    EXPECT_FALSE(map.get("gone"));
    EXPECT_EQ(map.slot_key(3), "gone");
    // Every restored key, including dead slot 3's, still views the section.
    for (NodeId id : {0u, 1u, 2u, 3u}) EXPECT_TRUE(inside(map.slot_key(id), *base.section));

    EXPECT_EQ(map.try_insert("d"), 4u);
    EXPECT_EQ(map.rename("a", "a2"), 0u);
    EXPECT_EQ(map.remove("c"), 2u);
    EXPECT_EQ(map.try_insert("gone"), 5u);
    EXPECT_EQ(map.try_insert("a"), 6u);
    // The renamed key no longer views the section.
    EXPECT_FALSE(inside(map.slot_key(0), *base.section));
    EXPECT_TRUE(std::ranges::equal(
        map.slot_keys(),
        std::vector<std::string_view>{"a2", "a-key-longer-than-eight", "c", "gone", "d", "gone", "a"}));

    // A copy owns its keys: it outlives the original and does not follow its changes.
    auto copy = std::make_unique<IdMap>(map);
    ASSERT_TRUE(copy->rename("d", "e"));
    EXPECT_EQ(map.get("d"), 4u);
    // Replacing base destroys the original map and drops this holder's reference to the section.
    // The copy's lookups after this show it does not depend on either.
    base = BaseMap{};
    EXPECT_EQ(copy->get("e"), 4u);
    EXPECT_EQ(copy->get("a-key-longer-than-eight"), 1u);
    EXPECT_EQ(copy->key_of(0), "a2");
}

TEST(IdMapTest, RestoredMapRefusesAKeyLiveTwice) {
    auto bytes = mapped_snapshot::archive_idmap({{"x", "y", "x"}, {}});
    ASSERT_TRUE(bytes);
    auto section = std::make_shared<const Bytes>(std::move(*bytes));
    auto in_place = mapped_snapshot::read_idmap_in_place(*section);
    ASSERT_TRUE(in_place);
    auto map = mapped_snapshot::archived_to_idmap_in_place(std::move(*in_place), section);
    ASSERT_FALSE(map);
    // The error from the in-place conversion carries the v8 conversion prefix in front of the id
    // map's own message.
    EXPECT_EQ(map.error().to_string(),
              "corrupt data: v8: ids conversion: id map: live key \"x\" is held by ids 0 and 2");
}

// Random inserts, removals, renames and lookups against a plain model, over maps that start
// empty and over an archived base, with enough keys that the index grows several times and
// removals shift entries across the end of the table.
TEST(IdMapTest, BehavesLikeAPlainModel) {
    for (const bool from_base : {false, true}) {
        SCOPED_TRACE(from_base ? "over a base" : "from empty");
        // Fixed seeds make every run replay the same operations, so a failure reproduces.
        std::mt19937 rng(from_base ? 7 : 3);
        IdMapModel model;
        BaseMap base;
        if (from_base) {
            std::vector<std::string> keys;
            for (int i = 0; i < 500; ++i) keys.push_back(fmt::format("base-{}", i));
            // Slots 0, 7, 14 and so on of the 500 base keys start dead.
            model = IdMapModel::over(std::move(keys), 7);
            base = over_archive(model.slots, {model.dead.begin(), model.dead.end()});
        }
        IdMap& map = base.map;
        // One in six drawn keys reuses a base name, so operations hit restored keys, dead ones
        // included. The rest are new names.
        const auto key = [&] {
            const int n = static_cast<int>(rng() % 3000);
            return n < 500 ? fmt::format("base-{}", n) : fmt::format("k{}", n);
        };
        for (int step = 0; step < 20000; ++step) {
            const std::string a = key();
            // The four operations are about equally likely; only a rename uses the second key.
            const unsigned op = rng() % 4;
            // Stops the loop at the first mismatch, before the model and the map drift further
            // apart.
            ASSERT_NO_FATAL_FAILURE(model.step(map, op, a, op == 2 ? key() : std::string()));
        }
        ASSERT_NO_FATAL_FAILURE(model.matches(map));
        std::size_t visited = 0;
        // Checking the visit count against the live size proves for_each_live neither skips nor
        // repeats an entry, while the lookup checks each id.
        map.for_each_live([&](std::string_view k, NodeId id) {
            ++visited;
            EXPECT_EQ(model.live.at(std::string(k)), id);
        });
        EXPECT_EQ(visited, model.live.size());
    }
}

}  // namespace
}  // namespace tervane
