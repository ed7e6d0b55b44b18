/*
 * Walks a plan's operators, expressions and nested plans in a fixed order and reports each
 * variable name and each parameter name to one of two callbacks. build_var_table interns every
 * variable name into a VarTable, so the order of the callbacks sets the order of first mention.
 * check_params looks up each parameter name in the supplied params and fails on the first one
 * absent. Each entry point discards the kind of name it does not need through the no-op `ignore`.
 */
#include "core-query/cypher/exec/plan_mentions.h"

#include "absl/functional/function_ref.h"
#include "common/overloaded.h"
#include "core-query/cypher/column_name.h"

namespace tervane::query::exec {

namespace {

using OnName = absl::FunctionRef<void(const std::string&)>;

// Visits every variable and parameter name of a plan in order of appearance.
struct NameWalker {
    // Called for each variable name, once per mention. Duplicates reach the callback as often as
    // they appear.
    OnName on_var;
    // Called for each parameter name, once per mention.
    OnName on_param;

    // A property access reports only its variable, never the field. Literals report nothing.
    // Function calls and arithmetic recurse into every argument and both sides, left before right.
    void operand(const cypher::Operand& op) const {
        std::visit(Overloaded{
                       [&](const cypher::Prop& prop) { on_var(prop.var); },
                       [](const cypher::Lit&) {},
                       [&](const cypher::Param& param) { on_param(param.name); },
                       [&](const cypher::Var& var) { on_var(var.name); },
                       [&](const cypher::FuncCall& call) {
                           for (const auto& arg : call.args) operand(arg);
                       },
                       [&](const cypher::BinArith& arith) {
                           operand(*arith.left);
                           operand(*arith.right);
                       },
                   },
                   op.node);
    }

    // Boolean nodes recurse left before right. Each comparison, null test and truthiness test
    // hands its operands to `operand`. An IN reports its tested expression before the list items.
    void expr(const cypher::Expr& e) const {
        std::visit(Overloaded{
                       [&](const cypher::And& node) {
                           expr(*node.lhs);
                           expr(*node.rhs);
                       },
                       [&](const cypher::Or& node) {
                           expr(*node.lhs);
                           expr(*node.rhs);
                       },
                       [&](const cypher::Not& node) { expr(*node.inner); },
                       [&](const cypher::Cmp& node) {
                           operand(node.lhs);
                           operand(node.rhs);
                       },
                       [&](const cypher::Truthy& node) { operand(node.operand); },
                       [&](const cypher::IsNull& node) { operand(node.operand); },
                       [&](const cypher::IsNotNull& node) { operand(node.operand); },
                       [&](const cypher::In& node) {
                           operand(node.expr);
                           for (const auto& item : node.list) operand(item);
                       },
                   },
                   e.node);
    }

    // Keys are property names, not variables, so only the values are walked.
    void props(const cypher::PropList& list) const {
        for (const auto& [key, value] : list) operand(value);
    }

    // `*` mentions nothing. A variable or property argument reports its variable.
    void agg_arg(const cypher::AggArg& arg) const {
        std::visit(Overloaded{
                       [](const cypher::Star&) {},
                       [&](const cypher::Var& var) { on_var(var.name); },
                       [&](const cypher::Prop& prop) { on_var(prop.var); },
                   },
                   arg);
    }

    // Aggregates report only their argument, through agg_arg.
    void ret_item(const cypher::RetItem& item) const {
        std::visit(Overloaded{
                       [&](const cypher::Var& var) { on_var(var.name); },
                       [&](const cypher::Prop& prop) { on_var(prop.var); },
                       [&](const cypher::Agg& agg) { agg_arg(agg.arg); },
                       [&](const cypher::FuncCall& call) {
                           for (const auto& arg : call.args) operand(arg);
                       },
                       [&](const cypher::ScalarExpr& scalar) { operand(scalar.operand); },
                   },
                   item.value);
    }

    // An ORDER BY alias is reported as a variable name, so a WITH column sorted by alias maps to
    // the same slot as the column.
    void order_items(const std::vector<cypher::OrderItem>& items) const {
        for (const auto& item : items) {
            std::visit(Overloaded{
                           [&](const cypher::Alias& alias) { on_var(alias.name); },
                           [&](const cypher::Var& var) { on_var(var.name); },
                           [&](const cypher::Prop& prop) { on_var(prop.var); },
                       },
                       item.target);
        }
    }

    // Only a parameter count reports a name. A missing clause or any other kind of count reports
    // nothing.
    void limit_skip(const std::optional<cypher::LimitSkip>& ls) const {
        if (ls) {
            if (const auto* param = std::get_if<cypher::Param>(&*ls)) on_param(param->name);
        }
    }

