// A crash before every file-system step, and an I/O error at every step, of a few random
// workloads of single mutations, batches, rules, views, Cypher writes and snapshots (see
// fault_workload.h); fault_injection_slow_test.cpp walks many more seeds.
#include <gtest/gtest.h>

#include "core-api/fault_workload.h"

namespace tervane {
namespace {

using testing::walk_every_step;

TEST(FaultInjectionTest, EveryCrashAndErrorPointOfAFewWorkloads) {
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
        walk_every_step(seed, 24, /*check_fresh=*/true);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace tervane
