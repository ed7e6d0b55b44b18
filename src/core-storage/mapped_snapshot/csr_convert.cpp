/*
 * Converts between the in-memory Topology and CSR rows. merge takes the union of edge types from
 * an optional archived base and the overlay. For each type and direction, merge_rows interleaves
 * base rows with overlay lists in node order, removes tombstoned ids through merge_neighbors and
 * drops rows that end up empty. Only out-direction rows add to edge_count, so each edge is counted
 * once. csr_to_topology goes the other way: it turns each archived row into an adjacency list and
 * refuses non-ascending lists. It then checks direction consistency and dangling references before
 * building the Topology.
 */
#include "core-storage/mapped_snapshot/csr_convert.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <span>

#include "core-storage/snapshot_refs.h"
#include "core-storage/topology_view.h"

namespace tervane::mapped_snapshot {

namespace {

// Rows of one type and direction: the union of base rows and overlay lists, merged with
// one pass over both sorted sides.
CsrRows merge_rows(const ArchivedCsrRows& base, const Topology& overlay, std::uint32_t etype,
                   Direction dir, std::uint64_t& edges) {
    // The overlay's non-empty lists, in ascending node order.
    std::vector<std::pair<std::uint32_t, const AdjList*>> added;
    // Holds pointers into the overlay's lists, which stay valid only while `overlay` does.
    overlay.lists(etype, dir).for_each_nonempty(
        [&added](std::uint32_t node, const AdjList& list) { added.emplace_back(node, &list); });
    const TombstoneMap& all_tombstones =
        dir == Direction::Out ? overlay.out_tombstones() : overlay.in_tombstones();
    const absl::flat_hash_map<std::uint32_t, TombstoneSet>* tombstones = nullptr;
    // Stays null when this type has no tombstones or an empty set, so emit skips the per-node
    // lookup.
    if (auto it = all_tombstones.find(etype); it != all_tombstones.end() && !it->second.empty()) {
        tombstones = &it->second;
    }

    CsrRows rows;
    rows.nodes.reserve(base.size() + added.size());
    rows.ends.reserve(base.size() + added.size());
    auto emit = [&](std::uint32_t node, std::span<const std::uint32_t> base_ids,
                    const AdjList* list) {
        const TombstoneSet* removed = nullptr;
        if (tombstones != nullptr) {
            if (auto it = tombstones->find(node); it != tombstones->end()) removed = &it->second;
        }
        const NeighborList merged =
            merge_neighbors(base_ids, removed, list != nullptr ? list->ids() : NeighborList());
        // A row with no neighbours left is omitted, keeping the rule that every row has at least
        // one neighbour.
        if (merged.empty()) return;
        // Only the out direction counts edges; the in direction holds the same edges seen from the
        // other end.
        if (dir == Direction::Out) edges += merged.size();
        rows.push(node, merged.ids());
    };
    std::uint32_t b = 0;
    std::size_t o = 0;
    while (b < base.size() || o < added.size()) {
        const std::optional<std::uint32_t> bn =
            b < base.size() ? std::optional(base.node(b)) : std::nullopt;
        // On equal node ids the base row is taken and the overlay list is consumed with it, so the
        // node gets one merged row. For example, base nodes 2, 5 and overlay nodes 5, 7 emit node
        // 2 (base only), node 5 (both) and node 7 (overlay only).
        if (bn && (o == added.size() || *bn <= added[o].first)) {
            const AdjList* list = nullptr;
            if (o < added.size() && *bn == added[o].first) list = added[o++].second;
            emit(*bn, base.neighbors_at(b), list);
            ++b;
        } else {
            emit(added[o].first, {}, added[o].second);
            ++o;
        }
    }
    return rows;
}

CsrData merge(const ArchivedCsrData* base, const Topology& overlay) {
    std::vector<std::uint32_t> etypes = overlay.etypes();
    // Sort and unique merge the overlay's types with the base's types and remove duplicates.
    if (base != nullptr) {
        for (std::uint32_t idx = 0; idx < base->etype_count(); ++idx) {
            etypes.push_back(base->etype_at(idx));
        }
        std::sort(etypes.begin(), etypes.end());
        etypes.erase(std::unique(etypes.begin(), etypes.end()), etypes.end());
    }
    CsrData data;
    for (std::uint32_t etype : etypes) {
        ArchivedCsrRows base_out, base_in;
        if (base != nullptr) {
            // A type present only in the overlay keeps empty default base rows.
            if (auto idx = base->find_etype(etype)) {
                base_out = base->out_rows(*idx);
                base_in = base->in_rows(*idx);
            }
        }
        CsrEtype et{etype, merge_rows(base_out, overlay, etype, Direction::Out, data.edge_count),
                    CsrRows{}};
        // In-direction edges are discarded here so that edge_count is not doubled.
        std::uint64_t unused = 0;
        et.in = merge_rows(base_in, overlay, etype, Direction::In, unused);
        data.etypes.push_back(std::move(et));
    }
    return data;
}

Result<AdjacencyMap> rows_to_lists(const ArchivedCsrRows& rows, std::uint32_t etype) {
    AdjacencyMap lists;
    lists.reserve(rows.size());
    for (std::uint32_t idx = 0; idx < rows.size(); ++idx) {
        auto ids = rows.neighbors_at(idx);
        // greater_equal finds the first adjacent pair that is not strictly ascending, so both
        // duplicates such as [3, 3] and descents such as [5, 4] are refused.
        if (std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) != ids.end()) {
            return std::unexpected(GraphError::corrupt(fmt::format(
                "v8: topology conversion: neighbours of node {} (type {}) are not ascending",
                rows.node(idx), etype)));
        }
        lists.insert_or_assign(rows.node(idx), AdjList::from_sorted(std::vector<std::uint32_t>(
                                                   ids.begin(), ids.end())));
    }
    return lists;
}

}  // namespace

CsrData topology_to_csr(const Topology& topology) { return merge(nullptr, topology); }

CsrData topology_merge_to_csr(const ArchivedCsrData& base, const Topology& overlay) {
    return merge(&base, overlay);
}

Result<Topology> csr_to_topology(const ArchivedCsrData& csr, std::uint64_t node_count,
                                 std::uint64_t symbol_count) {
    AdjacencyByType by_type;
    for (std::uint32_t idx = 0; idx < csr.etype_count(); ++idx) {
        const std::uint32_t etype = csr.etype_at(idx);
        auto out = rows_to_lists(csr.out_rows(idx), etype);
        if (!out) return std::unexpected(out.error());
        auto in = rows_to_lists(csr.in_rows(idx), etype);
        if (!in) return std::unexpected(in.error());
        TypedAdjacency& adjacency = by_type[etype];
        adjacency.out = std::move(*out);
        adjacency.in = std::move(*in);
    }
    // Runs only after every type has been converted, because the check compares both directions
    // across all types against the stored edge_count.
    if (!is_consistent(by_type, csr.edge_count())) {
        return std::unexpected(GraphError::corrupt(
            "v8: topology conversion: directions or edge_count disagree with the rows"));
    }
    // Dangling ids are refused before from_adjacency lays any list out at its node id.
    if (auto dangling = first_dangling_ref(by_type, node_count, symbol_count)) {
        return std::unexpected(GraphError::corrupt("v8: topology " + *dangling));
    }
    return Topology::from_adjacency(std::move(by_type), csr.edge_count());
}

}  // namespace tervane::mapped_snapshot
