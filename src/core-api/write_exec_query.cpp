/*
 * Builds and runs the internal read queries of write statements and formats their summary row.
 * internal_query, key_pattern and var_item put together AST pieces. run_internal_query plans the
 * query, then takes a layered view of the database and executes it, so each call reads the store
 * as it is at that moment. Plan errors pass through unchanged; execution QueryErrors gain the
 * "execute: " prefix. write_result_set packs three counts into a one-row result.
 */
#include "core-api/write_exec_query.h"

#include <limits>
#include <utility>

#include "core-api/graph_db_impl.h"
#include "core-query/cypher/exec/execute.h"
#include "core-query/cypher/plan.h"

namespace tervane::write_exec {

namespace {

// Execution errors carry the bare message; the stage prefix belongs to this entry point.
GraphError with_execute_stage(GraphError error) {
    // Only QueryError details get the prefix; any other error kind is returned as it came.
    if (auto* query_error = std::get_if<err::QueryError>(&error.data)) {
        query_error->detail.insert(0, "execute: ");
    }
    return error;
}

Value count_value(std::uint64_t count) {
    // Value::Int is signed, so a count at or above INT64_MAX clamps to it. For example, 2^63 is
    // reported as 2^63-1.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return Value::Int(static_cast<std::int64_t>(count < kMax ? count : kMax));
}

}  // namespace

cypher::Query internal_query(std::vector<cypher::Pattern> matches,
                             std::optional<cypher::Expr> where_clause,
                             std::vector<cypher::RetItem> items) {
    cypher::Query query;
    query.matches = std::move(matches);
    query.where_clause = std::move(where_clause);
    query.return_items = std::move(items);
    return query;
}

cypher::Pattern key_pattern(std::string var, std::string label, std::string key) {
    cypher::Pattern pattern;
    pattern.start.var = std::move(var);
    pattern.start.label = std::move(label);
    pattern.start.props.emplace_back(kKeyProp,
                                     cypher::Operand{cypher::Lit{Value::Str(std::move(key))}});
    return pattern;
}

cypher::RetItem var_item(std::string name) {
    return cypher::RetItem{cypher::Var{std::move(name)}, std::nullopt};
}

Result<query::ResultSet> run_internal_query(const GraphDbImpl& db, const cypher::Query& query,
                                            const query::Params& params) {
    auto ops = cypher::plan(query);
    if (!ops) return std::unexpected(std::move(ops.error()));
    // The view is taken only after planning succeeds and is released when this call returns.
    const query::GraphView view = db.layered_graph();
    auto rows = query::execute(view, *ops, params);
    if (!rows) return std::unexpected(with_execute_stage(std::move(rows.error())));
    return rows;
}

query::ResultSet write_result_set(std::uint64_t created, std::uint64_t properties_set,
                                  std::uint64_t deleted) {
    query::ResultSet out;
    out.columns = {"created", "properties_set", "deleted"};
    out.push_row({count_value(created), count_value(properties_set), count_value(deleted)});
    return out;
}

}  // namespace tervane::write_exec
