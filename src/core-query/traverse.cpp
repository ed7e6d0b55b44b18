/*
 * Builds the edge-type filter for a hop and collects a node's edges by running for_each_edge to
 * completion, in its order.
 */
#include "core-query/traverse.h"

namespace tervane::query {

EtypeFilter etype_filter(const GraphView& view, const std::optional<std::string>& etype) {
    if (!etype) return std::nullopt;
    EtypeFilter filter(std::in_place);
    // A name that is not interned leaves the filter engaged but empty, so no type matches rather
    // than every type.
    if (const auto id = view.interner.get(*etype)) filter->push_back(*id);
    return filter;
}

std::vector<cell::Rel> traverse::expand(const GraphView& view, NodeId node,
                                        const EtypeFilter& filter, cypher::RelDir dir) {
    std::vector<cell::Rel> edges;
    for_each_edge(view, node, filter, dir, [&](const cell::Rel& edge) {
        edges.push_back(edge);
        return true;
    });
    return edges;
}

}  // namespace tervane::query
