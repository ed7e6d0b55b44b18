/*
 * Moves and take() hand the filled state over under the lock and set ready_ to the held state or
 * null, so get()'s lock-free path never follows a pointer into a state that was moved out.
 */
#include "core-rules/engine/lazy_provenance.h"

#include <utility>

namespace tervane {

LazyProvenance::LazyProvenance(LazyProvenance&& other) noexcept : state_(other.take()) {
    if (state_) ready_.store(&*state_, std::memory_order_release);
}

LazyProvenance& LazyProvenance::operator=(LazyProvenance&& other) noexcept {
    if (this == &other) return *this;
    std::optional<ProvenanceState> moved = other.take();
    std::lock_guard lock(mu_);
    state_ = std::move(moved);
    ready_.store(state_ ? &*state_ : nullptr, std::memory_order_release);
    return *this;
}

std::optional<ProvenanceState> LazyProvenance::take() {
    std::lock_guard lock(mu_);
    ready_.store(nullptr, std::memory_order_release);
    return std::exchange(state_, std::nullopt);
}

}  // namespace tervane
