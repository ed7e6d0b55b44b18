// EdgeSet: one rule's derived edges, an ordered set of (edge type, source, destination).
//
// Two layers, so that a large set restored from a snapshot is live after one copy: a base, a
// sorted array taken whole (from_sorted), and the changes since, as two ordered sets: edges
// added that the base lacks, and base edges removed. The layers never overlap (an added edge
// is never in the base; a removed one always is), so the set is base minus removed plus
// added, and iteration merges the two in ascending order. A set built by inserts alone has
// an empty base and behaves as a plain ordered set.
//
// Not thread-safe for changes; const reads may run in parallel. Iterators are invalidated by
// any change.
#pragma once

#include <cstddef>
#include <iterator>
#include <vector>

#include "absl/container/btree_set.h"
#include "core-storage/edge_props.h"

namespace tervane {

class EdgeSet {
    using Layer = absl::btree_set<EdgeKey>;

public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = EdgeKey;
        using difference_type = std::ptrdiff_t;
        using pointer = const EdgeKey*;
        using reference = const EdgeKey&;

        const_iterator() = default;
        reference operator*() const { return from_base() ? *base_ : *added_; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++() {
            if (from_base()) {
                ++base_;
                if (removed_ != removed_end_) skip_removed();
            } else {
                ++added_;
            }
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const {
            return base_ == other.base_ && added_ == other.added_;
        }

    private:
        friend class EdgeSet;
        const_iterator(const EdgeSet& set, const EdgeKey* base, Layer::const_iterator added,
                       Layer::const_iterator removed)
            : base_(base), base_end_(set.base_end()), added_(added), added_end_(set.added_.end()),
              removed_(removed), removed_end_(set.removed_.end()) {
            skip_removed();
        }
        [[nodiscard]] bool from_base() const {
            return base_ != base_end_ && (added_ == added_end_ || *base_ < *added_);
        }
        // Moves base_ past removed base edges.
        void skip_removed();

        const EdgeKey* base_ = nullptr;
        const EdgeKey* base_end_ = nullptr;
        Layer::const_iterator added_;
        Layer::const_iterator added_end_;
        // The first removed edge not below *base_.
        Layer::const_iterator removed_;
        Layer::const_iterator removed_end_;
    };
    using iterator = const_iterator;
    using value_type = EdgeKey;
    using size_type = std::size_t;

    EdgeSet() = default;
    // A set holding `edges`, taken as its base. REQUIRES: strictly ascending.
    [[nodiscard]] static EdgeSet from_sorted(std::vector<EdgeKey> edges);

    [[nodiscard]] bool contains(const EdgeKey& edge) const;
    [[nodiscard]] std::size_t size() const {
        return base_.size() - removed_.size() + added_.size();
    }
    [[nodiscard]] bool empty() const { return size() == 0; }
    // Whether the edge was not there before.
    bool insert(const EdgeKey& edge);
    // The number of edges removed (0 or 1).
    std::size_t erase(const EdgeKey& edge);

    [[nodiscard]] const_iterator begin() const {
        return const_iterator(*this, base_.data(), added_.begin(), removed_.begin());
    }
    [[nodiscard]] const_iterator end() const {
        return const_iterator(*this, base_end(), added_.end(), removed_.end());
    }
    // Calls f(edge) for every edge in ascending order; a set unchanged since its base was
    // taken is walked as a plain array.
    template <typename F>
    void for_each(F&& f) const {
        if (added_.empty() && removed_.empty()) {
            for (const EdgeKey& edge : base_) f(edge);
            return;
        }
        for (const EdgeKey& edge : *this) f(edge);
    }

    bool operator==(const EdgeSet& other) const;

private:
    [[nodiscard]] bool in_base(const EdgeKey& edge) const;
    [[nodiscard]] const EdgeKey* base_end() const { return base_.data() + base_.size(); }

    std::vector<EdgeKey> base_;
    Layer added_;
    Layer removed_;
};

}  // namespace tervane
