/*
 * Tests the k-means fit and the IVF cells that SideIndex builds on it: the FNV-1a hash, how many
 * centroids a fit gives and when it gives none, that a fixed seed repeats the same result, and a
 * SideIndex with a vector-cells spec going through fit, probe, drift counting on later inserts and
 * removes, and a save-and-restore. Vectors come from random_vectors scaled to unit length.
 */
#include "core-index/kmeans.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core-index/hnsw_test_support.h"
#include "core-rules/side_index.h"

namespace tervane {
namespace {

// Divides each random vector by its Euclidean norm, so every vector has length one.
std::vector<std::vector<double>> unit_vectors(std::size_t count, std::size_t dims,
                                              std::uint64_t seed) {
    auto vectors = testing::random_vectors(count, dims, seed);
    for (auto& v : vectors) {
        const double norm = euclidean_norm(v);
        for (double& x : v) x /= norm;
    }
    return vectors;
}

TEST(KmeansTest, Fnv1a) {
    // With no bytes to mix in, FNV-1a returns its 64-bit offset basis unchanged.
    EXPECT_EQ(fnv1a64(""), 14695981039346656037ull);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);
}

TEST(KmeansTest, CentroidCountAndDegenerateInputs) {
    const auto three = unit_vectors(3, 4, 1);
    const Centroids centroids = kmeans_fit(three, 4, 9);
    ASSERT_EQ(centroids.size(), 3u);
    // Every vector is its own cluster, so the centroids are the vectors themselves.
    for (const auto& v : three) {
        EXPECT_NE(std::find(centroids.begin(), centroids.end(), v), centroids.end());
    }
    EXPECT_TRUE(kmeans_fit(three, 0, 9).empty());
    EXPECT_TRUE(kmeans_fit({}, 4, 9).empty());
    // One vector here is empty and the other has one element; the fit returns no centroids.
    EXPECT_TRUE(kmeans_fit(std::vector<std::vector<double>>{{}, {1.0}}, 4, 9).empty());

    // 100 gives floor(sqrt(100)) = 10, but 10 gives 4 instead of 3 and 2,000,000 gives 1024
    // instead of 1414, so the count is held within a floor and a cap.
    EXPECT_EQ(ivf_cell_count(100), 10u);
    EXPECT_EQ(ivf_cell_count(10), 4u);
    EXPECT_EQ(ivf_cell_count(2000000), 1024u);
}

TEST(KmeansTest, DeterministicAndSeparatesClusters) {
    std::vector<std::vector<double>> vectors;
    for (int idx = 0; idx < 40; ++idx) {
        // Even indices lie near the x axis and odd ones near the y axis, each nudged by up to
        // 0.04, so two clusters are plain.
        const double wobble = 0.01 * (idx % 5);
        vectors.push_back(idx % 2 == 0 ? std::vector<double>{1.0, wobble}
                                       : std::vector<double>{-wobble, 1.0});
    }
    const Centroids a = kmeans_fit(vectors, 2, 77);
    EXPECT_EQ(a, kmeans_fit(vectors, 2, 77));
    ASSERT_EQ(a.size(), 2u);
    EXPECT_NE(nearest_centroid(std::vector<double>{1, 0}, a),
              nearest_centroid(std::vector<double>{0, 1}, a));
    // Vectors of another length take no part.
    vectors.push_back({5.0, 5.0, 5.0});
    // The 41st vector has a different length, yet the fit still gives two centroids.
    EXPECT_EQ(kmeans_fit(vectors, 2, 77).size(), 2u);
}

// A std::map keeps its elements in place, so references returned by add stay valid. emplace does
// not replace an id that is already present, so adding an id twice returns the first node.
class MapNodes {
public:
    const MapEvalNode& add(std::uint32_t id, Value value) {
        return nodes_.emplace(id, MapEvalNode("n" + std::to_string(id), {{"v", value}}))
            .first->second;
    }

private:
    std::map<std::uint32_t, MapEvalNode> nodes_;
};

Value list_of(const std::vector<double>& v) {
    ValueList list;
    for (double x : v) list.push_back(Value::Float(x));
    return Value::List(std::move(list));
}

TEST(IvfCellsTest, FitAssignProbeAndDrift) {
    const CandidateSpec cells{spec::ByVectorCells{"v"}};
    SideIndex side(Side::Destination);
    MapNodes nodes;
    const auto data = unit_vectors(100, 8, 5);
    for (std::uint32_t id = 0; id < data.size(); ++id) side.insert(cells, id, nodes.add(id, list_of(data[id])));
    // Node 500 holds a zero vector, so it has no direction.
    side.insert(cells, 500, nodes.add(500, list_of(std::vector<double>(8, 0.0))));
    EXPECT_EQ(side.drift(), 0u);  // no cells yet
    // Before a fit every stored vector is a candidate.
    EXPECT_EQ(side.candidates(cells, MapEvalNode("p", {{"v", list_of(data[0])}})).size(), 101u);

    side.fit_ivf_clusters("rule");
    EXPECT_EQ(side.centroids().size(), 10u);  // floor(sqrt(101))
    EXPECT_EQ(side.cell_assignment().size(), 100u);  // the zero vector gets no cell
    EXPECT_EQ(side.drift(), 0u);
    const NodeIdSet found = side.candidates(cells, MapEvalNode("p", {{"v", list_of(data[7])}}));
    EXPECT_TRUE(found.contains(7));
    EXPECT_LT(found.size(), 100u);  // one cell of ten
    EXPECT_TRUE(side.candidates(cells, MapEvalNode("p", {{"v", list_of(std::vector<double>(8, 0.0))}}))
                    .empty());

    // Snapshot taken right after the fit, before drift starts to build.
    const SideIvfState saved = side.ivf_state();
    side.insert(cells, 200, nodes.add(200, list_of(data[3])));
    // Drift counts each change since the fit: one insert makes it 1, and the remove makes it 2.
    EXPECT_EQ(side.drift(), 1u);
    EXPECT_EQ(side.cell_assignment().at(200), side.cell_assignment().at(3));
    side.remove(cells, 200, MapEvalNode("n200", {}));
    EXPECT_EQ(side.drift(), 2u);
    EXPECT_FALSE(side.cell_assignment().contains(200));

    // No fit and no node 500 here; loading the saved state alone must yield the same cells and the
    // same probe result.
    SideIndex restored(Side::Destination);
    for (std::uint32_t id = 0; id < data.size(); ++id) restored.insert(cells, id, nodes.add(id, list_of(data[id])));
    restored.load_ivf_state(saved);
    EXPECT_EQ(restored.ivf_state(), saved);
    EXPECT_EQ(restored.candidates(cells, MapEvalNode("p", {{"v", list_of(data[7])}})), found);

    // Same vectors, same rule name: the same cells.
    SideIndex again(Side::Destination);
    // Same vectors and same rule name as the first fit, and the fit reproduces the saved state
    // exactly.
    for (std::uint32_t id = 0; id < data.size(); ++id) again.insert(cells, id, nodes.add(id, list_of(data[id])));
    again.insert(cells, 500, nodes.add(500, list_of(std::vector<double>(8, 0.0))));
    again.fit_ivf_clusters("rule");
    EXPECT_EQ(again.ivf_state(), saved);
}

}  // namespace
}  // namespace tervane
