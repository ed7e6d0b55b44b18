// One executor per write statement kind; exec_write_stmt dispatches to them. Each returns the
// statement's answer (summary row or RETURN rows) or its failure; see write_exec.h for the
// commit rules they share.
#pragma once

#include "core-query/cypher/write_ast.h"
#include "core-query/eval_env.h"
#include "core-query/result_set.h"
#include "core-storage/graph_error.h"

namespace tervane {
class GraphDbImpl;
}

namespace tervane::write_exec {

// CREATE: one batch inserting the chain's nodes, then its relationships.
[[nodiscard]] Result<query::ResultSet> exec_create(GraphDbImpl& db, const cypher::CreateStmt& stmt,
                                                   const query::Params& params);
// MERGE: finds the node by key alone, else creates it; ON CREATE / ON MATCH in one batch.
[[nodiscard]] Result<query::ResultSet> exec_merge(GraphDbImpl& db, const cypher::Merge& stmt,
                                                  const query::Params& params);
// MATCH … SET: every value computed from the matched rows before anything changes.
[[nodiscard]] Result<query::ResultSet> exec_match_set(GraphDbImpl& db, const cypher::MatchSetStmt& stmt,
                                                      const query::Params& params);
// MATCH … DELETE of relationships: one batch of edge deletions.
[[nodiscard]] Result<query::ResultSet> exec_delete_edges(GraphDbImpl& db,
                                                         const cypher::DeleteEdges& stmt,
                                                         const query::Params& params);
// MATCH … [DETACH] DELETE of nodes: one write for all of them.
[[nodiscard]] Result<query::ResultSet> exec_delete_nodes(GraphDbImpl& db,
                                                         const cypher::DeleteNodes& stmt,
                                                         const query::Params& params);

}  // namespace tervane::write_exec
