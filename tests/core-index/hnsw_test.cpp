#include "core-index/hnsw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "common/crc32.h"
#include "core-index/hnsw_codec.h"
#include "core-index/hnsw_test_support.h"

namespace tervane {
namespace {

using testing::random_vectors;

HnswIndex build(const std::vector<std::vector<double>>& data, std::uint64_t seed) {
    HnswIndex index(seed);
    for (std::uint32_t id = 0; id < data.size(); ++id) index.insert(id, data[id]);
    return index;
}

TEST(HnswTest, ZeroVectorsAreIgnored) {
    HnswIndex index(7);
    index.insert(1, std::vector<double>{0, 0});
    EXPECT_EQ(index.size(), 0u);
    EXPECT_FALSE(index.entry_point());
    index.insert(1, std::vector<double>{1, 0});
    index.insert(1, std::vector<double>{0, 0});  // keeps the existing entry
    EXPECT_EQ(index.nodes().at(1).vector, (std::vector<double>{1, 0}));
    EXPECT_TRUE(index.search(std::vector<double>{0, 0}, 3).empty());
    EXPECT_TRUE(index.search(std::vector<double>{}, 3).empty());
    EXPECT_TRUE(index.search(std::vector<double>{1, 0}, 0).empty());
}

TEST(HnswTest, SearchFewerThanKAndExactCopy) {
    HnswIndex index(7);
    index.insert(4, std::vector<double>{3, 4});
    index.insert(2, std::vector<double>{-1, 0.5});
    const std::vector<HnswHit> hits = index.search(std::vector<double>{6, 8}, 3);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].first, 4u);
    EXPECT_EQ(hits[0].second, 1.0);
    EXPECT_EQ(hits[1].first, 2u);
    EXPECT_LT(hits[1].second, 0.0);
}

TEST(HnswTest, ReinsertReplacesWithSameLevel) {
    const auto data = random_vectors(300, 8, 1);
    HnswIndex index = build(data, 99);
    const std::uint64_t level = index.nodes().at(17).level;
    EXPECT_EQ(level, index.draw_level(17));
    index.insert(17, std::vector<double>(8, 1.0));
    EXPECT_EQ(index.size(), 300u);
    EXPECT_EQ(index.nodes().at(17).level, level);
    const std::vector<HnswHit> hits = index.search(std::vector<double>(8, 2.0), 1);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].first, 17u);
    // Every link is symmetric enough to stay inside the graph.
    for (const auto& [id, node] : index.nodes()) {
        ASSERT_EQ(node.neighbors.size(), node.level + 1);
        for (std::size_t layer = 0; layer < node.neighbors.size(); ++layer) {
            EXPECT_LE(node.neighbors[layer].size(), layer == 0 ? 64u : 32u);
            for (std::uint32_t neighbor : node.neighbors[layer]) {
                EXPECT_TRUE(index.contains(neighbor));
                EXPECT_NE(neighbor, id);
            }
        }
    }
}

TEST(HnswTest, LevelDrawFollowsGeometricShape) {
    const HnswIndex index(0x1234);
    std::size_t above_zero = 0;
    std::uint64_t top = 0;
    for (std::uint32_t id = 0; id < 200000; ++id) {
        const std::uint64_t level = index.draw_level(id);
        above_zero += level > 0 ? 1 : 0;
        top = std::max(top, level);
    }
    // P(level >= 1) = 1/32.
    EXPECT_NEAR(static_cast<double>(above_zero) / 200000.0, 1.0 / 32.0, 0.002);
    EXPECT_LE(top, kHnswLevelCap);
    std::vector<std::uint64_t> levels_1;
    std::vector<std::uint64_t> levels_2;
    for (std::uint32_t id = 0; id < 2000; ++id) {
        levels_1.push_back(HnswIndex(1).draw_level(id));
        levels_2.push_back(HnswIndex(2).draw_level(id));
    }
    EXPECT_NE(levels_1, levels_2);
}

