/*
 * Sends a parsed write statement to the write_exec step for its kind. CREATE and MATCH … SET pass
 * their inner statement, while the delete forms and MERGE pass the whole node. Every step gets the
 * same database and parameters, and its result is returned unchanged.
 */
#include "core-api/write_exec.h"

#include <variant>

#include "common/overloaded.h"
#include "core-api/write_exec_steps.h"

namespace tervane {

Result<query::ResultSet> exec_write_stmt(GraphDbImpl& db, const cypher::WriteStmt& stmt,
                                         const query::Params& params) {
    return std::visit(
        Overloaded{
            [&](const cypher::Create& create) {
                return write_exec::exec_create(db, create.stmt, params);
            },
            [&](const cypher::MatchSet& set) {
                return write_exec::exec_match_set(db, set.stmt, params);
            },
            [&](const cypher::DeleteEdges& del) {
                return write_exec::exec_delete_edges(db, del, params);
            },
            [&](const cypher::DeleteNodes& del) {
                return write_exec::exec_delete_nodes(db, del, params);
            },
            [&](const cypher::Merge& merge) { return write_exec::exec_merge(db, merge, params); },
        },
        stmt.node);
}

}  // namespace tervane
