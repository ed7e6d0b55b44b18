/*
 * Reads packed topology bytes into per-type adjacency maps and vets them before they become a
 * Topology. unpack_topology walks the types in order, each with an out map and an in map from
 * unpack_adj_map, then the edge count, and reports how many bytes it used. adopt_topology checks
 * ordering, then two-way consistency, then references, so an unordered list is reported by node
 * and type before the general consistency message.
 */
#include "core-storage/topology_unpack.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core-storage/pack.h"
#include "core-storage/snapshot_refs.h"

namespace tervane {
namespace {

// Copies eight bytes into the value with memcpy, in the host's byte order, so the input needs no
// alignment.
Result<std::uint64_t> read_u64(ByteSpan bytes, std::size_t& cursor) {
    auto raw = read_bytes(bytes, cursor, sizeof(std::uint64_t));
    if (!raw) return std::unexpected(raw.error());
    std::uint64_t value;
    std::memcpy(&value, raw->data(), sizeof value);
    return value;
}

// Returns the first entry whose sorted part has an equal or descending neighbouring pair; with
// hash-map iteration, which of several bad entries is found is unspecified.
const AdjacencyMap::value_type* first_unordered(const AdjacencyMap& lists) {
    for (const auto& entry : lists) {
        const auto ids = entry.second.sorted();
        if (std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) != ids.end()) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

Result<AdjacencyMap> unpack_adj_map(ByteSpan bytes, std::size_t& cursor) {
    // Works on a local cursor and writes it back only on success, so a failure leaves the caller's
    // position unchanged.
    std::size_t at = cursor;
    auto count = read_u32(bytes, at);
    if (!count) return std::unexpected(count.error());
    AdjacencyMap lists;
    // Every entry takes at least 8 bytes, which bounds the reservation by the input.
    lists.reserve(std::min<std::size_t>(*count, (bytes.size() - at) / 8));
    for (std::uint32_t entry = 0; entry < *count; ++entry) {
        auto node = read_u32(bytes, at);
        if (!node) return std::unexpected(node.error());
        auto ids = read_u32s(bytes, at);
        if (!ids) return std::unexpected(ids.error());
        // A node named twice keeps only its last list.
        lists.insert_or_assign(*node, AdjList::from_sorted(std::move(*ids)));
    }
    cursor = at;
    return lists;
}

Result<UnpackedTopology> unpack_topology(ByteSpan bytes) {
    std::size_t cursor = 0;
    auto type_count = read_u32(bytes, cursor);
    if (!type_count) return std::unexpected(type_count.error());
    UnpackedTopology image;
    for (std::uint32_t type_idx = 0; type_idx < *type_count; ++type_idx) {
        auto etype = read_u32(bytes, cursor);
        if (!etype) return std::unexpected(etype.error());
        auto out = unpack_adj_map(bytes, cursor);
        if (!out) return std::unexpected(out.error());
        auto in = unpack_adj_map(bytes, cursor);
        if (!in) return std::unexpected(in.error());
        // An edge type listed twice keeps only its last out and in maps, since the entry is
        // overwritten.
        TypedAdjacency& adjacency = image.by_type[*etype];
        adjacency.out = std::move(*out);
        adjacency.in = std::move(*in);
    }
    auto edge_count = read_u64(bytes, cursor);
    if (!edge_count) return std::unexpected(edge_count.error());
    image.edge_count = *edge_count;
    // Reports how far the topology reached; bytes after the edge count are not read here.
    image.consumed = cursor;
    return image;
}

Decoded<Topology> adopt_topology(AdjacencyByType by_type, std::uint64_t edge_count,
                                 std::uint64_t node_count, std::uint64_t symbol_count) {
    for (const auto& [etype, adjacency] : by_type) {
        for (const AdjacencyMap* lists : {&adjacency.out, &adjacency.in}) {
            if (const auto* bad = first_unordered(*lists)) {
                return std::unexpected(DecodeError::invalid(
                    fmt::format("topology: neighbours of node {} (type {}) are not ascending",
                                bad->first, etype)));
            }
        }
    }
    if (!is_consistent(by_type, edge_count)) {
        return std::unexpected(
            DecodeError::invalid("topology: directions or edge count disagree with the lists"));
    }
    if (auto dangling = first_dangling_ref(by_type, node_count, symbol_count)) {
        return std::unexpected(DecodeError::invalid("topology " + *dangling));
    }
    // The three checks above establish what from_adjacency requires of its input.
    return Topology::from_adjacency(std::move(by_type), edge_count);
}

}  // namespace tervane
