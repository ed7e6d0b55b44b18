// The value a view gives one node, and its storage as the node's `view_prop`.
//
// Values are recomputed from the graph every time: the node's neighbour list over the
// view's edge type and, for aggregates, one property read per neighbour. A node without
// the view's label has no value; an absent value (Avg, Min or Max over no numeric
// neighbour) means the node carries no `view_prop` at all, so storing it removes the
// overlay value and, when a snapshot base would still show one, hides that with a property
// tombstone.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core-rules/views/view_context.h"
#include "core-rules/views/view_def.h"
#include "core-storage/value.h"

namespace tervane {

// Whether `node` has the view's label: the label is interned and the node's label slot
// holds its symbol.
[[nodiscard]] bool view_applies_to(const ViewDef& view, NodeId node, const Interner& interner,
                                   std::span<const SymbolId> labels);

// The node's value, or empty when it must not carry the property. An edge type that was
// never interned has no edges: Degree and Count give Int 0, Sum Float 0.0.
//   Degree: Int(number of neighbours).
//   NeighborAgg: over neighbour values that are Int (as a double) or finite Float,
//   Sum/Avg/Min/Max give a Float (Avg/Min/Max empty when there is none); Count gives
//   Int(number of neighbours that have the property, of any type).
[[nodiscard]] std::optional<Value> compute_view_value(const ViewDef& view, NodeId node,
                                                      const ColumnsView& props,
                                                      const TopologyView& topology,
                                                      const Interner& interner,
                                                      std::span<const SymbolId> labels);

// Removes the node's `field` from the overlay and, when `ctx.props` still shows a value (the
// snapshot base holds one), records a property tombstone so that the node reads as without.
void clear_view_prop(NodeId node, std::string_view field, const ViewContext& ctx);

// Recomputes and stores the node's value. REQUIRES: view_applies_to(view, node, ...).
void refresh_view_value(const ViewDef& view, NodeId node, const ViewContext& ctx);

// Stores the value of every node id below ctx.node_count that has the view's label,
// reading neighbour values through ctx.props (base included).
void backfill_view(const ViewDef& view, const ViewContext& ctx);

}  // namespace tervane
