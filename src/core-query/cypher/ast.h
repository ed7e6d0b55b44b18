// Syntax tree of one read query, shared by the planner, the expression evaluator and the
// write-statement parser. Every node owns its data (texts are owned strings); the tree is a
// regular value type: copyable, comparable with ==. Variant alternative order is fixed.
//
// Small reference structs (Var, Prop, Param, Lit, FuncCall) are shared by the several
// variants that hold the same kind of item: an Operand, a return value, an aggregate
// argument, an ORDER BY target and an UNWIND source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core-query/cypher/box.h"
#include "core-storage/value.h"

namespace tervane::cypher {

struct Operand;

// A bare variable `n`.
struct Var {
    std::string name;
    bool operator==(const Var&) const = default;
};

// A property `var.field`.
struct Prop {
    std::string var;
    std::string field;
    bool operator==(const Prop&) const = default;
};

// A literal; in an Operand an Int, Float or Str, in UNWIND a List of those.
struct Lit {
    Value value;
    bool operator==(const Lit&) const = default;
};

// `$name`.
struct Param {
    std::string name;
    bool operator==(const Param&) const = default;
};

// `name(args...)`, name as written.
struct FuncCall {
    std::string name;
    std::vector<Operand> args;
    bool operator==(const FuncCall&) const;
};

enum class ArithOp : std::uint8_t { Add, Sub, Mul, Div };

struct BinArith {
    ArithOp op = ArithOp::Add;
    Box<Operand> left;
    Box<Operand> right;
    bool operator==(const BinArith&) const = default;
};

// A value-producing expression.
struct Operand {
    using Node = std::variant<Prop, Lit, Param, Var, FuncCall, BinArith>;
    Node node;
    bool operator==(const Operand&) const = default;
};

inline bool FuncCall::operator==(const FuncCall& other) const {
    return name == other.name && args == other.args;
}

using PropList = std::vector<std::pair<std::string, Operand>>;

enum class CmpOp : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

struct Expr;

struct And {
    Box<Expr> lhs;
    Box<Expr> rhs;
    bool operator==(const And&) const = default;
};
struct Or {
    Box<Expr> lhs;
    Box<Expr> rhs;
    bool operator==(const Or&) const = default;
};
struct Not {
    Box<Expr> inner;
    bool operator==(const Not&) const = default;
};
struct Cmp {
    Operand lhs;
    CmpOp op = CmpOp::Eq;
    Operand rhs;
    bool operator==(const Cmp&) const = default;
};
// A bare operand used as a condition.
struct Truthy {
    Operand operand;
    bool operator==(const Truthy&) const = default;
};
struct IsNull {
    Operand operand;
    bool operator==(const IsNull&) const = default;
};
struct IsNotNull {
    Operand operand;
    bool operator==(const IsNotNull&) const = default;
};
struct In {
    Operand expr;
    std::vector<Operand> list;
    bool operator==(const In&) const = default;
};

// A predicate.
struct Expr {
    using Node = std::variant<And, Or, Not, Cmp, Truthy, IsNull, IsNotNull, In>;
    Node node;
    bool operator==(const Expr&) const = default;
};

enum class AggFunc : std::uint8_t { Count, Sum, Avg, Min, Max };

// `*` as an aggregate argument.
struct Star {
    bool operator==(const Star&) const = default;
};

using AggArg = std::variant<Star, Var, Prop>;

struct Agg {
    AggFunc func = AggFunc::Count;
    AggArg arg;
    bool operator==(const Agg&) const = default;
};

// A literal, parameter or arithmetic return item.
struct ScalarExpr {
    Operand operand;
    bool operator==(const ScalarExpr&) const = default;
};

using RetVal = std::variant<Var, Prop, Agg, FuncCall, ScalarExpr>;

struct RetItem {
    RetVal value;
    std::optional<std::string> alias;
    bool operator==(const RetItem&) const = default;
};

// An ORDER BY name that is an alias of the enclosing clause's items.
struct Alias {
    std::string name;
    bool operator==(const Alias&) const = default;
};

using OrderTarget = std::variant<Alias, Var, Prop>;

struct OrderItem {
    OrderTarget target;
    bool descending = false;
    bool operator==(const OrderItem&) const = default;
};

// A SKIP or LIMIT count: an exact number or a parameter resolved at execution.
struct Exact {
    std::uint64_t count = 0;
    bool operator==(const Exact&) const = default;
};
using LimitSkip = std::variant<Exact, Param>;

// Lit holds a List of literal values.
using UnwindExpr = std::variant<Lit, Var, Prop>;

struct UnwindClause {
    UnwindExpr expr;
    std::string alias;
    bool operator==(const UnwindClause&) const = default;
};

struct NodePat {
    std::optional<std::string> var;
    std::optional<std::string> label;
    PropList props;
    bool operator==(const NodePat&) const = default;
};

enum class RelDir : std::uint8_t { Right, Left, Undirected };

struct RelPat {
    std::optional<std::string> var;
    std::optional<std::string> etype;
    bool var_length = false;
    // Hop bounds, meaningful only when var_length.
    std::uint8_t min = 1;
    std::uint8_t max = 1;
    RelDir dir = RelDir::Right;
    bool operator==(const RelPat&) const = default;
};

struct Hop {
    RelPat rel;
    NodePat node;
    bool operator==(const Hop&) const = default;
};

// A chain: start node, then (relationship, node) hops.
struct Pattern {
    NodePat start;
    std::vector<Hop> hops;
    bool shortest = false;
    bool operator==(const Pattern&) const = default;
};

struct OptionalClause {
    std::vector<Pattern> patterns;  // the parser stores exactly one
    std::optional<Expr> where_expr;
    bool operator==(const OptionalClause&) const = default;
};

// One WITH and the clauses that follow it up to the next WITH or RETURN.
struct WithStage {
    std::vector<RetItem> items;
    std::optional<Expr> where_clause;
    std::vector<OrderItem> order_by;
    std::optional<LimitSkip> skip;
    std::optional<LimitSkip> limit;
    std::vector<Pattern> matches;
    std::vector<OptionalClause> optional_matches;
    std::vector<UnwindClause> unwinds;
    // A WHERE after this stage's own MATCH, OPTIONAL MATCH or UNWIND clauses.
    std::optional<Expr> post_where;
    bool operator==(const WithStage&) const = default;
};

struct Query {
    std::vector<Pattern> matches;  // at least one
    std::optional<Expr> where_clause;
    std::vector<OptionalClause> optional_matches;
    std::vector<UnwindClause> unwinds;  // before the first WITH
    std::optional<Expr> unwind_where;
    std::vector<WithStage> with_stages;
    bool distinct = false;
    std::vector<RetItem> return_items;  // at least one
    std::vector<OrderItem> order_by;
    std::optional<LimitSkip> skip;
    std::optional<LimitSkip> limit;
    bool operator==(const Query&) const = default;
};

}  // namespace tervane::cypher
