// parse_write: reads one write statement from a token list, on the same Parser the read
// queries use (its pattern, predicate, value and return-item rules), adding CREATE chains,
// the MERGE node with ON CREATE / ON MATCH, SET assignments and the resolution of DELETE
// targets against the MATCH patterns.
//
// Errors are QueryError values with the "parse: " prefix, in the parser's standard frame
// ("parse: parse error at token 4: … (found Return)") or bare ("parse: DELETE `r`: …").
#pragma once

#include <span>

#include "core-query/cypher/token.h"
#include "core-query/cypher/write_ast.h"
#include "core-storage/graph_error.h"

namespace tervane::cypher {

[[nodiscard]] Result<WriteStmt> parse_write(std::span<const Tok> tokens);

}  // namespace tervane::cypher
