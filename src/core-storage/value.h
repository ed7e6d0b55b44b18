// Value: the dynamically typed value of a property or an expression. Six variants whose
// index order (Int, Float, Str, Bool, List, Map) is part of every serialized form. There is
// no null: absence is an empty std::optional. A Value owns its payload and copies deeply;
// a Map keeps its keys sorted by their bytes.
//
// ValueKey: the hashable, totally ordered key form of a scalar Value. Floats are keyed by
// their raw bits (0.0 and -0.0 differ; a NaN equals the same NaN bit pattern). Ordering is
// by variant index (Int < Float < Str < Bool), then by payload; Float payloads compare as
// unsigned bit patterns, Str payloads by bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "absl/container/btree_set.h"

namespace tervane {

class Value;
using ValueList = std::vector<Value>;
using ValueMap = std::map<std::string, Value, std::less<>>;

enum class ValueKind : std::uint8_t { Int = 0, Float = 1, Str = 2, Bool = 3, List = 4, Map = 5 };

class Value {
public:
    using Storage = std::variant<std::int64_t, double, std::string, bool, ValueList, ValueMap>;

    Value() = default;  // Int(0)
    explicit Value(Storage data) : data_(std::move(data)) {}

    static Value Int(std::int64_t v) { return Value(Storage(std::in_place_index<0>, v)); }
    static Value Float(double v) { return Value(Storage(std::in_place_index<1>, v)); }
    static Value Str(std::string v) { return Value(Storage(std::in_place_index<2>, std::move(v))); }
    static Value Str(std::string_view v) { return Str(std::string(v)); }
    static Value Str(const char* v) { return Str(std::string(v)); }
    static Value Bool(bool v) { return Value(Storage(std::in_place_index<3>, v)); }
    static Value List(ValueList v) { return Value(Storage(std::in_place_index<4>, std::move(v))); }
    static Value Map(ValueMap v) { return Value(Storage(std::in_place_index<5>, std::move(v))); }

    ValueKind kind() const { return static_cast<ValueKind>(data_.index()); }
    bool is_int() const { return kind() == ValueKind::Int; }
    bool is_float() const { return kind() == ValueKind::Float; }
    bool is_str() const { return kind() == ValueKind::Str; }
    bool is_bool() const { return kind() == ValueKind::Bool; }
    bool is_list() const { return kind() == ValueKind::List; }
    bool is_map() const { return kind() == ValueKind::Map; }

    // REQUIRES: the value holds the named variant.
    std::int64_t as_int() const { return std::get<0>(data_); }
    double as_float() const { return std::get<1>(data_); }
    const std::string& as_str() const { return std::get<2>(data_); }
    bool as_bool() const { return std::get<3>(data_); }
    const ValueList& as_list() const { return std::get<4>(data_); }
    const ValueMap& as_map() const { return std::get<5>(data_); }

    // Null when the value holds another variant.
    const std::int64_t* if_int() const { return std::get_if<0>(&data_); }
    const double* if_float() const { return std::get_if<1>(&data_); }
    const std::string* if_str() const { return std::get_if<2>(&data_); }
    const bool* if_bool() const { return std::get_if<3>(&data_); }
    const ValueList* if_list() const { return std::get_if<4>(&data_); }
    const ValueMap* if_map() const { return std::get_if<5>(&data_); }

    const Storage& storage() const { return data_; }
    Storage& storage() { return data_; }

    // Structural equality; floats compare as IEEE doubles (NaN differs from itself).
    bool operator==(const Value&) const = default;

private:
    Storage data_;
};

struct ValueKey {
    using Storage = std::variant<std::int64_t, std::uint64_t, std::string, bool>;
    Storage data;

    static ValueKey Int(std::int64_t v) { return {Storage(std::in_place_index<0>, v)}; }
    static ValueKey Float(double v) {
        return {Storage(std::in_place_index<1>, std::bit_cast<std::uint64_t>(v))};
    }
    static ValueKey Str(std::string v) { return {Storage(std::in_place_index<2>, std::move(v))}; }
    static ValueKey Bool(bool v) { return {Storage(std::in_place_index<3>, v)}; }

    // Empty for List and Map, which have no key form.
    static std::optional<ValueKey> from_value(const Value& value);

    auto operator<=>(const ValueKey&) const = default;
    bool operator==(const ValueKey&) const = default;

    template <typename H>
    friend H AbslHashValue(H h, const ValueKey& key) {
        return H::combine(std::move(h), key.data);
    }
};

using ValueKeySet = absl::btree_set<ValueKey>;

// The set of key forms of a List's scalar elements (nested lists and maps skipped,
// duplicates collapsed); empty for every other variant.
std::optional<ValueKeySet> list_tokens(const Value& value);

// Debug text form: Int(5), Float(2.0), Str("a\"b"), Bool(true), List([Int(1)]),
// Map({"k": Int(1)}).
std::string debug_string(const Value& value);
void append_debug(std::string& out, const Value& value);

}  // namespace tervane
