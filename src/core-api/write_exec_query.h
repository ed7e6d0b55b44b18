// The read side of write statements: building internal read queries (MATCH, WHERE and
// RETURN only), running them over a fresh view of the store, and the summary result set.
// The view lives only while one internal query executes, so no view is alive when a
// statement commits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core-query/cypher/ast.h"
#include "core-query/eval_env.h"
#include "core-query/result_set.h"
#include "core-storage/graph_error.h"

namespace tervane {
class GraphDbImpl;
}

namespace tervane::write_exec {

// A query of which only matches, where_clause and return_items are filled.
[[nodiscard]] cypher::Query internal_query(std::vector<cypher::Pattern> matches,
                                           std::optional<cypher::Expr> where_clause,
                                           std::vector<cypher::RetItem> items);
// `(var:label {id: 'key'})`, which the planner turns into a key lookup.
[[nodiscard]] cypher::Pattern key_pattern(std::string var, std::string label, std::string key);
// A bare variable item without alias: the column is the name, a node projects as its key.
[[nodiscard]] cypher::RetItem var_item(std::string name);

// Plans (errors carry "plan: ") and executes (errors get "execute: ") over db.layered_graph().
[[nodiscard]] Result<query::ResultSet> run_internal_query(const GraphDbImpl& db,
                                                          const cypher::Query& query,
                                                          const query::Params& params);

// Columns "created", "properties_set", "deleted" and one row of three Ints.
[[nodiscard]] query::ResultSet write_result_set(std::uint64_t created, std::uint64_t properties_set,
                                                std::uint64_t deleted);

// A QueryError with the given text.
[[nodiscard]] inline std::unexpected<GraphError> query_failure(std::string text) {
    return std::unexpected(GraphError::query(std::move(text)));
}

}  // namespace tervane::write_exec
