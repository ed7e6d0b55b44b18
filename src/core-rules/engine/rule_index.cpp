/*
 * Builds the per-rule state the engine works with. make_rule_index picks a rule's budget
 * bookkeeping: ranked groups for a budgeted FieldEqual predicate, kept best k for other budgeted
 * exact plain rules. It also derives the candidate spec and its ByKey sub-spec, collects the
 * fields the predicate reads, and seeds HNSW graphs for approximate rules. resolve_symbols maps
 * the rule's label and edge names to interned symbols. The helpers walk a CandidateSpec tree
 * through its Union and Intersect nodes and treat every other node kind as a leaf.
 */
#include "core-rules/engine/rule_index.h"

#include <algorithm>

#include "common/overloaded.h"
#include "core-index/kmeans.h"

namespace tervane {
namespace {

// Walks depth-first, so leaves keep their left-to-right order. ByKey leaves nested under an
// Intersect land in the same flat list as those under a Union.
void collect_key_leaves(const CandidateSpec& spec, std::vector<CandidateSpec>& out) {
    if (std::holds_alternative<spec::ByKey>(spec.node)) {
        out.push_back(spec);
    } else if (const auto* group = std::get_if<spec::Union>(&spec.node)) {
        for (const CandidateSpec& element : group->elements) collect_key_leaves(element, out);
    } else if (const auto* group = std::get_if<spec::Intersect>(&spec.node)) {
        for (const CandidateSpec& element : group->elements) collect_key_leaves(element, out);
    }
}

std::optional<CandidateSpec> key_leaves(const CandidateSpec& spec) {
    std::vector<CandidateSpec> leaves;
    collect_key_leaves(spec, leaves);
    if (leaves.empty()) return std::nullopt;
    return CandidateSpec{spec::Union{std::move(leaves)}};
}

}  // namespace

std::uint64_t approx_search_k(const RuleDef& rule) {
    constexpr std::uint64_t kDefaultK = 64;
    // For example, an unset max_edges or max_edges 10 gives 64, and max_edges 100 gives 100.
    return rule.max_edges && *rule.max_edges > kDefaultK ? *rule.max_edges : kDefaultK;
}

namespace {

// Sets `field` to the first ByVectorApprox field met; false once a second one differs.
bool collect_approx_field(const CandidateSpec& spec, const std::string*& field) {
    return std::visit(
        Overloaded{
            [&](const spec::Union& s) {
                // all_of stops at the first false, so a conflict anywhere ends the whole walk. A
                // group with no elements counts as true.
                return std::ranges::all_of(s.elements, [&](const CandidateSpec& element) {
                    return collect_approx_field(element, field);
                });
            },
            [&](const spec::Intersect& s) {
                return std::ranges::all_of(s.elements, [&](const CandidateSpec& element) {
                    return collect_approx_field(element, field);
                });
            },
            [&](const spec::ByVectorApprox& s) {
                if (field != nullptr && *field != s.field) return false;
                // field points into the spec, so the pointer that approx_graph_field returns is
                // only valid while the spec lives.
                field = &s.field;
                return true;
            },
            [](const auto&) { return true; },
        },
        spec.node);
}

}  // namespace

const std::string* approx_graph_field(const CandidateSpec& spec) {
    const std::string* field = nullptr;
    return collect_approx_field(spec, field) ? field : nullptr;
}

const std::string* ranked_field(const RuleDef& rule) {
    if (rule.is_via_hop() || rule.approximate || !rule.max_edges) return nullptr;
    const auto* field_equal = std::get_if<pred::FieldEqual>(&rule.predicate.node);
    return field_equal == nullptr ? nullptr : &field_equal->field;
}

RuleIndex make_rule_index(const RuleDef& rule) {
    RuleIndex index;
    // The two budgets exclude each other: a ranked rule never also gets kept. Via-hop and
    // approximate rules get neither, even when max_edges is set.
    if (const std::string* field = ranked_field(rule)) {
        index.ranked.emplace(*field);
    } else if (rule.max_edges && !rule.is_via_hop() && !rule.approximate) {
        index.kept.emplace(*rule.max_edges);
    }
    index.spec = rule.approximate
                     ? candidate_spec_approx_with_k(rule.predicate, approx_search_k(rule))
                     : candidate_spec(rule.predicate);
    index.key_spec = key_leaves(index.spec);
    collect_fields(rule.predicate, index.fields);
    if (rule.approximate) {
        // Both sides share one seed derived from the rule name, so rebuilding the same rule always
        // seeds its graphs the same way.
        const std::uint64_t seed = fnv1a64(rule.name);
        index.source.enable_hnsw(seed);
        index.destination.enable_hnsw(seed);
    }
    return index;
}

RuleSymbols resolve_symbols(const RuleDef& rule, const Interner& interner) {
    RuleSymbols symbols;
    symbols.src_label = interner.get(rule.src_label);
    symbols.dst_label = interner.get(rule.dst_label);
    // Via symbols are resolved only for via-hop rules, and this assumes such a rule carries both
    // via_label and via_edge. For other rules they stay absent.
    if (rule.is_via_hop()) {
        symbols.via_label = interner.get(*rule.via_label);
        symbols.via_edge = interner.get(*rule.via_edge);
    }
    return symbols;
}

}  // namespace tervane
