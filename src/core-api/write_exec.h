// exec_write_stmt: runs one parsed write statement against a database. The statement's
// MATCH part and every RETURN run as internal read queries (planned and executed over a fresh
// view of the store); the keys and values they produce become the statement's mutations.
//
// Every statement is all-or-nothing: every check runs before one commit (node DELETE of
// several nodes included: one write of their DeleteNode records; a single node keeps its
// lone record). A RETURN evaluated after the commit can still fail; the changes then stay
// committed.
//
// The answer is the one-row summary ("created", "properties_set", "deleted") or the rows of
// the statement's RETURN. Failures of this path are QueryErrors; batch and commit failures
// come back as the batch reports them.
#pragma once

#include "core-query/cypher/write_ast.h"
#include "core-query/eval_env.h"
#include "core-query/result_set.h"
#include "core-storage/graph_error.h"

namespace tervane {

class GraphDbImpl;

[[nodiscard]] Result<query::ResultSet> exec_write_stmt(GraphDbImpl& db, const cypher::WriteStmt& stmt,
                                                       const query::Params& params);

}  // namespace tervane
