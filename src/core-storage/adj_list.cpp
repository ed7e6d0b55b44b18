#include "core-storage/adj_list.h"

#include <algorithm>
#include <cassert>
#include <iterator>

#include "absl/container/inlined_vector.h"

namespace tervane {

namespace {

template <typename Ids>
void sort_unique(Ids& ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

std::vector<std::uint32_t> merge_sorted_unique(std::span<const std::uint32_t> sorted,
                                               std::span<const std::uint32_t> extra) {
    // A pending tail fits inline, so a merged read allocates only its result.
    absl::InlinedVector<std::uint32_t, AdjList::kMaxPending + 1> tail(extra.begin(), extra.end());
    sort_unique(tail);
    std::vector<std::uint32_t> merged;
    merged.reserve(sorted.size() + tail.size());
    // Both inputs are duplicate-free, so the union keeps one copy of every shared id.
    std::set_union(sorted.begin(), sorted.end(), tail.begin(), tail.end(),
                   std::back_inserter(merged));
    return merged;
}

AdjList AdjList::from_sorted(std::vector<std::uint32_t> sorted) {
    AdjList list;
    list.sorted_ = std::move(sorted);
    return list;
}

void AdjList::push(std::uint32_t id) {
    pending_.push_back(id);
    if (pending_.size() > kMaxPending) merge_pending();
}

bool AdjList::contains(std::uint32_t id) const {
    return std::binary_search(sorted_.begin(), sorted_.end(), id) ||
           std::find(pending_.begin(), pending_.end(), id) != pending_.end();
}

bool AdjList::remove(std::uint32_t id) {
    const auto pos = std::lower_bound(sorted_.begin(), sorted_.end(), id);
    if (pos != sorted_.end() && *pos == id) {
        sorted_.erase(pos);
        return true;
    }
    const auto hole = std::find(pending_.begin(), pending_.end(), id);
    if (hole == pending_.end()) return false;
    *hole = pending_.back();
    pending_.pop_back();
    return true;
}

NeighborList AdjList::ids() const {
    if (pending_.empty()) return NeighborList::borrowed(sorted_);
    return NeighborList::owned(merge_sorted_unique(sorted_, pending_));
}

// Merges in place from the back, so a settled list grows by amortized reallocation only
// instead of being rebuilt every kMaxPending + 1 pushes.
void AdjList::merge_pending() {
    sort_unique(pending_);
    if (sorted_.empty()) {
        sorted_.swap(pending_);
        return;
    }
    const auto shared = static_cast<std::size_t>(
        std::count_if(pending_.begin(), pending_.end(), [this](std::uint32_t id) {
            return std::binary_search(sorted_.begin(), sorted_.end(), id);
        }));
    const std::size_t old_size = sorted_.size();
    sorted_.resize(old_size + pending_.size() - shared);

    auto sorted_idx = static_cast<std::ptrdiff_t>(old_size) - 1;
    auto pending_idx = static_cast<std::ptrdiff_t>(pending_.size()) - 1;
    auto out_idx = static_cast<std::ptrdiff_t>(sorted_.size()) - 1;
    while (pending_idx >= 0) {
        const std::uint32_t next = pending_[pending_idx];
        if (sorted_idx >= 0 && sorted_[sorted_idx] >= next) {
            if (sorted_[sorted_idx] == next) --pending_idx;
            sorted_[out_idx--] = sorted_[sorted_idx--];
        } else {
            sorted_[out_idx--] = next;
            --pending_idx;
        }
    }
    // The ids still below sorted_idx are already in their final place.
    assert(out_idx == sorted_idx);
    pending_.clear();
}

}  // namespace tervane
