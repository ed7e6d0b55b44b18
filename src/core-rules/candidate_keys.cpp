/*
 * Computes the keys a node is filed under in its side's index and the keys a node looks up on the
 * other side, for each CandidateSpec kind. add_index_keys walks the spec tree and adds each leaf's
 * keys to one shared set. add_probe_keys widens numeric and geo leaves so that values within
 * tolerance or radius meet on a shared key, and sends every other kind to add_index_keys. Union
 * and Intersect recurse in both, so a leaf adds the same keys wherever it sits in the tree.
 */
#include "core-rules/candidate_keys.h"

#include <cmath>

#include "common/overloaded.h"
#include "common/saturating.h"
#include "core-index/vector_math.h"

namespace tervane {
namespace {

// The widest span hi - lo that add_probe_keys still walks key by key; past it, only the bucket and
// its two neighbours are probed.
constexpr std::uint64_t kMaxNumericProbeBuckets = 64;

// The Str a KeyMatch compares: the source's field value or the destination's own key.
std::optional<ValueKey> key_match_key(const spec::ByKey& spec, Side side, const EvalNode& node) {
    if (side == Side::Destination) return ValueKey::Str(std::string(node.key()));
    const PropValue value = node.get(spec.field);
    // A missing or non-string field value gives the source no key, so it neither files nor probes
    // under this leaf.
    if (!value || !value->is_str()) return std::nullopt;
    return ValueKey::Str(value->as_str());
}

std::optional<double> numeric_value(const EvalNode& node, const std::string& field) {
    const PropValue value = node.get(field);
    if (!value) return std::nullopt;
    return as_finite_number(*value);
}

// A NaN, infinite or negative tolerance adds no numeric keys on either side.
bool usable_tolerance(double t) { return std::isfinite(t) && t >= 0.0; }

// Zero tolerance compares values exactly; -0.0 and 0.0 are equal numbers.
ValueKey exact_numeric_key(double v) { return ValueKey::Float(v == 0.0 ? 0.0 : v); }

std::optional<LatLon> point_of(const EvalNode& node, const std::string& field) {
    const PropValue value = node.get(field);
    if (!value) return std::nullopt;
    return as_latlon(*value);
}

bool has_vector(const EvalNode& node, const std::string& field) {
    const PropValue value = node.get(field);
    return value && as_numeric_list(*value).has_value();
}

}  // namespace

// Example: v = 0.75 and t = 0.3 give floor(2.5) = 2, while v = -0.1 gives floor(-0.33) = -1, so
// negative values round toward minus infinity rather than zero. A quotient that is infinite or NaN
// maps to bucket 0.
std::int64_t numeric_bucket(double v, double tolerance) {
    const double quotient = std::floor(v / tolerance);
    return std::isfinite(quotient) ? saturating_i64(quotient) : 0;
}

void add_index_keys(const CandidateSpec& spec, Side side, const EvalNode& node,
                    ValueKeySet& keys) {
    std::visit(
        Overloaded{
            [&](const spec::ByKey& s) {
                if (auto key = key_match_key(s, side, node)) keys.insert(std::move(*key));
            },
            [&](const spec::ByField& s) {
                const PropValue value = node.get(s.field);
                if (!value) return;
                if (auto key = ValueKey::from_value(*value)) keys.insert(std::move(*key));
            },
            [&](const spec::ByTokens& s) {
                const PropValue value = node.get(s.field);
                if (!value) return;
                // Each token of the list is its own key, so two nodes that share any token meet
                // under that key.
                if (auto tokens = list_tokens(*value)) keys.insert(tokens->begin(), tokens->end());
            },
            [&](const spec::ByNumeric& s) {
                if (!usable_tolerance(s.tolerance)) return;
                const std::optional<double> v = numeric_value(node, s.field);
                if (!v) return;
                // Zero tolerance skips bucketing, which would divide by zero.
                if (s.tolerance == 0.0) {
                    keys.insert(exact_numeric_key(*v));
                } else {
                    keys.insert(ValueKey::Int(numeric_bucket(*v, s.tolerance)));
                }
            },
            [&](const spec::ByGeo& s) {
                const std::optional<LatLon> point = point_of(node, s.field);
                if (!point) return;
                if (auto key = geo_index_key(*point, s.km)) keys.insert(ValueKey::Str(*key));
            },
            [&](const spec::ByVector& s) {
                // Every node with a vector is filed under the single key Bool(true), so a probing
                // node that has a vector reaches all of them.
                if (has_vector(node, s.field)) keys.insert(ValueKey::Bool(true));
            },
            [](const spec::ByVectorCells&) {},
            [](const spec::ByVectorApprox&) {},
            [&](const spec::Union& s) {
                for (const CandidateSpec& element : s.elements) {
                    add_index_keys(element, side, node, keys);
                }
            },
            [&](const spec::Intersect& s) {
                for (const CandidateSpec& element : s.elements) {
                    add_index_keys(element, side, node, keys);
                }
            },
        },
        spec.node);
}

void add_probe_keys(const CandidateSpec& spec, Side side, const EvalNode& node,
                    ProbeKeys& probe) {
    // Kinds without their own arm here (ByKey, ByField, ByTokens and the vector kinds) fall to the
    // generic arm, which passes the whole spec to add_index_keys, so they probe with exactly the
    // keys they are filed under.
    std::visit(
        Overloaded{
            [&](const spec::ByNumeric& s) {
                if (!usable_tolerance(s.tolerance)) return;
                const std::optional<double> v = numeric_value(node, s.field);
                if (!v) return;
                if (s.tolerance == 0.0) {
                    probe.keys.insert(exact_numeric_key(*v));
                    return;
                }
                // Example: v = 1.0 and t = 0.3 give bucket 3, so buckets 2, 3 and 4 are probed;
                // saturating_add keeps a bucket at either int64 end from overflowing.
                const std::int64_t bucket = numeric_bucket(*v, s.tolerance);
                for (std::int64_t delta = -1; delta <= 1; ++delta) {
                    probe.keys.insert(ValueKey::Int(saturating_add(bucket, delta)));
                }
                // Rounding of v / t can put two values within t of each other two buckets
                // apart (v = -5e-324 and 0.3 with t = 0.3), so the probe also spans the
                // buckets of the interval's ends, widened past any rounding error.
                const double slack = (std::abs(*v) + s.tolerance) * 0x1p-50;
                // For v = 1.0 and t = 0.3 these give lo = floor(0.7 / 0.3) = 2 and hi = floor(1.3
                // / 0.3) = 4, the same three buckets as above.
                const std::int64_t lo = numeric_bucket(*v - s.tolerance - slack, s.tolerance);
                const std::int64_t hi = numeric_bucket(*v + s.tolerance + slack, s.tolerance);
                // A wider span means |v / t| is so large that only values equal to v are
                // within t, and v's own bucket is probed already.
                if (lo > hi || static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) >
                                   kMaxNumericProbeBuckets) {
                    return;
                }
                // The loop stops on b == hi rather than testing b <= hi, so hi = INT64_MAX ends
                // without stepping past it; the unsigned difference above likewise keeps hi - lo
                // from overflowing.
                for (std::int64_t b = lo;; ++b) {
                    probe.keys.insert(ValueKey::Int(b));
                    if (b == hi) break;
                }
            },
            [&](const spec::ByGeo& s) {
                const std::optional<LatLon> point = point_of(node, s.field);
                // geo_probe_cells writes the cells within the radius into the probe; a node
                // without a point adds nothing.
                if (point) geo_probe_cells(*point, s.km, probe);
            },
            [&](const spec::Union& s) {
                // Recursing through add_probe_keys, not add_index_keys, keeps numeric and geo
                // leaves inside a group widened as well.
                for (const CandidateSpec& element : s.elements) {
                    add_probe_keys(element, side, node, probe);
                }
            },
            [&](const spec::Intersect& s) {
                for (const CandidateSpec& element : s.elements) {
                    add_probe_keys(element, side, node, probe);
                }
            },
            [&](const auto&) { add_index_keys(spec, side, node, probe.keys); },
        },
        spec.node);
}

ValueKeySet index_keys(const CandidateSpec& spec, Side side, const EvalNode& node) {
    ValueKeySet keys;
    add_index_keys(spec, side, node, keys);
    return keys;
}

ProbeKeys probe_keys(const CandidateSpec& spec, Side side, const EvalNode& node) {
    ProbeKeys probe;
    add_probe_keys(spec, side, node, probe);
    return probe;
}

}  // namespace tervane
