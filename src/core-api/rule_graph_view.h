// How GraphDb lends its stores for one hook call: the rule engine reads properties and
// neighbours through the layered views (overlay over the snapshot base) and writes derived
// edges into the overlay topology; the view store writes values into the overlay columns
// while reading through the layered views. Everything is assembled from references per call.
#pragma once

#include "core-api/graph_db.h"
#include "core-rules/engine/rule_graph.h"
#include "core-storage/columns_view.h"
#include "core-storage/topology_view.h"

namespace tervane {

class LayeredProperties final : public PropertyLookup {
public:
    explicit LayeredProperties(const ColumnsView& view) : view_(view) {}
    PropValue get(NodeId node, std::string_view field) const override {
        auto value = view_.get(node, field);
        if (!value) return PropValue();
        if (value->is_borrowed()) return PropValue::borrowed(value->get());
        return PropValue::owned(std::move(*value).into_value());
    }

private:
    const ColumnsView& view_;
};

class LayeredNeighbors final : public NeighborLookup {
public:
    explicit LayeredNeighbors(const TopologyView& view) : view_(view) {}
    NeighborList neighbors(SymbolId etype, Direction dir, NodeId node) const override {
        return view_.neighbors(etype, dir, node);
    }

private:
    const TopologyView& view_;
};

template <typename Fn>
decltype(auto) GraphDb::with_rule_graph(Fn&& fn) {
    const ColumnsView props = props_view();
    const LayeredProperties lookup(props);
    const TopologyView topo = topo_view();
    const LayeredNeighbors neighbors(topo);
    const RuleGraph graph{idmap_, interner_, labels_, lookup, neighbors, topology_, edge_props_};
    return fn(graph);
}

template <typename Fn>
decltype(auto) GraphDb::with_view_context(Fn&& fn) {
    const ColumnsView props = props_view();
    const TopologyView topo = topo_view();
    const ViewContext ctx{columns_, props, topo, interner_, labels_, idmap_.slot_count()};
    return fn(ctx);
}

template <typename Fn>
void GraphDb::notify_views(Fn&& fn) {
    if (views_.defs().empty()) return;
    with_view_context(std::forward<Fn>(fn));
}

}  // namespace tervane
