// Random mutation sequences against a rule, compared with the same rule created fresh over
// the graph.
#include <gtest/gtest.h>

#include "engine_random_graph.h"

namespace tervane {
namespace {

TEST(EngineDifferential, IncrementalEqualsFresh) { testing::run_differential(5, 400); }

}  // namespace
}  // namespace tervane
