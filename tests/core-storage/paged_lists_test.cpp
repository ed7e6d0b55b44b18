/*
 * Checks PagedLists, a container of adjacency lists indexed by node id, against a plain
 * vector-of-sets model. The comparison covers size, per-node contents, find lookups, the visiting
 * order of for_each_nonempty, and the independence of copies. Further checks require that pages
 * never written stay unallocated and that lists keep their addresses. The last test builds a
 * Topology at sparse ids, runs it through topology_to_csr and archive_csr, and compares the result
 * with rows and bytes built directly from a set of edges.
 */
#include "core-storage/paged_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "core-storage/mapped_snapshot/csr_convert.h"
#include "core-storage/topology.h"

namespace tervane {
namespace {

using Ids = std::vector<std::uint32_t>;

// Ids on both sides of page boundaries, and far beyond every other.
const Ids kSparseIds = {0, 1, 255, 256, 257, 511, 512, 4'000, 70'000, 70'001, 1'000'000};

// The plain array the lists replace: grown to the highest id written, empty lists between.
struct PlainModel {
    // One ordered set per node, so each expected list is ascending and free of duplicates.
    std::vector<std::set<std::uint32_t>> lists;

    void add(std::uint32_t node, std::uint32_t id) {
        // Grows to node + 1 so untouched nodes in between hold empty lists; the size_t widening
        // keeps node + 1 from wrapping at the u32 maximum.
        if (node >= lists.size()) lists.resize(std::size_t{node} + 1);
        lists[node].insert(id);
    }
};

// Every node below the model's size is compared through operator[] and find. The visit must then
// yield exactly the nonempty lists in ascending node order, and find one past the end must return
// null.
void expect_matches(const PagedLists& paged, const PlainModel& model) {
    ASSERT_EQ(paged.size(), model.lists.size());
    std::vector<std::pair<std::uint32_t, Ids>> visited;
    paged.for_each_nonempty([&visited](std::uint32_t node, const AdjList& list) {
        visited.emplace_back(node, list.ids().to_vector());
    });
    std::vector<std::pair<std::uint32_t, Ids>> expected;
    for (std::uint32_t node = 0; node < model.lists.size(); ++node) {
        const Ids ids(model.lists[node].begin(), model.lists[node].end());
        ASSERT_EQ(paged[node].ids().to_vector(), ids) << node;
        // Unlike find_mut in the next test, find is expected to return a list for every node below
        // size, including the gaps between sparse ids.
        ASSERT_NE(paged.find(node), nullptr);
        if (!ids.empty()) expected.emplace_back(node, ids);
    }
    EXPECT_EQ(visited, expected);  // ascending node order, empty lists skipped
    const auto beyond = static_cast<std::uint32_t>(model.lists.size());
    EXPECT_EQ(paged.find(beyond), nullptr);
}

TEST(PagedListsTest, MatchesPlainArrayAtSparseAndDenseIds) {
    // The fixed seed makes any failure reproducible.
    std::mt19937 rng(5);
    for (const bool sparse : {true, false}) {
        PagedLists paged;
        PlainModel model;
        expect_matches(paged, model);
        for (int step = 0; step < 3000; ++step) {
            // The sparse run hits only page-boundary and far ids, while the dense run spreads
            // writes over every id below 900.
            const std::uint32_t node = sparse ? kSparseIds[rng() % kSparseIds.size()]
                                              : static_cast<std::uint32_t>(rng() % 900);
            const std::uint32_t id = rng() % 50;
            AdjList& list = paged.at(node);
            // Skips ids already present, so the list mirrors the set, which ignores duplicates.
            if (!list.contains(id)) list.push(id);
            model.add(node, id);
        }
        expect_matches(paged, model);

        // A copy owns its pages; the original is unchanged by writes to it.
        PagedLists copy = paged;
        // The copy diverges from the model: it gains a list past the highest id, and node 0 loses
        // its first id. The original must still match the model.
        copy.at(kSparseIds.back() + 1).push(7);
        copy.at(0).remove(*copy[0].ids().begin());
        expect_matches(paged, model);
        paged = copy;
        // The copy wrote at kSparseIds.back() + 1 = 1'000'001, so after assignment the size is
        // 1'000'002 in both the sparse and the dense run.
        EXPECT_EQ(paged.size(), std::size_t{kSparseIds.back()} + 2);
    }
}

TEST(PagedListsTest, UnwrittenPagesReadEmptyWithoutAllocating) {
    PagedLists paged;
    // A single write at node 1'000'000 makes the size 1'000'001, while every lower node reads as
    // empty.
    paged.at(1'000'000).push(3);
    EXPECT_EQ(paged.size(), 1'000'001u);
    EXPECT_TRUE(paged[0].empty());
    EXPECT_TRUE(paged[999'999].empty());
    // find_mut returns null both for a node whose page was never written and for a node at or
    // beyond size.
    EXPECT_EQ(paged.find_mut(0), nullptr);  // its page was never written
    ASSERT_NE(paged.find_mut(1'000'000), nullptr);
    EXPECT_EQ(paged.find_mut(1'000'001), nullptr);
    // A list keeps its address as other pages come and go.
    const AdjList* kept = &paged[1'000'000];
    // Writes nodes 0, 97, …, 4947, which allocates new pages; the far list's address must survive
    // this.
    for (std::uint32_t node = 0; node < 5'000; node += 97) paged.at(node).push(1);
    EXPECT_EQ(&paged[1'000'000], kept);
}

// The snapshot writer reads the overlay through topology_to_csr: at sparse ids its rows, and
// so the section's bytes, are those of the plain lists.
TEST(PagedListsTest, TopologyAtSparseIdsWritesTheRowsOfThePlainLists) {
    using Edge = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;
    std::mt19937 rng(9);
    Topology topo;
    std::set<Edge> edges;
    for (int step = 0; step < 2000; ++step) {
        const Edge edge{static_cast<std::uint32_t>(rng() % 3),
                        kSparseIds[rng() % kSparseIds.size()],
                        kSparseIds[rng() % kSparseIds.size()]};
        const auto [t, s, d] = edge;
        // About four steps in five add an edge; the rest remove an edge only when the set held it,
        // so the topology and the set stay in step.
        if (rng() % 5 != 0) {
            // add_edge must report whether the edge was new, exactly as set insertion does.
            ASSERT_EQ(topo.add_edge(t, s, d), edges.insert(edge).second);
        } else if (edges.erase(edge) == 1) {
            ASSERT_FALSE(topo.remove_edge(t, s, d));
        }
    }
    ASSERT_TRUE(topo.is_consistent());

    // Expected rows follow topo.etypes() order. Out rows ascend by source with targets ascending,
    // because the set orders by (type, source, target). In rows ascend by target.
    mapped_snapshot::CsrData expected;
    expected.edge_count = edges.size();
    for (const std::uint32_t t : topo.etypes()) {
        std::map<std::uint32_t, Ids> out;
        std::map<std::uint32_t, Ids> in;
        for (const auto& [et, s, d] : edges) {
            if (et != t) continue;
            out[s].push_back(d);
            in[d].push_back(s);
        }
        mapped_snapshot::CsrEtype rows{t, {}, {}};
        for (auto& [node, ids] : out) rows.out.push(node, ids);
        for (auto& [node, ids] : in) {
            // The set orders by source first, so the sources collected for one target already
            // ascend; the sort makes that order explicit.
            std::sort(ids.begin(), ids.end());
            rows.in.push(node, ids);
        }
        expected.etypes.push_back(std::move(rows));
    }
    const mapped_snapshot::CsrData written = mapped_snapshot::topology_to_csr(topo);
    // The rows are compared first as structures and then as archived bytes, so the section the
    // writer emits equals the one built from the plain lists.
    EXPECT_EQ(written, expected);
    const auto bytes = mapped_snapshot::archive_csr(written);
    const auto expected_bytes = mapped_snapshot::archive_csr(expected);
    ASSERT_TRUE(bytes && expected_bytes);
    EXPECT_EQ(*bytes, *expected_bytes);
}

}  // namespace
}  // namespace tervane
