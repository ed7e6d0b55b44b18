// ScanLabel (with an optional pushed-down comparison, read block by block where the field
// allows) and ScanKey.
#include "core-query/cypher/exec/row_ops.h"

#include <algorithm>
#include <bit>

#include "core-query/cypher/exec/block_scan.h"
#include "core-query/expr_eval.h"
#include "core-query/value_ops.h"

namespace tervane::query::exec {

// Folds only a filter whose whole expression is one comparison with the scanned variable's
// property on the left and a literal on the right. The reversed order, conjunctions and other
// variables' properties stay as separate filters.
std::optional<PushDown> push_down_of(const cypher::ScanLabel& scan, const cypher::PlanOp& filter) {
    const auto* op = std::get_if<cypher::Filter>(&filter.node);
    if (op == nullptr) return std::nullopt;
    const auto* cmp = std::get_if<cypher::Cmp>(&op->expr.node);
    if (cmp == nullptr) return std::nullopt;
    const auto* prop = std::get_if<cypher::Prop>(&cmp->lhs.node);
    const auto* lit = std::get_if<cypher::Lit>(&cmp->rhs.node);
    if (prop == nullptr || lit == nullptr || prop->var != scan.var) return std::nullopt;
    // The field view and the literal pointer borrow from the plan, which must outlive the
    // push-down.
    return PushDown{prop->field, cmp->op, &lit->value};
}

Result<Flow> scan_label(const EvalEnv& env, const cypher::ScanLabel& op,
                        const std::optional<PushDown>& push_down, Row& row, Emit emit) {
    const block::ScanShape shape{&op, push_down};
    if (auto filter = block::filter_field(env, shape)) {
        block::BlockScan scan(env, shape, std::move(*filter));
        SlotGuard guard(row, env.vars.slot(op.var));
        // Starts as Continue, so a scan that matches nothing reports Continue.
        Result<Flow> flow = Flow::Continue;
        scan.run([&](std::size_t first, std::uint64_t rows) {
            // `rows` is a bit mask over the 64 ids starting at `first`. The loop visits the lowest
            // set bit first and then clears it. For example, first = 128 and rows = 0b1010 emit
            // ids 129 and then 131.
            for (; rows != 0; rows &= rows - 1) {
                guard.set(cell::Node{static_cast<NodeId>(first + std::countr_zero(rows))});
                flow = emit(row);
                // Returning false ends the block scan. `flow` then carries the error or Stop back
                // to the caller.
                if (!flow || *flow == Flow::Stop) return false;
            }
            return true;
        });
        return flow;
    }
    // The filter's field is held in a column that is not scalar: row by row.
    const GraphView& view = env.view;
    SymbolId wanted = kNoLabel;
    if (op.label) {
        const auto symbol = view.interner.get(*op.label);
        // A label name that was never interned can label no node, so the scan emits nothing.
        if (!symbol) return Flow::Continue;
        wanted = *symbol;
    }
    const std::optional<FieldReader> reader =
        push_down ? std::optional<FieldReader>(std::in_place, view.columns, push_down->field)
                  : std::nullopt;
    // Accepts the node when it passes the pushed-down comparison; absent values never pass.
    const auto passes = [&](NodeId node) {
        if (!reader) return true;
        const auto value = reader->get(node);
        // A missing value is rejected before comparison.
        return value && eval_cmp(push_down->op, **value, *push_down->literal);
    };

    SlotGuard guard(row, env.vars.slot(op.var));
    // Capping by the label array keeps `labels[id]` in range.
    const std::size_t bound = std::min(view.labels.size(), view.id_bound());
    for (std::size_t id = 0; id < bound; ++id) {
        const auto node = static_cast<NodeId>(id);
        const SymbolId label = view.labels[id];
        // With a label, only nodes carrying exactly that symbol pass. Without one, any node with
        // some label passes.
        if (op.label ? label != wanted : view.label_of(node) == kNoLabel) continue;
        if (!passes(node)) continue;
        guard.set(cell::Node{node});
        auto flow = emit(row);
        // The guard restores the variable's slot on this early return too.
        if (!flow || *flow == Flow::Stop) return flow;
    }
    return Flow::Continue;
}

Result<Flow> scan_key(const EvalEnv& env, const cypher::ScanKey& op, Row& row, Emit emit) {
    auto key = resolve_operand(env, row, op.key);
    if (!key) return std::unexpected(key.error());
    // A null or non-string key matches no node and is not an error.
    if (!*key || !(*key)->is_str()) return Flow::Continue;
    const auto node = env.view.idmap.get((*key)->as_str());
    if (!node) return Flow::Continue;
    if (op.label) {
        const SymbolId label = env.view.label_of(*node);
        // An unlabeled node never passes a labeled ScanKey.
        if (label == kNoLabel || env.view.interner.names()[label] != *op.label) {
            return Flow::Continue;
        }
    }
    SlotGuard guard(row, env.vars.slot(op.var));
    guard.set(cell::Node{*node});
    // Emits at most one row, because a key maps to at most one node.
    return emit(row);
}

}  // namespace tervane::query::exec
