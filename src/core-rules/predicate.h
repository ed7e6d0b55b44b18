// Predicate: the condition a rule checks on a (source, destination) pair, as a tree of eight
// variants. The variant index is the tag of the rule binary form, so the order never
// changes. Also the shape queries that the engine, validation and the candidate indexes
// share (rooting, nesting depth, default budget, fields read).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "absl/container/btree_set.h"

namespace tervane {

struct Predicate;

namespace pred {
// Source `field` is a Str equal to the destination's node key.
struct KeyMatch {
    std::string field;
    bool operator==(const KeyMatch&) const = default;
};
// Both `field` values have equal key forms.
struct FieldEqual {
    std::string field;
    bool operator==(const FieldEqual&) const = default;
};
// Jaccard ratio of the two lists' token sets is at least `min`.
struct Overlap {
    std::string field;
    double min = 0.0;
    bool operator==(const Overlap&) const = default;
};
struct All {
    std::vector<Predicate> elements;
    bool operator==(const All&) const;
};
struct NumericWithin {
    std::string field;
    double tolerance = 0.0;
    bool operator==(const NumericWithin&) const = default;
};
// Both values are [latitude, longitude] pairs at most `km` apart.
struct GeoRadius {
    std::string field;
    double km = 0.0;
    bool operator==(const GeoRadius&) const = default;
};
struct VectorSimilar {
    std::string field;
    double min = 0.0;
    bool operator==(const VectorSimilar&) const = default;
};
struct Any {
    std::vector<Predicate> elements;
    bool operator==(const Any&) const;
};
}  // namespace pred

enum class PredicateKind : std::uint8_t {
    KeyMatch = 0,
    FieldEqual = 1,
    Overlap = 2,
    All = 3,
    NumericWithin = 4,
    GeoRadius = 5,
    VectorSimilar = 6,
    Any = 7,
};
inline constexpr std::uint32_t kPredicateVariantCount = 8;

struct Predicate {
    using Storage = std::variant<pred::KeyMatch, pred::FieldEqual, pred::Overlap, pred::All,
                                 pred::NumericWithin, pred::GeoRadius, pred::VectorSimilar,
                                 pred::Any>;
    Storage node;

    PredicateKind kind() const { return static_cast<PredicateKind>(node.index()); }
    bool operator==(const Predicate&) const = default;
};

inline bool pred::All::operator==(const All& other) const { return elements == other.elements; }
inline bool pred::Any::operator==(const Any& other) const { return elements == other.elements; }

// The leaf's `field`; empty for All and Any.
std::string_view predicate_field(const Predicate& predicate);

// KeyMatch, or an All whose first element is KeyMatch-rooted (any depth of All).
[[nodiscard]] bool is_keymatch_rooted(const Predicate& predicate);
// The field of the rooting KeyMatch; empty when the predicate is not KeyMatch-rooted.
std::string_view keymatch_field(const Predicate& predicate);
// VectorSimilar, or an All whose first element is a VectorSimilar (one level only).
[[nodiscard]] bool is_vector_similar_rooted(const Predicate& predicate);

// 0 for a leaf; for All/Any 1 + the deepest element (1 when empty).
std::uint64_t predicate_nesting_depth(const Predicate& predicate);
// 1 for KeyMatch-rooted predicates, otherwise 32.
std::uint64_t default_max_edges(const Predicate& predicate);
// Adds every field named anywhere in the tree.
void collect_fields(const Predicate& predicate, absl::btree_set<std::string>& fields);

}  // namespace tervane
