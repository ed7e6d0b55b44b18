// Parser of the full Cypher language: one statement of text to its syntax tree (ast.h).
// Reading and writing clauses, UNION, every expression form and patterns are accepted; a
// construct this system deliberately leaves out (CALL, LOAD CSV, schema commands, ...) is
// rejected by name. Nothing throws: the result is the tree or one QueryError whose detail
// starts with "lex: " or "parse: " and names the position of the fault,
// e.g. "parse: unexpected 'FOO' at line 1, column 8".
//
// Beyond the grammar the parser also rejects a few malformed compositions that no later stage
// could run: a clause after RETURN, a query ending in a reading clause, WHERE in the wrong
// place, reading clauses inside FOREACH, mixing UNION with UNION ALL, and a relationship
// pattern used as a value outside WHERE (`RETURN (a)-->()`).
#pragma once

#include <string_view>

#include "core-query/lang/ast.h"
#include "core-storage/graph_error.h"

namespace tervane::lang {

// Syntactic nesting accepted (parentheses, lists, calls, nested patterns and FOREACH):
// deeper input is "parse: expression nesting too deep", so no input can exhaust the stack.
inline constexpr int kMaxParseNesting = 200;

// Operators accepted in one statement (binary, unary, NOT, and each `.key`, `[i]` or `:Label`
// suffix). Chained operators (`a + b + c ...`) deepen the tree without nesting, so together
// with kMaxParseNesting this bounds the depth of every tree for the stages that walk it
// recursively. More is "parse: expression nesting too deep" too.
inline constexpr int kMaxOperators = 2000;

// Parses one statement (a `;` is not part of it). Errors are GraphError::query(...) whose
// detail starts with "lex: " for lexical errors or "parse: " for syntax errors. A construct
// that is deliberately unsupported gets "parse: <construct> is not supported".
[[nodiscard]] Result<Statement> parse_statement(std::string_view text);

}  // namespace tervane::lang