TEST(HnswTest, IdenticalBuildsAreEqualAndEncodeIdentically) {
    const auto data = random_vectors(400, 12, 3);
    HnswIndex a = build(data, 42);
    HnswIndex b = build(data, 42);
    a.remove(10);
    b.remove(10);
    EXPECT_EQ(a, b);
    const Bytes bytes = encode_hnsw(a);
    EXPECT_EQ(bytes, encode_hnsw(b));
    auto decoded = decode_hnsw(bytes);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(*decoded, a);
    EXPECT_EQ(encode_hnsw(*decoded), bytes);

    // A copy searches its own vectors once the original is gone.
    std::optional<HnswIndex> source = build(data, 42);
    HnswIndex copy(7);
    copy = *source;
    const std::vector<HnswHit> expected = source->search(data[3], 5);
    source.reset();
    EXPECT_EQ(copy.search(data[3], 5), expected);
    EXPECT_EQ(HnswIndex(copy).search(data[3], 5), expected);

    Bytes trailing = bytes;
    trailing.push_back(std::byte{7});
    EXPECT_TRUE(decode_hnsw(trailing));  // bytes after the layout are not examined
}

TEST(HnswTest, DecodeRefusesBrokenBlobs) {
    HnswIndex index(5);
    index.insert(1, std::vector<double>{1, 0});
    index.insert(2, std::vector<double>{0, 1});
    const Bytes bytes = encode_hnsw(index);
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        EXPECT_FALSE(decode_hnsw(ByteSpan(bytes).first(cut))) << cut;
    }
    Bytes bad_option = bytes;
    bad_option[bytes.size() - 8 - 4 - 1] = std::byte{2};
    EXPECT_FALSE(decode_hnsw(bad_option));

    // One node 1 of level 0 with vector {1} linking `neighbors`, entry point `entry`.
    const auto one_node = [](std::vector<std::uint32_t> neighbors, std::uint32_t entry) {
        Bytes out;
        ByteWriter w(out);
        w.u64(5);
        w.u64(1);
        w.u32(1);
        w.u64(0);
        w.u64(1);
        w.f64(1.0);
        w.u64(1);
        w.u64(neighbors.size());
        for (std::uint32_t id : neighbors) w.u32(id);
        w.u8(1);
        w.u32(entry);
        w.u64(0);
        return out;
    };
    EXPECT_TRUE(decode_hnsw(one_node({}, 1)));
    EXPECT_FALSE(decode_hnsw(one_node({9}, 1)));  // dangling link
    EXPECT_FALSE(decode_hnsw(one_node({}, 3)));   // missing entry point
}

// The encoder writes ids ascending; a blob that repeats an id is read as a map by id reads
// it, the later node winning, and checked after that.
TEST(HnswTest, DecodeKeepsTheLastNodeOfARepeatedId) {
    struct Node {
        std::uint32_t id;
        double x;
        std::vector<std::uint32_t> links;
    };
    const auto blob = [](const std::vector<Node>& nodes) {
        Bytes out;
        ByteWriter w(out);
        w.u64(5);
        w.u64(nodes.size());
        for (const Node& node : nodes) {
            w.u32(node.id);
            w.u64(0);
            w.u64(2);
            w.f64(node.x);
            w.f64(0.0);
            w.u64(1);
            w.u64(node.links.size());
            for (std::uint32_t id : node.links) w.u32(id);
        }
        w.u8(1);
        w.u32(2);
        w.u64(0);
        return out;
    };
    auto decoded = decode_hnsw(blob({{2, 1.0, {9}}, {1, 1.0, {2}}, {2, -1.0, {1}}}));
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->ids(), (std::vector<std::uint32_t>{1, 2}));
    const HnswIndex::NodeMap nodes = decoded->nodes();
    EXPECT_EQ(nodes.at(2).vector, (std::vector<double>{-1.0, 0.0}));
    EXPECT_EQ(nodes.at(2).neighbors, (std::vector<std::vector<std::uint32_t>>{{1}}));
    EXPECT_EQ(nodes.at(1).neighbors, (std::vector<std::vector<std::uint32_t>>{{2}}));
    // The dangling link of the replaced node is gone; one in the kept node is refused.
    EXPECT_FALSE(decode_hnsw(blob({{2, 1.0, {1}}, {1, 1.0, {2}}, {2, -1.0, {9}}})));
}

TEST(HnswTest, FlippedBytesNeverYieldAnUnsafeGraph) {
    const auto data = random_vectors(30, 4, 8);
    const Bytes bytes = encode_hnsw(build(data, 3));
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        for (std::uint8_t value : {0x00, 0x01, 0x7f, 0xff}) {
            Bytes flipped = bytes;
            flipped[at] = std::byte{value};
            Decoded<HnswIndex> decoded = decode_hnsw(flipped);
            if (!decoded) continue;
            // Whatever decodes must be safe to search and to change.
            decoded->search(data[0], 5);
            decoded->insert(1000, data[1]);
            decoded->remove(1000);
        }
    }
}

