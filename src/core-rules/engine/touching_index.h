// TouchingIndex: every derived edge filed under both of its endpoints (once for a self-edge),
// as one sorted list of TouchEntry per node.
//
// Two layers. The base is what assign_by_node filed in one pass: every node's list in one
// array, found through per-node offsets, with no allocation per node, so making a large
// provenance live costs two passes over its edges. Changes after that go to an override map
// that holds, for each node changed since, its whole list (the base list copied the first
// time the node changes). A node's list is its override when it has one, else its base list;
// an override may be empty, hiding a base list. Lists read the same whichever layer holds
// them, so equality is by content.
//
// Single-threaded for changes; const reads may run in parallel. Spans from of() are valid
// until the next change.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "core-rules/engine/rule_graph.h"

namespace tervane {

struct TouchEntry {
    std::uint32_t rule_id = 0;
    std::uint32_t etype = 0;
    std::uint32_t src = 0;
    std::uint32_t dst = 0;

    EdgeKey edge() const { return {etype, src, dst}; }
    auto operator<=>(const TouchEntry&) const = default;
    bool operator==(const TouchEntry&) const = default;
};
// One node's entries, kept sorted; most nodes have one or two.
using TouchList = std::vector<TouchEntry>;

class TouchingIndex {
public:
    // `node`'s entries in ascending order; empty when nothing derived touches it.
    [[nodiscard]] std::span<const TouchEntry> of(NodeId node) const;
    // Whether some entry of `node` is the edge, under any rule.
    [[nodiscard]] bool has_edge(NodeId node, const EdgeKey& edge) const;
    // Whether no node has an entry.
    [[nodiscard]] bool empty() const;
    // The number of nodes with at least one entry.
    [[nodiscard]] std::size_t node_count() const;

    // Files `entry` under `node` unless it is there already.
    void touch(NodeId node, const TouchEntry& entry);
    // Removes `entry` from `node`'s list if it is there.
    void untouch(NodeId node, const TouchEntry& entry);

    // Replaces the whole index: `entries` is every edge's entry, in ascending order. Each
    // entry is filed under its source and, when different, its destination; every node's
    // list keeps the order of `entries`.
    void assign_by_node(std::span<const TouchEntry> entries);
    void clear();

    bool operator==(const TouchingIndex& other) const;

private:
    [[nodiscard]] std::span<const TouchEntry> base_of(NodeId node) const;
    // `node`'s override, made from its base list the first time.
    TouchList& changed(NodeId node);

    // Node n's base list is base_entries_[base_first_[n], base_first_[n + 1]); nodes at or
    // past base_first_.size() - 1 have none.
    std::vector<std::uint32_t> base_first_;
    std::vector<TouchEntry> base_entries_;
    absl::flat_hash_map<NodeId, TouchList> changed_;
};

}  // namespace tervane
