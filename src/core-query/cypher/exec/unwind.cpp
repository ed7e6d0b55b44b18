// UNWIND: one row per list element.
#include "core-query/cypher/exec/staged_ops.h"

#include "common/overloaded.h"
#include "core-query/expr_eval.h"

namespace tervane::query::exec {

namespace {

using Source = Result<std::optional<Value>>;

// Names a value kind for the "UNWIND requires a list" message below. The switch covers six kinds;
// any other value reaches std::unreachable.
std::string_view kind_name(ValueKind kind) {
    switch (kind) {
        case ValueKind::Int:
            return "Int";
        case ValueKind::Float:
            return "Float";
        case ValueKind::Str:
            return "Str";
        case ValueKind::Bool:
            return "Bool";
        case ValueKind::List:
            return "List";
        case ValueKind::Map:
            return "Map";
    }
    std::unreachable();
}

// Evaluates the UNWIND expression against one row: a literal is taken as is, a property is read
// through resolve_prop, and a variable is read from its slot. An empty optional stands for null,
// and exec_unwind then drops the row.
Source unwind_source(const EvalEnv& env, const Row& row, const cypher::UnwindExpr& expr) {
    return std::visit(
        Overloaded{
            [](const cypher::Lit& lit) -> Source { return lit.value; },
            [&](const cypher::Prop& prop) -> Source {
                return resolve_prop(env, row, prop.var, prop.field);
            },
            [&](const cypher::Var& var) -> Source {
                // Here an unbound name is an error; with_cell in WITH instead reads it as null.
                const auto slot = env.vars.slot(var.name);
                if (!slot) {
                    return std::unexpected(
                        exec_error("UNWIND variable " + backquoted(var.name) + " is not bound"));
                }
                const Cell& cell = cell_at(row, *slot);
                if (const auto* value = std::get_if<Value>(&cell)) return *value;
                // A node or edge in the slot is neither a Value nor null, so it falls through to
                // the error.
                if (is_null(cell)) return std::nullopt;
                return std::unexpected(exec_error("UNWIND requires a list; " +
                                                  backquoted(var.name) +
                                                  " is bound to a graph element"));
            },
        },
        expr);
}

}  // namespace

// Each input row becomes one output row per list element, a copy of the row with the alias slot
// set. For example, [1,2,3] over two rows gives six rows, while an empty list or null gives none.
Result<RowList> exec_unwind(const EvalEnv& env, const cypher::Unwind& op, const RowList& rows) {
    // If the alias has no slot, each element still yields a row, but the element is not stored in
    // it.
    const auto alias = env.vars.slot(op.alias);
    RowList out;
    for (const Row& row : rows) {
        auto source = unwind_source(env, row, op.expr);
        if (!source) return std::unexpected(source.error());
        if (!*source) continue;
        const auto* list = (*source)->if_list();
        if (list == nullptr) {
            return std::unexpected(exec_error("UNWIND requires a list; got " +
                                              std::string(kind_name((*source)->kind())) +
                                              " value for " + backquoted(op.alias)));
        }
        for (const Value& element : *list) {
            // The cap is checked before each push, so across all input rows at most kRowCap rows
            // are produced; the next element fails the whole UNWIND.
            if (out.size() == kRowCap) return std::unexpected(row_cap_error());
            Row next = row;
            if (alias) next[*alias] = element;
            out.push_back(std::move(next));
        }
    }
    return out;
}

}  // namespace tervane::query::exec
