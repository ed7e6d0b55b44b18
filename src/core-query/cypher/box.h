// Box<T>: a heap-allocated T with value semantics (deep copy, structural equality). It lets
// the recursive syntax-tree types hold themselves. A Box is never empty except after being
// moved from; a moved-from Box may only be destroyed or assigned to.
#pragma once

#include <cassert>
#include <memory>
#include <utility>

namespace tervane::cypher {

template <typename T>
class Box {
public:
    Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit by design
    Box(const Box& other) : ptr_(std::make_unique<T>(*other)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) ptr_ = std::make_unique<T>(*other);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    const T& operator*() const {
        assert(ptr_);
        return *ptr_;
    }
    T& operator*() {
        assert(ptr_);
        return *ptr_;
    }
    const T* operator->() const { return &**this; }
    T* operator->() { return &**this; }

    bool operator==(const Box& other) const { return **this == *other; }

private:
    std::unique_ptr<T> ptr_;
};

}  // namespace tervane::cypher
