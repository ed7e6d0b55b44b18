// ShortestPath: breadth-first search from the source, which starts visited; the first time
// the target is seen as a neighbour its depth is the answer. A path from a node to itself is
// found through a cycle back to it.
#include "core-query/cypher/exec/row_ops.h"

#include "absl/container/flat_hash_set.h"
#include "core-query/traverse.h"

namespace tervane::query::exec {

Result<Flow> exec_shortest_path(const EvalEnv& env, const cypher::ShortestPath& op, Row& row,
                                Emit emit) {
    auto source = require_node(env, row, op.from);
    if (!source) return std::unexpected(source.error());
    auto target = require_node(env, row, op.to);
    if (!target) return std::unexpected(target.error());
    const EtypeFilter filter = etype_filter(env.view, op.etype);

    absl::flat_hash_set<NodeId> visited{*source};
    std::vector<NodeId> level{*source};
    std::vector<NodeId> next_level;
    for (unsigned depth = 1; depth <= op.max_hops && !level.empty(); ++depth) {
        bool found = false;
        for (const NodeId node : level) {
            traverse::for_each_edge(env.view, node, filter, op.dir, [&](const cell::Rel& edge) {
                const NodeId neighbour = neighbour_of(edge, node, op.dir);
                if (neighbour == *target) {
                    found = true;
                    return false;
                }
                if (visited.insert(neighbour).second) next_level.push_back(neighbour);
                return true;
            });
            if (found) break;
        }
        if (found) {
            SlotGuard rel_guard(row, env.vars.slot(op.rel_var));
            rel_guard.set(cell::Path{static_cast<std::uint8_t>(depth)});
            return emit(row);
        }
        level.swap(next_level);
        next_level.clear();
    }
    return Flow::Continue;
}

}  // namespace tervane::query::exec
