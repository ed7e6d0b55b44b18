// Conversions between the Topology store and the `topology` section.
#pragma once

#include <cstdint>

#include "core-storage/graph_error.h"
#include "core-storage/mapped_snapshot/csr_data.h"
#include "core-storage/topology.h"

namespace tervane::mapped_snapshot {

// The overlay alone as CSR rows: types ascending, rows ascending, empty rows omitted.
CsrData topology_to_csr(const Topology& topology);

// Base rows minus the overlay's tombstones, merged with the overlay's edges, per type and
// direction; empty rows omitted. edge_count is the number of edges written, which is base +
// overlay - tombstoned whenever the tombstones name base edges. Every type of either side
// keeps its entry, even when no row is left.
CsrData topology_merge_to_csr(const ArchivedCsrData& base, const Topology& overlay);

// Rebuilds a Topology from archived rows. Corrupt when a neighbour list is not strictly
// ascending, the two directions disagree, edge_count does not match the rows, or a row
// names an edge type not below `symbol_count` or a node id not below `node_count` (checked
// before any list is laid out at its node id).
[[nodiscard]] Result<Topology> csr_to_topology(const ArchivedCsrData& csr,
                                               std::uint64_t node_count,
                                               std::uint64_t symbol_count);

}  // namespace tervane::mapped_snapshot
