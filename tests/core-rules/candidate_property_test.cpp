/*
 * Runs the candidate completeness check once, with a fixed seed and 300 trials of 30 nodes.
 */
#include "candidate_property_support.h"

namespace tervane {
namespace {

TEST(CandidatePropertyTest, CandidatesContainEveryMatch) {
    testing::check_candidate_completeness(20261212, 300, 30);
}

}  // namespace
}  // namespace tervane
