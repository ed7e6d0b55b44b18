/*
 * Checks names used by query expressions against the set bound so far, and builds the "plan:
 * "-prefixed errors the planner returns. Operands and return items recurse through function
 * arguments and arithmetic. Boolean expressions are walked with an explicit stack. Each check
 * returns the first unbound name or uncompiled function it meets.
 */
#include "core-query/cypher/plan_scope.h"

#include <variant>
#include <vector>

#include "common/overloaded.h"
#include "core-query/functions.h"
#include "fmt/format.h"

namespace tervane::cypher {
namespace {

// Functions outside the compiled set are the general engine's to run.
Status check_compiled(const FuncCall& call) {
    // Only functions in the compiled set pass; any other name yields a plan error naming the
    // function.
    if (query::is_compiled_function(call.name)) return {};
    return std::unexpected(plan_error(fmt::format("function `{}` is not compiled", call.name)));
}

// Builds errors such as "plan: unbound variable `b` in WHERE", where context names the clause.
Status unbound(std::string_view name, std::string_view context) {
    return std::unexpected(plan_error(fmt::format("unbound variable `{}` in {}", name, context)));
}

}  // namespace

GraphError plan_error(std::string_view message) {
    return GraphError::query(fmt::format("plan: {}", message));
}

GraphError bare_relationship_error(std::string_view name) {
    return plan_error(fmt::format(
        "cannot return relationship variable '{}' bare; return its properties ({}.field) instead",
        name, name));
}

// Literals and parameters always pass. Variables and properties need a bound name. Function calls
// check their arguments first, then whether the function is compiled.
Status PlanScope::check_operand(const Operand& operand, std::string_view context) const {
    return std::visit(
        Overloaded{
            [&](const Prop& p) -> Status {
                return bound(p.var) ? Status{} : unbound(p.var, context);
            },
            [&](const Var& v) -> Status {
                return bound(v.name) ? Status{} : unbound(v.name, context);
            },
            [](const Lit&) -> Status { return {}; },
            [](const Param&) -> Status { return {}; },
            [&](const FuncCall& f) -> Status {
                for (const Operand& arg : f.args) {
                    if (auto st = check_operand(arg, context); !st) return st;
                }
                return check_compiled(f);
            },
            [&](const BinArith& b) -> Status {
                if (auto st = check_operand(*b.left, context); !st) return st;
                return check_operand(*b.right, context);
            },
        },
        operand.node);
}

// Iterative over And/Or so that a long chain of conditions needs no deep recursion.
Status PlanScope::check_expr(const Expr& root, std::string_view context) const {
    std::vector<const Expr*> pending = {&root};
    while (!pending.empty()) {
        const Expr* expr = pending.back();
        pending.pop_back();
        Status st = std::visit(
            Overloaded{
                [&](const And& a) -> Status {
                    // The right side is pushed before the left, so the left is popped and checked
                    // first and errors are reported left to right.
                    pending.push_back(&*a.rhs);
                    pending.push_back(&*a.lhs);
                    return {};
                },
                [&](const Or& o) -> Status {
                    pending.push_back(&*o.rhs);
                    pending.push_back(&*o.lhs);
                    return {};
                },
                [&](const Not& n) -> Status {
                    pending.push_back(&*n.inner);
                    return {};
                },
                [&](const Cmp& c) -> Status {
                    if (auto st = check_operand(c.lhs, context); !st) return st;
                    return check_operand(c.rhs, context);
                },
                [&](const Truthy& t) { return check_operand(t.operand, context); },
                [&](const IsNull& t) { return check_operand(t.operand, context); },
                [&](const IsNotNull& t) { return check_operand(t.operand, context); },
                [&](const In& in) -> Status {
                    // The tested operand is checked before each list element, in order.
                    if (auto st = check_operand(in.expr, context); !st) return st;
                    for (const Operand& item : in.list) {
                        if (auto st = check_operand(item, context); !st) return st;
                    }
                    return {};
                },
            },
            expr->node);
        // Returns on the first failure; the rest of the stack is left unchecked.
        if (!st) return st;
    }
    return {};
}

Status PlanScope::check_ret_item(const RetItem& item) const {
    constexpr std::string_view kContext = "RETURN";
    return std::visit(
        Overloaded{
            [&](const Var& v) -> Status {
                if (!bound(v.name)) return unbound(v.name, kContext);
                // A bound relationship variable is still rejected bare; its properties pass the
                // Prop branch.
                if (is_rel(v.name)) return std::unexpected(bare_relationship_error(v.name));
                return {};
            },
            [&](const Prop& p) -> Status {
                return bound(p.var) ? Status{} : unbound(p.var, kContext);
            },
            [&](const Agg& a) -> Status {
                // `*` always passes here; whether the function accepts it is checked by the
                // planner.
                return std::visit(Overloaded{
                                      [](const Star&) -> Status { return {}; },
                                      [&](const Var& v) -> Status {
                                          return bound(v.name) ? Status{}
                                                               : unbound(v.name, kContext);
                                      },
                                      [&](const Prop& p) -> Status {
                                          return bound(p.var) ? Status{}
                                                              : unbound(p.var, kContext);
                                      },
                                  },
                                  a.arg);
            },
            [&](const FuncCall& f) -> Status {
                for (const Operand& arg : f.args) {
                    if (auto st = check_operand(arg, kContext); !st) return st;
                }
                return check_compiled(f);
            },
            [&](const ScalarExpr& s) { return check_operand(s.operand, kContext); },
        },
        item.value);
}

// A literal list needs no names; a variable or property source must be bound.
Status PlanScope::check_unwind(const UnwindExpr& source) const {
    constexpr std::string_view kContext = "UNWIND";
    return std::visit(Overloaded{
                          [](const Lit&) -> Status { return {}; },
                          [&](const Var& v) -> Status {
                              return bound(v.name) ? Status{} : unbound(v.name, kContext);
                          },
                          [&](const Prop& p) -> Status {
                              return bound(p.var) ? Status{} : unbound(p.var, kContext);
                          },
                      },
                      source);
}

}  // namespace tervane::cypher
