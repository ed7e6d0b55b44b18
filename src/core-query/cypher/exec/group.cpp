/*
 * Builds grouped aggregation tables. For each producer row, the key items are evaluated and
 * normalised into a hashable RowKey, which an index maps to a position in an insertion-ordered
 * group vector; that group's accumulators are then updated with the row. group_stream drives add
 * over every row of a producer pipeline, while append_group lets a producer that groups by itself
 * fill the table directly. Afterwards, finish and finish_cells read the groups out as values or
 * cells, and build_group_projected and group_result_to_rows turn those into a result set or into
 * slot-addressed rows.
 */
#include "core-query/cypher/exec/group.h"

#include <cassert>

#include "core-query/cypher/exec/pipeline.h"
#include "core-query/cypher/exec/project.h"
#include "core-query/expr_eval.h"

namespace tervane::query::exec {

namespace {

// Ints are keyed as doubles so that 1 and 1.0 share a group; e.g. Int(1) and Float(1.0) both give
// Float(1.0). A missing value gives an empty part.
std::optional<ValueKey> key_part(const std::optional<Value>& value) {
    if (!value) return std::nullopt;
    if (const auto* n = value->if_int()) return ValueKey::Float(static_cast<double>(*n));
    return ValueKey::from_value(*value);
}

}  // namespace

RowKey group_key_of(const ResultRow& key_values) {
    RowKey key;
    key.parts.reserve(key_values.size());
    for (const std::optional<Value>& value : key_values) key.parts.push_back(key_part(value));
    return key;
}

GraphError group_cap_error() {
    return exec_error("group count exceeds " + std::to_string(kRowCap) +
                      " distinct keys; add a WHERE clause or constrain the grouping key");
}

void GroupTable::append_group(ResultRow key_values, std::vector<AggAcc> accs) {
    // The assert is only checked in debug builds, so callers must keep these conditions
    // themselves.
    assert(groups_.size() < kRowCap && key_values.size() == op_.keys.size() &&
           accs.size() == op_.aggs.size());
    Row key_cells;
    key_cells.reserve(key_values.size());
    for (const auto& value : key_values) key_cells.push_back(cell_of(value));
    groups_.push_back(Group{std::move(key_values), std::move(key_cells), std::move(accs)});
}

GroupTable::Group GroupTable::fresh_group(ResultRow key_values, Row key_cells) const {
    Group group{std::move(key_values), std::move(key_cells), {}};
    group.accs.reserve(op_.aggs.size());
    for (const auto& agg : op_.aggs) group.accs.push_back(AggAcc::fresh(agg.func));
    return group;
}

Status GroupTable::add(const EvalEnv& env, const Row& row) {
    // The scratch buffers are cleared rather than replaced, so their capacity carries over from
    // row to row.
    scratch_values_.clear();
    scratch_key_.parts.clear();
    for (const auto& [column, item] : op_.keys) {
        auto value = project_item(env, row, item);
        if (!value) return std::unexpected(value.error());
        scratch_key_.parts.push_back(key_part(*value));
        scratch_values_.push_back(std::move(*value));
    }
    std::size_t group_idx = 0;
    if (const auto found = index_.find(scratch_key_); found != index_.end()) {
        group_idx = found->second;
    } else {
        // The cap is checked before anything is inserted, so the table never exceeds kRowCap
        // groups and the row that fails leaves it unchanged.
        if (groups_.size() == kRowCap) {
            return std::unexpected(group_cap_error());
        }
        group_idx = groups_.size();
        // The index stores a copy of the key, because scratch_key_ is reused for the next row.
        index_.emplace(scratch_key_, group_idx);
        Row key_cells;
        key_cells.reserve(op_.keys.size());
        for (std::size_t key_idx = 0; key_idx < op_.keys.size(); ++key_idx) {
            // A key that is a bare variable keeps the row's own cell, so a node stays a node; any
            // other key, or a variable without a slot, stores the cell of its projected value.
            const auto* var = std::get_if<cypher::Var>(&op_.keys[key_idx].second.value);
            const auto slot = var != nullptr ? env.vars.slot(var->name) : std::nullopt;
            key_cells.push_back(slot ? cell_at(row, *slot) : cell_of(scratch_values_[key_idx]));
        }
        // scratch_values_ is copied into the group here, not moved, since it remains the reused
        // buffer.
        groups_.push_back(fresh_group(scratch_values_, std::move(key_cells)));
    }
    Group& group = groups_[group_idx];
    // Each aggregate updates its own accumulator in order; an error from any of them ends the add
    // at once.
    for (std::size_t agg_idx = 0; agg_idx < op_.aggs.size(); ++agg_idx) {
        auto status = update_acc(group.accs[agg_idx], op_.aggs[agg_idx].arg, env, row);
        if (!status) return status;
    }
    return {};
}

std::vector<std::string> GroupTable::columns() const {
    std::vector<std::string> names;
    for (const auto& [column, item] : op_.keys) names.push_back(column);
    for (const auto& agg : op_.aggs) names.push_back(agg.column);
    return names;
}

template <typename F>
void GroupTable::for_each_output(F&& emit) const {
    // With no keys and no rows there is still one output row, built from fresh accumulators, so an
    // aggregate over nothing yields one result row.
    if (groups_.empty() && op_.keys.empty()) {
        emit(fresh_group({}, {}));
        return;
    }
    for (const Group& group : groups_) emit(group);
}

std::vector<ResultRow> GroupTable::finish() const {
    std::vector<ResultRow> rows;
    rows.reserve(groups_.size());
    for_each_output([&](const Group& group) {
        ResultRow row = group.key_values;
        for (const auto& acc : group.accs) row.push_back(acc.finish());
        rows.push_back(std::move(row));
    });
    return rows;
}

std::vector<Row> GroupTable::finish_cells() const {
    std::vector<Row> rows;
    rows.reserve(groups_.size());
    for_each_output([&](const Group& group) {
        Row row = group.key_cells;
        for (const auto& acc : group.accs) row.push_back(cell_of(acc.finish()));
        rows.push_back(std::move(row));
    });
    return rows;
}

Status group_stream(const EvalEnv& env, std::span<const cypher::PlanOp> producer,
                    GroupTable& table) {
    // The producer starts from an all-null row with one cell per variable slot.
    Row row(env.vars.size(), cell::Null{});
    auto flow = run_pipeline(env, producer, row, [&](Row& done) -> Result<Flow> {
        auto status = table.add(env, done);
        if (!status) return std::unexpected(status.error());
        // Grouping never stops the producer early; only the group cap or an evaluation error ends
        // it.
        return Flow::Continue;
    });
    if (!flow) return std::unexpected(flow.error());
    return {};
}

ResultSet build_group_projected(const GroupTable& table) {
    ResultSet result{table.columns(), {}};
    for (auto& row : table.finish()) result.push_row(std::move(row));
    return result;
}

RowList group_result_to_rows(const EvalEnv& env, const GroupTable& table) {
    // Each output column goes to the slot of the variable with the same name; columns with no such
    // slot are dropped, and slots with no column stay null.
    std::vector<std::optional<Slot>> slots;
    for (const auto& column : table.columns()) slots.push_back(env.vars.slot(column));
    RowList rows;
    for (auto& cells : table.finish_cells()) {
        Row row(env.vars.size(), cell::Null{});
        for (std::size_t col_idx = 0; col_idx < cells.size(); ++col_idx) {
            if (slots[col_idx]) row[*slots[col_idx]] = std::move(cells[col_idx]);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace tervane::query::exec
