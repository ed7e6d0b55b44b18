/*
 * Implements the two-way edge store: per edge type, out and in lists paged by node id, plus
 * tombstone maps for removed base edges. One templated consistency check serves both file-shaped
 * maps and stored paged arrays through the find_list and all_lists overloads. add_edge and
 * remove_edge change the out side, the in side and edge_count_ together.
 */
#include "core-storage/topology.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace tervane {

namespace {

const TombstoneSet* find_tombstones(const TombstoneMap& map, std::uint32_t etype,
                                    std::uint32_t node) {
    const auto by_node = map.find(etype);
    if (by_node == map.end()) return nullptr;
    const auto set = by_node->second.find(node);
    return set == by_node->second.end() ? nullptr : &set->second;
}

// greater_equal flags any neighbouring pair that is equal or descending, so a duplicate fails as
// well as a reversal; e.g. {1,3,3} fails at the 3,3 pair, while empty and one-element spans pass.
bool is_strictly_ascending(std::span<const std::uint32_t> ids) {
    return std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end();
}

// The two layouts of one direction's lists: keyed by node as read from a file, or indexed
// by node id as stored. The consistency check reads both through these.
const AdjList* find_list(const AdjacencyMap& lists, std::uint32_t node) {
    const auto list = lists.find(node);
    return list == lists.end() ? nullptr : &list->second;
}

const AdjList* find_list(const PagedLists& lists, std::uint32_t node) {
    return lists.find(node);
}

template <typename Visit>
bool all_lists(const AdjacencyMap& lists, Visit visit) {
    return std::all_of(lists.begin(), lists.end(),
                       [&](const auto& entry) { return visit(entry.first, entry.second); });
}

// Empty lists pass every check, so only the others are visited.
template <typename Visit>
bool all_lists(const PagedLists& lists, Visit visit) {
    bool all = true;
    lists.for_each_nonempty([&](std::uint32_t node, const AdjList& list) {
        // Once a visit fails, `all` stays false and the short-circuit skips later visits, though
        // the walk still runs over the remaining lists.
        all = all && visit(node, list);
    });
    return all;
}

// True when every edge listed on `from` appears in the reverse list on `to`.
template <typename Lists>
bool mirrored(const Lists& from, const Lists& to) {
    // Called in both directions by consistent(), giving an exact two-way match; e.g. out[2]={5}
    // requires in[5] to contain 2.
    return all_lists(from, [&to](std::uint32_t node, const AdjList& list) {
        for (const std::uint32_t other : list.ids()) {
            const AdjList* reverse = find_list(to, other);
            if (reverse == nullptr || !reverse->contains(node)) return false;
        }
        return true;
    });
}

// Sorted parts strictly ascending and no id held twice; adds the edges listed to `edges`.
template <typename Lists>
bool lists_well_formed(const Lists& lists, std::uint64_t& edges) {
    return all_lists(lists, [&edges](std::uint32_t, const AdjList& list) {
        if (!is_strictly_ascending(list.sorted())) return false;
        if (list.ids().size() != list.size()) return false;  // an id held twice
        edges += list.size();
        return true;
    });
}

template <typename ByType>
bool consistent(const ByType& by_type, std::uint64_t edge_count) {
    std::uint64_t out_edges = 0;
    std::uint64_t in_edges = 0;
    for (const auto& [etype, typed] : by_type) {
        if (!lists_well_formed(typed.out, out_edges) || !lists_well_formed(typed.in, in_edges)) {
            return false;
        }
        if (!mirrored(typed.out, typed.in) || !mirrored(typed.in, typed.out)) return false;
    }
    // Totals are summed over all types per direction; e.g. out[1]={2,3} with matching in lists
    // gives 2 and 2, so a stored count of 3 fails.
    return out_edges == edge_count && in_edges == edge_count;
}

// Moves each list into the paged array at its node id; at() makes that slot writable, so a far id
// lengthens the array to reach it.
PagedLists laid_out(AdjacencyMap lists) {
    PagedLists by_node;
    for (auto& [node, list] : lists) by_node.at(node) = std::move(list);
    return by_node;
}

}  // namespace

