// require_node, node_matches, retain_node and expansion targets.
#include "core-query/cypher/exec/row_ops.h"

#include "common/overloaded.h"
#include "core-query/expr_eval.h"
#include "core-query/value_ops.h"

namespace tervane::query::exec {

// Reads the node id bound to var. A variable with no slot and a null cell both report an unbound
// variable; every other cell kind gets a message naming what it holds.
Result<NodeId> require_node(const EvalEnv& env, const Row& row, std::string_view var) {
    const auto slot = env.vars.slot(var);
    const auto fail = [&](std::string_view what) -> Result<NodeId> {
        return std::unexpected(exec_error("variable " + backquoted(var) + std::string(what)));
    };
    if (!slot) return std::unexpected(exec_error("unbound variable " + backquoted(var)));
    return std::visit(Overloaded{
                          [](const cell::Node& node) -> Result<NodeId> { return node.id; },
                          [&](const cell::Null&) -> Result<NodeId> {
                              return std::unexpected(
                                  exec_error("unbound variable " + backquoted(var)));
                          },
                          [&](const cell::Rel&) { return fail(" is not a node"); },
                          [&](const cell::Path&) { return fail(" is a path, not a node"); },
                          [&](const Value&) { return fail(" is a scalar value, not a node"); },
                      },
                      cell_at(row, *slot));
}

Result<bool> node_matches(const EvalEnv& env, const Row& row, NodeId node,
                          const std::optional<std::string>& label, const cypher::PropList& props) {
    // A node with no label never passes a label test; otherwise the interned name of its label
    // symbol must equal the wanted label exactly.
    if (label) {
        const SymbolId symbol = env.view.label_of(node);
        if (symbol == kNoLabel || env.view.interner.names()[symbol] != *label) return false;
    }
    // Every pattern property must match; the first failure or error ends the check.
    for (const auto& [key, operand] : props) {
        auto expected = resolve_operand(env, row, operand);
        if (!expected) return std::unexpected(expected.error());
        // An operand that resolves to no value matches nothing, so the node is rejected rather
        // than compared.
        if (!*expected) return false;
        const auto actual = env.view.columns.get(node, key);
        // A property the node lacks also rejects it; present values are compared with
        // values_equal.
        if (!actual || !values_equal(**actual, **expected)) return false;
    }
    return true;
}

Result<Flow> retain_node(const EvalEnv& env, std::string_view var,
                         const std::optional<std::string>& label, const cypher::PropList& props,
                         Row& row, Emit emit) {
    auto node = require_node(env, row, var);
    if (!node) return std::unexpected(node.error());
    auto matches = node_matches(env, row, *node, label, props);
    if (!matches) return std::unexpected(matches.error());
    // A node that fails the test drops the row silently; only a binding that is not a node is an
    // error.
    if (!*matches) return Flow::Continue;
    return emit(row);
}

// Empty when the target has no slot or holds null, so the expansion may bind any neighbour; a node
// id when the target is already bound; an error for any other cell.
Result<std::optional<NodeId>> expansion_target(const EvalEnv& env, const Row& row,
                                               std::string_view to) {
    const auto slot = env.vars.slot(to);
    if (!slot) return std::nullopt;
    const Cell& cell = cell_at(row, *slot);
    if (const auto* node = std::get_if<cell::Node>(&cell)) return node->id;
    if (is_null(cell)) return std::nullopt;
    return std::unexpected(exec_error("variable " + backquoted(to) + " is not a node"));
}

}  // namespace tervane::query::exec
