#include "core-storage/key_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/crc32.h"
#include "core-storage/idmap.h"
#include "core-storage/idmap_model.h"
#include "core-storage/mapped_snapshot/dictionary_convert.h"
#include "core-storage/mapped_snapshot/dictionary_sections.h"

namespace tervane {
namespace {

// An `ids` section held in memory, its keys read in place, and a snapshot head to tie an
// index file to.
struct Section {
    std::shared_ptr<const Bytes> bytes;
    mapped_snapshot::IdMapInPlace ids;
    Bytes head;

    Section(const std::vector<std::string>& keys, std::vector<NodeId> tombstones,
            std::uint8_t head_fill = 0x5a) {
        auto archived = mapped_snapshot::archive_idmap({keys, std::move(tombstones)});
        EXPECT_TRUE(archived);
        bytes = std::make_shared<const Bytes>(std::move(*archived));
        auto in_place = mapped_snapshot::read_idmap_in_place(*bytes);
        EXPECT_TRUE(in_place);
        ids = std::move(*in_place);
        head.assign(kKeyIndexHeadLen + 40, std::byte{head_fill});
        head[3] = std::byte{0x01};
    }

    std::vector<KeyIndex::Slot> table() const {
        auto built = KeyIndex::build_table(ids.keys.size(), ids.tombstones,
                                           [this](NodeId id) { return ids.keys.at(id); });
        EXPECT_TRUE(built) << built.error().to_string();
        return built ? std::move(*built) : std::vector<KeyIndex::Slot>{};
    }

    Bytes file() const {
        return KeyIndex::encode(table(), ids.keys.size() - ids.tombstones.size(),
                                ids.keys.size(), head);
    }

    std::shared_ptr<const KeyIndex> open(Bytes file) const {
        auto held = std::make_shared<const Bytes>(std::move(file));
        return KeyIndex::over_file(*held, held, head, ids.keys, bytes, ids.tombstones);
    }
};

std::vector<std::string> numbered(std::size_t n) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) {
        keys.push_back(i % 3 == 0 ? fmt::format("a-key-longer-than-eight-{}", i)
                                  : fmt::format("k{}", i));
    }
    return keys;
}

// Every live key of the section is found with its id; deleted and unknown keys are not.
void expect_answers(const KeyIndex& index, const Section& section) {
    const std::set<NodeId> dead(section.ids.tombstones.begin(), section.ids.tombstones.end());
    for (NodeId id = 0; id < section.ids.keys.size(); ++id) {
        const std::string_view key = section.ids.keys.at(id);
        const auto found = index.find(key, IdIndex::hash(key));
        if (dead.contains(id)) {
            ASSERT_FALSE(found) << key;
        } else {
            ASSERT_EQ(found, id) << key;
        }
    }
    for (const std::string_view key : {"", "k", "unknown", "a-key-longer-than-eight-x"}) {
        EXPECT_FALSE(index.find(key, IdIndex::hash(key))) << key;
    }
}

// Several CRC blocks, keys inline and out of line, deleted slots.
TEST(KeyIndexTest, FileRoundTripsAndAnswersLikeTheKeys) {
    const std::vector<NodeId> dead = {0, 5, 17, 19999};
    const Section section(numbered(20000), dead);
    const Bytes file = section.file();
    EXPECT_EQ(file.size() % 8, 0u);
    const auto index = section.open(file);
    ASSERT_TRUE(index);
    EXPECT_TRUE(index->from_file());
    EXPECT_EQ(index->live_count(), 20000u - dead.size());
    EXPECT_GT(index->table().size() / kKeyIndexBlockSlots, 2u);
    expect_answers(*index, section);
    EXPECT_TRUE(index->intact());

    // A table built in memory answers the same.
    const auto built = KeyIndex::over_table(section.table(), section.ids.keys, section.bytes,
                                            section.ids.tombstones);
    EXPECT_FALSE(built->from_file());
    expect_answers(*built, section);
}

TEST(KeyIndexTest, AFileOfAnotherSnapshotOrWithADamagedHeaderIsRefused) {
    const Section section(numbered(300), {4});
    const Bytes good = section.file();
    ASSERT_TRUE(section.open(good));

    const auto flipped = [&](std::size_t at) {
        Bytes bytes = good;
        bytes[at] ^= std::byte{0x10};
        return bytes;
    };
    const auto cut = [&](std::size_t len) { return Bytes(good.begin(), good.begin() + len); };
    const Section other_head(numbered(300), {4}, 0x33);
    const Section other_keys(numbered(301), {4});
    const Section other_dead(numbered(300), {5, 6});
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"magic", flipped(0)},
        {"slot count", flipped(16)},
        {"head byte", flipped(40 + 100)},
        {"block CRC", flipped(300)},
        {"cut inside the table", cut(good.size() - 8)},
        {"cut inside the header", cut(200)},
        {"index of another snapshot's head", other_head.file()},
        {"index of more keys", other_keys.file()},
        {"index with other tombstones", other_dead.file()},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(section.open(c.file)) << c.name;
    }
}

// A damaged table block is found at the first probe that reads it; from then on the answers
// come from a table built over the keys, and they are the same.
TEST(KeyIndexTest, ADamagedBlockFallsBackToAnIndexBuiltOverTheKeys) {
    const Section section(numbered(20000), {1, 2, 3});
    Bytes file = section.file();
    // A byte in the middle of the second block of the table, at the end of the file.
    const std::size_t table_len = section.table().size() * sizeof(KeyIndex::Slot);
    const std::size_t table_at = file.size() - table_len;
    const std::size_t damaged = table_at + std::size_t{kKeyIndexBlockSlots} * 8 + 1000;
    for (std::size_t at = damaged; at < damaged + 64; ++at) file[at] ^= std::byte{0xff};
    const auto index = section.open(file);
    ASSERT_TRUE(index);
    expect_answers(*index, section);
    EXPECT_FALSE(index->intact());
}

