// ValueRef: a property value read through a layered view: either borrowed from the overlay
// store (valid until that store changes) or built from snapshot base bytes and owned.
// Absence is an empty std::optional<ValueRef>, never a ValueRef.
#pragma once

#include <utility>
#include <variant>

#include "core-storage/value.h"

namespace tervane {

class ValueRef {
  public:
    static ValueRef borrowed(const Value& value) { return ValueRef(&value); }
    static ValueRef owned(Value&& value) { return ValueRef(std::move(value)); }

    [[nodiscard]] bool is_borrowed() const { return data_.index() == 0; }
    [[nodiscard]] const Value& get() const {
        if (const auto* ptr = std::get_if<const Value*>(&data_)) return **ptr;
        return std::get<Value>(data_);
    }
    const Value& operator*() const { return get(); }
    const Value* operator->() const { return &get(); }

    // An owned Value: a borrowed one is cloned, an owned one moved out.
    [[nodiscard]] Value into_value() && {
        if (const auto* ptr = std::get_if<const Value*>(&data_)) return **ptr;
        return std::move(std::get<Value>(data_));
    }

  private:
    explicit ValueRef(const Value* value) : data_(value) {}
    explicit ValueRef(Value&& value) : data_(std::in_place_type<Value>, std::move(value)) {}

    std::variant<const Value*, Value> data_;
};

}  // namespace tervane
