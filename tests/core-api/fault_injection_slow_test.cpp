// The long run of fault_injection_test.cpp: many seeds, longer workloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "core-api/fault_workload.h"

namespace tervane {
namespace {

using testing::walk_every_step;

// Workloads that still find an open fault, without any injected fault needed: the live
// handle and the replay intern the edge type of a rule's derived edges at different points
// (FaultRegressionTest.DISABLED_RuleWithoutMatchesThenABatchReopens). Walked by the
// disabled test below.
constexpr std::array<std::uint64_t, 1> kOpenFaultSeeds = {106};

TEST(FaultInjectionSlowTest, EveryCrashAndErrorPointOfManyWorkloads) {
    for (std::uint64_t seed = 100; seed < 160; ++seed) {
        if (std::ranges::find(kOpenFaultSeeds, seed) != kOpenFaultSeeds.end()) continue;
        walk_every_step(seed, 48, /*check_fresh=*/true);
        if (HasFatalFailure()) return;
    }
}

TEST(FaultInjectionSlowTest, DISABLED_WorkloadsWithOpenFaults) {
    for (const std::uint64_t seed : kOpenFaultSeeds) {
        walk_every_step(seed, 48, /*check_fresh=*/true);
    }
}

}  // namespace
}  // namespace tervane
