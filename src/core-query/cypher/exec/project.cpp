/*
 * Turns return items into result values for one row. project_var resolves a bare variable through
 * its row slot. project_item dispatches each item kind to that or to the shared expression
 * evaluators. project_row applies project_item to every item in order. column_names gives the
 * matching headers for the same item list.
 */
#include "core-query/cypher/exec/project.h"

#include "common/overloaded.h"
#include "core-query/cypher/column_name.h"
#include "core-query/expr_eval.h"
#include "core-query/functions.h"

namespace tervane::query::exec {

namespace {

using ItemResult = Result<std::optional<Value>>;

ItemResult project_var(const EvalEnv& env, const Row& row, const std::string& name) {
    const auto slot = env.vars.slot(name);
    // A name that never got a slot is an error, not a null.
    if (!slot) return std::unexpected(exec_error("unbound variable " + backquoted(name)));
    // Null cells project to an empty optional, which stands for a null result value. A path
    // projects to its hop count, for example 3 for a three-hop path.
    return std::visit(
        Overloaded{
            [](const Value& value) -> ItemResult { return value; },
            [](const cell::Null&) -> ItemResult { return std::nullopt; },
            [&](const cell::Node& node) -> ItemResult {
                // Nodes are returned by their external string key, looked up from the internal id.
                const auto key = env.view.idmap.key_of(node.id);
                if (!key) return std::unexpected(exec_error("unknown node id " + std::to_string(node.id)));
                return Value::Str(*key);
            },
            [&](const cell::Rel&) -> ItemResult {
                return std::unexpected(exec_error("variable " + backquoted(name) +
                                                  " is a relationship; return its properties (" +
                                                  name + ".field) instead"));
            },
            [](const cell::Path& path) -> ItemResult { return Value::Int(path.hops); },
        },
        cell_at(row, *slot));
}

}  // namespace

ItemResult project_item(const EvalEnv& env, const Row& row, const cypher::RetItem& item) {
    return std::visit(
        Overloaded{
            [&](const cypher::Var& var) { return project_var(env, row, var.name); },
            [&](const cypher::Prop& prop) { return resolve_prop(env, row, prop.var, prop.field); },
            [&](const cypher::FuncCall& call) { return eval_func(env, row, call); },
            [&](const cypher::ScalarExpr& scalar) {
                return resolve_operand(env, row, scalar.operand);
            },
            [](const cypher::Agg&) -> ItemResult {
                // Aggregate items are handled by the aggregation operators, so reaching this
                // branch breaks that invariant.
                assert(false && "aggregates never reach projection");
                std::unreachable();
            },
        },
        item.value);
}

Result<ResultRow> project_row(const EvalEnv& env, const Row& row,
                              std::span<const cypher::RetItem> items) {
    ResultRow out;
    out.reserve(items.size());
    for (const auto& item : items) {
        auto value = project_item(env, row, item);
        // The first failing item aborts the whole row. No partial row is returned.
        if (!value) return std::unexpected(value.error());
        out.push_back(std::move(*value));
    }
    return out;
}

// Parallel to project_row: names[i] heads the values at position i.
std::vector<std::string> column_names(std::span<const cypher::RetItem> items) {
    std::vector<std::string> names;
    names.reserve(items.size());
    for (const auto& item : items) names.push_back(cypher::column_name(item));
    return names;
}

}  // namespace tervane::query::exec
