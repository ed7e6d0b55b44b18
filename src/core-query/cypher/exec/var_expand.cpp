// VarExpand: breadth-first by depth; an edge is used at most once per path, nodes may repeat.
#include "core-query/cypher/exec/row_ops.h"

#include <algorithm>

#include "core-query/traverse.h"

namespace tervane::query::exec {

namespace {

// One partial path: the edges used so far, in order, and the node where it ends. Each grown state
// copies its parent's edges.
struct PathState {
    std::vector<cell::Rel> edges;
    NodeId node = 0;
};

}  // namespace

// Emits once for each edge-distinct path from the source whose length lies between op.min and
// op.max and whose end matches the target when a target is bound. The same end node can be emitted
// several times, once per path.
Result<Flow> exec_var_expand(const EvalEnv& env, const cypher::VarExpand& op, Row& row,
                             Emit emit) {
    auto source = require_node(env, row, op.from);
    if (!source) return std::unexpected(source.error());
    auto target = expansion_target(env, row, op.to);
    if (!target) return std::unexpected(target.error());
    const EtypeFilter filter = etype_filter(env.view, op.etype);

    // Created once, outside the loops, so each emit only overwrites these two slots in the same
    // row.
    SlotGuard rel_guard(row, env.vars.slot(op.rel_var));
    SlotGuard to_guard(row, env.vars.slot(op.to));
    std::vector<PathState> level{PathState{{}, *source}};
    std::vector<PathState> next_level;
    std::size_t states_created = 0;
    Result<Flow> result = Flow::Continue;
    for (unsigned depth = 1; depth <= op.max && !level.empty(); ++depth) {
        for (const PathState& state : level) {
            traverse::for_each_edge(env.view, state.node, filter, op.dir, [&](const cell::Rel& edge) {
                // A linear search over the path's own edges keeps each edge to one use per path;
                // nodes may still repeat.
                if (std::find(state.edges.begin(), state.edges.end(), edge) != state.edges.end()) {
                    return true;
                }
                const NodeId neighbour = neighbour_of(edge, state.node, op.dir);
                // For example, with min 2 and max 3 a depth-1 edge is only grown and never
                // emitted; at depth 3 edges are emitted but not grown.
                if (depth >= op.min && (!*target || **target == neighbour)) {
                    rel_guard.set(cell::Path{static_cast<std::uint8_t>(depth)});
                    to_guard.set(cell::Node{neighbour});
                    result = emit(row);
                    if (!result || *result == Flow::Stop) return false;
                }
                if (depth < op.max) {
                    // Counts states created over the whole expansion, not per level, so a wide
                    // search hits the row cap even if few rows match.
                    if (++states_created > kRowCap) {
                        result = std::unexpected(row_cap_error());
                        return false;
                    }
                    PathState grown{state.edges, neighbour};
                    grown.edges.push_back(edge);
                    next_level.push_back(std::move(grown));
                }
                return true;
            });
            // Returning false from the callback stops only this node's edges; this check ends the
            // whole expansion on an error or Stop.
            if (!result || *result == Flow::Stop) return result;
        }
        level.swap(next_level);
        next_level.clear();
    }
    return result;
}

}  // namespace tervane::query::exec