    void plan(std::span<const cypher::PlanOp> ops) const {
        for (const auto& op : ops) plan_op(op);
    }

    // Standalone Distinct and OrderBy report nothing here.
    void plan_op(const cypher::PlanOp& op) const {
        std::visit(
            Overloaded{
                [&](const cypher::ScanLabel& scan) { on_var(scan.var); },
                [&](const cypher::ScanKey& scan) {
                    on_var(scan.var);
                    operand(scan.key);
                },
                [&](const cypher::LookupProps& lookup) {
                    on_var(lookup.var);
                    props(lookup.props);
                },
                [&](const cypher::Expand& expand) {
                    on_var(expand.from);
                    on_var(expand.rel_var);
                    on_var(expand.to);
                    props(expand.to_props);
                },
                [&](const cypher::JoinBound& join) {
                    on_var(join.var);
                    props(join.props);
                },
                [&](const cypher::Filter& filter) { expr(filter.expr); },
                [&](const cypher::Project& project) {
                    for (const auto& item : project.items) ret_item(item);
                },
                [](const cypher::Distinct&) {},
                [](const cypher::OrderBy&) {},
                [&](const cypher::Skip& skip) { limit_skip(skip.count); },
                [&](const cypher::Limit& limit) { limit_skip(limit.count); },
                [&](const cypher::Aggregate& agg) { agg_arg(agg.arg); },
                [&](const cypher::GroupAggregate& group) {
                    // Inputs come first (key expressions, then aggregate arguments), and only then
                    // the output column names, so an input variable gets its first mention before
                    // the columns the aggregation creates.
                    for (const auto& [column, item] : group.keys) ret_item(item);
                    for (const auto& agg : group.aggs) agg_arg(agg.arg);
                    for (const auto& [column, item] : group.keys) on_var(column);
                    for (const auto& agg : group.aggs) on_var(agg.column);
                },
                [&](const cypher::VarExpand& expand) {
                    on_var(expand.from);
                    on_var(expand.rel_var);
                    on_var(expand.to);
                },
                [&](const cypher::ShortestPath& path) {
                    on_var(path.from);
                    on_var(path.rel_var);
                    on_var(path.to);
                },
                [&](const cypher::With& with) {
                    for (const auto& item : with.items) ret_item(item);
                    // Column names follow all item expressions, and WHERE, ORDER BY, SKIP and
                    // LIMIT follow the columns. Names those clauses use that are new columns are
                    // therefore first mentioned after the inputs.
                    for (const auto& item : with.items) on_var(cypher::column_name(item));
                    if (with.where_expr) expr(*with.where_expr);
                    order_items(with.order_by);
                    limit_skip(with.skip);
                    limit_skip(with.limit);
                },
                [&](const cypher::Unwind& unwind) {
                    std::visit(Overloaded{
                                   [](const cypher::Lit&) {},
                                   [&](const cypher::Var& var) { on_var(var.name); },
                                   [&](const cypher::Prop& prop) { on_var(prop.var); },
                               },
                               unwind.expr);
                    // The source variable is reported before the alias the UNWIND binds.
                    on_var(unwind.alias);
                },
                [&](const cypher::LeftOuterApply& apply) {
                    // The inner plan is walked first. The optional variables come after, even if
                    // the inner plan already mentioned them.
                    plan(apply.inner);
                    for (const auto& name : apply.optional_vars) on_var(name);
                },
            },
            op.node);
    }
};

// A plain function rather than a temporary lambda, so the non-owning FunctionRef built from it
// always refers to something that lives through the walk.
void ignore(const std::string&) {}

}  // namespace

VarTable build_var_table(std::span<const cypher::PlanOp> ops) {
    VarTable vars;
    // The callback lambda lives until the end of the full expression, which includes the
    // `.plan(ops)` call, so the FunctionRef stays valid.
    NameWalker{[&](const std::string& name) { vars.intern(name); }, ignore}.plan(ops);
    return vars;
}

Status check_params(std::span<const cypher::PlanOp> ops, const Params& params) {
    std::optional<std::string> missing;
    NameWalker{ignore, [&](const std::string& name) {
                   // Keeps only the first missing name in walk order. The walk cannot be cut
                   // short, so later names are still visited but ignored.
                   if (!missing && !params.contains(name)) missing = name;
               }}
        .plan(ops);
    if (missing) return std::unexpected(exec_error("missing parameter " + backquoted(*missing)));
    return {};
}

}  // namespace tervane::query::exec
