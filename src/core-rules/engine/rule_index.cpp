#include "core-rules/engine/rule_index.h"

#include "core-rules/kmeans.h"

namespace tervane {

std::uint64_t approx_search_k(const RuleDef& rule) {
    constexpr std::uint64_t kDefaultK = 64;
    return rule.max_edges && *rule.max_edges > kDefaultK ? *rule.max_edges : kDefaultK;
}

RuleIndex make_rule_index(const RuleDef& rule) {
    RuleIndex index;
    index.spec = rule.approximate
                     ? candidate_spec_approx_with_k(rule.predicate, approx_search_k(rule))
                     : candidate_spec(rule.predicate);
    collect_fields(rule.predicate, index.fields);
    if (rule.approximate) {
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
    if (rule.is_via_hop()) {
        symbols.via_label = interner.get(*rule.via_label);
        symbols.via_edge = interner.get(*rule.via_edge);
    }
    return symbols;
}

}  // namespace tervane
