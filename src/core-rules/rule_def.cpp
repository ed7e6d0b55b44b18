/*
 * Checks a RuleDef and its predicate tree against the rules that stored rules must satisfy,
 * returning the first failure's message or nothing. validate_pred recurses through All and Any via
 * validate_elements and checks each leaf's field and number. validate checks the required strings,
 * then the predicate, its nesting depth, and finally the approximate and via-hop combinations, in
 * that order.
 */
#include "core-rules/rule_def.h"

#include <cmath>

#include "common/overloaded.h"
#include "common/text_format.h"

namespace tervane {
namespace {

std::optional<std::string> validate_elements(const std::vector<Predicate>& elements,
                                             const char* empty_message) {
    // An empty All or Any is rejected here, in line with evaluate, where it never matches.
    if (elements.empty()) return std::string(empty_message);
    for (const Predicate& element : elements) {
        // Elements are checked in order, and the first failure, however deep, is returned
        // unchanged.
        if (auto failure = validate_pred(element)) return failure;
    }
    return std::nullopt;
}

std::optional<std::string> empty_field(const std::string& field) {
    if (field.empty()) return std::string("field must not be empty");
    return std::nullopt;
}

std::optional<std::string> ratio_in_unit(const std::string& field, double min,
                                         const char* what) {
    if (auto failure = empty_field(field)) return failure;
    // Written so that NaN fails too.
    if (!(min > 0.0 && min <= 1.0)) {
        // The bounds exclude 0 and include 1: a min of 0 fails and a min of 1 passes.
        return std::string(what) + " min must be in (0,1], got " + float_display(min);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> validate_pred(const Predicate& predicate) {
    return std::visit(
        Overloaded{
            [](const pred::KeyMatch& p) { return empty_field(p.field); },
            [](const pred::FieldEqual& p) { return empty_field(p.field); },
            [](const pred::Overlap& p) { return ratio_in_unit(p.field, p.min, "overlap"); },
            [](const pred::All& p) {
                return validate_elements(p.elements, "all() must have at least one predicate");
            },
            [](const pred::NumericWithin& p) -> std::optional<std::string> {
                if (auto failure = empty_field(p.field)) return failure;
                // Zero tolerance is allowed and means exact equality; negative, infinite and NaN
                // values are rejected.
                if (!std::isfinite(p.tolerance) || p.tolerance < 0.0) {
                    return "numeric_within tolerance must be finite and >= 0, got " +
                           float_display(p.tolerance);
                }
                return std::nullopt;
            },
            [](const pred::GeoRadius& p) -> std::optional<std::string> {
                if (auto failure = empty_field(p.field)) return failure;
                // Unlike tolerance, a radius of 0 is rejected, and the negated comparison rejects
                // NaN as well.
                if (!std::isfinite(p.km) || !(p.km > 0.0)) {
                    return "geo_radius km must be finite and > 0, got " + float_display(p.km);
                }
                return std::nullopt;
            },
            [](const pred::VectorSimilar& p) {
                return ratio_in_unit(p.field, p.min, "vector_similar");
            },
            [](const pred::Any& p) {
                return validate_elements(p.elements, "any() must have at least one predicate");
            },
        },
        predicate.node);
}

std::optional<std::string> validate(const RuleDef& rule) {
    const std::pair<const char*, const std::string*> required[] = {
        {"name", &rule.name},
        {"src_label", &rule.src_label},
        {"dst_label", &rule.dst_label},
        {"edge_type", &rule.edge_type},
    };
    // Checked in this order, so a rule missing both name and edge_type reports name.
    for (const auto& [field_name, value] : required) {
        if (value->empty()) return std::string(field_name) + " must not be empty";
    }
    if (auto failure = validate_pred(rule.predicate)) return failure;
    // Depth is checked after validate_pred, so a malformed element is reported before excess
    // nesting.
    if (const std::uint64_t depth = predicate_nesting_depth(rule.predicate);
        depth > kMaxPredicateNestingDepth) {
        return "predicate nesting depth " + std::to_string(depth) + " exceeds cap of 4";
    }
    // Approximate rules return early. They must be VectorSimilar-rooted and may not carry
    // via_label, and a via_edge on its own gets the pairing message. They never reach the
    // emptiness checks below.
    if (rule.approximate) {
        if (!is_vector_similar_rooted(rule.predicate)) {
            return std::string(
                "approximate=true requires a VectorSimilar-rooted predicate (VectorSimilar, or "
                "All whose first element is VectorSimilar)");
        }
        if (rule.via_label) return std::string("via-hop rules do not support approximate: true");
        if (rule.via_edge) {
            return std::string("via_label and via_edge must both be set or both absent");
        }
        return std::nullopt;
    }
    // Exactly one of the two being set is rejected. via_dir is not checked, since it only matters
    // for via-hop rules.
    if (rule.via_label.has_value() != rule.via_edge.has_value()) {
        return std::string("via_label and via_edge must both be set or both absent");
    }
    if (rule.via_label) {
        if (rule.via_label->empty()) return std::string("via_label must not be empty");
        if (rule.via_edge->empty()) return std::string("via_edge must not be empty");
    }
    return std::nullopt;
}

}  // namespace tervane
