// Static checks of a parsed statement before any of it runs. The checker walks the clauses
// with the variables in scope and what each one holds as far as the text tells (node,
// relationship, variable-length relationship, path, list, other value, unknown), and
// rejects a statement that no graph could make valid:
//   - a variable used where it is not defined (local names of comprehensions, quantifiers,
//     reduce, pattern comprehensions and EXISTS { } included), a pattern predicate that
//     would introduce a variable, a WHERE that is a node, relationship, path or list;
//   - a variable bound again with another kind (a value matched as a node, a node as a
//     relationship, a path name re-used), a relationship used twice in one MATCH, a
//     parameter as the property map of a MATCH or MERGE pattern;
//   - an unknown function; an aggregate in WHERE, UNWIND, SET, a pattern or another
//     aggregate; in an aggregating projection, an expression mixing an aggregate with
//     variables that are not grouping keys; ORDER BY reaching past a DISTINCT or
//     aggregating projection, or aggregating when its projection does not;
//   - projection shape: WITH items need a name, a column appears once, RETURN * needs
//     variables, UNWIND cannot rebind a name, UNION parts return the same columns;
//   - kind errors visible in the text: a non-boolean literal under AND/OR/XOR/NOT,
//     length() of a node or relationship, size() of a path, labels() of a non-node, a
//     property of a path or list, a SKIP/LIMIT that reads variables or is a negative or
//     non-integer literal, DELETE of a label test or literal;
//   - in CREATE and MERGE: a relationship needs one type and no hop range and must be new,
//     CREATE needs directed relationships, a node already bound gets no labels or
//     properties and cannot stand alone.
// What depends on values (parameters, properties, what a function returns) is left to the
// run: a variable of unknown kind is accepted anywhere.
//
// Errors are GraphError::query("plan: <message>"), the message naming the variable,
// function or column at fault.
#pragma once

#include "core-query/lang/ast.h"
#include "core-storage/graph_error.h"

namespace tervane::lang {

[[nodiscard]] Status check_statement(const Statement& statement);

}  // namespace tervane::lang
