// Val: the value of an expression in the general engine. Besides the stored kinds it has
// null, nodes, relationships and paths, and lists and maps may hold any Val (nulls and
// graph elements included). A Val owns its payload and copies deeply; a Map keeps its keys
// sorted by their bytes.
//
// A relationship is identified by its type and its two end nodes: the graph holds at most
// one edge of a type between an ordered pair of nodes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core-storage/idmap.h"
#include "core-storage/interner.h"
#include "core-storage/value.h"

namespace tervane::lang {

struct Null {
    bool operator==(const Null&) const = default;
};
struct NodeVal {
    NodeId id = 0;
    bool operator==(const NodeVal&) const = default;
};
struct RelVal {
    SymbolId etype = 0;
    NodeId src = 0;
    NodeId dst = 0;
    bool operator==(const RelVal&) const = default;
};
// nodes.size() == rels.size() + 1; rels[i] joins nodes[i] and nodes[i + 1] in either
// direction.
struct PathVal {
    std::vector<NodeId> nodes;
    std::vector<RelVal> rels;
    bool operator==(const PathVal&) const = default;
};

class Val;
using ValList = std::vector<Val>;
using ValMap = std::map<std::string, Val, std::less<>>;

enum class ValKind : std::uint8_t { Null, Bool, Int, Float, Str, List, Map, Node, Rel, Path };

class Val {
public:
    using Storage = std::variant<Null, bool, std::int64_t, double, std::string, ValList, ValMap,
                                 NodeVal, RelVal, PathVal>;

    Val() = default;  // null
    Val(Null) {}      // NOLINT: implicit by design
    explicit Val(Storage data) : data_(std::move(data)) {}

    static Val Bool(bool v) { return Val(Storage(std::in_place_index<1>, v)); }
    static Val Int(std::int64_t v) { return Val(Storage(std::in_place_index<2>, v)); }
    static Val Float(double v) { return Val(Storage(std::in_place_index<3>, v)); }
    static Val Str(std::string v) { return Val(Storage(std::in_place_index<4>, std::move(v))); }
    static Val List(ValList v) { return Val(Storage(std::in_place_index<5>, std::move(v))); }
    static Val Map(ValMap v) { return Val(Storage(std::in_place_index<6>, std::move(v))); }
    static Val Node(NodeId id) { return Val(Storage(NodeVal{id})); }
    static Val Rel(RelVal rel) { return Val(Storage(rel)); }
    static Val Path(PathVal path) { return Val(Storage(std::move(path))); }

    ValKind kind() const { return static_cast<ValKind>(data_.index()); }
    bool is_null() const { return kind() == ValKind::Null; }
    bool is_bool() const { return kind() == ValKind::Bool; }
    bool is_int() const { return kind() == ValKind::Int; }
    bool is_float() const { return kind() == ValKind::Float; }
    bool is_number() const { return is_int() || is_float(); }
    bool is_str() const { return kind() == ValKind::Str; }
    bool is_list() const { return kind() == ValKind::List; }
    bool is_map() const { return kind() == ValKind::Map; }
    bool is_node() const { return kind() == ValKind::Node; }
    bool is_rel() const { return kind() == ValKind::Rel; }
    bool is_path() const { return kind() == ValKind::Path; }

    // REQUIRES: the value holds the named kind.
    bool as_bool() const { return std::get<1>(data_); }
    std::int64_t as_int() const { return std::get<2>(data_); }
    double as_float() const { return std::get<3>(data_); }
    // An Int or Float as a double.
    double as_number() const { return is_int() ? static_cast<double>(as_int()) : as_float(); }
    const std::string& as_str() const { return std::get<4>(data_); }
    const ValList& as_list() const { return std::get<5>(data_); }
    ValList& as_list() { return std::get<5>(data_); }
    const ValMap& as_map() const { return std::get<6>(data_); }
    ValMap& as_map() { return std::get<6>(data_); }
    NodeId as_node() const { return std::get<7>(data_).id; }
    const RelVal& as_rel() const { return std::get<8>(data_); }
    const PathVal& as_path() const { return std::get<9>(data_); }

    const Storage& storage() const { return data_; }

    // Structural identity (not Cypher equality): floats compare as IEEE doubles.
    bool operator==(const Val&) const = default;

private:
    Storage data_;
};

// A stored value as a Val.
[[nodiscard]] Val from_value(const Value& value);
[[nodiscard]] Val from_value(Value&& value);
// The stored form of a Val; empty when it holds null, a graph element, or a list or map
// that holds one of those (at any depth).
[[nodiscard]] std::optional<Value> to_value(const Val& val);

// Kind name used in messages: "Null", "Boolean", "Integer", "Float", "String", "List",
// "Map", "Node", "Relationship", "Path".
[[nodiscard]] const char* kind_name(ValKind kind);

}  // namespace tervane::lang
