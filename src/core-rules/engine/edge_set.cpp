/*
 * Stores an edge set as a sorted base vector plus two overlays: added_ holds edges outside the
 * base and removed_ holds base edges taken out, so edits never rewrite the base.
 */
#include "core-rules/engine/edge_set.h"

#include <algorithm>
#include <utility>

namespace tervane {

void EdgeSet::const_iterator::skip_removed() {
    // Walks removed_ and base_ together in ascending order, dropping base edges listed in removed_
    // until a live base edge is reached.
    while (base_ != base_end_ && removed_ != removed_end_) {
        if (*removed_ < *base_) {
            ++removed_;
        } else if (*removed_ == *base_) {
            ++base_;
            ++removed_;
        } else {
            break;
        }
    }
}

// Edges must already be sorted, since in_base relies on binary_search.
EdgeSet EdgeSet::from_sorted(std::vector<EdgeKey> edges) {
    EdgeSet set;
    set.base_ = std::move(edges);
    return set;
}

bool EdgeSet::in_base(const EdgeKey& edge) const {
    return std::binary_search(base_.begin(), base_.end(), edge);
}

bool EdgeSet::contains(const EdgeKey& edge) const {
    if (added_.contains(edge)) return true;
    return in_base(edge) && !removed_.contains(edge);
}

bool EdgeSet::insert(const EdgeKey& edge) {
    // A base edge is restored by dropping it from removed_. This returns true only if it had been
    // removed.
    if (in_base(edge)) return removed_.erase(edge) == 1;
    return added_.insert(edge).second;
}

std::size_t EdgeSet::erase(const EdgeKey& edge) {
    if (added_.erase(edge) == 1) return 1;
    if (!in_base(edge)) return 0;
    // A second erase of the same base edge returns 0.
    return removed_.insert(edge).second ? 1 : 0;
}

bool EdgeSet::operator==(const EdgeSet& other) const {
    return size() == other.size() && std::equal(begin(), end(), other.begin());
}

}  // namespace tervane
