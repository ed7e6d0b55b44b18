// Topology: typed, directed edges between dense node ids, indexed both ways. An edge is
// (edge-type symbol id, source id, destination id); there is at most one per triple.
//
// Per edge type, each direction keeps an array of AdjLists indexed by node id: `out[s]` holds
// the destinations of s, `in[d]` the sources of d. An array grows to the highest id it has
// been asked to hold; the ids below that without edges read as empty lists. The arrays are
// paged (paged_lists.h): a page of lists is allocated when one of its lists is first
// written, so a type that few nodes have costs a page per run of ids it touches, not a list
// per node of the graph.
//
// Over a mapped snapshot base this store is the overlay: the arrays hold the edges added
// since the snapshot, and the tombstone maps name base edges that were removed (seen from
// the source in `out_tombstones`, from the destination in `in_tombstones`). `add_edge`
// never consults the tombstones, so an edge removed from the base and added again is both
// tombstoned and present here; a merged read subtracts the tombstones from the base only.
//
// Invariant: for every type t, out[s] of t contains d exactly when in[d] of t contains s;
// `edge_count` is the number of such edges. A violation is a program fault and aborts.
// Adjacency lists emptied by removal stay in place, and so does a type once it has had an
// edge.
//
// Not synchronized; the owner serializes readers and writers. Spans, AdjList pointers and
// NeighborLists handed out borrow this store's arrays and are valid until the next change.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "absl/container/btree_set.h"
#include "absl/container/flat_hash_map.h"
#include "core-storage/adj_list.h"
#include "core-storage/direction.h"
#include "core-storage/paged_lists.h"

namespace tervane {

// Adjacency as a file lists it: node id -> list, for the nodes the file names. Loaders
// check it (topology_unpack.h) before a Topology adopts it.
using AdjacencyMap = absl::flat_hash_map<std::uint32_t, AdjList>;

struct TypedAdjacency {
    AdjacencyMap out;  // source -> destinations
    AdjacencyMap in;   // destination -> sources
};

// Edge-type id -> the lists of that type, as read from a file.
using AdjacencyByType = absl::flat_hash_map<std::uint32_t, TypedAdjacency>;

// Whether in/out agree edge for edge, every sorted part is strictly ascending, no list holds
// an id twice, and `edge_count` matches. Linear in the size of the lists.
[[nodiscard]] bool is_consistent(const AdjacencyByType& by_type, std::uint64_t edge_count);

using TombstoneSet = absl::btree_set<std::uint32_t>;
// Edge-type id -> node id -> the other ends of the removed base edges.
using TombstoneMap =
    absl::flat_hash_map<std::uint32_t, absl::flat_hash_map<std::uint32_t, TombstoneSet>>;

class Topology {
public:
    Topology() = default;
    // Adopts adjacency decoded from a snapshot, with no tombstones, laying each list out at
    // its node id. REQUIRES: every node id keyed in `by_type` is an id slot of the graph (a
    // far id costs an array that long; loaders check, see topology_unpack.h), and
    // is_consistent() holds for the result.
    static Topology from_adjacency(AdjacencyByType by_type, std::uint64_t edge_count);

    // Adds the edge unless it is already present here. Returns whether it was added.
    bool add_edge(std::uint32_t etype, std::uint32_t src, std::uint32_t dst);
    // When the edge is present here, removes it and returns false. Otherwise records it as a
    // removed base edge (idempotently) and returns true. The caller has checked, through the
    // merged view, that the edge exists.
    bool remove_edge(std::uint32_t etype, std::uint32_t src, std::uint32_t dst);

    // The destinations (Out) or sources (In) of `node`'s edges of type `etype`, ascending;
    // empty when the type or node is unknown. Borrows the stored array when nothing is
    // pending, so a settled read neither copies nor allocates.
    [[nodiscard]] NeighborList neighbors(std::uint32_t etype, Direction dir,
                                         std::uint32_t node) const;
    // Every edge-type id that has had an edge here, ascending.
    [[nodiscard]] std::vector<std::uint32_t> etypes() const;

    // The lists of type `etype` in direction `dir`, indexed by node id (entries may be
    // empty); empty when the type is unknown.
    [[nodiscard]] const PagedLists& lists(std::uint32_t etype, Direction dir) const;
    // The stored list for (etype, dir, node), or null when `node` is beyond the array.
    [[nodiscard]] const AdjList* adj_list(std::uint32_t etype, Direction dir,
                                          std::uint32_t node) const;

    // The destinations of removed base edges leaving `node`; null when there are none.
    [[nodiscard]] const TombstoneSet* out_tombstones_for(std::uint32_t etype,
                                                         std::uint32_t node) const;
    // The sources of removed base edges entering `node`; null when there are none.
    [[nodiscard]] const TombstoneSet* in_tombstones_for(std::uint32_t etype,
                                                        std::uint32_t node) const;
    // Number of tombstoned edges: the total size of the out-tombstone sets.
    [[nodiscard]] std::uint64_t tombstone_count() const { return tombstone_count_; }

    [[nodiscard]] const TombstoneMap& out_tombstones() const { return out_tombstones_; }
    [[nodiscard]] const TombstoneMap& in_tombstones() const { return in_tombstones_; }
    [[nodiscard]] std::uint64_t edge_count() const { return edge_count_; }

    // Whether in/out agree edge for edge, every sorted part is strictly ascending, no list
    // holds an id twice, and `edge_count` matches. Linear in the size of the store.
    [[nodiscard]] bool is_consistent() const;

private:
    // One edge type: lists indexed by node id, per direction.
    struct TypeLists {
        PagedLists out;
        PagedLists in;

        [[nodiscard]] const PagedLists& side(Direction dir) const {
            return dir == Direction::Out ? out : in;
        }
    };

    [[nodiscard]] const TypeLists* find_type(std::uint32_t etype) const;

    absl::flat_hash_map<std::uint32_t, TypeLists> by_type_;
    TombstoneMap out_tombstones_;
    TombstoneMap in_tombstones_;
    std::uint64_t edge_count_ = 0;
    std::uint64_t tombstone_count_ = 0;
};

}  // namespace tervane
