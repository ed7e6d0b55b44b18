#include "core-query/graph_view.h"

#include <algorithm>

namespace tervane::query {

std::vector<NodeId> GraphView::nodes_with_label(std::string_view label) const {
    std::vector<NodeId> out;
    const auto symbol = interner.get(label);
    if (!symbol) return out;
    const std::size_t bound = std::min(labels.size(), id_bound());
    for (std::size_t id = 0; id < bound; ++id) {
        if (labels[id] == *symbol) out.push_back(static_cast<NodeId>(id));
    }
    return out;
}

std::optional<Value> GraphView::node_prop(NodeId node, std::string_view field) const {
    const Value* value = columns_.get(node, field);
    if (value == nullptr) return std::nullopt;
    return *value;
}

std::optional<Value> GraphView::edge_prop(SymbolId etype, NodeId src, NodeId dst,
                                          std::string_view field) const {
    const Value* value = edge_props_.get(etype, src, dst, field);
    if (value == nullptr) return std::nullopt;
    return *value;
}

}  // namespace tervane::query
