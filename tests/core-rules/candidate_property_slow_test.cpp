/*
 * Runs the candidate completeness check over twenty seeds, with 400 trials of 60 nodes each.
 */
#include "candidate_property_support.h"

namespace tervane {
namespace {

TEST(CandidatePropertySlowTest, CandidatesContainEveryMatchManySeeds) {
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        testing::check_candidate_completeness(seed, 400, 60);
    }
}

}  // namespace
}  // namespace tervane
