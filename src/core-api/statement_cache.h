// StatementCache<T>: what the front end (lexer, parser, planner) made of recently run
// statement texts, so that a statement run again skips all three. Keyed by the exact text;
// parameters stay parameters, so one entry serves every binding of them. Bounded: it keeps
// the kCapacity most recently used texts and drops the least recently used one beyond that.
// Only successful front-end results are kept: a text that fails goes through the front end
// every time, so its error and the precedence of errors are those of an uncached run.
//
// Entries are shared: one found by find() stays valid after a later insert evicts it.
// Thread-safe (one internal mutex), so const reads of the database handle may use it.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <absl/container/flat_hash_map.h>

#include "absl/base/thread_annotations.h"

namespace tervane {

template <typename T>
class StatementCache {
public:
    // An application runs a bounded set of distinct statements (its code's, with parameters
    // for the values); 512 covers that with room while capping the memory held by texts an
    // ad-hoc session would never run again.
    static constexpr std::size_t kCapacity = 512;

    [[nodiscard]] std::shared_ptr<const T> find(std::string_view text) {
        std::lock_guard lock(mu_);
        const auto it = index_.find(text);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
    }

    void insert(std::string_view text, std::shared_ptr<const T> entry) {
        std::lock_guard lock(mu_);
        if (const auto it = index_.find(text); it != index_.end()) {
            it->second->second = std::move(entry);
            order_.splice(order_.begin(), order_, it->second);
            return;
        }
        order_.emplace_front(std::string(text), std::move(entry));
        index_.emplace(order_.front().first, order_.begin());
        if (order_.size() > kCapacity) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
    }

    [[nodiscard]] std::size_t size() {
        std::lock_guard lock(mu_);
        return order_.size();
    }

private:
    using Entry = std::pair<std::string, std::shared_ptr<const T>>;

    std::mutex mu_;
    // Most recently used first. Guarded by mu_.
    std::list<Entry> order_ ABSL_GUARDED_BY(mu_);
    // Keys view the texts held by order_'s entries. Guarded by mu_.
    absl::flat_hash_map<std::string_view, typename std::list<Entry>::iterator> index_
        ABSL_GUARDED_BY(mu_);
};

}  // namespace tervane
