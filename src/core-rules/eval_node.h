// EvalNode: how predicates and candidate indexes see one node — its key and a lookup of its
// current property values. The engine implements it over the live store so that nodes are
// read in place; tests implement it over a plain map.
//
// PropValue: a looked-up property, either borrowed from the store (valid while the store is
// unchanged) or owned when the store had to build the Value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core-storage/value.h"

namespace tervane {

class PropValue {
public:
    PropValue() = default;  // absent
    static PropValue borrowed(const Value& value) {
        PropValue out;
        out.borrowed_ = &value;
        return out;
    }
    static PropValue owned(Value value) {
        PropValue out;
        out.owned_ = std::move(value);
        return out;
    }

    // Null when the property is absent.
    const Value* get() const { return owned_ ? &*owned_ : borrowed_; }
    explicit operator bool() const { return get() != nullptr; }
    const Value& operator*() const { return *get(); }
    const Value* operator->() const { return get(); }

private:
    std::optional<Value> owned_;
    const Value* borrowed_ = nullptr;
};

class EvalNode {
public:
    virtual std::string_view key() const = 0;
    // The node's value of `field`, or absent.
    virtual PropValue get(std::string_view field) const = 0;

protected:
    EvalNode() = default;
    EvalNode(const EvalNode&) = default;
    EvalNode& operator=(const EvalNode&) = default;
    ~EvalNode() = default;
};

// A node held entirely in memory: for tests, benchmarks and previews.
class MapEvalNode final : public EvalNode {
public:
    MapEvalNode(std::string key, ValueMap props) : key_(std::move(key)), props_(std::move(props)) {}

    std::string_view key() const override { return key_; }
    PropValue get(std::string_view field) const override {
        auto it = props_.find(field);
        return it == props_.end() ? PropValue() : PropValue::borrowed(it->second);
    }

    const ValueMap& props() const { return props_; }

private:
    std::string key_;
    ValueMap props_;
};

}  // namespace tervane
