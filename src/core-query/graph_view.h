// GraphView: the read-only picture of the graph one execution reads through. It borrows the
// node id map, the symbol table, the per-id label array and the property, topology and
// edge-property stores; the owner guarantees that none of them changes while the view is in
// use, and the view must not outlive them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core-storage/adj_list.h"
#include "core-storage/column_store.h"
#include "core-storage/direction.h"
#include "core-storage/edge_props.h"
#include "core-storage/idmap.h"
#include "core-storage/interner.h"
#include "core-storage/topology.h"
#include "core-storage/value.h"

namespace tervane::query {

// Label entry of an id that holds no live node.
inline constexpr SymbolId kNoLabel = 0xFFFFFFFFu;

class GraphView {
public:
    GraphView(const IdMap& idmap, const Interner& interner, std::span<const SymbolId> labels,
              const ColumnStore& columns, const Topology& topology, const EdgeProps& edge_props)
        : idmap(idmap),
          interner(interner),
          labels(labels),
          columns_(columns),
          topology_(topology),
          edge_props_(edge_props) {}

    const IdMap& idmap;
    const Interner& interner;
    const std::span<const SymbolId> labels;

    // Upper bound of node ids.
    [[nodiscard]] std::size_t id_bound() const { return idmap.slot_count(); }
    // The node's label symbol, or kNoLabel when the id holds no live node.
    [[nodiscard]] SymbolId label_of(NodeId node) const {
        const SymbolId label = node < labels.size() ? labels[node] : kNoLabel;
        return label < interner.size() ? label : kNoLabel;
    }
    [[nodiscard]] std::optional<std::string_view> symbol_name(SymbolId id) const {
        if (id >= interner.size()) return std::nullopt;
        return interner.names()[id];
    }

    // Ascending ids whose label is `label`; empty when the name is not interned.
    [[nodiscard]] std::vector<NodeId> nodes_with_label(std::string_view label) const;

    [[nodiscard]] std::optional<Value> node_prop(NodeId node, std::string_view field) const;
    // A column that answers every read of `field` by itself, or null when there is none and
    // reads must go through node_prop.
    [[nodiscard]] const Column* complete_column(std::string_view field) const {
        return columns_.column(field);
    }
    [[nodiscard]] std::vector<SymbolId> etypes() const { return topology_.etypes(); }
    [[nodiscard]] NeighborList neighbors(SymbolId etype, Direction dir, NodeId node) const {
        return topology_.neighbors(etype, dir, node);
    }
    [[nodiscard]] std::optional<Value> edge_prop(SymbolId etype, NodeId src, NodeId dst,
                                                 std::string_view field) const;

private:
    const ColumnStore& columns_;
    const Topology& topology_;
    const EdgeProps& edge_props_;
};

}  // namespace tervane::query
