// GraphDb::query_write: the entry of Cypher write statements. A read query is refused by the
// write parser ("expected SET or DELETE after MATCH [WHERE]; …"); it belongs to query().
#include "core-api/graph_db.h"

#include <memory>

#include "core-api/write_exec.h"
#include "core-query/cypher/lexer.h"
#include "core-query/cypher/write_parser.h"

namespace tervane {

Result<query::ResultSet> GraphDb::query_write(std::string_view cypher,
                                              const query::Params& params) {
    std::shared_ptr<const cypher::WriteStmt> stmt = write_stmts_.find(cypher);
    if (!stmt) {
        // Both stages already carry their "lex: " / "parse: " prefixes.
        auto tokens = cypher::lex(cypher);
        if (!tokens) return std::unexpected(std::move(tokens.error()));
        auto parsed = cypher::parse_write(*tokens);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        stmt = std::make_shared<const cypher::WriteStmt>(std::move(*parsed));
        write_stmts_.insert(cypher, stmt);
    }
    return exec_write_stmt(*this, *stmt, params);
}

}  // namespace tervane
