/*
 * Converts between the store's Value and the engine's Val. from_value maps each stored kind to the
 * matching Val, recursing through lists and maps. Its rvalue overload moves strings, list items
 * and map items out of the source instead of copying them. to_value goes the other way and gives
 * nullopt for a null or a graph element at any depth. kind_name supplies the names used in error
 * text.
 */
#include "core-query/lang/val.h"

#include <utility>

namespace tervane::lang {

namespace {

// Copies in every case, including the nested items it converts through from_value. A kind outside
// the switch becomes null.
Val convert(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Int:
            return Val::Int(value.as_int());
        case ValueKind::Float:
            return Val::Float(value.as_float());
        case ValueKind::Str:
            return Val::Str(value.as_str());
        case ValueKind::Bool:
            return Val::Bool(value.as_bool());
        case ValueKind::List: {
            ValList out;
            out.reserve(value.as_list().size());
            for (const Value& item : value.as_list()) out.push_back(from_value(item));
            return Val::List(std::move(out));
        }
        case ValueKind::Map: {
            ValMap out;
            for (const auto& [key, item] : value.as_map()) out.emplace(key, from_value(item));
            return Val::Map(std::move(out));
        }
    }
    return Val();
}

}  // namespace

Val from_value(const Value& value) { return convert(value); }

Val from_value(Value&& value) {
    // Following the is_* checks, storage indices 2, 4 and 5 hold the string, list and map. Other
    // kinds have nothing to move and go to convert.
    if (value.is_str()) return Val::Str(std::move(std::get<2>(value.storage())));
    if (value.is_list()) {
        auto& list = std::get<4>(value.storage());
        ValList out;
        out.reserve(list.size());
        for (Value& item : list) out.push_back(from_value(std::move(item)));
        return Val::List(std::move(out));
    }
    if (value.is_map()) {
        auto& map = std::get<5>(value.storage());
        ValMap out;
        for (auto& [key, item] : map) out.emplace(key, from_value(std::move(item)));
        return Val::Map(std::move(out));
    }
    return convert(value);
}

// A single unconvertible item anywhere fails the whole value, so [1, null] gives nullopt.
// check_storable applies the same rule earlier and also gives a message.
std::optional<Value> to_value(const Val& val) {
    switch (val.kind()) {
        case ValKind::Bool:
            return Value::Bool(val.as_bool());
        case ValKind::Int:
            return Value::Int(val.as_int());
        case ValKind::Float:
            return Value::Float(val.as_float());
        case ValKind::Str:
            return Value::Str(val.as_str());
        case ValKind::List: {
            ValueList out;
            out.reserve(val.as_list().size());
            for (const Val& item : val.as_list()) {
                auto stored = to_value(item);
                if (!stored) return std::nullopt;
                out.push_back(std::move(*stored));
            }
            return Value::List(std::move(out));
        }
        case ValKind::Map: {
            ValueMap out;
            for (const auto& [key, item] : val.as_map()) {
                auto stored = to_value(item);
                if (!stored) return std::nullopt;
                out.emplace(key, std::move(*stored));
            }
            return Value::Map(std::move(out));
        }
        case ValKind::Null:
        case ValKind::Node:
        case ValKind::Rel:
        case ValKind::Path:
            return std::nullopt;
    }
    return std::nullopt;
}

// Rel is reported as Relationship, and a value outside the enumerators gives Unknown.
const char* kind_name(ValKind kind) {
    switch (kind) {
        case ValKind::Null:
            return "Null";
        case ValKind::Bool:
            return "Boolean";
        case ValKind::Int:
            return "Integer";
        case ValKind::Float:
            return "Float";
        case ValKind::Str:
            return "String";
        case ValKind::List:
            return "List";
        case ValKind::Map:
            return "Map";
        case ValKind::Node:
            return "Node";
        case ValKind::Rel:
            return "Relationship";
        case ValKind::Path:
            return "Path";
    }
    return "Unknown";
}

}  // namespace tervane::lang
