/*
 * Computes a view's value for one node and writes it into the overlay or clears it. Every write
 * goes through value_of and then store_value: value_of fetches the node's neighbour list over the
 * interned edge type and either counts it or hands it to aggregate, which reads each neighbour's
 * property through the layered props; store_value then sets the overlay column or calls
 * clear_view_prop. The public entry points differ in how they pick nodes: refresh_view_value
 * relies on its caller's label check, while backfill_view interns the label and edge type once and
 * scans the slots.
 */
#include "core-rules/views/view_value.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/overloaded.h"

namespace tervane {
namespace {

// The numeric reading of an aggregated value: Int as a double, finite Float; nothing else.
std::optional<double> numeric(const Value& value) {
    // Ints beyond 2^53 in magnitude round to the nearest double.
    if (const auto* int_value = value.if_int()) return static_cast<double>(*int_value);
    // NaN and infinities are left out, so one such value cannot make Sum, Avg, Min or Max
    // non-finite.
    if (const auto* float_value = value.if_float(); float_value && std::isfinite(*float_value)) {
        return *float_value;
    }
    return std::nullopt;
}

std::optional<Value> aggregate(const view_source::NeighborAgg& src, const NeighborList& neighbors,
                               const ColumnsView& props) {
    // `present` counts neighbours holding the property at all, for Count; `counted` only the
    // numeric ones, for the others.
    std::int64_t present = 0;
    std::int64_t counted = 0;
    double sum = 0.0;
    // Starting at the infinities lets the first number always replace them; with no number they
    // stay infinite, which is why Min and Max then return empty.
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (const NodeId neighbor : neighbors) {
        const auto value = props.get(neighbor, src.prop);
        if (!value) continue;
        ++present;
        const auto number = numeric(value->get());
        if (!number) continue;
        ++counted;
        sum += *number;
        low = std::min(low, *number);
        high = std::max(high, *number);
    }
    // Example: neighbour values Int 2, Float 4.5 and a String give present 3, counted 2, so Sum
    // 6.5, Avg 3.25, Min 2.0, Max 4.5, Count Int 3.
    switch (src.agg) {
        case AggFn::Sum:
            // Sum has no empty case: over no numeric neighbour it is Float 0.0.
            return Value::Float(sum);
        case AggFn::Avg:
            if (counted == 0) return std::nullopt;
            return Value::Float(sum / static_cast<double>(counted));
        case AggFn::Min:
            if (counted == 0) return std::nullopt;
            return Value::Float(low);
        case AggFn::Max:
            if (counted == 0) return std::nullopt;
            return Value::Float(high);
        case AggFn::Count:
            return Value::Int(present);
    }
    // All five enumerators return above.
    std::unreachable();
}

// The value of a node known to have the view's label; `edge_type` is the interned edge type,
// empty when it never was.
std::optional<Value> value_of(const ViewDef& view, std::optional<SymbolId> edge_type, NodeId node,
                              const ColumnsView& props, const TopologyView& topology) {
    // An edge type never interned cannot have edges, so the empty list gives Degree 0 without a
    // topology lookup.
    const NeighborList neighbors =
        edge_type ? topology.neighbors(*edge_type, view.direction(), node) : NeighborList();
    return std::visit(
        Overloaded{
            [&](const view_source::Degree&) -> std::optional<Value> {
                return Value::Int(static_cast<std::int64_t>(neighbors.size()));
            },
            [&](const view_source::NeighborAgg& src) { return aggregate(src, neighbors, props); },
        },
        view.source);
}

void store_value(const ViewDef& view, NodeId node, std::optional<Value> value,
                 const ViewContext& ctx) {
    // An empty value means the node must carry no view_prop, so an older value is cleared rather
    // than left in place.
    if (value) {
        ctx.columns.set(node, view.view_prop, std::move(*value));
    } else {
        clear_view_prop(node, view.view_prop, ctx);
    }
}

}  // namespace

bool view_applies_to(const ViewDef& view, NodeId node, const Interner& interner,
                     std::span<const SymbolId> labels) {
    // Ids past the label span have no label slot and never carry a view.
    if (node >= labels.size()) return false;
    const auto label = interner.get(view.label);
    return label && labels[node] == *label;
}

std::optional<Value> compute_view_value(const ViewDef& view, NodeId node, const ColumnsView& props,
                                        const TopologyView& topology, const Interner& interner,
                                        std::span<const SymbolId> labels) {
    // Takes the graph parts separately, so it computes a value without a ViewContext and writes
    // nothing.
    if (!view_applies_to(view, node, interner, labels)) return std::nullopt;
    return value_of(view, interner.get(view.edge_type()), node, props, topology);
}

void clear_view_prop(NodeId node, std::string_view field, const ViewContext& ctx) {
    // The overlay value goes first, so the read below sees only what the base shows; a tombstone
    // is recorded only then, not for nodes that never had the field.
    ctx.columns.remove(node, field);
    if (ctx.props.get(node, field)) ctx.columns.record_prop_tombstone(node, field);
}

void refresh_view_value(const ViewDef& view, NodeId node, const ViewContext& ctx) {
    // The edge type is interned on every call; backfill_view resolves it once for its whole loop.
    store_value(view, node,
                value_of(view, ctx.interner.get(view.edge_type()), node, ctx.props, ctx.topology),
                ctx);
}

void backfill_view(const ViewDef& view, const ViewContext& ctx) {
    const auto label = ctx.interner.get(view.label);
    if (!label) return;
    const auto edge_type = ctx.interner.get(view.edge_type());
    const std::uint64_t limit = std::min<std::uint64_t>(ctx.node_count, ctx.labels.size());
    for (std::uint64_t slot = 0; slot < limit; ++slot) {
        // Only slots below both bounds holding this exact label get a value; other slots are left
        // as they are.
        if (ctx.labels[slot] != *label) continue;
        const auto node = static_cast<NodeId>(slot);
        store_value(view, node, value_of(view, edge_type, node, ctx.props, ctx.topology), ctx);
    }
}

}  // namespace tervane
