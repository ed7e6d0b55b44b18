// RuleDef: one rule as callers define it and as the log and snapshots store it. The field
// order is the order of the rule binary form. A rule with both via_label and via_edge set
// is a via-hop rule: its predicate compares an intermediate node with the destination.
//
// validate returns the first problem as a message; the database wraps it into RuleInvalid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core-rules/predicate.h"
#include "core-storage/direction.h"

namespace tervane {

struct RuleDef {
    std::string name;
    std::string src_label;
    std::string dst_label;
    Predicate predicate;
    std::string edge_type;
    std::optional<std::string> weight_prop;
    std::optional<std::uint64_t> max_edges;
    bool approximate = false;
    std::optional<std::string> via_label;
    std::optional<std::string> via_edge;
    // Absent means Out; ignored unless the rule is a via-hop rule.
    std::optional<Direction> via_dir;

    bool is_via_hop() const { return via_label.has_value() && via_edge.has_value(); }
    bool operator==(const RuleDef&) const = default;
};

inline constexpr std::uint64_t kMaxPredicateNestingDepth = 4;

// Empty when the rule is valid, else the first failure's message.
[[nodiscard]] std::optional<std::string> validate(const RuleDef& rule);
[[nodiscard]] std::optional<std::string> validate_pred(const Predicate& predicate);

}  // namespace tervane
