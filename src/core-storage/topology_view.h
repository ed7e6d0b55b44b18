// TopologyView: edges read through the overlay Topology and, when a snapshot base exists, its
// archived `topology` section: base neighbours minus the overlay's tombstones, merged with
// the overlay's neighbours.
//
// Borrows the overlay and the base section for the duration of one read operation. Holds no
// state of its own. NeighborLists it returns may borrow either part.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core-storage/adj_list.h"
#include "core-storage/direction.h"
#include "core-storage/mapped_snapshot/csr_data.h"
#include "core-storage/topology.h"

namespace tervane {

// The ascending union of `base` minus `tombstones` (may be null) and `overlay`.
// Borrows `base` or `overlay` when the other side contributes nothing.
NeighborList merge_neighbors(std::span<const std::uint32_t> base, const TombstoneSet* tombstones,
                             NeighborList overlay);

// Edge count of base plus overlay: overlay + base - tombstoned, or the overlay count alone
// when the tombstones outnumber the base edges.
std::uint64_t merged_edge_count(std::uint64_t overlay, std::uint64_t base,
                                std::uint64_t tombstoned);

class TopologyView {
  public:
    TopologyView(const Topology& overlay, std::optional<mapped_snapshot::ArchivedCsrData> base)
        : overlay_(overlay), base_(base) {}

    // Ascending, without duplicates.
    [[nodiscard]] NeighborList neighbors(std::uint32_t etype, Direction dir,
                                         std::uint32_t node) const;
    // Overlay and base edge types, ascending.
    [[nodiscard]] std::vector<std::uint32_t> etypes() const;
    [[nodiscard]] std::uint64_t edge_count() const;

  private:
    const Topology& overlay_;
    std::optional<mapped_snapshot::ArchivedCsrData> base_;
};

}  // namespace tervane
