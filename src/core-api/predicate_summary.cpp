/*
 * Builds inspection summaries of rule predicates by visiting the predicate variant: each leaf kind
 * becomes a one-field summary with its threshold copied, and All and Any recurse into their
 * elements through summarize_predicate, so the recursion is as deep as the predicate's nesting.
 */
#include "core-api/predicate_summary.h"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/overloaded.h"

namespace tervane {
namespace {

// Threshold members other than the one a caller sets stay at PredicateSummary's defaults.
PredicateSummary leaf(const char* kind, const std::string& field) {
    PredicateSummary summary;
    summary.kind = kind;
    summary.fields.push_back(field);
    return summary;
}

PredicateSummary composite(const char* kind, const std::vector<Predicate>& elements) {
    PredicateSummary summary;
    summary.kind = kind;
    std::vector<PredicateSummary> parts;
    parts.reserve(elements.size());
    for (const Predicate& element : elements) {
        // Recursing here flattens nested fields: all[key_match(a), any[field_equal(b),
        // overlap(a)]] gives fields [a, b], with a seen once.
        PredicateSummary part = summarize_predicate(element);
        for (const std::string& field : part.fields) {
            // Predicates are a few fields at most: a linear search keeps first-seen order.
            if (std::find(summary.fields.begin(), summary.fields.end(), field) ==
                summary.fields.end()) {
                summary.fields.push_back(field);
            }
        }
        parts.push_back(std::move(part));
    }
    summary.parts = std::move(parts);
    return summary;
}

}  // namespace

// Every alternative of the variant has a branch.
PredicateSummary summarize_predicate(const Predicate& predicate) {
    return std::visit(Overloaded{
                          [](const pred::KeyMatch& p) { return leaf("key_match", p.field); },
                          [](const pred::FieldEqual& p) { return leaf("field_equal", p.field); },
                          [](const pred::Overlap& p) {
                              PredicateSummary summary = leaf("overlap", p.field);
                              summary.min = p.min;
                              return summary;
                          },
                          [](const pred::NumericWithin& p) {
                              PredicateSummary summary = leaf("numeric_within", p.field);
                              summary.tolerance = p.tolerance;
                              return summary;
                          },
                          [](const pred::GeoRadius& p) {
                              PredicateSummary summary = leaf("geo_radius", p.field);
                              summary.km = p.km;
                              return summary;
                          },
                          [](const pred::VectorSimilar& p) {
                              PredicateSummary summary = leaf("vector_similar", p.field);
                              summary.min = p.min;
                              return summary;
                          },
                          [](const pred::All& p) { return composite("all", p.elements); },
                          [](const pred::Any& p) { return composite("any", p.elements); },
                      },
                      predicate.node);
}

}  // namespace tervane
