/*
 * Collects the variable names that the internal read query of a write statement must project.
 * Every list is built through add_var, which checks has_var first, so names keep the order of
 * their first appearance and never repeat. Node names come from pattern start and hop nodes and
 * from whatever RETURN items and operands read. Relationship names come only from fixed-length
 * hops, and rel_type_alias gives each one its type-name column.
 */
#include "core-api/write_exec_vars.h"

#include <algorithm>
#include <variant>

#include "common/overloaded.h"

namespace tervane::write_exec {

void add_var(VarList& list, std::string_view name) {
    // The check comes before the append, so a repeated name keeps its first position; `MATCH
    // (a)-->(b), (b)-->(a)` gives [a, b].
    if (!has_var(list, name)) list.emplace_back(name);
}

bool has_var(std::span<const std::string> list, std::string_view name) {
    return std::ranges::find(list, name) != list.end();
}

VarList pattern_node_vars(std::span<const cypher::Pattern> patterns) {
    VarList out;
    for (const auto& pattern : patterns) {
        if (pattern.start.var) add_var(out, *pattern.start.var);
        for (const auto& hop : pattern.hops) {
            if (hop.node.var) add_var(out, *hop.node.var);
        }
    }
    return out;
}

VarList pattern_rel_vars(std::span<const cypher::Pattern> patterns) {
    VarList out;
    for (const auto& pattern : patterns) {
        for (const auto& hop : pattern.hops) {
            // A variable-length hop's variable is left out, so it never gets a "__rt_" column.
            if (hop.rel.var && !hop.rel.var_length) add_var(out, *hop.rel.var);
        }
    }
    return out;
}

void operand_node_vars(const cypher::Operand& operand, VarList& out) {
    // This recurses through function arguments and both sides of arithmetic, so `f(n.age) + m`
    // adds n, then m. Literals and parameters add nothing.
    std::visit(Overloaded{
                   [&](const cypher::Prop& prop) { add_var(out, prop.var); },
                   [&](const cypher::Var& var) { add_var(out, var.name); },
                   [](const cypher::Lit&) {},
                   [](const cypher::Param&) {},
                   [&](const cypher::FuncCall& call) {
                       for (const auto& arg : call.args) operand_node_vars(arg, out);
                   },
                   [&](const cypher::BinArith& arith) {
                       operand_node_vars(*arith.left, out);
                       operand_node_vars(*arith.right, out);
                   },
               },
               operand.node);
}

VarList ret_node_vars(std::span<const cypher::RetItem> items) {
    VarList out;
    for (const auto& item : items) {
        // A bare Var and a Prop both add their variable. A ScalarExpr defers to operand_node_vars.
        // An aggregate adds nothing, even when it reads a variable.
        std::visit(
            Overloaded{
                [&](const cypher::Var& var) { add_var(out, var.name); },
                [&](const cypher::Prop& prop) { add_var(out, prop.var); },
                [](const cypher::Agg&) {},
                [&](const cypher::FuncCall& call) {
                    for (const auto& arg : call.args) operand_node_vars(arg, out);
                },
                [&](const cypher::ScalarExpr& scalar) { operand_node_vars(scalar.operand, out); },
            },
            item.value);
    }
    return out;
}

std::string rel_type_alias(std::string_view rel) {
    // For example, "r" becomes "__rt_r".
    std::string out = "__rt_";
    out.append(rel);
    return out;
}

}  // namespace tervane::write_exec
