// MATCH … SET: one internal query projects every node key and computes every SET value
// against the matched rows, so all values are read before anything changes; then one batch.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core-api/batch_op.h"
#include "core-api/graph_db_impl.h"
#include "core-api/write_exec_query.h"
#include "core-api/write_exec_set_return.h"
#include "core-api/write_exec_steps.h"
#include "core-api/write_exec_vars.h"

namespace tervane::write_exec {

namespace {

std::string set_value_alias(std::size_t clause_idx) { return "__sv_" + std::to_string(clause_idx); }

// Node variables the query projects as keys: the SET variables first, then every pattern
// node, then what the RETURN reads that is not a relationship.
VarList projected_vars(const cypher::MatchSetStmt& stmt, std::span<const std::string> rel_vars) {
    VarList projected;
    for (const auto& clause : stmt.sets) add_var(projected, clause.var);
    for (const auto& var : pattern_node_vars(stmt.matches)) add_var(projected, var);
    if (stmt.returns) {
        for (const auto& var : ret_node_vars(*stmt.returns)) {
            if (!has_var(rel_vars, var)) add_var(projected, var);
        }
    }
    return projected;
}

cypher::Query set_query(const cypher::MatchSetStmt& stmt, std::span<const std::string> rel_vars) {
    std::vector<cypher::RetItem> items;
    for (auto& var : projected_vars(stmt, rel_vars)) items.push_back(var_item(std::move(var)));
    for (std::size_t clause_idx = 0; clause_idx < stmt.sets.size(); ++clause_idx) {
        items.push_back(cypher::RetItem{cypher::ScalarExpr{stmt.sets[clause_idx].value},
                                        set_value_alias(clause_idx)});
    }
    for (const auto& rel : rel_vars) {
        cypher::FuncCall type_call{"type", {cypher::Operand{cypher::Var{rel}}}};
        items.push_back(cypher::RetItem{std::move(type_call), rel_type_alias(rel)});
    }
    return internal_query(stmt.matches, stmt.where_clause, std::move(items));
}

// Where one clause reads its node key and its value in the query's rows.
struct ClauseColumns {
    std::optional<std::size_t> key;
    std::optional<std::size_t> value;
};

const std::optional<Value>& entry(const query::ResultRow& row, std::optional<std::size_t> col) {
    static const std::optional<Value> kNull;
    return col ? row[*col] : kNull;
}

// One set_prop per (row, clause), or the first row that names no key or computes null.
Result<BatchBuilder> assignments(const cypher::MatchSetStmt& stmt, const query::ResultSet& rows) {
    std::vector<ClauseColumns> columns;
    columns.reserve(stmt.sets.size());
    for (std::size_t clause_idx = 0; clause_idx < stmt.sets.size(); ++clause_idx) {
        columns.push_back({rows.column_index(stmt.sets[clause_idx].var),
                           rows.column_index(set_value_alias(clause_idx))});
    }
    BatchBuilder batch;
    for (const auto& row : rows.rows) {
        for (std::size_t clause_idx = 0; clause_idx < stmt.sets.size(); ++clause_idx) {
            const auto& clause = stmt.sets[clause_idx];
            const auto& key = entry(row, columns[clause_idx].key);
            if (!key || !key->is_str()) {
                return query_failure("SET variable '" + clause.var +
                                     "' did not resolve to a node key");
            }
            const auto& value = entry(row, columns[clause_idx].value);
            if (!value) {
                return query_failure("SET value for " + clause.var + "." + clause.field +
                                     " evaluated to null");
            }
            batch.set_prop(key->as_str(), clause.field, *value);
        }
    }
    return batch;
}

}  // namespace

Result<query::ResultSet> exec_match_set(GraphDbImpl& db, const cypher::MatchSetStmt& stmt,
                                        const query::Params& params) {
    const VarList rel_vars = pattern_rel_vars(stmt.matches);
    auto rows = run_internal_query(db, set_query(stmt, rel_vars), params);
    if (!rows) return rows;
    auto batch = assignments(stmt, *rows);
    if (!batch) return std::unexpected(std::move(batch.error()));
    const std::size_t assigned = batch->ops().size();
    if (auto committed = db.commit_logged_batch(batch->ops()); !committed) {
        return std::unexpected(std::move(committed.error()));
    }
    if (!stmt.returns) return write_result_set(0, assigned, 0);
    return project_set_return_rows(SetReturnSource{db, *rows, rel_vars, params}, *stmt.returns);
}

}  // namespace tervane::write_exec
