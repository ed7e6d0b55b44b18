/*
 * Gives each plan operator its printable name by looking it up with the variant index.
 */
#include "core-query/cypher/plan_op.h"

#include <array>

namespace tervane::cypher {

std::string_view op_name(const PlanOp& op) {
    // The array is sized by the variant's alternative count and listed in the same order, so the
    // index selects the matching name.
    static constexpr std::array<std::string_view, std::variant_size_v<PlanOp::Node>> kNames = {
        "ScanLabel", "ScanKey", "LookupProps", "Expand",       "JoinBound",    "Filter",
        "Project",   "Distinct", "OrderBy",    "Skip",         "Limit",        "Aggregate",
        "GroupAggregate", "VarExpand", "ShortestPath", "With", "Unwind", "LeftOuterApply",
    };
    return kNames[op.node.index()];
}

}  // namespace tervane::cypher
