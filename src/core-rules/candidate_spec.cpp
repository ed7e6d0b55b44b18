/*
 * Maps a Predicate tree onto a CandidateSpec tree of the same shape, with one leaf spec per leaf
 * predicate; when approx_k is present, it turns VectorSimilar leaves into ByVectorApprox.
 */
#include "core-rules/candidate_spec.h"

#include <optional>

#include "common/overloaded.h"

namespace tervane {
namespace {

// Declared ahead because map_predicate and map_group call each other to walk nested All and Any.
template <typename Group>
CandidateSpec map_group(const std::vector<Predicate>& elements,
                        const std::optional<std::uint64_t>& approx_k);

CandidateSpec map_predicate(const Predicate& predicate,
                            const std::optional<std::uint64_t>& approx_k) {
    return std::visit(
        Overloaded{
            [](const pred::KeyMatch& p) { return CandidateSpec{spec::ByKey{p.field}}; },
            [](const pred::FieldEqual& p) { return CandidateSpec{spec::ByField{p.field}}; },
            [](const pred::Overlap& p) { return CandidateSpec{spec::ByTokens{p.field}}; },
            [](const pred::NumericWithin& p) {
                return CandidateSpec{spec::ByNumeric{p.tolerance, p.field}};
            },
            [](const pred::GeoRadius& p) { return CandidateSpec{spec::ByGeo{p.km, p.field}}; },
            [&](const pred::VectorSimilar& p) {
                // With approx_k set, this gives ByVectorApprox for a leaf at the root or under any
                // chain of All, but never for one below an Any.
                if (approx_k) return CandidateSpec{spec::ByVectorApprox{*approx_k, p.field}};
                return CandidateSpec{spec::ByVector{p.field}};
            },
            [&](const pred::All& p) { return map_group<spec::Intersect>(p.elements, approx_k); },
            // Only All passes the approximate mapping down.
            [](const pred::Any& p) { return map_group<spec::Union>(p.elements, std::nullopt); },
        },
        predicate.node);
}

template <typename Group>
CandidateSpec map_group(const std::vector<Predicate>& elements,
                        const std::optional<std::uint64_t>& approx_k) {
    Group group;
    group.elements.reserve(elements.size());
    // Elements keep their order, and Union and Intersect compare their elements in order, so
    // mapping the same predicate twice gives specs that compare equal.
    for (const Predicate& element : elements) {
        group.elements.push_back(map_predicate(element, approx_k));
    }
    return CandidateSpec{std::move(group)};
}

}  // namespace

CandidateSpec candidate_spec(const Predicate& predicate) {
    return map_predicate(predicate, std::nullopt);
}

// k is passed on as given, so k = 0 also selects the approximate mapping.
CandidateSpec candidate_spec_approx_with_k(const Predicate& predicate, std::uint64_t k) {
    return map_predicate(predicate, k);
}

}  // namespace tervane
