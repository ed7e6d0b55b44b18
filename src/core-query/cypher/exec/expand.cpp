// Expand: one fixed hop from a bound node.
#include "core-query/cypher/exec/row_ops.h"

#include <algorithm>

#include "core-query/traverse.h"

namespace tervane::query::exec {

namespace {

// True when this edge already fills a relationship slot of the row, so one pattern never binds the
// same edge twice.
bool row_uses_edge(const Row& row, const cell::Rel& edge) {
    return std::any_of(row.begin(), row.end(), [&](const Cell& cell) {
        const auto* rel = std::get_if<cell::Rel>(&cell);
        return rel != nullptr && *rel == edge;
    });
}

}  // namespace

Result<Flow> exec_expand(const EvalEnv& env, const cypher::Expand& op, Row& row, Emit emit) {
    auto source = require_node(env, row, op.from);
    if (!source) return std::unexpected(source.error());
    auto target = expansion_target(env, row, op.to);
    if (!target) return std::unexpected(target.error());
    const EtypeFilter filter = etype_filter(env.view, op.etype);

    SlotGuard rel_guard(row, env.vars.slot(op.rel_var));
    // The target slot is written only when the target was unbound on entry; a bound target is
    // compared, never overwritten.
    SlotGuard to_guard(row, *target ? std::nullopt : env.vars.slot(op.to));
    Result<Flow> result = Flow::Continue;
    // The callback's return steers the edge walk: true moves on to the next edge, false stops it
    // after an error or a Stop from downstream.
    traverse::for_each_edge(env.view, *source, filter, op.dir, [&](const cell::Rel& edge) {
        if (row_uses_edge(row, edge)) return true;
        const NodeId neighbour = neighbour_of(edge, *source, op.dir);
        // With a bound target, only edges reaching exactly that node pass.
        if (*target && neighbour != **target) return true;
        auto matches = node_matches(env, row, neighbour, op.to_label, op.to_props);
        if (!matches) {
            result = std::unexpected(matches.error());
            return false;
        }
        if (!*matches) return true;
        rel_guard.set(edge);
        to_guard.set(cell::Node{neighbour});
        result = emit(row);
        return result && *result == Flow::Continue;
    });
    return result;
}

}  // namespace tervane::query::exec
