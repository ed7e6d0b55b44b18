/*
 * Exercises Topology's edge store: adjacency lists per type and direction, an edge count, and
 * per-node tombstone sets that record removals of edges not held in the lists. The helpers below
 * turn neighbor views and possibly-null tombstone sets into plain vectors for comparison. The
 * cases cover duplicates, unknown types and nodes, lists built in descending order, borrowed
 * versus copied neighbor views, removal from the lists versus tombstoning, and adopting prebuilt
 * adjacency with its consistency check. A randomized test compares the topology against a std::set
 * model.
 */
#include "core-storage/topology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace tervane {
namespace {

using Ids = std::vector<std::uint32_t>;

// Outgoing neighbors of a node under etype, copied into a vector for comparison.
Ids out_of(const Topology& topo, std::uint32_t etype, std::uint32_t node) {
    return topo.neighbors(etype, Direction::Out, node).to_vector();
}
Ids in_of(const Topology& topo, std::uint32_t etype, std::uint32_t node) {
    return topo.neighbors(etype, Direction::In, node).to_vector();
}
// A null tombstone set and an empty one both become an empty vector, so tests compare contents
// regardless of which one they got.
Ids set_ids(const TombstoneSet* set) {
    return set == nullptr ? Ids{} : Ids(set->begin(), set->end());
}

TEST(TopologyTest, AddTwiceCountsOnceAndIndexesBothWays) {
    Topology topo;
    // add_edge returns whether the edge was new; the duplicate add returns false and leaves the
    // count at 1.
    EXPECT_TRUE(topo.add_edge(0, 1, 2));
    EXPECT_FALSE(topo.add_edge(0, 1, 2));
    EXPECT_EQ(topo.edge_count(), 1u);
    EXPECT_EQ(out_of(topo, 0, 1), Ids{2});
    EXPECT_EQ(in_of(topo, 0, 2), Ids{1});
    // Node 2 has only an incoming edge, so its outgoing list is empty.
    EXPECT_TRUE(out_of(topo, 0, 2).empty());
    // Same endpoints, other type or other direction: separate edges.
    EXPECT_TRUE(topo.add_edge(1, 1, 2));
    // (0, 2, 1) reverses (0, 1, 2), so it counts as a distinct edge.
    EXPECT_TRUE(topo.add_edge(0, 2, 1));
    EXPECT_EQ(topo.edge_count(), 3u);
    EXPECT_TRUE(topo.is_consistent());
}

TEST(TopologyTest, UnknownTypeOrNodeHasNoNeighbors) {
    Topology topo;
    // A query on an empty topology returns an empty view rather than failing.
    EXPECT_TRUE(topo.neighbors(3, Direction::Out, 0).empty());
    topo.add_edge(3, 1, 2);
    EXPECT_TRUE(topo.neighbors(4, Direction::Out, 1).empty());
    EXPECT_TRUE(topo.neighbors(3, Direction::Out, 2).empty());
    EXPECT_TRUE(topo.neighbors(3, Direction::In, 1).empty());
    // Below the highest id held (an empty slot) and far beyond it.
    EXPECT_TRUE(topo.neighbors(3, Direction::Out, 0).empty());
    EXPECT_TRUE(topo.neighbors(3, Direction::Out, 1'000'000).empty());
    // adj_list reports a node beyond every list as nullptr, whereas neighbors gives an empty view.
    EXPECT_EQ(topo.adj_list(3, Direction::In, 1'000'000), nullptr);
}

TEST(TopologyTest, FortyDescendingEdgesReadAscendingAtEveryStep) {
    Topology topo;
    Ids expected;
    // Adding ids 40 down to 1 places each new id before all stored ones, so every step checks that
    // the list stays ascending rather than in insertion order. The expected vector grows by
    // inserting at its front.
    for (std::uint32_t dst = 40; dst >= 1; --dst) {
        ASSERT_TRUE(topo.add_edge(7, 1, dst));
        expected.insert(expected.begin(), dst);
        ASSERT_EQ(out_of(topo, 7, 1), expected) << "after adding " << dst;
        ASSERT_EQ(in_of(topo, 7, dst), Ids{1});
    }
    EXPECT_EQ(topo.edge_count(), 40u);
}

TEST(TopologyTest, SettledNeighborsBorrowStoredArray) {
    Topology topo;
    // After 33 adds to one list, neighbors returns a view that borrows the stored sorted array
    // instead of making a copy.
    for (std::uint32_t dst = 0; dst < 33; ++dst) topo.add_edge(0, 5, dst);
    const NeighborList settled = topo.neighbors(0, Direction::Out, 5);
    EXPECT_TRUE(settled.is_borrowed());
    // Borrowing means sharing memory: the view's data pointer equals that of the list's sorted
    // array.
    EXPECT_EQ(settled.ids().data(), topo.adj_list(0, Direction::Out, 5)->sorted().data());
    topo.add_edge(0, 5, 100);
    // One more add unsettles the list, and the view no longer borrows.
    EXPECT_FALSE(topo.neighbors(0, Direction::Out, 5).is_borrowed());
}

TEST(TopologyTest, RemoveFromOverlayVersusTombstone) {
    Topology topo;
    topo.add_edge(0, 1, 2);

    // remove_edge returns true only when it records a tombstone. An edge found in the lists is
    // simply deleted, so the result here is false.
    EXPECT_FALSE(topo.remove_edge(0, 1, 2));  // overlay edge: no tombstone
    EXPECT_EQ(topo.edge_count(), 0u);
    EXPECT_EQ(topo.out_tombstones_for(0, 1), nullptr);
    EXPECT_EQ(topo.in_tombstones_for(0, 2), nullptr);
    EXPECT_TRUE(out_of(topo, 0, 1).empty());
    EXPECT_TRUE(in_of(topo, 0, 2).empty());
    // Emptied lists and the type stay.
    EXPECT_EQ(topo.etypes(), Ids{0});
    EXPECT_NE(topo.adj_list(0, Direction::Out, 1), nullptr);

    EXPECT_TRUE(topo.remove_edge(0, 1, 2));  // not here: a base edge
    // (0, 1, 3) was never added, so removing it also records a tombstone, on the out side of 1 and
    // the in side of 3.
    EXPECT_TRUE(topo.remove_edge(0, 1, 3));
    EXPECT_TRUE(topo.remove_edge(0, 1, 2));  // again: recorded once
    EXPECT_EQ(set_ids(topo.out_tombstones_for(0, 1)), (Ids{2, 3}));
    EXPECT_EQ(set_ids(topo.in_tombstones_for(0, 2)), Ids{1});
    EXPECT_EQ(set_ids(topo.in_tombstones_for(0, 3)), Ids{1});
    EXPECT_EQ(topo.out_tombstones_for(1, 1), nullptr);
    // There are two tombstones, (0,1,2) and (0,1,3), although remove_edge returned true three
    // times.
    EXPECT_EQ(topo.tombstone_count(), 2u);
    EXPECT_EQ(topo.edge_count(), 0u);
    EXPECT_TRUE(topo.is_consistent());
}

TEST(TopologyTest, BaseEdgeRemovedThenReaddedStaysTombstoned) {
    Topology topo;
    // Removing an edge from an empty topology records a tombstone.
    EXPECT_TRUE(topo.remove_edge(2, 8, 9));
    EXPECT_TRUE(topo.add_edge(2, 8, 9));  // tombstones are not consulted
    EXPECT_EQ(out_of(topo, 2, 8), Ids{9});
    // Removing the re-added copy deletes it from the lists without adding a tombstone, so the
    // result is false.
    EXPECT_FALSE(topo.remove_edge(2, 8, 9));
    // The base copy must stay hidden after the overlay copy goes.
    EXPECT_EQ(set_ids(topo.out_tombstones_for(2, 8)), Ids{9});
    EXPECT_EQ(topo.edge_count(), 0u);
}

TEST(TopologyTest, RemoveFromPendingAndSortedParts) {
    Topology topo;
    for (std::uint32_t dst = 0; dst < 40; ++dst) topo.add_edge(0, 1, dst);  // 33 sorted, 7 pending
    // Removing 5 from the sorted part and 36 from the pending part, per the split noted above,
    // covers both parts.
    EXPECT_FALSE(topo.remove_edge(0, 1, 5));
    EXPECT_FALSE(topo.remove_edge(0, 1, 36));
    Ids expected;
    for (std::uint32_t dst = 0; dst < 40; ++dst) {
        if (dst != 5 && dst != 36) expected.push_back(dst);
    }
    EXPECT_EQ(out_of(topo, 0, 1), expected);
    // The reverse index is updated too: node 5 has no incoming edge left.
    EXPECT_TRUE(in_of(topo, 0, 5).empty());
    EXPECT_EQ(topo.edge_count(), 38u);
    EXPECT_TRUE(topo.is_consistent());
}

TEST(TopologyTest, EtypesAscending) {
    Topology topo;
    // Type 2 appears twice; the second add is a duplicate and changes nothing.
    for (const std::uint32_t etype : {5u, 2u, 9u, 2u}) topo.add_edge(etype, 0, 1);
    topo.remove_edge(11, 0, 1);  // a tombstone alone does not make a type present
    EXPECT_EQ(topo.etypes(), (Ids{2, 5, 9}));
}

TEST(TopologyTest, AdoptedAdjacencyIsCheckedByIsConsistent) {
    AdjacencyByType good;
    // good holds two edges of type 4, 1->2 and 1->3, with matching out and in lists.
    good[4].out.emplace(1, AdjList::from_sorted({2, 3}));
    good[4].in.emplace(2, AdjList::from_sorted({1}));
    good[4].in.emplace(3, AdjList::from_sorted({1}));
    // Loaders check the lists as read, before a Topology adopts them; both checks agree.
    const auto consistent = [](const AdjacencyByType& by_type, std::uint64_t edge_count) {
        const bool as_read = is_consistent(by_type, edge_count);
        EXPECT_EQ(Topology::from_adjacency(by_type, edge_count).is_consistent(), as_read);
        return as_read;
    };
    EXPECT_TRUE(consistent(good, 2));
    Topology adopted = Topology::from_adjacency(good, 2);
    EXPECT_TRUE(adopted.is_consistent());
    // Adopted lists read back directly, and the adopted topology accepts new edges and removals.
    EXPECT_EQ(out_of(adopted, 4, 1), (Ids{2, 3}));
    EXPECT_TRUE(adopted.add_edge(4, 3, 2));
    // The result is false because the adopted edge is in the lists, so no tombstone is recorded.
    EXPECT_FALSE(adopted.remove_edge(4, 1, 3));
    EXPECT_TRUE(adopted.is_consistent());

    EXPECT_FALSE(consistent(good, 3));  // wrong count
    AdjacencyByType one_sided = good;
    // Node 3 loses its incoming list, so the out edge 1->3 has no partner.
    one_sided[4].in.erase(3);
    EXPECT_FALSE(consistent(one_sided, 2));
    AdjacencyByType mismatched = good;
    // The in list claims 7->3, which no out list holds.
    mismatched[4].in[3] = AdjList::from_sorted({7});
    EXPECT_FALSE(consistent(mismatched, 2));
    AdjacencyByType unsorted = good;
    // from_sorted keeps {3, 2} as given, so the ascending-order check fails.
    unsorted[4].out[1] = AdjList::from_sorted({3, 2});
    EXPECT_FALSE(consistent(unsorted, 2));
}

// Random adds and removes over a few types and nodes, checked against a model of overlay
// edges and tombstones.
TEST(TopologyTest, MatchesSetModel) {
    using Edge = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;
    // The fixed seed gives every run the same sequence.
    std::mt19937 rng(11);
    for (int round = 0; round < 10; ++round) {
        Topology topo;
        std::set<Edge> edges;
        std::set<Edge> tombstones;
        // Even rounds use 6 nodes, so edges repeat often; odd rounds use 60, so lists grow longer.
        const std::uint32_t nodes = round % 2 == 0 ? 6 : 60;
        std::uniform_int_distribution<std::uint32_t> node(0, nodes - 1);
        std::uniform_int_distribution<std::uint32_t> etype(0, 2);
        for (int step = 0; step < 1500; ++step) {
            const Edge edge{etype(rng), node(rng), node(rng)};
            const auto [t, s, d] = edge;
            if (rng() % 4 != 0) {
                // Three steps in four are adds. An add is new exactly when std::set::insert
                // succeeds, which must match add_edge's return value.
                ASSERT_EQ(topo.add_edge(t, s, d), edges.insert(edge).second);
            } else {
                const bool was_here = edges.erase(edge) == 1;
                // A remove returns true exactly when the edge was absent from the model, and only
                // then is a tombstone expected. The std::set keeps repeated tombstones once, as
                // the topology does.
                ASSERT_EQ(topo.remove_edge(t, s, d), !was_here);
                if (!was_here) tombstones.insert(edge);
            }
            ASSERT_EQ(topo.edge_count(), edges.size());
        }
        ASSERT_TRUE(topo.is_consistent());
        ASSERT_EQ(topo.tombstone_count(), tombstones.size());
        // Every type and node is compared, including those never touched.
        for (std::uint32_t t = 0; t < 3; ++t) {
            for (std::uint32_t n = 0; n < nodes; ++n) {
                Ids out, in, out_dead, in_dead;
                // edges is ordered by (type, source, destination), so out and out_dead are already
                // ascending for a fixed type and source. in and in_dead are collected by
                // destination and need sorting.
                for (const auto& [et, s, d] : edges) {
                    if (et == t && s == n) out.push_back(d);
                    if (et == t && d == n) in.push_back(s);
                }
                for (const auto& [et, s, d] : tombstones) {
                    if (et == t && s == n) out_dead.push_back(d);
                    if (et == t && d == n) in_dead.push_back(s);
                }
                std::sort(in.begin(), in.end());
                std::sort(in_dead.begin(), in_dead.end());
                ASSERT_EQ(out_of(topo, t, n), out);
                ASSERT_EQ(in_of(topo, t, n), in);
                ASSERT_EQ(set_ids(topo.out_tombstones_for(t, n)), out_dead);
                ASSERT_EQ(set_ids(topo.in_tombstones_for(t, n)), in_dead);
            }
        }
    }
}

}  // namespace
}  // namespace tervane
