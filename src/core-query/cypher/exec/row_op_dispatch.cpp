// The dispatch of row operators: which plan operators are row operators, and running one.
#include "core-query/cypher/exec/row_ops.h"

#include <cassert>
#include <utility>

#include "common/overloaded.h"

namespace tervane::query::exec {

// The generic case returns false for every other plan node (projection, aggregation, ordering and
// so on), which run_row_op must never receive.
bool is_row_op(const cypher::PlanOp& op) {
    return std::visit(
        Overloaded{
            [](const cypher::ScanLabel&) { return true; },
            [](const cypher::ScanKey&) { return true; },
            [](const cypher::LookupProps&) { return true; },
            [](const cypher::Expand&) { return true; },
            [](const cypher::JoinBound&) { return true; },
            [](const cypher::Filter&) { return true; },
            [](const cypher::VarExpand&) { return true; },
            [](const cypher::ShortestPath&) { return true; },
            [](const auto&) { return false; },
        },
        op.node);
}

Result<Flow> run_row_op(const EvalEnv& env, const cypher::PlanOp& op, Row& row, Emit emit) {
    return std::visit(
        Overloaded{
            [&](const cypher::ScanLabel& scan) {
                // A scan dispatched here never has a push-down. Only the pipeline pairs a scan
                // with its following filter.
                return scan_label(env, scan, std::nullopt, row, emit);
            },
            [&](const cypher::ScanKey& scan) { return scan_key(env, scan, row, emit); },
            [&](const cypher::LookupProps& lookup) {
                // LookupProps checks properties only, with no label. JoinBound below also checks
                // its label, through the same retain_node.
                return retain_node(env, lookup.var, std::nullopt, lookup.props, row, emit);
            },
            [&](const cypher::Expand& expand) { return exec_expand(env, expand, row, emit); },
            [&](const cypher::JoinBound& join) {
                return retain_node(env, join.var, join.label, join.props, row, emit);
            },
            [&](const cypher::Filter& filter) { return exec_filter(env, filter, row, emit); },
            [&](const cypher::VarExpand& expand) {
                return exec_var_expand(env, expand, row, emit);
            },
            [&](const cypher::ShortestPath& path) {
                return exec_shortest_path(env, path, row, emit);
            },
            [](const auto&) -> Result<Flow> {
                // Callers must test is_row_op first. In release builds this branch is undefined
                // behaviour.
                assert(false && "not a row operator");
                std::unreachable();
            },
        },
        op.node);
}

}  // namespace tervane::query::exec
