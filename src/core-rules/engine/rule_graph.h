// RuleGraph: what the database lends the rule engine for one hook call — the live store in
// its current state, as borrowed references. The engine reads node keys, labels, property
// values and neighbours through it, and adds and removes derived edges and their weight
// properties in the overlay topology and edge-property store.
//
// Property values and neighbours are read through two small lookups (LayeredProperties,
// LayeredNeighbors over the storage views), whose views hold the overlay stores over the
// snapshot base, or the overlay alone. Every reference must stay valid for the duration of the call; nothing is
// retained afterwards.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "core-rules/eval_node.h"
#include "core-storage/adj_list.h"
#include "core-storage/column_store.h"
#include "core-storage/columns_view.h"
#include "core-storage/direction.h"
#include "core-storage/edge_props.h"
#include "core-storage/idmap.h"
#include "core-storage/interner.h"
#include "core-storage/node_labels.h"
#include "core-storage/topology.h"
#include "core-storage/topology_view.h"

namespace tervane {

// node id + field -> the node's current value, or absent.
class PropertyLookup {
public:
    virtual PropValue get(NodeId node, std::string_view field) const = 0;

protected:
    PropertyLookup() = default;
    PropertyLookup(const PropertyLookup&) = default;
    PropertyLookup& operator=(const PropertyLookup&) = default;
    ~PropertyLookup() = default;
};

// The neighbours of a node over one edge type in one direction, ascending.
class NeighborLookup {
public:
    virtual NeighborList neighbors(SymbolId etype, Direction dir, NodeId node) const = 0;

protected:
    NeighborLookup() = default;
    NeighborLookup(const NeighborLookup&) = default;
    NeighborLookup& operator=(const NeighborLookup&) = default;
    ~NeighborLookup() = default;
};

// Properties read through a columns view: the overlay layered over the snapshot base, or
// the overlay alone (a view without a base).
class LayeredProperties final : public PropertyLookup {
public:
    explicit LayeredProperties(ColumnsView view) : view_(view) {}
    PropValue get(NodeId node, std::string_view field) const override {
        auto value = view_.get(node, field);
        if (!value) return PropValue();
        if (value->is_borrowed()) return PropValue::borrowed(value->get());
        return PropValue::owned(std::move(*value).into_value());
    }

private:
    ColumnsView view_;
};

// Neighbours read through a topology view (with or without a snapshot base).
class LayeredNeighbors final : public NeighborLookup {
public:
    explicit LayeredNeighbors(TopologyView view) : view_(view) {}
    NeighborList neighbors(SymbolId etype, Direction dir, NodeId node) const override {
        return view_.neighbors(etype, dir, node);
    }

private:
    TopologyView view_;
};

struct RuleGraph {
    const IdMap& ids;
    // Mutable: the engine interns a rule's edge type when it adds the first edge.
    Interner& interner;
    // Label symbol per node id; kNoLabel (or an id past the end) is a free slot.
    NodeLabelsView labels;
    const PropertyLookup& props;
    const NeighborLookup& neighbors;
    Topology& topology;
    EdgeProps& edge_props;

    // The label of a live node; absent for a free, deleted or unknown slot.
    [[nodiscard]] std::optional<SymbolId> label_of(NodeId node) const {
        if (node >= labels.size() || labels[node] == kNoLabel || ids.is_tombstoned(node)) {
            return std::nullopt;
        }
        return labels[node];
    }
    // A node without a key reads as the empty key.
    [[nodiscard]] std::string_view key_of(NodeId node) const {
        return ids.key_of(node).value_or(std::string_view());
    }
    // Node ids that may be live: below both the id map's slots and the label array.
    [[nodiscard]] std::uint64_t scan_end() const {
        return std::min<std::uint64_t>(ids.slot_count(), labels.size());
    }
};

// Calls fn(id) for every live node with `label`, ascending.
template <typename Fn>
void for_each_live_with_label(const RuleGraph& graph, SymbolId label, Fn&& fn) {
    const std::uint64_t end = graph.scan_end();
    for (std::uint64_t id = 0; id < end; ++id) {
        if (graph.labels[id] != label) continue;
        const auto node = static_cast<NodeId>(id);
        if (graph.ids.is_tombstoned(node)) continue;
        fn(node);
    }
}

}  // namespace tervane
