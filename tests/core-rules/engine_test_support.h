// An in-memory graph for rule-engine tests: overlay stores only, a RuleGraph over them, and
// the database's side of each mutation (change the stores, then call the engine's hook).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core-rules/engine/rule_engine.h"
#include "core-storage/column_store.h"
#include "core-storage/edge_props.h"
#include "core-storage/idmap.h"
#include "core-storage/interner.h"
#include "core-storage/topology.h"

namespace tervane::testing {

// (source key, destination key) -> weight (absent without weight_prop).
using DerivedEdges = std::map<std::pair<std::string, std::string>, std::optional<double>>;

class MemGraph {
public:
    MemGraph() = default;
    // A copy of the stores (the lookups point at the copy's own stores).
    MemGraph(const MemGraph& other)
        : ids(other.ids), interner(other.interner), labels(other.labels),
          columns(other.columns), topology(other.topology), edge_props(other.edge_props) {}
    MemGraph& operator=(const MemGraph&) = delete;

    RuleGraph graph() {
        return RuleGraph{ids, interner, labels, props_, neighbors_, topology, edge_props};
    }

    NodeId add_node(std::string_view label, std::string_view key, const ValueMap& props) {
        EXPECT_FALSE(ids.get(key).has_value()) << "the harness inserts new keys only";
        const NodeId id = *ids.try_insert(key);
        if (labels.size() <= id) labels.resize(id + 1, kNoLabel);
        labels[id] = interner.intern(label);
        for (const auto& [field, value] : props) columns.set(id, field, value);
        return id;
    }
    NodeId id(std::string_view key) const { return *ids.get(key); }

    // Every edge touching `node`, as (type, source, destination).
    std::vector<EdgeKey> edges_of(NodeId node) const {
        std::vector<EdgeKey> out;
        for (const std::uint32_t etype : topology.etypes()) {
            for (const NodeId dst : topology.neighbors(etype, Direction::Out, node)) {
                out.push_back({etype, node, dst});
            }
            for (const NodeId src : topology.neighbors(etype, Direction::In, node)) {
                if (src != node) out.push_back({etype, src, node});
            }
        }
        return out;
    }

    // Takes a node out as the database does once the engine has heard of its removal: its
    // edges, properties, id and label.
    void drop_node(std::string_view key) {
        const NodeId node = id(key);
        for (const EdgeKey& edge : edges_of(node)) {
            topology.remove_edge(edge.etype, edge.src, edge.dst);
            edge_props.remove_edge(edge.etype, edge.src, edge.dst);
        }
        columns.remove_all(node);
        ids.remove(key);
        labels[node] = kNoLabel;
    }

    IdMap ids;
    Interner interner;
    std::vector<SymbolId> labels;
    ColumnStore columns;
    Topology topology;
    EdgeProps edge_props;

private:
    LayeredProperties props_{ColumnsView(columns, std::nullopt)};
    LayeredNeighbors neighbors_{TopologyView(topology, std::nullopt)};
};

// A graph with an engine, mutated the way the database applies records.
class EngineHarness {
public:
    explicit EngineHarness(EngineOptions options = {}) : engine(options) {}
    // A reopened database: a copy of `graph`'s stores with a restored engine.
    EngineHarness(const MemGraph& graph, RuleEngine restored)
        : g(graph), engine(std::move(restored)) {}

    NodeId insert(std::string_view label, std::string_view key, const ValueMap& props = {}) {
        const NodeId id = g.add_node(label, key, props);
        engine.on_node_changed(id, node_change::WholeNode{}, g.graph());
        return id;
    }
    void set(std::string_view key, const std::string& field, Value value) {
        const NodeId id = g.id(key);
        std::optional<Value> previous = g.columns.remove(id, field);
        g.columns.set(id, field, std::move(value));
        engine.on_node_changed(id, node_change::Property{field, std::move(previous)}, g.graph());
    }
    void unset(std::string_view key, const std::string& field) {
        const NodeId id = g.id(key);
        std::optional<Value> previous = g.columns.remove(id, field);
        engine.on_node_changed(id, node_change::Property{field, std::move(previous)}, g.graph());
    }
    void remove(std::string_view key) {
        const NodeId id = g.id(key);
        engine.on_node_removed(id, g.graph());
        g.drop_node(key);
    }
    void rename(std::string_view old_key, std::string_view new_key) {
        const std::string old(old_key);
        const NodeId id = *g.ids.rename(old_key, new_key);
        engine.on_node_renamed(id, old, g.graph());
    }
    bool link(std::string_view type, std::string_view from, std::string_view to) {
        const bool added = g.topology.add_edge(g.interner.intern(type), g.id(from), g.id(to));
        if (added) engine.on_edge_changed(type, g.id(from), g.id(to), g.graph());
        return added;
    }
    bool unlink(std::string_view type, std::string_view from, std::string_view to) {
        const SymbolId etype = g.interner.intern(type);
        if (!g.topology.adj_list(etype, Direction::Out, g.id(from))) return false;
        const auto list = g.topology.neighbors(etype, Direction::Out, g.id(from));
        bool present = false;
        for (const NodeId dst : list) present = present || dst == g.id(to);
        if (!present) return false;
        g.topology.remove_edge(etype, g.id(from), g.id(to));
        engine.on_edge_changed(type, g.id(from), g.id(to), g.graph());
        return true;
    }
    Status create(RuleDef rule) { return engine.create_rule(std::move(rule), g.graph()); }

    // The rule's derived edges by key, with the weight each carries in the store; also
    // checks that each is present in the topology.
    DerivedEdges derived(const std::string& rule) const { return derived_of(engine, g, rule); }

    static DerivedEdges derived_of(const RuleEngine& engine, const MemGraph& g,
                                   const std::string& rule) {
        DerivedEdges out;
        auto it = engine.provenance().find(rule);
        if (it == engine.provenance().end()) return out;
        const RuleDef& def = engine.rules().at(rule);
        for (const EdgeKey& edge : it->second) {
            std::optional<double> weight;
            if (def.weight_prop) {
                const Value* value =
                    g.edge_props.get(edge.etype, edge.src, edge.dst, *def.weight_prop);
                if (value != nullptr) weight = value->as_float();
            }
            bool in_topology = false;
            for (const NodeId dst : g.topology.neighbors(edge.etype, Direction::Out, edge.src)) {
                in_topology = in_topology || dst == edge.dst;
            }
            if (!in_topology) weight = -1.0;  // shows up as a mismatch
            out[{std::string(g.ids.key_of(edge.src).value_or("<deleted>")),
                 std::string(g.ids.key_of(edge.dst).value_or("<deleted>"))}] = weight;
        }
        return out;
    }

    MemGraph g;
    RuleEngine engine;
};

inline DerivedEdges edges(std::initializer_list<std::pair<std::string, std::string>> pairs) {
    DerivedEdges out;
    for (const auto& pair : pairs) out[pair] = std::nullopt;
    return out;
}

}  // namespace tervane::testing
