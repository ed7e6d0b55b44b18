// Long random mutation sequences against a rule, compared with the same rule created fresh
// over the graph.
#include <gtest/gtest.h>

#include "engine_random_graph.h"

namespace tervane {
namespace {

TEST(EngineDifferentialSlow, LongRunsEqualFresh) { testing::run_differential(25, 1500); }

}  // namespace
}  // namespace tervane
