// Reading a Topology back from files: the packed image of older snapshots, and the checks
// every loader applies to adjacency lists it did not build itself.
//
// Packed image (little-endian, no padding, pieces as in pack.h):
//   u32 edge-type count | per type: u32 etype | adj out | adj in
//   then u64 edge count
//   adj = u32 entry count | per entry: u32 node id | u32 list of ids (ascending)
//
// Each stored list becomes an AdjList whose sorted part is the list as stored; the result
// has no tombstones. Lists stay keyed by node until adopt_topology has checked them: the
// Topology lays lists out at their node ids, so a far id must be refused before that.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"
#include "core-storage/adj_list.h"
#include "core-storage/graph_error.h"
#include "core-storage/topology.h"

namespace tervane {

struct UnpackedTopology {
    AdjacencyByType by_type;  // not yet checked
    std::uint64_t edge_count = 0;
    std::size_t consumed = 0;  // bytes of the image, counted from the start of `bytes`
};

// Reads a packed image from the start of `bytes`; later bytes are left alone. Failures are
// Corrupt: the reader errors of pack.h ("snapshot: truncated packed image" when the data
// ends early).
[[nodiscard]] Result<UnpackedTopology> unpack_topology(ByteSpan bytes);

// One adjacency map at `cursor`, which moves past it on success. A node listed twice keeps
// its later list. The lists are not checked here.
[[nodiscard]] Result<AdjacencyMap> unpack_adj_map(ByteSpan bytes, std::size_t& cursor);

// Adopts lists read from a file after checking that each is strictly ascending ("topology:
// neighbours of node N (type T) are not ascending"), that both directions and the edge
// count agree ("topology: directions or edge count disagree with the lists"), and that
// every edge type is below `symbol_count` and every node id below `node_count` ("topology "
// and the first_dangling_ref description of snapshot_refs.h).
[[nodiscard]] Decoded<Topology> adopt_topology(AdjacencyByType by_type, std::uint64_t edge_count,
                                               std::uint64_t node_count,
                                               std::uint64_t symbol_count);

}  // namespace tervane
