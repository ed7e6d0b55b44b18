// RuleBenchGraph: the stores a rule engine works on, in memory, for the rule benchmarks: an
// id map, a symbol table, a label per id, property columns, topology and edge properties,
// lent to the engine as one RuleGraph. add() inserts a labelled node.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core-rules/engine/graph_node.h"
#include "core-rules/engine/rule_graph.h"
#include "core-storage/column_store.h"
#include "core-storage/edge_props.h"
#include "core-storage/idmap.h"
#include "core-storage/interner.h"
#include "core-storage/topology.h"

namespace tervane::bench {

struct RuleBenchGraph {
    IdMap ids;
    Interner interner;
    std::vector<SymbolId> labels;
    ColumnStore columns;
    Topology topology;
    EdgeProps edge_props;
    LayeredProperties props{ColumnsView(columns, std::nullopt)};
    LayeredNeighbors neighbors{TopologyView(topology, std::nullopt)};

    RuleGraph graph() {
        return RuleGraph{ids, interner, labels, props, neighbors, topology, edge_props};
    }
    NodeId add(std::string_view label, const std::string& key) {
        const NodeId id = *ids.try_insert(key);
        labels.resize(id + 1, kNoLabel);
        labels[id] = interner.intern(label);
        return id;
    }
};

}  // namespace tervane::bench
