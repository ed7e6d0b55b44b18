// LazyProvenance: a read-only cache of the provenance held in a snapshot's raw provenance
// section, for the read-only engine calls that arrive before the engine has made that
// provenance live. It holds the per-rule sets together with the touching index and the rule
// ids derived from them (as ProvenanceState::rebuild_by_node derives them).
//
// Filled at most once, by the first get(); concurrent get() calls wait for that fill and all
// see the same state, which never changes afterwards, so references from get() stay valid
// until take(), reset() or the cache's end. take() and reset() REQUIRE exclusive access.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "core-rules/engine/prov_sets.h"

namespace tervane {

class LazyProvenance {
public:
    LazyProvenance() = default;
    // Moving carries a filled state over; the moved-from cache is left empty.
    LazyProvenance(LazyProvenance&& other) noexcept;
    LazyProvenance& operator=(LazyProvenance&& other) noexcept;
    LazyProvenance(const LazyProvenance&) = delete;
    LazyProvenance& operator=(const LazyProvenance&) = delete;
    ~LazyProvenance() = default;

    // The cached state; the first call fills it with what fill() returns.
    template <typename Fill>
    const ProvenanceState& get(Fill&& fill) const {
        if (const ProvenanceState* ready = ready_.load(std::memory_order_acquire)) return *ready;
        std::lock_guard lock(mu_);
        if (!state_) {
            state_ = std::forward<Fill>(fill)();
            ready_.store(&*state_, std::memory_order_release);
        }
        return *state_;
    }
    // The cached state if filled, leaving the cache empty.
    std::optional<ProvenanceState> take();
    void reset() { (void)take(); }

private:
    mutable std::mutex mu_;
    // Guarded by mu_; written once per fill.
    mutable std::optional<ProvenanceState> state_ ABSL_GUARDED_BY(mu_);
    // &*state_ once filled: lets readers skip the lock.
    mutable std::atomic<const ProvenanceState*> ready_{nullptr};
};

}  // namespace tervane