TEST(HnswTest, RemovingEntryPointElectsHighestLevelThenLargestId) {
    HnswIndex::NodeMap nodes;
    nodes[1] = HnswNode{0, {1.0, 0.0}, {{5, 9, 7}}};
    nodes[5] = HnswNode{2, {0.0, 1.0}, {{1, 9}, {9}, {9, 7}}};
    nodes[9] = HnswNode{2, {0.6, 0.8}, {{1, 5}, {5}, {5, 7}}};
    nodes[7] = HnswNode{3, {0.8, 0.6}, {{1}, {}, {5, 9}, {}}};
    HnswIndex index = HnswIndex::from_parts(1, nodes, 7, 3);
    index.remove(7);
    EXPECT_EQ(index.entry_point(), 9u);
    EXPECT_EQ(index.max_level(), 2u);
    EXPECT_EQ(index.nodes().at(1).neighbors[0], (std::vector<std::uint32_t>{5, 9}));
    EXPECT_EQ(index.nodes().at(5).neighbors[2], (std::vector<std::uint32_t>{9}));
    index.remove(9);
    index.remove(42);  // unknown: ignored
    EXPECT_EQ(index.entry_point(), 5u);
    index.remove(5);
    index.remove(1);
    EXPECT_FALSE(index.entry_point());
    EXPECT_EQ(index.max_level(), 0u);
    EXPECT_TRUE(index.search(std::vector<double>{1, 0}, 2).empty());
}

TEST(HnswTest, SeededBuildEncodesToPinnedBytes) {
    // Guards the exact graph (links, their order, the encoding) against changes to how it is
    // built; the checksum was taken from the straightforward reference build.
    const auto data = random_vectors(2000, 16, 21);
    HnswIndex index = build(data, 1234);
    index.remove(5);
    index.insert(5, data[6]);
    const Bytes bytes = encode_hnsw(index);
    EXPECT_EQ(bytes.size(), 531945u);
    EXPECT_EQ(crc32(bytes), 1433239859u);
    const auto queries = random_vectors(20, 16, 22);
    std::uint64_t hits_hash = 0;
    for (const auto& query : queries) {
        for (const auto& [id, similarity] : index.search(query, 10)) {
            hits_hash = hits_hash * 1000003u + id;
        }
    }
    EXPECT_EQ(hits_hash, 11914864339957764390u);
}

TEST(HnswTest, RecallOnSmallSet) {
    const auto data = random_vectors(2000, 16, 11);
    const HnswIndex index = build(data, 77);
    const auto queries = random_vectors(50, 16, 12);
    EXPECT_GE(testing::recall_at_k(index, data, queries, 10), 0.95);
}

// Tight clusters are where links to the closest nodes only leave whole clusters unreachable
// from the entry point. Queries are drawn like the data, and some are stored vectors.
TEST(HnswTest, RecallOnClusteredSet) {
    const auto data = testing::clustered_vectors(2000, 64, 50, 0.05, 5);
    const HnswIndex index = build(data, 77);
    auto queries = testing::clustered_vectors(60, 64, 50, 0.05, 5);
    queries.insert(queries.end(), data.begin(), data.begin() + 40);
    EXPECT_GE(testing::recall_at_k(index, data, queries, 10), 0.95);
    // Every node can be reached over layer 0 from the entry point.
    const HnswIndex::NodeMap nodes = index.nodes();
    std::vector<std::uint32_t> stack{*index.entry_point()};
    std::vector<bool> seen(data.size(), false);
    seen[stack.back()] = true;
    std::size_t reached = 1;
    while (!stack.empty()) {
        const std::uint32_t at = stack.back();
        stack.pop_back();
        for (const std::uint32_t next : nodes.at(at).neighbors[0]) {
            if (!seen[next]) {
                seen[next] = true;
                ++reached;
                stack.push_back(next);
            }
        }
    }
    EXPECT_EQ(reached, data.size());
}

