// RetainedSource: where a restored engine's held-back snapshot state comes from. The
// database installs a producer when it maps a snapshot (reading the provenance, HNSW and IVF
// sections from the mapping, and taking the candidate indexes stored beside it); the engine
// runs it at most once, the first time any of its calls needs that state, so that no caller
// has to remember to load it first.
//
// pull() runs the producer under the source's own lock, so a reader racing another sees
// either nothing pending or the installed state, never a half-installed one; while it runs,
// `install` may lock the engine's retained slots (which never lock the source back).
// Movable, not copyable; a moved-from source is empty.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "common/bytes.h"
#include "core-rules/engine/persisted_state.h"

namespace tervane {

class SideIndexFile;

// The pieces of snapshot state an engine keeps back; empty bytes and a null file mean absent.
struct RetainedState {
    Bytes provenance;
    HnswStateMap hnsw;
    Bytes ivf;
    // The rules' candidate indexes stored beside the snapshot (side_index_file.h).
    std::shared_ptr<const SideIndexFile> side_indexes;
};

class RetainedSource {
public:
    using Producer = std::function<RetainedState()>;

    RetainedSource() = default;
    RetainedSource(RetainedSource&& other) noexcept { set(other.take()); }
    RetainedSource& operator=(RetainedSource&& other) noexcept {
        if (this != &other) set(other.take());
        return *this;
    }
    RetainedSource(const RetainedSource&) = delete;
    RetainedSource& operator=(const RetainedSource&) = delete;
    ~RetainedSource() = default;

    // Replaces the producer; an empty one leaves nothing pending.
    void set(Producer producer) {
        std::lock_guard lock(mu_);
        producer_ = std::move(producer);
        pending_.store(static_cast<bool>(producer_), std::memory_order_release);
    }
    [[nodiscard]] bool pending() const { return pending_.load(std::memory_order_acquire); }
    // Runs the producer once and hands its state to install(RetainedState&&).
    template <typename Install>
    void pull(Install&& install) {
        if (!pending()) return;
        std::lock_guard lock(mu_);
        if (!producer_) return;
        Producer producer = std::exchange(producer_, nullptr);
        std::forward<Install>(install)(producer());
        pending_.store(false, std::memory_order_release);
    }

private:
    Producer take() {
        std::lock_guard lock(mu_);
        pending_.store(false, std::memory_order_release);
        return std::exchange(producer_, nullptr);
    }

    std::mutex mu_;
    Producer producer_;
    std::atomic<bool> pending_{false};
};

}  // namespace tervane
