// Checking stores read from a file against the tables they refer to: every edge type must be
// an interned symbol and every node id of an edge or a property an id slot. Otherwise the
// first read that resolves one fails long after the file was accepted, and a property at a
// far id makes the next snapshot size a column for every id below it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core-storage/column_store.h"
#include "core-storage/mapped_snapshot/rule_sections.h"
#include "core-storage/topology.h"

namespace tervane {

// The first edge type not below `symbol_count` or node id not below `node_count` in lists
// read from a file, described; empty when every reference resolves. Types are visited in
// ascending order.
[[nodiscard]] std::optional<std::string> first_dangling_ref(const AdjacencyByType& by_type,
                                                            std::uint64_t node_count,
                                                            std::uint64_t symbol_count);

// The first property whose node id is not below `node_count`, described; empty when none.
[[nodiscard]] std::optional<std::string> first_dangling_ref(const ColumnStore& columns,
                                                            std::uint64_t node_count);

// The first derived edge in `provenance` with an edge type not below `symbol_count` or an
// end not below `node_count`, described; empty when every one resolves.
[[nodiscard]] std::optional<std::string> first_dangling_ref(
    const mapped_snapshot::ProvenanceMap& provenance, std::uint64_t node_count,
    std::uint64_t symbol_count);

}  // namespace tervane
