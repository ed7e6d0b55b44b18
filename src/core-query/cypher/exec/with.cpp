// WITH: rebuild every row from the stage's items, then its WHERE, ORDER BY, SKIP, LIMIT.
#include "core-query/cypher/exec/staged_ops.h"

#include "common/overloaded.h"
#include "core-query/cypher/column_name.h"
#include "core-query/cypher/exec/limit_skip.h"
#include "core-query/cypher/exec/order_by.h"
#include "core-query/cypher/exec/project.h"
#include "core-query/expr_eval.h"

namespace tervane::query::exec {

namespace {

// A bare variable copies its cell unchanged, so nodes and edges pass through WITH, and an unbound
// name becomes null. Any other item is evaluated by project_item and wrapped as a value cell.
Result<Cell> with_cell(const EvalEnv& env, const Row& row, const cypher::RetItem& item) {
    if (const auto* var = std::get_if<cypher::Var>(&item.value)) {
        const auto slot = env.vars.slot(var->name);
        if (!slot) return cell::Null{};
        return cell_at(row, *slot);
    }
    auto value = project_item(env, row, item);
    if (!value) return std::unexpected(value.error());
    return cell_of(std::move(*value));
}

}  // namespace

Result<RowList> exec_with(const EvalEnv& env, const cypher::With& op, const RowList& rows) {
    std::vector<std::optional<Slot>> slots;
    // Slots are looked up once per item, by the item's column name, in item order.
    for (const auto& item : op.items) slots.push_back(env.vars.slot(cypher::column_name(item)));

    RowList out;
    out.reserve(rows.size());
    for (const Row& row : rows) {
        // Each output row starts all null and holds only the WITH items; variables the items do
        // not list are dropped.
        Row next(env.vars.size(), cell::Null{});
        for (std::size_t item_idx = 0; item_idx < op.items.size(); ++item_idx) {
            auto cell = with_cell(env, row, op.items[item_idx]);
            if (!cell) return std::unexpected(cell.error());
            // An item whose column has no slot is still evaluated, and can fail, but is not
            // stored.
            if (slots[item_idx]) next[*slots[item_idx]] = std::move(*cell);
        }
        out.push_back(std::move(next));
    }
    // WHERE runs on the rebuilt rows, so it sees the new aliases but not the dropped variables.
    // ORDER BY, SKIP and LIMIT follow in that order; SKIP 1 LIMIT 2 over sorted [a,b,c,d] gives
    // [b,c].
    if (op.where_expr) {
        auto filtered = apply_row_op(env, cypher::PlanOp{cypher::Filter{*op.where_expr}},
                                     std::move(out));
        if (!filtered) return filtered;
        out = std::move(*filtered);
    }
    if (!op.order_by.empty()) exec_order_by_rows(env, out, op.order_by);
    if (op.skip) {
        auto n = limit_skip_count(*op.skip, env.params);
        if (!n) return std::unexpected(n.error());
        apply_skip(out, *n);
    }
    if (op.limit) {
        auto n = limit_skip_count(*op.limit, env.params);
        if (!n) return std::unexpected(n.error());
        apply_limit(out, *n);
    }
    return out;
}

}  // namespace tervane::query::exec
