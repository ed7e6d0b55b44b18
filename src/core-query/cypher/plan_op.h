// PlanOp: one operator of a read plan, the flat list that the planner produces and the
// executor runs from first to last. Variable fields are names that the executor maps to row
// slots. Operators own their data; a plan does not refer to the Query it came from. The
// alternative order is fixed (it identifies operators in messages).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core-query/cypher/ast.h"

namespace tervane::cypher {

struct PlanOp;

struct ScanLabel {
    std::string var;
    std::optional<std::string> label;
    bool operator==(const ScanLabel&) const = default;
};

// A node addressed by its key, written as the property `id`.
struct ScanKey {
    std::string var;
    Operand key;
    std::optional<std::string> label;
    bool operator==(const ScanKey&) const = default;
};

struct LookupProps {
    std::string var;
    PropList props;
    bool operator==(const LookupProps&) const = default;
};

struct Expand {
    std::string from;
    std::string rel_var;
    std::optional<std::string> etype;
    RelDir dir = RelDir::Right;
    std::string to;
    std::optional<std::string> to_label;
    PropList to_props;
    bool operator==(const Expand&) const = default;
};

// Re-checks a node variable bound by an earlier operator against a label and properties.
struct JoinBound {
    std::string var;
    std::optional<std::string> label;
    PropList props;
    bool operator==(const JoinBound&) const = default;
};

struct Filter {
    Expr expr;
    bool operator==(const Filter&) const = default;
};

struct Project {
    std::vector<RetItem> items;
    bool operator==(const Project&) const = default;
};

struct Distinct {
    bool operator==(const Distinct&) const = default;
};

struct OrderBy {
    std::vector<OrderItem> items;
    bool operator==(const OrderBy&) const = default;
};

struct Skip {
    LimitSkip count;
    bool operator==(const Skip&) const = default;
};

struct Limit {
    LimitSkip count;
    bool operator==(const Limit&) const = default;
};

// A lone aggregate over all rows: always exactly one result row.
struct Aggregate {
    AggFunc func = AggFunc::Count;
    AggArg arg;
    std::string column;
    bool operator==(const Aggregate&) const = default;
};

struct AggItem {
    AggFunc func = AggFunc::Count;
    AggArg arg;
    std::string column;
    bool operator==(const AggItem&) const = default;
};

struct GroupAggregate {
    // (column name, item) per grouping key.
    std::vector<std::pair<std::string, RetItem>> keys;
    std::vector<AggItem> aggs;
    bool operator==(const GroupAggregate&) const = default;
};

struct VarExpand {
    std::string from;
    std::string rel_var;
    std::optional<std::string> etype;
    RelDir dir = RelDir::Right;
    std::string to;
    std::uint8_t min = 1;
    std::uint8_t max = 1;
    bool operator==(const VarExpand&) const = default;
};

struct ShortestPath {
    std::string from;
    std::string rel_var;
    std::optional<std::string> etype;
    RelDir dir = RelDir::Right;
    std::string to;
    std::uint8_t max_hops = 1;
    bool operator==(const ShortestPath&) const = default;
};

struct With {
    std::vector<RetItem> items;
    std::optional<Expr> where_expr;
    std::vector<OrderItem> order_by;
    std::optional<LimitSkip> skip;
    std::optional<LimitSkip> limit;
    bool operator==(const With&) const = default;
};

struct Unwind {
    UnwindExpr expr;
    std::string alias;
    bool operator==(const Unwind&) const = default;
};

// Runs `inner` per outer row; without inner rows the outer row is kept once with every
// name of `optional_vars` (ascending byte order) null.
struct LeftOuterApply {
    std::vector<PlanOp> inner;
    std::vector<std::string> optional_vars;
    bool operator==(const LeftOuterApply&) const;
};

struct PlanOp {
    using Node = std::variant<ScanLabel, ScanKey, LookupProps, Expand, JoinBound, Filter, Project,
                              Distinct, OrderBy, Skip, Limit, Aggregate, GroupAggregate, VarExpand,
                              ShortestPath, With, Unwind, LeftOuterApply>;
    Node node;
    bool operator==(const PlanOp&) const = default;
};

inline bool LeftOuterApply::operator==(const LeftOuterApply& other) const {
    return inner == other.inner && optional_vars == other.optional_vars;
}

// The operator's variant name: "ScanLabel", "LeftOuterApply", ...
std::string_view op_name(const PlanOp& op);

}  // namespace tervane::cypher
