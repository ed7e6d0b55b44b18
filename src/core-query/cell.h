// Cell: what one row slot holds during execution: a plain Value, a node, a relationship
// (edge triple), a path (its hop count) or an explicit null. Row: one Cell per slot of the
// execution's VarTable; rows are always as wide as the table, so "absent" and Null read the
// same. Regular value types.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "core-storage/idmap.h"
#include "core-storage/interner.h"
#include "core-storage/value.h"

namespace tervane::query {

namespace cell {
struct Node {
    NodeId id = 0;
    bool operator==(const Node&) const = default;
};
struct Rel {
    SymbolId etype = 0;
    NodeId src = 0;
    NodeId dst = 0;
    bool operator==(const Rel&) const = default;
};
struct Path {
    std::uint8_t hops = 0;
    bool operator==(const Path&) const = default;
};
struct Null {
    bool operator==(const Null&) const = default;
};
}  // namespace cell

using Cell = std::variant<Value, cell::Node, cell::Rel, cell::Path, cell::Null>;
using Row = std::vector<Cell>;

inline bool is_null(const Cell& cell) { return std::holds_alternative<cell::Null>(cell); }

// A Null cell for an empty value.
inline Cell cell_of(std::optional<Value> value) {
    if (!value) return cell::Null{};
    return Cell(std::in_place_index<0>, std::move(*value));
}

}  // namespace tervane::query
