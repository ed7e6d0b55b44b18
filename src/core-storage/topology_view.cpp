/*
 * Answers edge queries over two layers: the overlay Topology alone, or, when a mapped snapshot
 * base is present, the base section's rows for the same edge type and direction with the overlay's
 * tombstones removed and the overlay's neighbours merged in. merge_neighbors does the list merge
 * and merged_edge_count the count arithmetic, and the view's methods call them after looking up
 * the base section.
 */
#include "core-storage/topology_view.h"

#include <algorithm>

namespace tervane {

// A two-pointer merge of two ascending lists. Example: base [1,3,5], tombstones {3}, overlay [2,5]
// gives 1 from base, 2 from overlay, 3 skipped, 5 in both taken once: [1,2,5].
NeighborList merge_neighbors(std::span<const std::uint32_t> base, const TombstoneSet* tombstones,
                             NeighborList overlay) {
    const bool no_tombstones = tombstones == nullptr || tombstones->empty();
    // With an empty base the tombstones have nothing to remove, so the overlay list is returned as
    // it came, borrowed or owned.
    if (base.empty()) return overlay;
    // The result borrows the base span, so it stays valid only while the mapped section does.
    if (overlay.empty() && no_tombstones) return NeighborList::borrowed(base);
    const auto extra = overlay.ids();
    std::vector<std::uint32_t> out;
    out.reserve(base.size() + extra.size());
    auto kept = [&](std::uint32_t id) { return no_tombstones || !tombstones->contains(id); };
    std::size_t b = 0, o = 0;
    while (b < base.size() || o < extra.size()) {
        // A base id is taken when the overlay is used up or the base id is smaller; tombstoned ids
        // are dropped here and only here.
        if (o == extra.size() || (b < base.size() && base[b] < extra[o])) {
            if (kept(base[b])) out.push_back(base[b]);
            ++b;
        } else if (b == base.size() || extra[o] < base[b]) {
            out.push_back(extra[o++]);
        } else {  // in both: the overlay re-added it
            out.push_back(extra[o++]);
            ++b;
        }
    }
    return NeighborList::owned(std::move(out));
}

std::uint64_t merged_edge_count(std::uint64_t overlay, std::uint64_t base,
                                std::uint64_t tombstoned) {
    // Guards the unsigned subtraction: overlay 4, base 2, tombstoned 3 returns 4 instead of
    // wrapping.
    if (tombstoned > base) return overlay;
    return overlay + base - tombstoned;
}

NeighborList TopologyView::neighbors(std::uint32_t etype, Direction dir, std::uint32_t node) const {
    NeighborList overlay = overlay_.neighbors(etype, dir, node);
    if (!base_) return overlay;
    auto et = base_->find_etype(etype);
    // An edge type the base does not have contributes nothing, so the overlay answer stands.
    if (!et) return overlay;
    const auto rows = dir == Direction::Out ? base_->out_rows(*et) : base_->in_rows(*et);
    const TombstoneSet* tombstones = dir == Direction::Out
                                         ? overlay_.out_tombstones_for(etype, node)
                                         : overlay_.in_tombstones_for(etype, node);
    return merge_neighbors(rows.neighbors(node), tombstones, std::move(overlay));
}

std::vector<std::uint32_t> TopologyView::etypes() const {
    std::vector<std::uint32_t> out = overlay_.etypes();
    if (base_) {
        for (std::uint32_t idx = 0; idx < base_->etype_count(); ++idx) {
            out.push_back(base_->etype_at(idx));
        }
        // Overlay and base may hold the same edge type, so sorting and unique leave each type
        // once.
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }
    return out;
}

std::uint64_t TopologyView::edge_count() const {
    if (!base_) return overlay_.edge_count();
    return merged_edge_count(overlay_.edge_count(), base_->edge_count(),
                             overlay_.tombstone_count());
}

}  // namespace tervane
