#include "core-index/vector_column.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace tervane {
namespace {

// Every node a scan of each group meets, with its vector; a node met twice fails.
std::map<std::uint32_t, std::vector<double>> scanned(const VectorColumn& column) {
    std::map<std::uint32_t, std::vector<double>> out;
    for (const VectorColumn::Group& group : column.groups()) {
        for (std::size_t slot = 0; slot < group.slot_count(); ++slot) {
            const std::uint32_t id = group.ids()[slot];
            if (id == VectorColumn::kFreeSlot) continue;
            const NormedVector stored = group.at(slot);
            EXPECT_EQ(stored.values.size(), group.length());
            const bool fresh =
                out.emplace(id, std::vector<double>(stored.values.begin(), stored.values.end()))
                    .second;
            EXPECT_TRUE(fresh) << "node " << id << " has two slots";
        }
    }
    return out;
}

TEST(VectorColumnTest, ReplacingAcrossLengthsLeavesOneSlot) {
    VectorColumn column;
    column.put(4, std::vector<double>{3, 4});
    column.put(4, std::vector<double>{1, 0, 0});
    column.put(9, std::vector<double>{0, 2});
    EXPECT_EQ(scanned(column), (std::map<std::uint32_t, std::vector<double>>{
                                   {4, {1, 0, 0}}, {9, {0, 2}}}));
    const std::optional<NormedVector> nine = column.find(9);
    ASSERT_TRUE(nine);
    EXPECT_EQ(nine->norm, 2.0);
    EXPECT_EQ((*nine->checkpoints)[0], 2.0);
    // The freed slot of length 2 goes to the next vector of that length.
    column.put(1, std::vector<double>{1, 1});
    EXPECT_EQ(column.group(2)->slot_count(), 2u);
    EXPECT_TRUE(column.erase(4));
    EXPECT_FALSE(column.erase(4));
    EXPECT_FALSE(column.find(4));
    EXPECT_EQ(column.size(), 2u);
}

// Random puts and erases against a plain map: the scan, lookups, norms, checkpoint records
// and the count must always agree with it, and equality must not depend on slot order.
TEST(VectorColumnTest, AgreesWithAMapUnderRandomChanges) {
    std::mt19937_64 rng(3);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution(lo, hi)(rng); };
    VectorColumn column;
    std::map<std::uint32_t, std::vector<double>> model;
    for (int step = 0; step < 2000; ++step) {
        const auto id = static_cast<std::uint32_t>(pick(0, 40));
        if (pick(0, 2) == 0) {
            EXPECT_EQ(column.erase(id), model.erase(id) > 0);
        } else {
            std::vector<double> values(static_cast<std::size_t>(pick(1, 3)));
            for (double& x : values) x = pick(-3, 3) / 7.0;
            column.put(id, values);
            model[id] = values;
        }
        ASSERT_EQ(scanned(column), model) << "step " << step;
        ASSERT_EQ(column.size(), model.size());
    }
    VectorColumn rebuilt;
    for (auto it = model.rbegin(); it != model.rend(); ++it) rebuilt.put(it->first, it->second);
    EXPECT_EQ(rebuilt, column);
    for (const auto& [id, values] : model) {
        const std::optional<NormedVector> stored = column.find(id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->norm, euclidean_norm(values));
        EXPECT_EQ(*stored->checkpoints, checkpoint_record(values));
    }
    ASSERT_FALSE(model.empty());
    rebuilt.put(model.begin()->first, std::vector<double>{9});
    EXPECT_NE(rebuilt, column);
}

}  // namespace
}  // namespace tervane
