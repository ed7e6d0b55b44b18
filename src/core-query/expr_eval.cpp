/*
 * Evaluates predicates and operands against one row. eval_expr walks the Expr tree recursively
 * under a depth bound and reduces each leaf to operand lookups through resolve_operand, which
 * dispatches on the operand kind to properties, literals, parameters, variables, function calls or
 * arithmetic. An empty optional acts as null: comparisons and IN with a missing side are false and
 * arithmetic on one yields empty. Lookup failures such as an unbound variable in a property, a
 * missing parameter or a relationship used as a value come back as exec_error results and stop
 * evaluation.
 */
#include "core-query/expr_eval.h"

#include "common/overloaded.h"
#include "core-query/functions.h"
#include "core-query/value_ops.h"

namespace tervane::query {

namespace {


// A missing needle is never found and missing elements are skipped; a list element is searched
// item by item, so `x IN [1, $ids]` with $ids = [2, 3] is true for x = 3.
Result<bool> eval_in(const EvalEnv& env, const Row& row, const cypher::In& in) {
    auto needle = resolve_operand(env, row, in.expr);
    if (!needle) return std::unexpected(needle.error());
    if (!*needle) return false;
    for (const auto& element : in.list) {
        auto value = resolve_operand(env, row, element);
        if (!value) return std::unexpected(value.error());
        if (!*value) continue;
        if (const auto* list = (*value)->if_list()) {
            for (const Value& item : *list) {
                if (values_equal(item, **needle)) return true;
            }
        } else if (values_equal(**value, **needle)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// depth counts nesting and is checked before visiting. And and Or always evaluate both sides, so
// an error on the right surfaces even when the left side already decides the result.
Result<bool> eval_expr(const EvalEnv& env, const Row& row, const cypher::Expr& expr, int depth) {
    if (depth > kMaxExprDepth) return std::unexpected(exec_error("expression nesting too deep"));
    return std::visit(
        Overloaded{
            [&](const cypher::And& node) -> Result<bool> {
                auto lhs = eval_expr(env, row, *node.lhs, depth + 1);
                if (!lhs) return lhs;
                auto rhs = eval_expr(env, row, *node.rhs, depth + 1);
                if (!rhs) return rhs;
                return *lhs && *rhs;
            },
            [&](const cypher::Or& node) -> Result<bool> {
                auto lhs = eval_expr(env, row, *node.lhs, depth + 1);
                if (!lhs) return lhs;
                auto rhs = eval_expr(env, row, *node.rhs, depth + 1);
                if (!rhs) return rhs;
                return *lhs || *rhs;
            },
            [&](const cypher::Not& node) -> Result<bool> {
                auto inner = eval_expr(env, row, *node.inner, depth + 1);
                if (!inner) return inner;
                return !*inner;
            },
            [&](const cypher::Cmp& node) -> Result<bool> {
                auto lhs = resolve_operand(env, row, node.lhs);
                if (!lhs) return std::unexpected(lhs.error());
                auto rhs = resolve_operand(env, row, node.rhs);
                if (!rhs) return std::unexpected(rhs.error());
                // A missing side makes any comparison false, so NOT (n.x = 1) is true when n.x is
                // absent.
                if (!*lhs || !*rhs) return false;
                return eval_cmp(node.op, **lhs, **rhs);
            },
            [&](const cypher::Truthy& node) -> Result<bool> {
                auto value = resolve_operand(env, row, node.operand);
                if (!value) return std::unexpected(value.error());
                // A missing value counts as false.
                return *value && is_truthy(**value);
            },
            [&](const cypher::IsNull& node) -> Result<bool> {
                auto value = resolve_operand(env, row, node.operand);
                if (!value) return std::unexpected(value.error());
                return !value->has_value();
            },
            [&](const cypher::IsNotNull& node) -> Result<bool> {
                auto value = resolve_operand(env, row, node.operand);
                if (!value) return std::unexpected(value.error());
                return value->has_value();
            },
            [&](const cypher::In& node) { return eval_in(env, row, node); },
        },
        expr.node);
}

// Unlike resolve_var, an unbound variable is an error here. Relationship properties are looked up
// by type and endpoints, a path only answers "length" with its hop count, and any other cell
// yields empty.
Result<std::optional<Value>> resolve_prop(const EvalEnv& env, const Row& row,
                                          std::string_view var, std::string_view field) {
    const auto slot = env.vars.slot(var);
    if (!slot) return std::unexpected(exec_error("unbound variable " + backquoted(var)));
    return std::visit(
        Overloaded{
            [&](const cell::Node& node) -> std::optional<Value> {
                return env.view.node_prop(node.id, field);
            },
            [&](const cell::Rel& rel) -> std::optional<Value> {
                return env.view.edge_prop(rel.etype, rel.src, rel.dst, field);
            },
            [&](const cell::Path& path) -> std::optional<Value> {
                if (field != "length") return std::nullopt;
                return Value::Int(path.hops);
            },
            [](const auto&) -> std::optional<Value> { return std::nullopt; },
        },
        cell_at(row, *slot));
}

namespace {

Result<std::optional<Value>> resolve_var(const EvalEnv& env, const Row& row,
                                         std::string_view name) {
    const auto slot = env.vars.slot(name);
    // An unbound name yields empty rather than an error.
    if (!slot) return std::nullopt;
    return std::visit(
        Overloaded{
            [](const Value& value) -> Result<std::optional<Value>> { return value; },
            [&](const cell::Node& node) -> Result<std::optional<Value>> {
                // A node is rendered as its key string from the id map, or empty when it has none.
                const auto key = env.view.idmap.key_of(node.id);
                if (!key) return std::nullopt;
                return Value::Str(*key);
            },
            [&](const cell::Rel&) -> Result<std::optional<Value>> {
                return std::unexpected(
                    exec_error("variable " + backquoted(name) + " is a relationship"));
            },
            [](const cell::Path& path) -> Result<std::optional<Value>> {
                return Value::Int(path.hops);
            },
            [](const cell::Null&) -> Result<std::optional<Value>> { return std::nullopt; },
        },
        cell_at(row, *slot));
}

}  // namespace

Result<std::optional<Value>> resolve_operand(const EvalEnv& env, const Row& row,
                                             const cypher::Operand& operand) {
    return std::visit(
        Overloaded{
            [&](const cypher::Prop& prop) { return resolve_prop(env, row, prop.var, prop.field); },
            [](const cypher::Lit& lit) -> Result<std::optional<Value>> { return lit.value; },
            [&](const cypher::Param& param) -> Result<std::optional<Value>> {
                // A parameter absent from the map is an error; one present with any value is
                // returned as is.
                const auto it = env.params.find(param.name);
                if (it == env.params.end()) {
                    return std::unexpected(
                        exec_error("missing parameter " + backquoted(param.name)));
                }
                return it->second;
            },
            [&](const cypher::Var& var) { return resolve_var(env, row, var.name); },
            [&](const cypher::FuncCall& call) { return eval_func(env, row, call); },
            [&](const cypher::BinArith& arith) -> Result<std::optional<Value>> {
                // Both sides are resolved first and either error returns at once; then a missing
                // side makes the result empty, so n.x + 1 with n.x absent gives empty rather than
                // an error.
                auto lhs = resolve_operand(env, row, *arith.left);
                if (!lhs) return lhs;
                auto rhs = resolve_operand(env, row, *arith.right);
                if (!rhs) return rhs;
                if (!*lhs || !*rhs) return std::nullopt;
                auto out = eval_arith(arith.op, **lhs, **rhs);
                if (!out) return std::unexpected(out.error());
                return std::move(*out);
            },
        },
        operand.node);
}

}  // namespace tervane::query
