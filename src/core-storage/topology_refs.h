// Checking adjacency read from a file against the tables it refers to: every edge type must
// be an interned symbol and every node id an id slot, or the first read that resolves one
// fails long after the file was accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core-storage/topology.h"

namespace tervane {

// The first edge type not below `symbol_count` or node id not below `node_count`,
// described; empty when every reference resolves.
[[nodiscard]] std::optional<std::string> first_dangling_ref(const Topology& topology,
                                                            std::uint64_t node_count,
                                                            std::uint64_t symbol_count);

}  // namespace tervane
