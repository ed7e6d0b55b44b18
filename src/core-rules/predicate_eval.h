// evaluate: whether a predicate holds for one (source, destination) pair, and with what
// match score in [0, 1]. Never fails: a missing, mistyped, out-of-range or non-finite
// property, or a parameter that validation would reject, means no match.
#pragma once

#include <optional>

#include "core-rules/eval_node.h"
#include "core-rules/predicate.h"

namespace tervane {

[[nodiscard]] std::optional<double> evaluate(const Predicate& predicate, const EvalNode& src,
                                             const EvalNode& dst);

}  // namespace tervane
