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

bool is_strictly_ascending(std::span<const std::uint32_t> ids) {
    return std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end();
}

// True when every edge listed on `from` appears in the reverse list on `to`.
bool mirrored(const absl::flat_hash_map<std::uint32_t, AdjList>& from,
              const absl::flat_hash_map<std::uint32_t, AdjList>& to) {
    for (const auto& [node, list] : from) {
        for (const std::uint32_t other : list.ids()) {
            const auto reverse = to.find(other);
            if (reverse == to.end() || !reverse->second.contains(node)) return false;
        }
    }
    return true;
}

}  // namespace

Topology Topology::from_adjacency(AdjacencyByType by_type, std::uint64_t edge_count) {
    Topology topology;
    topology.by_type_ = std::move(by_type);
    topology.edge_count_ = edge_count;
    return topology;
}

bool Topology::add_edge(std::uint32_t etype, std::uint32_t src, std::uint32_t dst) {
    TypedAdjacency& adjacency = by_type_[etype];
    AdjList& outgoing = adjacency.out[src];
    if (outgoing.contains(dst)) return false;
    outgoing.push(dst);
    adjacency.in[dst].push(src);
    ++edge_count_;
    return true;
}

bool Topology::remove_edge(std::uint32_t etype, std::uint32_t src, std::uint32_t dst) {
    if (const auto adjacency = by_type_.find(etype); adjacency != by_type_.end()) {
        const auto outgoing = adjacency->second.out.find(src);
        if (outgoing != adjacency->second.out.end() && outgoing->second.remove(dst)) {
            const auto incoming = adjacency->second.in.find(dst);
            // The reverse entry must exist; carrying on would corrupt the edge count.
            if (incoming == adjacency->second.in.end() || !incoming->second.remove(src)) {
                std::abort();
            }
            --edge_count_;
            return false;
        }
    }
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
    std::sort(ids.begin(), ids.end());
    return ids;
}

const TombstoneSet* Topology::out_tombstones_for(std::uint32_t etype, std::uint32_t node) const {
    return find_tombstones(out_tombstones_, etype, node);
}

const TombstoneSet* Topology::in_tombstones_for(std::uint32_t etype, std::uint32_t node) const {
    return find_tombstones(in_tombstones_, etype, node);
}

const AdjList* Topology::adj_list(std::uint32_t etype, Direction dir, std::uint32_t node) const {
    const auto adjacency = by_type_.find(etype);
    if (adjacency == by_type_.end()) return nullptr;
    const auto& lists = adjacency->second.side(dir);
    const auto list = lists.find(node);
    return list == lists.end() ? nullptr : &list->second;
}

bool Topology::is_consistent() const {
    std::uint64_t out_edges = 0;
    std::uint64_t in_edges = 0;
    for (const auto& [etype, adjacency] : by_type_) {
        for (const auto* lists : {&adjacency.out, &adjacency.in}) {
            for (const auto& [node, list] : *lists) {
                if (!is_strictly_ascending(list.sorted())) return false;
                if (list.ids().size() != list.size()) return false;  // an id held twice
                (lists == &adjacency.out ? out_edges : in_edges) += list.size();
            }
        }
        if (!mirrored(adjacency.out, adjacency.in) || !mirrored(adjacency.in, adjacency.out)) {
            return false;
        }
    }
    return out_edges == edge_count_ && in_edges == edge_count_;
}

}  // namespace tervane
