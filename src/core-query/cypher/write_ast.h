// Syntax tree of one Cypher write statement: CREATE, MERGE, MATCH … SET, MATCH … DELETE and
// MATCH … DETACH DELETE. Patterns, predicates, operands and return items are the read
// query's types. Every node owns its data; the tree is a regular, comparable value type.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core-query/cypher/ast.h"
#include "core-storage/value.h"

namespace tervane::cypher {

using LiteralProps = std::vector<std::pair<std::string, Value>>;

struct CreateNode {
    // The written variable, or "_cn" + the node's position in the CREATE chain.
    std::string var;
    std::string label;
    // In written order; a repeated field is listed twice.
    LiteralProps props;
    bool operator==(const CreateNode&) const = default;
};

// A relationship between two CreateNode variables, already oriented.
struct CreateEdge {
    std::string src;
    std::string etype;
    std::string dst;
    bool operator==(const CreateEdge&) const = default;
};

struct CreateStmt {
    std::vector<CreateNode> nodes;  // at least one
    std::vector<CreateEdge> edges;
    std::optional<std::vector<RetItem>> returns;
    bool operator==(const CreateStmt&) const = default;
};

// `var.field = value`; the value is a Lit, Param, FuncCall or BinArith, never a bare Prop
// or Var.
struct SetClause {
    std::string var;
    std::string field;
    Operand value;
    bool operator==(const SetClause&) const = default;
};

struct MatchSetStmt {
    std::vector<Pattern> matches;
    std::optional<Expr> where_clause;
    std::vector<SetClause> sets;  // at least one
    std::optional<std::vector<RetItem>> returns;
    bool operator==(const MatchSetStmt&) const = default;
};

// A relationship to delete, with its endpoints' variables oriented source to destination;
// an endpoint written without a variable is "_unknown".
struct EdgeDelete {
    std::string var;
    std::string etype;
    std::string src;
    std::string dst;
    bool operator==(const EdgeDelete&) const = default;
};

struct Create {
    CreateStmt stmt;
    bool operator==(const Create&) const = default;
};

struct MatchSet {
    MatchSetStmt stmt;
    bool operator==(const MatchSet&) const = default;
};

struct DeleteEdges {
    std::vector<Pattern> matches;
    std::optional<Expr> where_clause;
    std::vector<EdgeDelete> edges;  // at least one
    bool operator==(const DeleteEdges&) const = default;
};

struct DeleteNodes {
    std::vector<Pattern> matches;
    std::optional<Expr> where_clause;
    // In written order, repeats kept.
    std::vector<std::string> vars;
    // DETACH DELETE.
    bool detach = false;
    bool operator==(const DeleteNodes&) const = default;
};

struct Merge {
    std::optional<std::string> var;
    std::string label;
    std::string key_field;
    Value key_value;
    std::vector<SetClause> on_create;
    std::vector<SetClause> on_match;
    std::optional<std::vector<RetItem>> returns;
    bool operator==(const Merge&) const = default;
};

struct WriteStmt {
    using Node = std::variant<Create, MatchSet, DeleteEdges, DeleteNodes, Merge>;
    Node node;
    bool operator==(const WriteStmt&) const = default;
};

}  // namespace tervane::cypher
