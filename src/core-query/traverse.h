// traverse: the edges of one node for a pattern hop. Types are visited in ascending id order
// (an explicit filter sorted and de-duplicated, else every type of the topology); per type,
// outgoing edges (Right, Undirected) then incoming ones (Left, Undirected), each in
// ascending neighbour order. A self-loop is produced once under Undirected.
#pragma once

#include <optional>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "core-query/cell.h"
#include "core-query/cypher/ast.h"
#include "core-query/graph_view.h"

namespace tervane::query {

// Edge types to follow, ascending and without duplicates; empty for every type. Inline, so
// building one per expanded row does not allocate.
using EtypeFilter = std::optional<absl::InlinedVector<SymbolId, 2>>;

// The filter for an optional type name: every type without a name, no type at all for a
// name that is not interned.
[[nodiscard]] EtypeFilter etype_filter(const GraphView& view,
                                       const std::optional<std::string>& etype);

namespace traverse {

// Calls on_edge(cell::Rel) for each edge in order while it returns true. Returns false when
// stopped early.
template <typename F>
bool for_each_edge(const GraphView& view, NodeId node, const EtypeFilter& filter,
                   cypher::RelDir dir, F&& on_edge);

[[nodiscard]] std::vector<cell::Rel> expand(const GraphView& view, NodeId node,
                                            const EtypeFilter& filter, cypher::RelDir dir);

}  // namespace traverse

// The far end of `edge` seen from `source` in direction `dir`.
[[nodiscard]] inline NodeId neighbour_of(const cell::Rel& edge, NodeId source,
                                         cypher::RelDir dir) {
    switch (dir) {
        case cypher::RelDir::Right:
            return edge.dst;
        case cypher::RelDir::Left:
            return edge.src;
        case cypher::RelDir::Undirected:
            return edge.src == source ? edge.dst : edge.src;
    }
    std::unreachable();
}

template <typename F>
bool traverse::for_each_edge(const GraphView& view, NodeId node, const EtypeFilter& filter,
                             cypher::RelDir dir, F&& on_edge) {
    const bool out = dir != cypher::RelDir::Left;
    const bool in = dir != cypher::RelDir::Right;
    const auto visit_type = [&](SymbolId etype) {
        if (out) {
            for (const NodeId other : view.neighbors(etype, Direction::Out, node)) {
                if (!on_edge(cell::Rel{etype, node, other})) return false;
            }
        }
        if (in) {
            for (const NodeId other : view.neighbors(etype, Direction::In, node)) {
                // Already produced from the outgoing side.
                if (out && other == node) continue;
                if (!on_edge(cell::Rel{etype, other, node})) return false;
            }
        }
        return true;
    };
    if (filter) {
        for (const SymbolId etype : *filter) {
            if (!visit_type(etype)) return false;
        }
        return true;
    }
    for (const SymbolId etype : view.etypes()) {
        if (!visit_type(etype)) return false;
    }
    return true;
}

}  // namespace tervane::query
