// GraphMatcher: finds the matches of MATCH patterns in the graph for the general engine.
// A match binds every variable of the patterns that the enclosing scope does not bind
// already; variables the scope binds constrain the match (a bound node must be the node at
// that position, a null binding matches nothing). Within one call relationships are
// distinct (no relationship is used twice by the same match), as openCypher requires.
//
// Order: pattern parts in written order; a part starts at its first bound node (or its
// first node), candidates in ascending node id, neighbours in ascending id per edge type,
// edge types in ascending symbol order.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core-query/lang/eval.h"

namespace tervane::lang {

// The variables a pattern list introduces (nodes, relationships, paths), in written
// order, without duplicates, skipping those for which `bound` is true.
template <typename IsBound>
void pattern_variables(std::span<const PatternPart> parts, const IsBound& bound,
                       std::vector<std::string>& out) {
    const auto add = [&](const std::optional<std::string>& name) {
        if (!name || bound(*name)) return;
        for (const std::string& have : out) {
            if (have == *name) return;
        }
        out.push_back(*name);
    };
    for (const PatternPart& part : parts) {
        add(part.path_var);
        add(part.start.var);
        for (const PatternHop& hop : part.hops) {
            add(hop.rel.var);
            add(hop.node.var);
        }
    }
}

class GraphMatcher final : public PatternMatcher {
public:
    GraphMatcher(const query::GraphView& view, const ValParams& params)
        : view_(view), params_(params) {}

    [[nodiscard]] Status match(std::span<const PatternPart> patterns, const Scope& scope,
                               const OnMatch& on_match) const override;

private:
    // The common `(v:L {id: expr, …})` alone, a fresh variable: answered by one key lookup
    // when no node stores an `id` other than its key; absent when the search must run.
    [[nodiscard]] std::optional<Status> match_by_key(std::span<const PatternPart> patterns,
                                                     const Scope& scope,
                                                     const OnMatch& on_match) const;

    const query::GraphView& view_;
    const ValParams& params_;
    // Whether any node stores an `id` other than its key, learnt once per matcher (one
    // execution, over a view that does not change) rather than once per matched row.
    mutable std::optional<bool> ids_stray_;
};

}  // namespace tervane::lang
