// The long run of fault_injection_test.cpp: many seeds, longer workloads.
#include <gtest/gtest.h>

#include <cstdint>

#include "core-api/fault_workload.h"

namespace tervane {
namespace {

using testing::walk_every_step;

TEST(FaultInjectionSlowTest, EveryCrashAndErrorPointOfManyWorkloads) {
    for (std::uint64_t seed = 100; seed < 160; ++seed) {
        walk_every_step(seed, 48, /*check_fresh=*/true);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace tervane
