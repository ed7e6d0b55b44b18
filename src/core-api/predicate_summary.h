// summarize_predicate: reduces a rule predicate to the PredicateSummary the inspection calls
// report. A leaf names its one field and its one threshold (Overlap and VectorSimilar: min,
// NumericWithin: tolerance, GeoRadius: km). All and Any carry the summaries of their parts in
// order, and their fields are the parts' field lists flattened, each field once, in the order
// first seen, so nested All/Any contribute every field below them.
#pragma once

#include "core-api/inspect_types.h"
#include "core-rules/predicate.h"

namespace tervane {

[[nodiscard]] PredicateSummary summarize_predicate(const Predicate& predicate);

}  // namespace tervane
