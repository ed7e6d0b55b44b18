// The keys under which a side index files a node (index_keys) and the keys a node of the
// other side looks up (probe_keys), per CandidateSpec:
//   ByKey      sources: Str of the field value; destinations: Str of the node key
//   ByField    the value's key form
//   ByTokens   the list's token set
//   ByNumeric  tolerance t > 0: Int(floor(v / t)), probed with the buckets either side and
//              every bucket of [v - t, v + t] allowing for rounding;
//              t = 0: Float(v) with -0.0 as +0.0
//   ByGeo      the grid cell (geo_grid.h); probes cover every cell within the radius
//   ByVector   Bool(true) when the node has a vector
//   Union / Intersect: the union of the elements' keys; the vector cell and approximate
//   specs have no keys (the side index handles them directly).
#pragma once

#include <cstdint>

#include "core-index/geo_grid.h"
#include "core-rules/candidate_spec.h"
#include "core-rules/eval_node.h"

namespace tervane {

// floor(v / t) saturated to 64 bits, 0 for a non-finite quotient. REQUIRES: t > 0, finite.
std::int64_t numeric_bucket(double v, double tolerance);

// `side` is the side the node belongs to.
ValueKeySet index_keys(const CandidateSpec& spec, Side side, const EvalNode& node);
// `side` is the side the probing node belongs to; the keys are looked up on the other side.
ProbeKeys probe_keys(const CandidateSpec& spec, Side side, const EvalNode& node);

// Key material of one leaf spec, added to `keys` (for both, `side` as above).
void add_index_keys(const CandidateSpec& spec, Side side, const EvalNode& node,
                    ValueKeySet& keys);
void add_probe_keys(const CandidateSpec& spec, Side side, const EvalNode& node,
                    ProbeKeys& probe);

}  // namespace tervane
