/*
 * Scores how well one source/destination node pair satisfies a predicate tree, giving a value in
 * [0, 1] or nothing for no match. evaluate dispatches on the predicate variant. Each leaf reads
 * the same named property from both nodes, converts it to the kind it needs and turns the
 * comparison into a score; KeyMatch instead compares the source property with the destination's
 * key. All and Any recurse through evaluate and combine their children's scores as a minimum and a
 * maximum. Nothing is kept between calls.
 */
#include "core-rules/predicate_eval.h"

#include <algorithm>
#include <cmath>

#include "common/overloaded.h"
#include "core-index/geo.h"
#include "core-index/vector_math.h"

namespace tervane {
namespace {

using Score = std::optional<double>;

// Matches only when the source property is a string equal to the destination's key, and the score
// is then always 1.
Score eval_key_match(const pred::KeyMatch& p, const EvalNode& src, const EvalNode& dst) {
    const PropValue value = src.get(p.field);
    if (!value || !value->is_str() || value->as_str() != dst.key()) return std::nullopt;
    return 1.0;
}

Score eval_field_equal(const pred::FieldEqual& p, const EvalNode& src, const EvalNode& dst) {
    const PropValue a = src.get(p.field);
    const PropValue b = dst.get(p.field);
    if (!a || !b) return std::nullopt;
    // Values that have no ValueKey form never match, even when both sides hold the same such
    // value.
    const std::optional<ValueKey> ka = ValueKey::from_value(*a);
    const std::optional<ValueKey> kb = ValueKey::from_value(*b);
    if (!ka || !kb || *ka != *kb) return std::nullopt;
    return 1.0;
}

Score eval_overlap(const pred::Overlap& p, const EvalNode& src, const EvalNode& dst) {
    const PropValue a = src.get(p.field);
    const PropValue b = dst.get(p.field);
    if (!a || !b) return std::nullopt;
    // A value that list_tokens cannot turn into a token set means no match.
    const std::optional<ValueKeySet> ta = list_tokens(*a);
    const std::optional<ValueKeySet> tb = list_tokens(*b);
    if (!ta || !tb) return std::nullopt;
    std::size_t shared = 0;
    for (const ValueKey& token : *ta) shared += tb->contains(token) ? 1 : 0;
    // The score is the Jaccard ratio, shared tokens over the size of the union. Example: {a,b,c}
    // and {b,c,d} share 2 of 4 distinct tokens, so they score 0.5, which then fails a min of 0.6.
    const std::size_t all = ta->size() + tb->size() - shared;
    if (shared == 0 || all == 0) return std::nullopt;
    const double score = static_cast<double>(shared) / static_cast<double>(all);
    // Written as a negation so that a NaN min rejects every pair.
    if (!(score >= p.min)) return std::nullopt;
    return score;
}

Score eval_numeric(const pred::NumericWithin& p, const EvalNode& src, const EvalNode& dst) {
    if (!std::isfinite(p.tolerance) || p.tolerance < 0.0) return std::nullopt;
    const PropValue a_value = src.get(p.field);
    if (!a_value) return std::nullopt;
    const std::optional<double> a = as_finite_number(*a_value);
    if (!a) return std::nullopt;
    const PropValue b_value = dst.get(p.field);
    if (!b_value) return std::nullopt;
    const std::optional<double> b = as_finite_number(*b_value);
    if (!b) return std::nullopt;
    // A zero tolerance accepts only exact equality, which also keeps the division below from
    // dividing by zero.
    if (p.tolerance == 0.0) {
        if (*a - *b == 0.0) return 1.0;
        return std::nullopt;
    }
    const double diff = std::abs(*a - *b);
    if (diff > p.tolerance) return std::nullopt;
    // The score falls off linearly: a=10, b=12.5 and tolerance 5 give diff 2.5 and score 0.5. A
    // diff equal to the tolerance still matches, with score 0.
    return 1.0 - diff / p.tolerance;
}

Score eval_geo(const pred::GeoRadius& p, const EvalNode& src, const EvalNode& dst) {
    if (!std::isfinite(p.km) || !(p.km > 0.0)) return std::nullopt;
    const PropValue a_value = src.get(p.field);
    const PropValue b_value = dst.get(p.field);
    if (!a_value || !b_value) return std::nullopt;
    const std::optional<LatLon> a = as_latlon(*a_value);
    const std::optional<LatLon> b = as_latlon(*b_value);
    if (!a || !b) return std::nullopt;
    const double dist = haversine_km(a->lat, a->lon, b->lat, b->lon);
    if (dist > p.km || !std::isfinite(dist)) return std::nullopt;
    // Same linear falloff by distance: two points 3 km apart with a 10 km radius score 0.7.
    return 1.0 - dist / p.km;
}

Score eval_vector(const pred::VectorSimilar& p, const EvalNode& src, const EvalNode& dst) {
    const PropValue a_value = src.get(p.field);
    if (!a_value) return std::nullopt;
    const std::optional<std::vector<double>> a = as_numeric_list(*a_value);
    if (!a) return std::nullopt;
    const PropValue b_value = dst.get(p.field);
    if (!b_value) return std::nullopt;
    const std::optional<std::vector<double>> b = as_numeric_list(*b_value);
    // Vectors of different lengths never match.
    if (!b || a->size() != b->size()) return std::nullopt;
    const std::optional<double> cos = cosine(*a, *b);
    if (!cos) return std::nullopt;
    // Caps the cosine at 1. The negated min check below then rejects anything under the threshold,
    // NaN included.
    const double score = std::min(*cos, 1.0);
    if (!(score >= p.min)) return std::nullopt;
    return score;
}

}  // namespace

std::optional<double> evaluate(const Predicate& predicate, const EvalNode& src,
                               const EvalNode& dst) {
    return std::visit(
        Overloaded{
            [&](const pred::KeyMatch& p) { return eval_key_match(p, src, dst); },
            [&](const pred::FieldEqual& p) { return eval_field_equal(p, src, dst); },
            [&](const pred::Overlap& p) { return eval_overlap(p, src, dst); },
            [&](const pred::NumericWithin& p) { return eval_numeric(p, src, dst); },
            [&](const pred::GeoRadius& p) { return eval_geo(p, src, dst); },
            [&](const pred::VectorSimilar& p) { return eval_vector(p, src, dst); },
            [&](const pred::All& p) -> Score {
                // An empty All never matches, rather than matching vacuously.
                if (p.elements.empty()) return std::nullopt;
                Score lowest;
                for (const Predicate& element : p.elements) {
                    const Score score = evaluate(element, src, dst);
                    // One failing element fails the whole conjunction and skips the rest.
                    // Otherwise the score is the weakest element's: 0.9 and 0.4 give 0.4.
                    if (!score) return std::nullopt;
                    if (!lowest || *score < *lowest) lowest = score;
                }
                return lowest;
            },
            [&](const pred::Any& p) -> Score {
                Score best;
                // Every element runs: no short cut.
                for (const Predicate& element : p.elements) {
                    const Score score = evaluate(element, src, dst);
                    // Keeps the highest score among the matching elements. With no elements or no
                    // match, best stays empty and Any does not match.
                    if (score && (!best || *score > *best)) best = score;
                }
                return best;
            },
        },
        predicate.node);
}

}  // namespace tervane
