/*
 * Checks recall on a large random set: 10000 vectors of 64 dimensions, 200 unrelated queries, and
 * the top 10 compared against brute force.
 */
#include "core-index/hnsw.h"

#include <gtest/gtest.h>

#include "core-index/hnsw_test_support.h"

namespace tervane {
namespace {

TEST(HnswSlowTest, RecallAt10On10000Vectors64Dims) {
    const auto data = testing::random_vectors(10000, 64, 2024);
    HnswIndex index(0xfeedface);
    for (std::uint32_t id = 0; id < data.size(); ++id) index.insert(id, data[id]);
    const auto queries = testing::random_vectors(200, 64, 7);
    const double recall = testing::recall_at_k(index, data, queries, 10);
    // Printed so the measured figure shows even when the check passes.
    std::printf("recall@10 = %.4f\n", recall);
    EXPECT_GE(recall, 0.95);
}

}  // namespace
}  // namespace tervane
