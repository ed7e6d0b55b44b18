// CandidateSpec: how a rule's predicate turns into index keys, so that a changed node can
// fetch a small candidate set from the other side instead of scanning it. The variant index
// is the kind number used across the rule code.
//
// KeyMatch maps to ByKey, which depends on the side: sources are filed under their field
// value (a Str) and destinations under their node key, so probing from a source finds the
// destination its field names, and probing from a destination finds the sources naming it.
// This holds wherever the KeyMatch sits in the tree, so every branch of an Any or an All
// produces its candidates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core-rules/predicate.h"

namespace tervane {

// Which side of a rule a node or a side index belongs to.
enum class Side : std::uint8_t { Source = 0, Destination = 1 };

inline Side other_side(Side side) {
    return side == Side::Source ? Side::Destination : Side::Source;
}

struct CandidateSpec;

namespace spec {
struct ByKey {
    std::string field;
    bool operator==(const ByKey&) const = default;
};
struct ByField {
    std::string field;
    bool operator==(const ByField&) const = default;
};
struct ByTokens {
    std::string field;
    bool operator==(const ByTokens&) const = default;
};
struct ByNumeric {
    double tolerance = 0.0;
    std::string field;
    bool operator==(const ByNumeric&) const = default;
};
struct ByGeo {
    double km = 0.0;
    std::string field;
    bool operator==(const ByGeo&) const = default;
};
struct ByVector {
    std::string field;
    bool operator==(const ByVector&) const = default;
};
// IVF cells; no predicate maps here, the machinery serves persisted cell state.
struct ByVectorCells {
    std::string field;
    bool operator==(const ByVectorCells&) const = default;
};
struct ByVectorApprox {
    std::uint64_t k = 0;
    std::string field;
    bool operator==(const ByVectorApprox&) const = default;
};
struct Union {
    std::vector<CandidateSpec> elements;
    bool operator==(const Union&) const;
};
struct Intersect {
    std::vector<CandidateSpec> elements;
    bool operator==(const Intersect&) const;
};
}  // namespace spec

enum class CandidateSpecKind : std::uint8_t {
    ByKey = 0,
    ByField = 1,
    ByTokens = 2,
    ByNumeric = 3,
    ByGeo = 4,
    ByVector = 5,
    ByVectorCells = 6,
    ByVectorApprox = 7,
    Union = 8,
    Intersect = 9,
};

struct CandidateSpec {
    using Storage = std::variant<spec::ByKey, spec::ByField, spec::ByTokens, spec::ByNumeric,
                                 spec::ByGeo, spec::ByVector, spec::ByVectorCells,
                                 spec::ByVectorApprox, spec::Union, spec::Intersect>;
    Storage node;

    CandidateSpecKind kind() const { return static_cast<CandidateSpecKind>(node.index()); }
    bool operator==(const CandidateSpec&) const = default;
};

inline bool spec::Union::operator==(const Union& other) const {
    return elements == other.elements;
}
inline bool spec::Intersect::operator==(const Intersect& other) const {
    return elements == other.elements;
}

// KeyMatch → ByKey, FieldEqual → ByField, Overlap → ByTokens, NumericWithin → ByNumeric,
// GeoRadius → ByGeo, VectorSimilar → ByVector, Any → Union, All → Intersect.
CandidateSpec candidate_spec(const Predicate& predicate);
// As candidate_spec, but VectorSimilar → ByVectorApprox with k, also inside All (an Any
// maps as in candidate_spec).
CandidateSpec candidate_spec_approx_with_k(const Predicate& predicate, std::uint64_t k);

}  // namespace tervane
