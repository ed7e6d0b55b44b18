// LeftOuterApply (OPTIONAL MATCH) and the list form of row operators.
#include "core-query/cypher/exec/staged_ops.h"

#include "core-query/cypher/exec/row_ops.h"

namespace tervane::query::exec {

namespace {

// The only operators an OPTIONAL MATCH inner plan may hold; anything else is rejected before any
// row is processed.
bool allowed_inside_optional(const cypher::PlanOp& op) {
    return std::holds_alternative<cypher::ScanLabel>(op.node) ||
           std::holds_alternative<cypher::ScanKey>(op.node) ||
           std::holds_alternative<cypher::LookupProps>(op.node) ||
           std::holds_alternative<cypher::Expand>(op.node) ||
           std::holds_alternative<cypher::JoinBound>(op.node) ||
           std::holds_alternative<cypher::Filter>(op.node);
}

}  // namespace

// Runs one row operator over every row of a list and keeps a copy of each emitted row, since
// emitted rows are borrowed and restored afterwards; fails once the output would pass kRowCap
// rows.
Result<RowList> apply_row_op(const EvalEnv& env, const cypher::PlanOp& op, RowList rows) {
    RowList out;
    const auto collect = [&](Row& row) -> Result<Flow> {
        if (out.size() == kRowCap) return std::unexpected(row_cap_error());
        out.push_back(row);
        return Flow::Continue;
    };
    for (Row& row : rows) {
        auto flow = run_row_op(env, op, row, collect);
        if (!flow) return std::unexpected(flow.error());
    }
    return out;
}

Result<RowList> exec_left_outer_apply(const EvalEnv& env, const cypher::LeftOuterApply& op,
                                      const RowList& rows) {
    for (const auto& inner : op.inner) {
        if (!allowed_inside_optional(inner)) {
            return std::unexpected(exec_error("unsupported op inside OPTIONAL MATCH inner plan: " +
                                              std::string(cypher::op_name(inner))));
        }
    }
    std::vector<Slot> optional_slots;
    for (const auto& name : op.optional_vars) {
        if (const auto slot = env.vars.slot(name)) optional_slots.push_back(*slot);
    }
    RowList out;
    for (const Row& row : rows) {
        // Each outer row runs through the inner operators on its own, so a missing match is seen
        // per outer row.
        RowList matched{row};
        for (const auto& inner : op.inner) {
            auto next = apply_row_op(env, inner, std::move(matched));
            if (!next) return next;
            matched = std::move(*next);
        }
        // An outer row with no inner match is kept once, with every optional variable set to null;
        // e.g. MATCH (a) OPTIONAL MATCH (a)-->(b) keeps a with b null.
        if (matched.empty()) {
            Row kept = row;
            for (const Slot slot : optional_slots) kept[slot] = cell::Null{};
            matched.push_back(std::move(kept));
        }
        // The cap is checked against one outer row's whole batch before any of it is appended.
        if (out.size() + matched.size() > kRowCap) return std::unexpected(row_cap_error());
        for (Row& m : matched) out.push_back(std::move(m));
    }
    return out;
}

}  // namespace tervane::query::exec
