// Syntax tree of a statement in the full Cypher language: any sequence of reading and
// writing clauses, UNION of such sequences, and expressions of every kind. It is what the
// general engine runs when a statement is outside the compiled fast path. Every node owns
// its data; the tree is a regular value type (copyable, comparable with ==).
//
// Names are kept as written (variables, keys, labels, types); function names too (calls
// are matched ignoring ASCII case). Each projection item keeps the text it was written
// with, which names its column when it has no alias.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core-query/cypher/box.h"

namespace tervane::lang {

using cypher::Box;

struct Expr;
struct PatternPart;

// ---- Expressions ------------------------------------------------------------------------

struct NullLit {
    bool operator==(const NullLit&) const = default;
};
struct BoolLit {
    bool value = false;
    bool operator==(const BoolLit&) const = default;
};
struct IntLit {
    std::int64_t value = 0;
    bool operator==(const IntLit&) const = default;
};
struct FloatLit {
    double value = 0;
    bool operator==(const FloatLit&) const = default;
};
struct StrLit {
    std::string value;
    bool operator==(const StrLit&) const = default;
};
// `$name` (a numbered `$0` keeps its digits as the name).
struct ParamRef {
    std::string name;
    bool operator==(const ParamRef&) const = default;
};
struct VarRef {
    std::string name;
    bool operator==(const VarRef&) const = default;
};
// `base.key`
struct PropAccess {
    Box<Expr> base;
    std::string key;
    bool operator==(const PropAccess&) const = default;
};
struct ListLit {
    std::vector<Expr> items;
    bool operator==(const ListLit&) const = default;
};
struct MapLit {
    // Written order. Boxed, as Expr is incomplete here: a pair may not hold it.
    std::vector<std::pair<std::string, Box<Expr>>> entries;
    bool operator==(const MapLit&) const = default;
};

enum class UnaryOp : std::uint8_t { Not, Neg, Pos };
struct Unary {
    UnaryOp op = UnaryOp::Not;
    Box<Expr> operand;
    bool operator==(const Unary&) const = default;
};

enum class BinaryOp : std::uint8_t {
    Or,
    Xor,
    And,
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    Add,
    Sub,
    Mul,
    Div,
    Mod,
    Pow,
    In,
    StartsWith,
    EndsWith,
    Contains,
    Regex,  // =~
};
// + - * / % ^
[[nodiscard]] inline bool is_arithmetic(BinaryOp op) {
    return op >= BinaryOp::Add && op <= BinaryOp::Pow;
}

struct Binary {
    BinaryOp op = BinaryOp::And;
    Box<Expr> lhs;
    Box<Expr> rhs;
    bool operator==(const Binary&) const = default;
};

// `operand IS NULL`, or `IS NOT NULL` when negated.
struct IsNullTest {
    Box<Expr> operand;
    bool negated = false;
    bool operator==(const IsNullTest&) const = default;
};

// `base[index]`
struct Subscript {
    Box<Expr> base;
    Box<Expr> index;
    bool operator==(const Subscript&) const = default;
};
// `base[from..to]`, either bound optional.
struct Slice {
    Box<Expr> base;
    std::optional<Box<Expr>> from;
    std::optional<Box<Expr>> to;
    bool operator==(const Slice&) const = default;
};

// `base:A:B` used as a predicate.
struct LabelTest {
    Box<Expr> base;
    std::vector<std::string> labels;
    bool operator==(const LabelTest&) const = default;
};

// `name(args)`, `name(DISTINCT args)`, `count(*)`. Namespaced names keep their dots
// (`db.labels`). Aggregates are calls whose name is an aggregate's.
struct Call {
    std::string name;
    bool distinct = false;
    bool star = false;  // count(*)
    std::vector<Expr> args;
    bool operator==(const Call&) const = default;
};

// `CASE [subject] WHEN w THEN t ... [ELSE e] END`
struct CaseExpr {
    std::optional<Box<Expr>> subject;
    std::vector<std::pair<Box<Expr>, Box<Expr>>> whens;
    std::optional<Box<Expr>> otherwise;
    bool operator==(const CaseExpr&) const = default;
};

// `[var IN list WHERE pred | proj]`, both parts optional.
struct ListComp {
    std::string var;
    Box<Expr> list;
    std::optional<Box<Expr>> where;
    std::optional<Box<Expr>> proj;
    bool operator==(const ListComp&) const = default;
};

enum class QuantKind : std::uint8_t { All, Any, None, Single };
// `all(var IN list WHERE pred)` and its kin.
struct Quantifier {
    QuantKind kind = QuantKind::All;
    std::string var;
    Box<Expr> list;
    std::optional<Box<Expr>> where;
    bool operator==(const Quantifier&) const = default;
};

// `reduce(acc = init, var IN list | body)`
struct Reduce {
    std::string acc;
    Box<Expr> init;
    std::string var;
    Box<Expr> list;
    Box<Expr> body;
    bool operator==(const Reduce&) const = default;
};

// One item of a map projection.
struct ProjProp {  // `.key`
    std::string key;
    bool operator==(const ProjProp&) const = default;
};
struct ProjAll {  // `.*`
    bool operator==(const ProjAll&) const = default;
};
struct ProjVar {  // `name` (the variable's value under its own name)
    std::string name;
    bool operator==(const ProjVar&) const = default;
};
struct ProjEntry {  // `key: expr`
    std::string key;
    Box<Expr> value;
    bool operator==(const ProjEntry&) const = default;
};
using MapProjItem = std::variant<ProjProp, ProjAll, ProjVar, ProjEntry>;
// `var {items}`
struct MapProjection {
    std::string var;
    std::vector<MapProjItem> items;
    bool operator==(const MapProjection&) const = default;
};

// A relationship pattern used as an expression: `(a)-[:T]->(b)` in WHERE. True when it
// matches at least once with the variables already bound.
struct PatternPredicate {
    Box<PatternPart> pattern;
    bool operator==(const PatternPredicate&) const;
};

// `[p = (a)-->(b) WHERE pred | proj]`
struct PatternComp {
    Box<PatternPart> pattern;  // its path_var is the comprehension's path variable
    std::optional<Box<Expr>> where;
    Box<Expr> proj;
    bool operator==(const PatternComp&) const;
};

// `EXISTS { MATCH patterns WHERE pred }` (MATCH optional) and `exists((a)-->())`.
struct ExistsSubquery {
    std::vector<PatternPart> patterns;
    std::optional<Box<Expr>> where;
    bool operator==(const ExistsSubquery&) const;
};

struct Expr {
    using Node = std::variant<NullLit, BoolLit, IntLit, FloatLit, StrLit, ParamRef, VarRef,
                              PropAccess, ListLit, MapLit, Unary, Binary, IsNullTest, Subscript,
                              Slice, LabelTest, Call, CaseExpr, ListComp, Quantifier, Reduce,
                              MapProjection, PatternPredicate, PatternComp, ExistsSubquery>;
    Node node;
    bool operator==(const Expr&) const = default;
};

// ---- Patterns ---------------------------------------------------------------------------

struct NodePattern {
    std::optional<std::string> var;
    std::vector<std::string> labels;
    std::optional<Expr> props;  // a MapLit or a ParamRef
    bool operator==(const NodePattern&) const = default;
};

enum class Direction : std::uint8_t { Right, Left, Both };  // -> , <- , --

struct RelPattern {
    std::optional<std::string> var;
    std::vector<std::string> types;  // any of them; empty for every type
    Direction dir = Direction::Right;
    bool var_length = false;
    // Hop bounds when var_length: `*` (1, unbounded), `*2` (2, 2), `*..3` (1, 3), `*2..`
    // (2, unbounded).
    std::int64_t min_hops = 1;
    std::optional<std::int64_t> max_hops;
    std::optional<Expr> props;  // a MapLit or a ParamRef
    bool operator==(const RelPattern&) const = default;
};

struct PatternHop {
    RelPattern rel;
    NodePattern node;
    bool operator==(const PatternHop&) const = default;
};

enum class PathKind : std::uint8_t { Plain, Shortest, AllShortest };

// `[p =] (a)-[r]->(b)...`, or wrapped in shortestPath(...) / allShortestPaths(...).
struct PatternPart {
    std::optional<std::string> path_var;
    PathKind kind = PathKind::Plain;
    NodePattern start;
    std::vector<PatternHop> hops;
    bool operator==(const PatternPart&) const = default;
};

inline bool PatternPredicate::operator==(const PatternPredicate& o) const {
    return pattern == o.pattern;
}
inline bool PatternComp::operator==(const PatternComp& o) const {
    return pattern == o.pattern && where == o.where && proj == o.proj;
}
inline bool ExistsSubquery::operator==(const ExistsSubquery& o) const {
    return patterns == o.patterns && where == o.where;
}

// ---- Clauses ----------------------------------------------------------------------------

struct SortItem {
    Expr expr;
    bool descending = false;
    bool operator==(const SortItem&) const = default;
};

struct ProjItem {
    Expr expr;
    // The column name: the alias, or the item's text as written (trimmed).
    std::string name;
    bool aliased = false;
    bool operator==(const ProjItem&) const = default;
};

// The body shared by WITH and RETURN.
struct Projection {
    bool distinct = false;
    bool star = false;  // `*` first (other items may follow)
    std::vector<ProjItem> items;
    std::vector<SortItem> order_by;
    std::optional<Expr> skip;
    std::optional<Expr> limit;
    bool operator==(const Projection&) const = default;
};

struct MatchClause {
    bool optional = false;
    std::vector<PatternPart> patterns;
    std::optional<Expr> where;
    bool operator==(const MatchClause&) const = default;
};

struct UnwindClause {
    Expr list;
    std::string var;
    bool operator==(const UnwindClause&) const = default;
};

struct WithClause {
    Projection proj;
    std::optional<Expr> where;
    bool operator==(const WithClause&) const = default;
};

struct ReturnClause {
    Projection proj;
    bool operator==(const ReturnClause&) const = default;
};

struct CreateClause {
    std::vector<PatternPart> patterns;
    bool operator==(const CreateClause&) const = default;
};

// One SET item: `target.key = value` (target any expression), `var = map`, `var += map`,
// `var:Label`.
struct SetProp {
    Expr target;
    std::string key;
    Expr value;
    bool operator==(const SetProp&) const = default;
};
struct SetReplace {
    std::string var;
    Expr value;
    bool operator==(const SetReplace&) const = default;
};
struct SetMerge {
    std::string var;
    Expr value;
    bool operator==(const SetMerge&) const = default;
};
struct SetLabels {
    std::string var;
    std::vector<std::string> labels;
    bool operator==(const SetLabels&) const = default;
};
using SetItem = std::variant<SetProp, SetReplace, SetMerge, SetLabels>;

struct SetClause {
    std::vector<SetItem> items;
    bool operator==(const SetClause&) const = default;
};

struct MergeClause {
    PatternPart pattern;
    std::vector<SetItem> on_create;
    std::vector<SetItem> on_match;
    bool operator==(const MergeClause&) const = default;
};

// One REMOVE item: `target.key` or `var:Label`.
struct RemoveProp {
    Expr target;
    std::string key;
    bool operator==(const RemoveProp&) const = default;
};
using RemoveItem = std::variant<RemoveProp, SetLabels>;

struct RemoveClause {
    std::vector<RemoveItem> items;
    bool operator==(const RemoveClause&) const = default;
};

struct DeleteClause {
    bool detach = false;
    std::vector<Expr> targets;
    bool operator==(const DeleteClause&) const = default;
};

struct Clause;
// `FOREACH (var IN list | clauses)`
struct ForeachClause {
    std::string var;
    Expr list;
    std::vector<Clause> body;
    bool operator==(const ForeachClause&) const;
};

struct Clause {
    using Node = std::variant<MatchClause, UnwindClause, WithClause, ReturnClause, CreateClause,
                              MergeClause, SetClause, RemoveClause, DeleteClause, ForeachClause>;
    Node node;
    bool operator==(const Clause&) const = default;
};

inline bool ForeachClause::operator==(const ForeachClause& o) const {
    return var == o.var && list == o.list && body == o.body;
}

// One query between UNIONs.
struct SingleQuery {
    std::vector<Clause> clauses;
    bool operator==(const SingleQuery&) const = default;
};

// `q1 UNION [ALL] q2 ...`: union_all[i] joins parts[i] and parts[i + 1].
struct Statement {
    std::vector<SingleQuery> parts;
    std::vector<bool> union_all;
    bool operator==(const Statement&) const = default;
};

// True for the clauses that change the graph.
[[nodiscard]] inline bool is_write_clause(const Clause& clause) {
    return !std::holds_alternative<MatchClause>(clause.node) &&
           !std::holds_alternative<UnwindClause>(clause.node) &&
           !std::holds_alternative<WithClause>(clause.node) &&
           !std::holds_alternative<ReturnClause>(clause.node);
}

}  // namespace tervane::lang
