/*
 * Checks AdjList, a set of uint32 neighbour ids held as a sorted array plus a pending tail that
 * takes pushes in arrival order, and merge_sorted_unique, which folds a loose list into a sorted
 * one. The tail is merged into the sorted array on the 33rd pending push. ids() borrows the sorted
 * array when nothing is pending and builds a merged copy otherwise. Removal shifts the sorted
 * array but fills a pending hole with the last pending id. A random run compares each step against
 * a std::set.
 */
#include "core-storage/adj_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace tervane {
namespace {

using Ids = std::vector<std::uint32_t>;

// Copies a span so it compares with Ids vectors.
Ids to_ids(std::span<const std::uint32_t> span) { return {span.begin(), span.end()}; }

// extra may be unsorted, repeat itself and repeat ids already in sorted; the result is sorted with
// each id once. The largest uint32 value in both inputs must appear once.
TEST(MergeSortedUniqueTest, Cases) {
    struct Case {
        Ids sorted;
        Ids extra;
        Ids expected;
    };
    const std::vector<Case> cases = {
        {{}, {}, {}},
        {{}, {3, 1, 3, 2}, {1, 2, 3}},
        {{1, 5, 9}, {}, {1, 5, 9}},
        {{1, 5, 9}, {9, 0, 5, 7, 7}, {0, 1, 5, 7, 9}},
        {{2, 4}, {10, 6, 8}, {2, 4, 6, 8, 10}},
        {{0, 4294967295u}, {4294967295u, 1}, {0, 1, 4294967295u}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(merge_sorted_unique(c.sorted, c.extra), c.expected);
    }
}

// Each push is smaller than every id present, so ids() must sort the pending part. With pushed =
// 41 - id, id 9 is the 32nd push (32 pending), id 8 the 33rd (0 pending) and id 1 the 40th (7
// pending).
TEST(AdjListTest, DescendingPushesStayAscendingAndMergeAtThirtyThree) {
    AdjList list;
    std::set<std::uint32_t> model;
    for (std::uint32_t id = 40; id >= 1; --id) {
        ASSERT_FALSE(list.contains(id));
        list.push(id);
        model.insert(id);
        const std::size_t pushed = 41 - id;
        // The tail is merged on the 33rd push and then refills.
        EXPECT_EQ(list.pending().size(), pushed <= 32 ? pushed : pushed - 33);
        EXPECT_EQ(list.ids().to_vector(), Ids(model.begin(), model.end())) << "after " << id;
        EXPECT_TRUE(list.contains(id));
    }
    EXPECT_EQ(list.size(), 40u);
}

TEST(AdjListTest, SettledReadBorrowsSortedArray) {
    AdjList list;
    // Thirty-three pushes of the even ids 0 to 64 end in a merge, leaving nothing pending.
    for (std::uint32_t id = 0; id < 33; ++id) list.push(id * 2);
    ASSERT_TRUE(list.pending().empty());
    const NeighborList ids = list.ids();
    EXPECT_TRUE(ids.is_borrowed());
    EXPECT_EQ(ids.ids().data(), list.sorted().data());

    // Now 1 is pending, so ids() builds a copy in which 1 sorts to index 1, right after 0.
    list.push(1);
    const NeighborList merged = list.ids();
    EXPECT_FALSE(merged.is_borrowed());
    EXPECT_EQ(merged.size(), 34u);
    EXPECT_EQ(merged[1], 1u);
}

TEST(AdjListTest, RemoveShiftsSortedAndFillsPendingHoleWithLast) {
    // Sorted holds 1, 3, 5, 7 and pending holds 20, 10, 30, 40 in push order. Removing 10 at
    // pending index 1 moves the last id, 40, into its place. Removing 30, now last, only shrinks
    // the tail.
    AdjList list = AdjList::from_sorted({1, 3, 5, 7});
    for (const std::uint32_t id : {20u, 10u, 30u, 40u}) list.push(id);

    EXPECT_TRUE(list.remove(3));
    EXPECT_EQ(to_ids(list.sorted()), (Ids{1, 5, 7}));
    EXPECT_TRUE(list.remove(10));
    EXPECT_EQ(to_ids(list.pending()), (Ids{20, 40, 30}));
    EXPECT_TRUE(list.remove(30));
    EXPECT_EQ(to_ids(list.pending()), (Ids{20, 40}));

    EXPECT_FALSE(list.remove(3));
    EXPECT_FALSE(list.remove(99));
    EXPECT_EQ(list.ids().to_vector(), (Ids{1, 5, 7, 20, 40}));
}

TEST(AdjListTest, MergeAfterRemovalsKeepsSetExact) {
    AdjList list = AdjList::from_sorted({0, 10, 20, 30});
    // The removal comes before the 33 descending pushes from 100 to 68, and the merge must not
    // bring 20 back.
    list.remove(20);
    for (std::uint32_t id = 100; id > 67; --id) list.push(id);  // 33 pushes: one merge
    ASSERT_TRUE(list.pending().empty());
    Ids expected{0, 10, 30};
    for (std::uint32_t id = 68; id <= 100; ++id) expected.push_back(id);
    EXPECT_EQ(to_ids(list.sorted()), expected);
}

// Random pushes of absent ids and removals, checked against a std::set after every step.
TEST(AdjListTest, MatchesSetModel) {
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        AdjList list;
        std::set<std::uint32_t> model;
        // Rounds alternate between a small universe, where removals often hit present ids, and a
        // larger one.
        const std::uint32_t universe = round % 2 == 0 ? 50 : 400;
        std::uniform_int_distribution<std::uint32_t> pick(0, universe - 1);
        for (int step = 0; step < 600; ++step) {
            const std::uint32_t id = pick(rng);
            const bool present = model.contains(id);
            ASSERT_EQ(list.contains(id), present);
            // About two thirds of steps push an absent id and the rest remove, whether or not the
            // id is present.
            if (rng() % 3 != 0) {
                if (!present) {
                    list.push(id);
                    model.insert(id);
                }
            } else {
                ASSERT_EQ(list.remove(id), present);
                model.erase(id);
            }
            ASSERT_LE(list.pending().size(), AdjList::kMaxPending);
            ASSERT_EQ(list.size(), model.size());
            ASSERT_EQ(list.ids().to_vector(), Ids(model.begin(), model.end()));
        }
    }
}

}  // namespace
}  // namespace tervane
