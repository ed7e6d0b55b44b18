// GraphView: the read-only picture of the graph one execution reads through. It borrows the
// node id map, the symbol table and the per-id label array, and holds the layered property,
// topology and edge-property views (overlay over an optional snapshot base). The owner
// guarantees that nothing underneath changes while the view is in use, and the view must not
// outlive it. Cheap to copy.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core-storage/adj_list.h"
#include "core-storage/columns_view.h"
#include "core-storage/direction.h"
#include "core-storage/edge_props_view.h"
#include "core-storage/idmap.h"
#include "core-storage/interner.h"
#include "core-storage/node_labels.h"
#include "core-storage/topology_view.h"
#include "core-storage/value.h"
#include "core-storage/value_ref.h"

namespace tervane::query {


// Reads one field of many nodes: the overlay column first (no allocation), the layered
// view for everything the column does not hold.
class FieldReader {
public:
    FieldReader(const ColumnsView& columns, std::string_view field)
        : columns_(columns), field_(field), column_(columns.column(field)) {}

    [[nodiscard]] std::optional<ValueRef> get(NodeId node) const {
        if (column_ != nullptr) {
            if (const Value* value = column_->get(node)) return ValueRef::borrowed(*value);
        }
        return columns_.get(node, field_);
    }

private:
    const ColumnsView& columns_;
    const std::string_view field_;
    const Column* const column_;
};

// Facts about the graph that take a scan to learn, kept by the view's owner for as long as
// the graph does not change (it empties the memo at every change). Readers sharing one memo
// may fill it at the same time: each fact is an atomic, and every reader of one graph state
// finds the same answer, so whichever store lands last changes nothing.
class ViewMemo {
public:
    // Whether some live node stores an `id` other than its key; empty until learnt.
    [[nodiscard]] std::optional<bool> stray_ids() const {
        const std::int8_t known = stray_ids_.load(std::memory_order_acquire);
        if (known < 0) return std::nullopt;
        return known != 0;
    }
    void learn_stray_ids(bool stray) {
        stray_ids_.store(stray ? 1 : 0, std::memory_order_release);
    }
    void clear() { stray_ids_.store(kUnknown, std::memory_order_release); }

private:
    static constexpr std::int8_t kUnknown = -1;
    std::atomic<std::int8_t> stray_ids_{kUnknown};
};

class GraphView {
public:
    GraphView(const IdMap& idmap, const Interner& interner, NodeLabelsView labels,
              ColumnsView columns, TopologyView topology, EdgePropsView edge_props,
              ViewMemo* memo = nullptr)
        : idmap(idmap),
          interner(interner),
          labels(labels),
          columns(columns),
          topology(topology),
          edge_props(edge_props),
          memo(memo) {}

    const IdMap& idmap;
    const Interner& interner;
    const NodeLabelsView labels;
    const ColumnsView columns;
    const TopologyView topology;
    const EdgePropsView edge_props;
    // Null: nothing outlives one execution.
    ViewMemo* const memo;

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

    [[nodiscard]] std::optional<Value> node_prop(NodeId node, std::string_view field) const {
        auto value = columns.get(node, field);
        if (!value) return std::nullopt;
        return std::move(*value).into_value();
    }
    [[nodiscard]] std::vector<SymbolId> etypes() const { return topology.etypes(); }
    [[nodiscard]] NeighborList neighbors(SymbolId etype, Direction dir, NodeId node) const {
        return topology.neighbors(etype, dir, node);
    }
    [[nodiscard]] std::optional<Value> edge_prop(SymbolId etype, NodeId src, NodeId dst,
                                                 std::string_view field) const {
        return edge_props.get(etype, src, dst, field);
    }
};

}  // namespace tervane::query
