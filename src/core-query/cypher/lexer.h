// lex: turns the UTF-8 text of a Cypher statement into its tokens, in one pass. Words are
// matched against the 21 reserved keywords without regard to ASCII case; every other word
// is an Ident spelled as written. Positions in messages are 0-based byte offsets.
//
// Errors are QueryError values whose detail is the user-facing text, stage prefix
// included: "lex: unterminated string at position 0". Lexing stops at the first error.
#pragma once

#include <string_view>
#include <vector>

#include "core-query/cypher/token.h"
#include "core-storage/graph_error.h"

namespace tervane::cypher {

// An empty or all-whitespace text yields no tokens.
[[nodiscard]] Result<std::vector<Tok>> lex(std::string_view text);

}  // namespace tervane::cypher