// The facts a file carries about its snapshot come back as written, and the table answers
// the same with or without them (a file without them is one written before they were kept).
TEST(KeyIndexTest, FactsRoundTripBesideTheTable) {
    const Section section(numbered(20000), {3, 9});
    const std::optional<SnapshotFacts> cases[] = {
        std::nullopt,
        SnapshotFacts{.stamps = ChangeStamps::Summary{12, 4000}, .labels_checked = true},
        SnapshotFacts{.stamps = ChangeStamps::Summary{0, 0}, .labels_checked = false},
        SnapshotFacts{.stamps = std::nullopt, .labels_checked = true},
    };
    for (const auto& facts : cases) {
        SCOPED_TRACE(facts ? "with facts" : "without facts");
        const Bytes file = KeyIndex::encode(section.table(), 20000 - 2, 20000, section.head, facts);
        EXPECT_EQ(file.size() % 8, 0u);
        const auto index = section.open(file);
        ASSERT_TRUE(index);
        EXPECT_EQ(index->facts(), facts);
        expect_answers(*index, section);
        EXPECT_TRUE(index->intact());
    }
    EXPECT_EQ(KeyIndex::encode(section.table(), 20000 - 2, 20000, section.head), section.file());
}

// Facts that do not read back as written, or that hold a flag this version does not know,
// make the whole file unusable: an open then does the work the file would have saved.
TEST(KeyIndexTest, AFileWithDamagedOrUnknownFactsIsRefused) {
    const Section section(numbered(300), {4});
    const SnapshotFacts facts{.stamps = ChangeStamps::Summary{7, 70}, .labels_checked = true};
    const Bytes good = KeyIndex::encode(section.table(), 299, 300, section.head, facts);
    ASSERT_TRUE(section.open(good));
    // One table block: the facts follow its CRC, the header's CRC follows them.
    const std::size_t facts_at = 40 + kKeyIndexHeadLen + 4 + 4;
    const std::size_t crc_at = facts_at + 20;
    ASSERT_EQ(load_at<std::uint32_t>(good, crc_at), crc32(ByteSpan(good).first(crc_at)));

    Bytes count_flipped = good;
    count_flipped[facts_at + 4] ^= std::byte{0x01};
    Bytes unknown_flag = good;
    unknown_flag[facts_at] |= std::byte{0x04};
    const std::uint32_t crc = crc32(ByteSpan(unknown_flag).first(crc_at));
    std::memcpy(unknown_flag.data() + crc_at, &crc, sizeof crc);
    EXPECT_FALSE(section.open(count_flipped));
    EXPECT_FALSE(section.open(unknown_flag));
}

TEST(KeyIndexTest, BuildingTheTableRefusesAKeyLiveTwice) {
    const std::vector<std::string> keys = {"x", "y", "x", "y"};
    const auto key_of = [&](NodeId id) { return std::string_view(keys[id]); };
    const auto twice = KeyIndex::build_table(keys.size(), std::vector<NodeId>{}, key_of);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().to_string(),
              "corrupt data: id map: live key \"x\" is held by ids 0 and 2");
    // Deleted slots may repeat a live key.
    EXPECT_TRUE(KeyIndex::build_table(keys.size(), std::vector<NodeId>{0, 1}, key_of));
}

// An IdMap over a base with its stored index: random inserts, removals, renames and lookups
// against a plain model, so that base keys deleted, renamed away, renamed back and inserted
// again are all met; a copy taken midway answers for itself.
TEST(KeyIndexTest, MapOverAStoredIndexBehavesLikeAPlainModel) {
    std::mt19937 rng(11);
    std::vector<std::string> keys;
    for (int i = 0; i < 2000; ++i) keys.push_back(fmt::format("base-{}", i));
    IdMapModel model = IdMapModel::over(std::move(keys), 9);
    const Section section(model.slots, {model.dead.begin(), model.dead.end()});
    auto index = section.open(section.file());
    ASSERT_TRUE(index);
    auto restored = mapped_snapshot::archived_to_idmap_indexed(section.ids, section.bytes, index);
    ASSERT_TRUE(restored) << restored.error().to_string();
    IdMap& map = *restored;
    EXPECT_EQ(map.base_index(), index);
    EXPECT_EQ(map.live_count(), model.live.size());

    const auto key = [&] {
        const int n = static_cast<int>(rng() % 4000);
        return n < 2000 ? fmt::format("base-{}", n) : fmt::format("k{}", n);
    };
    std::unique_ptr<IdMap> copy;
    IdMapModel at_copy;
    for (int step = 0; step < 20000; ++step) {
        if (step == 10000) {
            copy = std::make_unique<IdMap>(map);
            at_copy = model;
        }
        const std::string a = key();
        const unsigned op = rng() % 4;
        // Half of the renames move a key back to a base key.
        std::string b;
        if (op == 2) b = rng() % 2 ? key() : fmt::format("base-{}", rng() % 2000);
        ASSERT_NO_FATAL_FAILURE(model.step(map, op, a, b));
    }
    ASSERT_NO_FATAL_FAILURE(model.matches(map));
    for (int i = 0; i < 4000; ++i) {
        const std::string k = i < 2000 ? fmt::format("base-{}", i) : fmt::format("k{}", i);
        ASSERT_EQ(copy->get(k), at_copy.id_of(k)) << k;
    }
    EXPECT_EQ(copy->live_count(), at_copy.live.size());
}

}  // namespace
}  // namespace tervane