bool is_consistent(const AdjacencyByType& by_type, std::uint64_t edge_count) {
    return consistent(by_type, edge_count);
}

Topology Topology::from_adjacency(AdjacencyByType by_type, std::uint64_t edge_count) {
    Topology topology;
    topology.by_type_.reserve(by_type.size());
    for (auto& [etype, typed] : by_type) {
        topology.by_type_[etype] = {laid_out(std::move(typed.out)), laid_out(std::move(typed.in))};
    }
    topology.edge_count_ = edge_count;
    return topology;
}

bool Topology::add_edge(std::uint32_t etype, std::uint32_t src, std::uint32_t dst) {
    TypeLists& typed = by_type_[etype];
    // Only the out side is tested for a duplicate; by the invariant the in side holds src exactly
    // when this holds dst.
    AdjList& outgoing = typed.out.at(src);
    if (outgoing.contains(dst)) return false;
    outgoing.push(dst);
    typed.in.at(dst).push(src);
    ++edge_count_;
    return true;
}

bool Topology::remove_edge(std::uint32_t etype, std::uint32_t src, std::uint32_t dst) {
    if (const auto typed = by_type_.find(etype); typed != by_type_.end()) {
        // An edge listed here is dropped from both sides and the count falls, with no tombstone
        // recorded.
        AdjList* out = typed->second.out.find_mut(src);
        if (out != nullptr && out->remove(dst)) {
            AdjList* in = typed->second.in.find_mut(dst);
            // The reverse entry must exist; carrying on would corrupt the edge count.
            if (in == nullptr || !in->remove(src)) std::abort();
            --edge_count_;
            return false;
        }
    }
    // Otherwise it is a base edge: it is recorded on both sides, but only a fresh out insertion
    // bumps tombstone_count_, so repeating the removal counts once.
    if (out_tombstones_[etype][src].insert(dst).second) ++tombstone_count_;
    in_tombstones_[etype][dst].insert(src);
    return true;
}

NeighborList Topology::neighbors(std::uint32_t etype, Direction dir, std::uint32_t node) const {
    const AdjList* list = adj_list(etype, dir, node);
    return list == nullptr ? NeighborList() : list->ids();
}

std::vector<std::uint32_t> Topology::etypes() const {
    std::vector<std::uint32_t> ids;
    ids.reserve(by_type_.size());
    for (const auto& entry : by_type_) ids.push_back(entry.first);
    // by_type_ has no order, so the ids are sorted for the ascending result.
    std::sort(ids.begin(), ids.end());
    return ids;
}

const Topology::TypeLists* Topology::find_type(std::uint32_t etype) const {
    const auto typed = by_type_.find(etype);
    return typed == by_type_.end() ? nullptr : &typed->second;
}

const PagedLists& Topology::lists(std::uint32_t etype, Direction dir) const {
    // A static empty PagedLists lets an unknown type return a reference without allocating on each
    // call.
    static const PagedLists kNone;
    const TypeLists* typed = find_type(etype);
    return typed == nullptr ? kNone : typed->side(dir);
}

const AdjList* Topology::adj_list(std::uint32_t etype, Direction dir, std::uint32_t node) const {
    const TypeLists* typed = find_type(etype);
    return typed == nullptr ? nullptr : find_list(typed->side(dir), node);
}

const TombstoneSet* Topology::out_tombstones_for(std::uint32_t etype, std::uint32_t node) const {
    return find_tombstones(out_tombstones_, etype, node);
}

const TombstoneSet* Topology::in_tombstones_for(std::uint32_t etype, std::uint32_t node) const {
    return find_tombstones(in_tombstones_, etype, node);
}

// Runs the same check as the free is_consistent, over the stored paged arrays and skipping their
// empty lists.
bool Topology::is_consistent() const { return consistent(by_type_, edge_count_); }

}  // namespace tervane
