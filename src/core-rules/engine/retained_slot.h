// RetainedSlot<T>: one piece of snapshot state the rule engine holds back until it is
// needed, behind a mutex of its own. Read-only engine calls reach a slot through a shared
// reference while other readers may do the same, so every access locks; each call locks
// only this slot and releases it before returning, so a caller never holds two slots at once.
//
// Moving a slot takes the other slot's content under the other's lock (then stores it under
// its own); the moved-from slot is left holding T{}. Not copyable: copy the content instead.
#pragma once

#include <mutex>
#include <utility>

#include "absl/base/thread_annotations.h"

namespace tervane {

template <typename T>
class RetainedSlot {
public:
    RetainedSlot() = default;
    RetainedSlot(RetainedSlot&& other) noexcept : value_(other.take()) {}
    RetainedSlot& operator=(RetainedSlot&& other) noexcept {
        if (this != &other) replace(other.take());
        return *this;
    }
    RetainedSlot(const RetainedSlot&) = delete;
    RetainedSlot& operator=(const RetainedSlot&) = delete;
    ~RetainedSlot() = default;

    // Drops the old content.
    void replace(T value) {
        std::lock_guard lock(mu_);
        value_ = std::move(value);
    }
    // The content, leaving T{} behind.
    T take() {
        std::lock_guard lock(mu_);
        return std::exchange(value_, T{});
    }
    T copy() const {
        std::lock_guard lock(mu_);
        return value_;
    }
    // fn(const T&) under the lock; whatever it returns must not point into the content.
    template <typename Fn>
    auto read(Fn&& fn) const {
        std::lock_guard lock(mu_);
        return std::forward<Fn>(fn)(static_cast<const T&>(value_));
    }

private:
    mutable std::mutex mu_;
    // Guarded by mu_.
    T value_ ABSL_GUARDED_BY(mu_){};
};

}  // namespace tervane