// A graph restored from its bytes knows none of the link distances the writer cached; the
// pruning of a full list must still choose as the writer would, so the two go on to build
// the same graph. Clustered data with duplicate vectors makes ties in the pruning.
TEST(HnswTest, RestoredGraphGrowsAsTheOriginal) {
    auto data = testing::clustered_vectors(1500, 16, 12, 0.2, 9);
    for (std::size_t at = 0; at < data.size(); at += 10) data[at] = data[at / 2];
    HnswIndex original = build(std::vector(data.begin(), data.begin() + 700), 3);
    EXPECT_EQ(original, build(std::vector(data.begin(), data.begin() + 700), 3));
    auto restored = decode_hnsw(encode_hnsw(original));
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(*restored, original);
    for (std::uint32_t id = 700; id < data.size(); ++id) {
        original.insert(id, data[id]);
        restored->insert(id, data[id]);
    }
    EXPECT_EQ(encode_hnsw(*restored), encode_hnsw(original));
    EXPECT_EQ(encode_hnsw(original), encode_hnsw(build(data, 3)));
    for (const auto& query : testing::clustered_vectors(20, 16, 12, 0.2, 9)) {
        EXPECT_EQ(restored->search(query, 10), original.search(query, 10));
    }
}

}  // namespace
}  // namespace tervane

namespace tervane {
namespace {

// search_seeded starts from the upper-layer nodes and the nodes no layer-0 list names; the
// latter are counted as links are added, pruned and removed. A graph decoded from its bytes
// counts them afresh, so equal answers on both show the running counts are right.
TEST(HnswTest, SeededSearchKeepsItsStartsThroughRemovalsAndRestore) {
    const auto data = random_vectors(600, 8, 21);
    HnswIndex index = build(data, 9);
    for (std::uint32_t id = 0; id < data.size(); id += 7) index.remove(id);
    index.insert(7, data[8]);  // re-added after removal, with another vector
    auto restored = decode_hnsw(encode_hnsw(index));
    ASSERT_TRUE(restored) << restored.error().message;
    const auto queries = random_vectors(40, 8, 22);
    for (const auto& query : queries) {
        const std::vector<HnswHit> found = index.search_seeded(query, 32, 16);
        ASSERT_EQ(found.size(), 32u);
        EXPECT_TRUE(std::is_sorted(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second < b.second : a.first < b.first;
        }));
        for (const HnswHit& hit : found) EXPECT_TRUE(index.contains(hit.first));
        EXPECT_EQ(restored->search_seeded(query, 32, 16), found);
        EXPECT_EQ(HnswIndex(index).search_seeded(query, 32, 16), found);
    }
    // A width as large as the graph reaches every node from the seeds on this small set,
    // and an exact copy of a stored vector is at distance 0.
    const std::vector<HnswHit> all = index.search_seeded(data[8], index.size(), 16);
    EXPECT_EQ(all.size(), index.size());
    EXPECT_EQ(all.front().second, 0.0);
    EXPECT_TRUE(index.search_seeded(std::vector<double>(8, 0.0), 10, 4).empty());
    EXPECT_TRUE(HnswIndex(1).search_seeded(data[0], 10, 4).empty());
}

TEST(HnswTest, RemovingMostNodesCompactsStorageWithoutChangingTheGraph) {
    // Removing more than half the nodes repacks vectors and links; the graph, its searches
    // and later inserts must not notice, against a copy restored from the bytes before.
    const auto data = random_vectors(400, 12, 31);
    HnswIndex index = build(data, 17);
    for (std::uint32_t id = 0; id < data.size(); ++id) {
        if (id % 3 != 0) index.remove(id);
    }
    auto restored = decode_hnsw(encode_hnsw(index));
    ASSERT_TRUE(restored) << restored.error().message;
    const auto more = random_vectors(150, 12, 32);
    for (std::uint32_t at = 0; at < more.size(); ++at) {
        index.insert(1000 + at, more[at]);
        restored->insert(1000 + at, more[at]);
    }
    EXPECT_EQ(encode_hnsw(index), encode_hnsw(*restored));
    for (const auto& query : random_vectors(20, 12, 33)) {
        EXPECT_EQ(index.search(query, 10), restored->search(query, 10));
        EXPECT_EQ(index.search_seeded(query, 24, 8), restored->search_seeded(query, 24, 8));
    }
}

}  // namespace
}  // namespace tervane
