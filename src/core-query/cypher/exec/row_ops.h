// Row operators: the operators that find and extend matches one input row at a time. Each
// takes a row, hands every accepted or extended version of it to `emit` in order and
// restores the slots it wrote before returning; it stops as soon as `emit` says Stop. The
// staged strategy collects the emitted rows into lists, the streaming strategies chain the
// operators depth-first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core-query/cypher/plan_op.h"
#include "core-query/cypher/exec/exec_types.h"

namespace tervane::query::exec {

// A comparison `var.field OP literal` folded into the label scan that binds `var`.
struct PushDown {
    std::string_view field;
    cypher::CmpOp op = cypher::CmpOp::Eq;
    const Value* literal = nullptr;
};

// The push-down of `filter` into `scan`, when the filter is exactly such a comparison.
[[nodiscard]] std::optional<PushDown> push_down_of(const cypher::ScanLabel& scan,
                                                   const cypher::PlanOp& filter);

// Whether `op` is one of the row operators below.
[[nodiscard]] bool is_row_op(const cypher::PlanOp& op);
// REQUIRES: is_row_op(op).
[[nodiscard]] Result<Flow> run_row_op(const EvalEnv& env, const cypher::PlanOp& op, Row& row,
                                      Emit emit);

[[nodiscard]] Result<Flow> scan_label(const EvalEnv& env, const cypher::ScanLabel& op,
                                      const std::optional<PushDown>& push_down, Row& row,
                                      Emit emit);
[[nodiscard]] Result<Flow> scan_key(const EvalEnv& env, const cypher::ScanKey& op, Row& row,
                                    Emit emit);
// LookupProps and JoinBound: the row passes when its node matches.
[[nodiscard]] Result<Flow> retain_node(const EvalEnv& env, std::string_view var,
                                       const std::optional<std::string>& label,
                                       const cypher::PropList& props, Row& row, Emit emit);
[[nodiscard]] Result<Flow> exec_expand(const EvalEnv& env, const cypher::Expand& op, Row& row,
                                       Emit emit);
[[nodiscard]] Result<Flow> exec_filter(const EvalEnv& env, const cypher::Filter& op, Row& row,
                                       Emit emit);
[[nodiscard]] Result<Flow> exec_var_expand(const EvalEnv& env, const cypher::VarExpand& op,
                                           Row& row, Emit emit);
[[nodiscard]] Result<Flow> exec_shortest_path(const EvalEnv& env, const cypher::ShortestPath& op,
                                              Row& row, Emit emit);

// The node bound to `var`, or "unbound variable `v`", "variable `v` is not a node",
// "... is a path, not a node", "... is a scalar value, not a node".
[[nodiscard]] Result<NodeId> require_node(const EvalEnv& env, const Row& row,
                                          std::string_view var);
// Label (by name) and properties (values_equal; a null expected value rejects).
[[nodiscard]] Result<bool> node_matches(const EvalEnv& env, const Row& row, NodeId node,
                                        const std::optional<std::string>& label,
                                        const cypher::PropList& props);

// The target slot of an expansion: the bound node, or empty when free; anything else fails
// with "variable `v` is not a node".
[[nodiscard]] Result<std::optional<NodeId>> expansion_target(const EvalEnv& env, const Row& row,
                                                             std::string_view to);

// Writes `value` into `slot` for the lifetime of the guard, then puts back what was there.
class SlotGuard {
public:
    SlotGuard(Row& row, std::optional<Slot> slot) : row_(row), slot_(slot) {
        if (slot_) saved_ = row_[*slot_];
    }
    ~SlotGuard() {
        if (slot_) row_[*slot_] = std::move(saved_);
    }
    SlotGuard(const SlotGuard&) = delete;
    SlotGuard& operator=(const SlotGuard&) = delete;

    void set(Cell cell) {
        if (slot_) row_[*slot_] = std::move(cell);
    }

private:
    Row& row_;
    const std::optional<Slot> slot_;
    Cell saved_ = cell::Null{};
};

}  // namespace tervane::query::exec
